#pragma once
// The run log OVTMTemp.log and its interpretation.
//
// A Transformer's Grabber and Formatter report a run in one text file, one entry per line. A
// line's kind is given by its first three characters; the fields after them are separated by ";":
//
//   TV;tab;key fields...  a value that needs configuration on the named mapping tab
//   EM;tab;message        a message about the named tab, which needs configuration
//   EE;error text         an error (Errors page; the run completed with errors)
//   PF;file               note "Processed <file>"
//   OF;path               note "Created output file: <path>"; names the run's output file
//   OC;count              "0": "No data was found to be transformed."; otherwise the record count
//   GC;count              the number of data lines that received Generation Numbers
//   UG;                   missing Gen configuration: shown only by the log viewer
//   MM;text               the text as a note
//   ND;file               the input file had no data
//   anything else         the whole line as a note (empty lines are skipped)
//
// Every line is also searched, letter case ignored, for the Transformer's output folder; the text
// after it up to the next blank names the output file (a later such line or OF; line wins). The
// output file name is always a bare file name (its last path component, never "." or ".."), since
// it names the saved log inside a folder.
//
// Reading is streamed line by line (LF or CR LF ends; a UTF-8 byte-order mark at the start is
// skipped), so huge logs are read in linear time. A line longer than kMaxLogLineBytes is cut
// there. Lines are decoded by the system code page rule (foundation/code_page.h): UTF-8 when
// valid, else Windows-1252, so no byte sequence is ever refused. For Transformers whose
// `utf8_to_ansi` is "Y", TV; lines are converted from UTF-8 to the ANSI code page (Windows-1252):
// characters it lacks become "?"; a line that is not valid UTF-8 is taken as ANSI already.
//
// The same format is read after a run (InterpretLog, InterpretErrorsOnly), by the Watched Folder
// Logs window and for the notification e-mail (TLogReadOptions::Viewer shows UG; lines).

#include "engine/missing_config.h"
#include "engine/run_context.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

namespace ov::engine {

inline constexpr qsizetype kMaxLogLineBytes = qsizetype(1) << 20;

enum class TLogLineKind { TV, EM, EE, PF, OF, OC, GC, UG, MM, ND, Other };

// The kind of a decoded line (exact, upper-case prefixes).
TLogLineKind LogLineKind(const QString& line);

// Decodes one raw line (without its line end) as described above.
QString DecodeLogLine(const QByteArray& bytes, bool utf8ToAnsi);

// Reads a log line by line.
class TRunLogReader
{
public:
    explicit TRunLogReader(const QString& path, bool utf8ToAnsi = false);

    // False when the file cannot be opened (a missing log).
    bool Open();
    // The next non-empty line, decoded; false at the end.
    bool Next(QString& line);
    qint64 LineNumber() const { return lineNumber_; }

private:
    static constexpr qint64 kBlockBytes = 64 * 1024;
    bool NextRaw(QByteArray& raw);

    QFile file_;
    QByteArray block_; // read ahead; lines are cut out of it
    qsizetype pos_ = 0;
    bool utf8ToAnsi_ = false;
    bool first_ = true;
    qint64 lineNumber_ = 0;
};

// Where an interpretation goes: the Notes and the Errors page of the main window, the lines of
// `ovtool runlog`, the body of an e-mail.
class TLogOutput
{
public:
    virtual ~TLogOutput();
    virtual void AddNote(const QString& text) = 0;
    virtual void AddError(const QString& text) = 0;
};

// The Transformer a log belongs to, as far as reading the log needs it.
struct TLogSubject
{
    int TransformerIndex = -1;
    QString OutputFolder; // with a trailing "/"; empty: no output folder search
    bool Utf8ToAnsi = false;
    QString TabNames;    // ";"-terminated tab names (TConduitRec::TabNames)
    QString TabCaptions; // ";"-terminated captions, in the same order
};

// The subject of a run: its Transformer record, index and output folder.
TLogSubject LogSubjectOf(const TRunContext& context);

struct TLogReadOptions
{
    // Also adds "Silent Mode used to transform partial data." after the tab note.
    bool Silent = false;
    // The log viewer: UG; lines are shown as "Could not find required Gen configuration.".
    bool Viewer = false;
};

// The output file name that `line` names through the output folder, or empty.
QString OutputFileNameIn(const QString& line, const QString& outputFolder);

// The last path component of a path written by a Transformer ("/" or "\" separated); empty for
// "." and "..".
QString BareFileName(const QString& path);

// The captions of the named tabs, one per line without repeats, in the order of `tabs`; tab names
// that are not among `tabNames` contribute nothing. Names are compared without letter case.
QString TabCaptions(const QStringList& tabs, const QString& tabNames, const QString& tabCaptions);

// Interprets the whole log: notes and errors to `output`, missing keys into `keys` (which is
// cleared first), the flags, tabs, output file name and ND list into `result` (reset first).
// Returns true when a TV;, EM; or EE; line was seen. A missing log interprets nothing.
bool InterpretLog(const TLogSubject& subject, const QString& logPath, const TLogReadOptions& options,
                  TLogOutput& output, TMissingKeyList& keys, TRunLogResult& result);

// Only the EE; lines (while the configuration editor is open): errors to `output`; `result`
// receives the errors flag and whether configuration is needed. Returns the same as InterpretLog.
bool InterpretErrorsOnly(const QString& logPath, TLogOutput& output, TRunLogResult& result);

} // namespace ov::engine
