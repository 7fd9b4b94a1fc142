/*
 * Reads and interprets the run log. TRunLogReader streams the file in fixed-size blocks, cuts
 * lines at LF, trims trailing CRs and a leading byte-order mark, skips empty lines and decodes
 * each line through DecodeLogLine. InterpretLog sorts each line by kind with LogLineKind, sends
 * notes and errors to a TLogOutput, records missing keys in the TMissingKeyList and fills
 * TRunLogResult. Tab names are interned, so repeated TV; lines share one string.
 * InterpretErrorsOnly makes the same pass but keeps only the error lines and the flags.
 */
#include "engine/run_log.h"

#include "foundation/code_page.h"
#include "foundation/localisation.h"
#include "foundation/str_funcs.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace ov::engine {
namespace {

bool HasPrefix(const QByteArray& bytes, const char* prefix)
{
    // A byte comparison with a C string: no decoding happens before the prefix test.
    return bytes.startsWith(prefix);
}

// Tab names repeat on every TV; line; one shared copy per name keeps a huge log's tab list small.
class TTabInterner
{
public:
    QString Intern(const QString& tab)
    {
        // Returns the stored copy, so equal tab names share one implicitly shared QString buffer
        // instead of one buffer per line.
        const auto found = seen_.constFind(tab);
        if (found != seen_.constEnd())
            return *found;
        seen_.insert(tab, tab);
        return tab;
    }

private:
    QHash<QString, QString> seen_;
};

} // namespace

TLogOutput::~TLogOutput() = default;

TLogLineKind LogLineKind(const QString& line)
{
    // A line shorter than three characters, or without ";" as its third character, is Other; "TV"
    // alone and "TVX..." both end up as plain notes.
    if (line.size() < 3 || line[2] != QLatin1Char(';'))
        return TLogLineKind::Other;
    static const struct
    {
        const char* Prefix;
        TLogLineKind Kind;
    } kinds[] = {{"TV", TLogLineKind::TV}, {"EM", TLogLineKind::EM}, {"EE", TLogLineKind::EE},
                 {"PF", TLogLineKind::PF}, {"OF", TLogLineKind::OF}, {"OC", TLogLineKind::OC},
                 {"GC", TLogLineKind::GC}, {"UG", TLogLineKind::UG}, {"MM", TLogLineKind::MM},
                 {"ND", TLogLineKind::ND}};
    for (const auto& k : kinds) {
        // The comparison is exact and case-sensitive, so "tv;" is Other.
        if (line[0] == QLatin1Char(k.Prefix[0]) && line[1] == QLatin1Char(k.Prefix[1]))
            return k.Kind;
    }
    return TLogLineKind::Other;
}

QString DecodeLogLine(const QByteArray& bytes, bool utf8ToAnsi)
{
    // Only TV; lines get the conversion; every other line, and TV; lines when utf8ToAnsi is off,
    // follow the system code page rule.
    if (utf8ToAnsi && HasPrefix(bytes, "TV;")) {
        // Bytes that are not valid UTF-8 are taken as Windows-1252 already.
        if (!foundation::IsValidUtf8(bytes))
            return foundation::DecodeWindows1252(bytes);
        // Valid UTF-8 is decoded, re-encoded to Windows-1252 and decoded again, so characters
        // Windows-1252 lacks come back as the encoder's replacement.
        return foundation::DecodeWindows1252(foundation::EncodeWindows1252(QString::fromUtf8(bytes)));
    }
    return foundation::DecodeSystemCodePage(bytes);
}

TRunLogReader::TRunLogReader(const QString& path, bool utf8ToAnsi) : file_(path), utf8ToAnsi_(utf8ToAnsi) {}

