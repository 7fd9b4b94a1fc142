#pragma once
// What the sample Transformer's two programs share: the run parameters and settings they read
// from the TXML document, the messages they write (from the document's RESOURCE nodes, so that
// the Transformation Manager's translation of the document translates them too), the run log they
// append to, the stop file they watch, and the work file in which the Grabber hands its results to
// the Formatter.
//
// Both programs take one argument, the TXML document (compressed or plain). The run log and the
// stop file lie in the document's folder when `local_log` is "Y", else in the output folder
// (`outfile`). The work file lies in the document's folder.

#include "transformer/txml_manager.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace ov::sample_transformer {

struct TRunDocument
{
    QString DocumentFolder; // with a trailing "/"
    QString Input;          // `infile`
    QString OutputFolder;   // `outfile`, with a trailing "/"
    QString LogPath;
    QString StopPath;
    QString DateStart;                // `date_start`
    QString DateEnd;                  // `date_end`
    bool Silent = false;              // `silent_mode` is "Y"
    bool WriteND = false;             // `write_ND` is "Y"
    QHash<QString, QString> Settings; // key -> value of the SETTINGS elements
    QHash<QString, QString> Messages; // key -> value of the RESOURCE nodes
};

// Opens `manager`'s file (set by the caller) and reads the run document; nothing when it is not a
// TXML document.
std::optional<TRunDocument> ReadRunDocument(transformer::TXMLManager& manager);

// The start of both stage programs: checks the one argument (the run's TXML document), points
// `manager` at it and reads the run document. Prints the problem to standard error and returns
// nothing when the argument is missing or not a TXML document.
std::optional<TRunDocument> OpenRunDocument(int argc, char** argv, transformer::TXMLManager& manager);

// The document's text for the message key, else `english`; "%1", "%2" ... are replaced by the
// arguments.
QString Message(const TRunDocument& document, const QString& key, const QString& english,
                const QStringList& arguments = {});

// The run log, opened for appending. Each line is written whole (CR LF ended, UTF-8) and flushed,
// so the lines written so far survive a program that is killed.
class TRunLog
{
public:
    explicit TRunLog(const QString& path);
    // Writes prefix + text; line breaks inside the text become blanks.
    void Line(const char* prefix, const QString& text);
    bool Ok() const { return file_.isOpen(); }

private:
    QFile file_;
};

// Watches the stop file. Looking costs a system call, so it looks at most every 50 ms; once the
// file has been seen the answer stays yes.
class TStopWatch
{
public:
    explicit TStopWatch(QString path);
    bool Requested();

private:
    QString path_;
    QElapsedTimer sinceLook_;
    bool seen_ = false;
};

// The work file: one line per item, fields separated by tabs (tabs and line breaks inside a field
// become blanks).
//   F <tab> input file path           starts the results of one input file
//   R <tab> instrument <tab> lot <tab> level <tab> test <tab> value <tab> unit <tab> date-time
//     <tab> operator <tab> comment    one QC result
QString WorkFilePath(const TRunDocument& document);
QByteArray WorkLine(QChar kind, const QStringList& fields);
// The kind and fields of a work line; nothing for a line that is not one.
std::optional<std::pair<QChar, QStringList>> ParseWorkLine(const QByteArray& line);

// A run date of the document, "MM/DD/YYYY" or "MM/DD/YYYY_hh:mm:ss"; a date without time takes
// `defaultTime`. Nothing for anything else.
std::optional<QDateTime> ParseDocumentDate(const QString& text, QTime defaultTime);

// The input files of `infile`: the file itself, or the files of the folder (hidden names left
// out) in name order.
QStringList InputFiles(const QString& infile);

} // namespace ov::sample_transformer
