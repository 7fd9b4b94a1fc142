#pragma once
// TBDManager: the answering of a bidirectional device. Each message the instrument sends is
// checked record by record against the Transformer's code mappings (its TXML document); every
// result that maps is imported at once into the QC database through the import component
// (import_dll_manager.h), and the answer tells the instrument, result by result, whether the value
// was imported (I), rejected by the database (R), failed to import (E) or had a problem before
// importing (P). Records whose codes do not map form the capture text, written for reprocessing
// instead of the raw message.
//
// Readiness: the TXML document opened with a non-empty `BDMode`, the component created and its
// connection string accepted, the reprocess folder (the TXML file's path without extension, then
// "Watch") present. A TXML file or connection string set while the device runs (pending) is applied
// before the next message.
//
// Answers are texts of records each ended by CR; AnswerFrames cuts one into ASTM frames.
//
// GUI-free; used by one thread at a time (the device's worker, or ovtool).

#include "acquisition_service/import_dll_manager.h"
#include "transformer/txml_manager.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace ov::acquisition_service {

inline constexpr char kBDNotReadyHeader[] = "H|\\^&|||Lumilink|";
inline constexpr char kImportDLLNotReady[] = "ImportDLLNotReady";
inline constexpr char kTXMLNotReady[] = "TXMLNotReady";
inline constexpr char kReprocessNotReady[] = "ReprocessNotReady";
inline constexpr char kBDAnswerType[] = "VIZUZO";
inline constexpr int kBDDetailLength = 200;
inline constexpr int kBDMessageTimeLimit = 60; // seconds

struct TBDOptions
{
    QString LibraryPath; // the import component
    QString HostPath;    // ovimport-host
    int ImportTimeOut = kDefaultBDImportTimeOut;
};

// One result of a message and what became of it.
struct TBDOutcome
{
    QString Sequence;
    QChar Status;      // 'I', 'R', 'E' or 'P'
    QString PointLine; // empty for P
    QString Detail;
};

struct TBDProcessed
{
    QString Answer;
    QString Capture;
    bool NotReady = false;
    QList<TBDOutcome> Outcomes;
};

class TBDManager
{
public:
    explicit TBDManager(TBDOptions options);
    ~TBDManager();
    TBDManager(const TBDManager&) = delete;
    TBDManager& operator=(const TBDManager&) = delete;

    // Creates the component (line import on), loads the TXML document and sets the connection
    // string. Ready() says whether all went well; NotReadyReason() and LastImportError() why not.
    void Create(const QString& txmlFile, const QString& connectionString);
    void LoadTXML(const QString& txmlFile);
    void SetConnectionString(const QString& text);
    void SetPendingTXML(const QString& txmlFile) { pendingTXML_ = txmlFile; }
    void SetPendingConnectionString(const QString& text) { pendingConnection_ = text; }
    // Applies a pending TXML file, then a pending connection string.
    void ApplyPending();

    bool TXMLReady() const { return txmlReady_; }
    bool ImportReady() const { return importReady_; }
    bool ReprocessReady() const { return reprocessReady_; }
    bool Ready() const { return txmlReady_ && importReady_ && reprocessReady_; }
    // "ImportDLLNotReady", "TXMLNotReady", "ReprocessNotReady" or empty.
    QString NotReadyReason() const;
    // The import component's last error (at most 200 characters, without its kind), prefixed
    // "ImportDLLError:" when it came from creating the component or setting the string.
    const QString& LastImportError() const { return lastImportError_; }
    // `BDMode` before its first "_" ("VIZUZO"); whether answers are sent.
    const QString& BDType() const { return bdType_; }
    const QString& BDMode() const { return bdMode_; }
    const QString& ReprocessFolder() const { return reprocessFolder_; }

    // Answers a message (the frames' text without framing, records separated by CR). Results still
    // to import when `deadline` has passed get E without an import.
    TBDProcessed Process(const QString& content, QDeadlineTimer deadline = QDeadlineTimer::Forever);

    // Imports a point line again (a result that got E): its outcome ('I', 'R' or 'E').
    TBDOutcome RetryImport(const QString& pointLine);

    // The frames of an answer: one per record, or parts of `frameSize` characters; frame numbers
    // run 1..7, 0, 1 ...; each STX, number, text, ETB (ETX for the last), "Add Mod 256" checksum,
    // CR, LF.
    static QList<QByteArray> AnswerFrames(const QString& answer, bool frameForEachRecord, int frameSize);

private:
    struct TDelimiters
    {
        QChar Field = QLatin1Char('|');
        QChar Repeat = QLatin1Char('\\');
        QChar Component = QLatin1Char('^');
    };
    struct TImportResult;

    QString StatusRecord(const TDelimiters& d, const QString& sequence, QChar status,
                         const QString& detail) const;
    std::optional<QString> CheckStructure(const QStringList& records, TDelimiters& d, qsizetype& passed,
                                          QString& expected) const;
    TImportResult Import(const QString& pointLine);
    QString Detail(const QString& text, const TDelimiters& d) const;

    TBDOptions options_;
    std::unique_ptr<TImportDLLManager> importer_;
    transformer::TXMLManager txml_;
    QString bdMode_, bdType_, reprocessFolder_;
    bool txmlReady_ = false;
    bool importReady_ = false;
    bool reprocessReady_ = false;
    std::optional<QString> pendingTXML_;
    std::optional<QString> pendingConnection_;
    QString lastImportError_;
};

// The commands "L:" and "C:" for running bidirectional devices: set on the service thread, taken by
// the device's worker before its next message (and with its retries).
class TBDRequests
{
public:
    struct TPending
    {
        std::optional<QString> TXMLFile;
        std::optional<QString> ConnectionString;
    };
    void SetTXML(int device, const QString& file);
    void SetConnectionString(int device, const QString& text);
    TPending Take(int device);

private:
    QMutex mutex_;
    QHash<int, TPending> pending_;
};

// True when `text` is a date and time YYYYMMDDHHMMSS of the year 2000 or later.
bool IsBDResultDate(const QString& text);

} // namespace ov::acquisition_service