bool TRunLogReader::Open()
{
    // Unbuffered, because the reader keeps its own block buffer in block_.
    return file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool TRunLogReader::NextRaw(QByteArray& raw)
{
    // Calling this before Open, or after a failed Open, yields nothing.
    if (!file_.isOpen())
        return false;
    raw.clear();
    bool any = false;
    for (;;) {
        // When the current block is used up, the next one is read; an empty read ends the scan.
        if (pos_ >= block_.size()) {
            block_ = file_.read(kBlockBytes);
            pos_ = 0;
            if (block_.isEmpty())
                break;
        }
        // Set as soon as any byte remains, so a last line without a newline is still returned,
        // while a file ending in "\n" gives no extra empty line.
        any = true;
        const char* start = block_.constData() + pos_;
        const qsizetype available = block_.size() - pos_;
        // memchr looks for the line end only in the rest of the block; when there is none, the
        // whole rest is taken and the loop reads on, so a line can span blocks.
        const auto* end = static_cast<const char*>(std::memchr(start, '\n', size_t(available)));
        const qsizetype length = end ? end - start : available;
        // An over-long line keeps its start; the rest is skipped.
        raw.append(start, std::min(length, kMaxLogLineBytes - raw.size()));
        pos_ += length;
        if (end) {
            // Steps over the '\n' itself so the next call starts on the following line.
            ++pos_;
            break;
        }
    }
    if (!any)
        return false;
    // Every physical line is counted, empty ones too, so LineNumber matches the file's own line
    // numbers.
    ++lineNumber_;
    // Removes the CR of a CR LF ending; several trailing CRs are all removed.
    while (raw.endsWith('\r'))
        raw.chop(1);
    // Only the very first line of the file can carry the byte-order mark.
    if (first_) {
        first_ = false;
        if (raw.startsWith("\xEF\xBB\xBF"))
            raw.remove(0, 3);
    }
    return true;
}

bool TRunLogReader::Next(QString& line)
{
    QByteArray raw;
    while (NextRaw(raw)) {
        // Empty lines, including lines that held only CRs, are skipped, so Next never returns an
        // empty line.
        if (raw.isEmpty())
            continue;
        line = DecodeLogLine(raw, utf8ToAnsi_);
        return true;
    }
    return false;
}

TLogSubject LogSubjectOf(const TRunContext& context)
{
    TLogSubject subject;
    // Copies only the fields that reading a log needs, so a log can be interpreted without the
    // full run context.
    subject.TransformerIndex = context.TransformerIndex;
    subject.OutputFolder = context.OutputFolder;
    subject.Utf8ToAnsi = context.Transformer.Utf8ToAnsi;
    subject.TabNames = context.Transformer.TabNames;
    subject.TabCaptions = context.Transformer.TabCaptions;
    return subject;
}

QString BareFileName(const QString& path)
{
    qsizetype start = 0;
    // Scans from the end for either separator, so mixed "/" and "\" paths work; with no separator
    // the whole path is the name.
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (path[i] == QLatin1Char('/') || path[i] == QLatin1Char('\\')) {
            start = i + 1;
            break;
        }
    }
    const QString name = path.mid(start);
    // "." and ".." give empty, which callers treat as no name.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return {};
    return name;
}

QString OutputFileNameIn(const QString& line, const QString& outputFolder)
{
    // An empty folder would match at position 0 of every line, so it turns the search off.
    if (outputFolder.isEmpty())
        return {};
    // The first case-insensitive match counts, and the name runs to the next blank or to the line
    // end: folder "/out/" in "Wrote /OUT/data.csv rows" gives "data.csv".
    const qsizetype at = line.indexOf(outputFolder, 0, Qt::CaseInsensitive);
    if (at < 0)
        return {};
    const qsizetype from = at + outputFolder.size();
    qsizetype to = line.indexOf(QLatin1Char(' '), from);
    if (to < 0)
        to = line.size();
    return BareFileName(line.mid(from, to - from));
}

QString TabCaptions(const QStringList& tabs, const QString& tabNames, const QString& tabCaptions)
{
    const QStringList names = tabNames.split(QLatin1Char(';'));
    const QStringList captions = tabCaptions.split(QLatin1Char(';'));
    // Names or captions without a partner are ignored; the trailing ";" of both lists gives an
    // empty last name, which is skipped below.
    const qsizetype pairs = std::min(names.size(), captions.size());
    QStringList result;
    QSet<QString> done; // tab names already walked (case-folded)
    for (const QString& tab : tabs) {
        // Case folding makes "Gens" and "GENS" one tab, so each distinct tab is looked up once.
        const QString folded = tab.toCaseFolded();
        if (done.contains(folded))
            continue;
        done.insert(folded);
        for (qsizetype i = 0; i < pairs; ++i) {
            if (names[i].isEmpty() || names[i].compare(tab, Qt::CaseInsensitive) != 0)
                continue;
            // Different tabs that share a caption list it only once.
            if (!result.contains(captions[i]))
                result.append(captions[i]);
            // Only the first matching name counts.
            break;
        }
    }
    // Example: tabs {"A","a","B"}, names "A;B;" and captions "Alpha;Beta;" give "Alpha\nBeta".
    return result.join(QLatin1Char('\n'));
}

