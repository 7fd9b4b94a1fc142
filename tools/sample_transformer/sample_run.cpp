/*
 * Reads the run parameters from the TXML document and supplies the pieces both stage programs
 * share: message lookup with an English fallback, the appended run log, a throttled stop-file
 * check, the tab-separated work-file format with its parser, document date parsing and the
 * input-file list. OpenRunDocument is the entry point: it checks the argument, points the manager
 * at the file and calls ReadRunDocument. The resulting LogPath, StopPath and DocumentFolder then
 * feed TRunLog, TStopWatch and WorkFilePath. WorkLine turns tabs and line breaks inside fields
 * into blanks, which keeps each item on one line and lets ParseWorkLine split it on tabs.
 */
#include "tools/sample_transformer/sample_run.h"

#include <cstdio>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace ov::sample_transformer {
namespace {

// An empty folder stays empty, so a missing `outfile` makes the log and stop paths bare names
// resolved against the working directory. "a/b" becomes "a/b/"; "a/b/" is unchanged.
QString WithSlash(const QString& folder)
{
    return folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

// Each CR and each LF becomes one blank, so "a\r\nb" turns into "a  b" with two blanks.
QString Flatten(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

std::optional<TRunDocument> ReadRunDocument(transformer::TXMLManager& manager)
{
    using transformer::TXMLManager;
    if (!manager.OpenDocument(QStringLiteral("CONFIG")))
        return std::nullopt;
    TRunDocument d;
    d.DocumentFolder = WithSlash(QFileInfo(manager.FileName()).absolutePath());
    d.Input = manager.ReadRootAttribute(QStringLiteral("infile"), true);
    d.OutputFolder = WithSlash(manager.ReadRootAttribute(QStringLiteral("outfile"), true));
    d.DateStart = manager.ReadRootAttribute(QStringLiteral("date_start"), true);
    d.DateEnd = manager.ReadRootAttribute(QStringLiteral("date_end"), true);
    // The "Y" tests ignore letter case. An absent attribute or any other value gives false.
    d.Silent = manager.ReadRootAttribute(QStringLiteral("silent_mode"), true).toUpper() == QLatin1String("Y");
    d.WriteND = manager.ReadRootAttribute(QStringLiteral("write_ND"), true).toUpper() == QLatin1String("Y");
    const bool localLog =
        manager.ReadRootAttribute(QStringLiteral("local_log"), true).toUpper() == QLatin1String("Y");
    const QString logFolder = localLog ? d.DocumentFolder : d.OutputFolder;
    d.LogPath = logFolder + QStringLiteral("OVTMTemp.log");
    d.StopPath = logFolder + QStringLiteral("OVTMTemp.stop");
    // Children without a key are skipped, and names other than SETTINGS or RESOURCE… are ignored.
    // A repeated key keeps its last value, since QHash::insert replaces.
    for (const pugi::xml_node node : manager.Children()) {
        const QString name = QString::fromUtf8(node.name());
        const QString key = TXMLManager::ReadAttribute(node, "key", true);
        if (key.isEmpty())
            continue;
        if (name == QLatin1String("SETTINGS"))
            d.Settings.insert(key, TXMLManager::ReadAttribute(node, "value"));
        else if (name.startsWith(QLatin1String("RESOURCE")))
            d.Messages.insert(key, TXMLManager::ReadAttribute(node, "value"));
    }
    return d;
}

QString Message(const TRunDocument& document, const QString& key, const QString& english,
                const QStringList& arguments)
{
    QString text = document.Messages.value(key);
    if (text.isEmpty())
        text = english;
    // Each arg() call replaces the lowest-numbered marker left: "%1: record %2" with {"a.txt",
    // "7"} becomes "a.txt: record %2", then "a.txt: record 7".
    for (const QString& argument : arguments)
        text = text.arg(argument);
    return text;
}

TRunLog::TRunLog(const QString& path) : file_(path)
{
    // If the open fails the file stays closed, Line drops every line and Ok returns false.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
}

void TRunLog::Line(const char* prefix, const QString& text)
{
    if (!file_.isOpen())
        return;
    file_.write(QByteArray(prefix) + Flatten(text).toUtf8() + "\r\n");
    file_.flush();
}

TStopWatch::TStopWatch(QString path) : path_(std::move(path)) {}

bool TStopWatch::Requested()
{
    if (seen_)
        return true;
    // The first call finds the timer invalid and looks at once. Later calls within 50 ms of the
    // last look answer false without checking.
    if (sinceLook_.isValid() && sinceLook_.elapsed() < 50)
        return false;
    sinceLook_.start();
    seen_ = QFileInfo::exists(path_);
    return seen_;
}

QString WorkFilePath(const TRunDocument& document)
{
    // The fixed name in the document's folder lets both programs derive the same path from the
    // same document.
    return document.DocumentFolder + QStringLiteral("sample_astm_grabbed.tmp");
}

QByteArray WorkLine(QChar kind, const QStringList& fields)
{
    // For example, kind 'F' with {"in/a.txt"} gives "F\tin/a.txt\n".
    QString line(kind);
    for (QString field : fields) {
        field.replace(QLatin1Char('\t'), QLatin1Char(' '));
        line += QLatin1Char('\t') + Flatten(field);
    }
    return line.toUtf8() + '\n';
}

std::optional<std::pair<QChar, QStringList>> ParseWorkLine(const QByteArray& line)
{
    QString text = QString::fromUtf8(line);
    // Stripping any trailing CR and LF accepts both LF and CR LF endings.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    QStringList fields = text.split(QLatin1Char('\t'));
    if (fields.size() < 2 || fields.first().size() != 1)
        return std::nullopt;
    const QChar kind = fields.takeFirst().at(0);
    // F needs exactly one field and R exactly nine; any other kind is refused. "F\t" splits into
    // "F" and one empty field, and is accepted.
    if ((kind == QLatin1Char('F') && fields.size() != 1) ||
        (kind == QLatin1Char('R') && fields.size() != 9) ||
        (kind != QLatin1Char('F') && kind != QLatin1Char('R')))
        return std::nullopt;
    return std::make_pair(kind, fields);
}

std::optional<QDateTime> ParseDocumentDate(const QString& text, QTime defaultTime)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{2})/(\\d{2})/(\\d{4})(?:_(\\d{2}):(\\d{2}):(\\d{2}))?$"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    // Captures 3, 1 and 2 give year, month and day. The pattern only checks digit counts, so month
    // 13 or hour 25 match here and are refused by the validity test below.
    const QDate date(m.captured(3).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
    const QTime time = m.hasCaptured(4)
                           ? QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt())
                           : defaultTime;
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time);
}

QStringList InputFiles(const QString& infile)
{
    const QFileInfo info(infile);
    if (info.isFile())
        return {infile};
    if (!info.isDir())
        return {};
    QStringList files;
    const QDir folder(infile);
    // QDir::Files leaves out subfolders, and hidden files since QDir::Hidden is not given. Entries
    // are sorted by name and the folder is not searched recursively.
    for (const QFileInfo& entry : folder.entryInfoList(QDir::Files, QDir::Name))
        files.append(folder.filePath(entry.fileName()));
    return files;
}

std::optional<TRunDocument> OpenRunDocument(int argc, char** argv, transformer::TXMLManager& manager)
{
    if (argc != 2) {
        // "stage" stands in for the program name when argc is 0.
        std::fprintf(stderr, "usage: %s TXML_DOCUMENT\n", argc > 0 ? argv[0] : "stage");
        return std::nullopt;
    }
    manager.SetFileName(QString::fromLocal8Bit(argv[1]));
    auto document = ReadRunDocument(manager);
    if (!document)
        std::fprintf(stderr, "%s: not a TXML document\n", argv[1]);
    return document;
}

} // namespace ov::sample_transformer