bool InterpretLog(const TLogSubject& subject, const QString& logPath, const TLogReadOptions& options,
                  TLogOutput& output, TMissingKeyList& keys, TRunLogResult& result)
{
    // The reset comes before the open, so a missing log still leaves an empty result marked
    // Interpreted and an empty key list, and returns false.
    result = TRunLogResult{};
    result.Interpreted = true;
    keys.Clear();
    TRunLogReader reader(logPath, subject.Utf8ToAnsi);
    if (!reader.Open())
        return false;

    TTabInterner tabs;
    // Looked up once before the loop rather than for each OC; or GC; line.
    const QString dataRecord = foundation::Lookup(OV_TEXT("rsDataRecord", "data record"));
    const QString dataRecords = foundation::Lookup(OV_TEXT("rsDataRecords", "data records"));
    const QString dataLine = foundation::Lookup(OV_TEXT("rsDataLine", "data line"));
    const QString dataLines = foundation::Lookup(OV_TEXT("rsDataLines", "data lines"));
    QString line;
    while (reader.Next(line)) {
        // Every line, whatever its kind, is searched for the output folder; an OF; line then sets
        // the name again from its own path.
        const QString named = OutputFileNameIn(line, subject.OutputFolder);
        if (!named.isEmpty())
            result.OutputFileName = named;
        const TLogLineKind kind = LogLineKind(line);
        // Known kinds lose their three-character prefix; Other lines keep their whole text.
        const QString body = kind == TLogLineKind::Other ? line : line.mid(3);
        switch (kind) {
        case TLogLineKind::TV: {
            // split always gives at least one field, so first() is valid even for a bare "TV;";
            // all fields go to MissingKeyFor and the whole line is kept as the detail.
            const QStringList fields = body.split(QLatin1Char(';'));
            const QString tab = tabs.Intern(fields.first());
            result.NeedsConfiguration = true;
            result.Tabs.append(tab);
            keys.Add(subject.TransformerIndex, tab, MissingKeyFor(fields)).Details.append(TTVData{line});
            break;
        }
        case TLogLineKind::EM: {
            // Without a second ";" the whole body is the tab and the message is empty.
            const qsizetype semicolon = body.indexOf(QLatin1Char(';'));
            const QString tab = tabs.Intern(semicolon < 0 ? body : body.left(semicolon));
            const QString message = semicolon < 0 ? QString() : body.mid(semicolon + 1);
            result.NeedsConfiguration = true;
            result.Tabs.append(tab);
            // EM; keys are added with an empty key text; a message added to a key that already has
            // one is separated by a newline.
            TMissingKey& key = keys.Add(subject.TransformerIndex, tab, QString());
            if (!key.Message.isEmpty())
                key.Message += QLatin1Char('\n');
            key.Message += message;
            key.Details.append(TTVData{});
            break;
        }
        case TLogLineKind::EE:
            // An error also counts as needing configuration, so a log whose only special lines are
            // EE; lines still returns true.
            result.NeedsConfiguration = true;
            result.ErrorsSeen = true;
            output.AddError(body);
            break;
        case TLogLineKind::PF:
            output.AddNote(foundation::Lookup(OV_TEXT("rsProcessed", "Processed %s"), {body}));
            break;
        case TLogLineKind::OF: {
            output.AddNote(foundation::Lookup(OV_TEXT("rsCreatedOutputFile", "Created output file: %s"), {body}));
            const QString name = BareFileName(body);
            if (!name.isEmpty())
                result.OutputFileName = name;
            break;
        }
        case TLogLineKind::OC:
            // The count is compared as text: only exactly "0" gives the no-data note, and only
            // exactly "1" the singular noun.
            if (body == QLatin1String("0"))
                output.AddNote(foundation::Lookup(OV_TEXT("rsNoDataWasFound", "No data was found to be transformed.")));
            else
                output.AddNote(foundation::Lookup(OV_TEXT("rsContainsTotal", "Output file contains a total of %s %s."),
                                  {body, body == QLatin1String("1") ? dataRecord : dataRecords}));
            break;
        case TLogLineKind::GC:
            output.AddNote(foundation::Lookup(OV_TEXT("rsGenerationNumbersWereAssigned",
                                      "Generation Numbers were assigned to %s %s in the output file."),
                              {body, body == QLatin1String("1") ? dataLine : dataLines}));
            break;
        case TLogLineKind::UG:
            // Outside the log viewer, UG; lines produce no output.
            if (options.Viewer)
                output.AddNote(foundation::Lookup(
                    OV_TEXT("rsAutoLearnConfirmMissingGens", "Could not find required Gen configuration.")));
            break;
        case TLogLineKind::MM:
            output.AddNote(body);
            break;
        case TLogLineKind::ND:
            result.NoDataFiles.append(body);
            break;
        case TLogLineKind::Other:
            output.AddNote(line);
            break;
        }
    }

    // Comes after all lines, so the tab note ends the output; it shows captions, not raw tab
    // names.
    if (!result.Tabs.isEmpty()) {
        output.AddNote(foundation::Lookup(OV_TEXT("rsAutoLearnConfirm", "In order to transform your whole data file, some "
                                                        "additional configuration is needed on the "
                                                        "following tab(s):")) +
                       QLatin1Char('\n') + TabCaptions(result.Tabs, subject.TabNames, subject.TabCaptions));
        if (options.Silent)
            output.AddNote(foundation::Lookup(
                OV_TEXT("rsSilentModeTransformPartialData", "Silent Mode used to transform partial data.")));
    }
    return result.NeedsConfiguration;
}

bool InterpretErrorsOnly(const QString& logPath, TLogOutput& output, TRunLogResult& result)
{
    result = TRunLogResult{};
    result.Interpreted = true;
    // The encoding of TV; lines does not matter here: only their kind is looked at.
    TRunLogReader reader(logPath, false);
    if (!reader.Open())
        return false;
    QString line;
    while (reader.Next(line)) {
        switch (LogLineKind(line)) {
        case TLogLineKind::EE:
            result.ErrorsSeen = true;
            result.NeedsConfiguration = true;
            // Errors get the same text as in InterpretLog; notes, keys, tabs and the output file
            // name are left untouched.
            output.AddError(line.mid(3));
            break;
        case TLogLineKind::TV:
        case TLogLineKind::EM:
            result.NeedsConfiguration = true;
            break;
        default:
            break;
        }
    }
    return result.NeedsConfiguration;
}

} // namespace ov::engine
