/*
 * Reads and writes the query configuration file. LoadQueryConfiguration gives a run its statement
 * from the UserDefined section when INUSE is set there, else from Query; TQueryEditor loads the
 * UserDefined clauses, joins them into one SELECT whose comparator column is named Comparator,
 * checks them and saves both the clauses and the joined SQL. ForbiddenWord and SingleReadingSelect
 * screen statements, the first by plain text search and the second by a scan that skips comments,
 * quoted text and bracketed names. Memo line breaks are stored as a <CRLF> marker and turned back
 * into CR LF when read.
 */
#include "data_monitor/query_config.h"

#include "foundation/wide_ini_manager.h"

#include <QFileInfo>

namespace ov::data_monitor {
namespace {

using foundation::wide::TINIManager;

const QString kUserDefined = QStringLiteral("UserDefined");
const QString kQuery = QStringLiteral("Query");
const QString kLineBreak = QStringLiteral("<CRLF>");

// The line breaks of a memo: CR LF, lone CR and lone LF.
QString StoreLines(const QString& text)
{
    QString out = text;
    out.replace(QLatin1String("\r\n"), kLineBreak);
    out.replace(QLatin1Char('\r'), kLineBreak);
    out.replace(QLatin1Char('\n'), kLineBreak);
    return out;
}

QString MemoLines(const QString& stored)
{
    // Every marker comes back as CR LF, so a lone LF that was stored returns as CR LF.
    QString out = stored;
    out.replace(kLineBreak, QLatin1String("\r\n"));
    return out;
}

QString OneLine(const QString& text)
{
    // Each break becomes one space so the clauses can be joined into a statement on one line.
    QString out = text;
    out.replace(QLatin1String("\r\n"), QLatin1String(" "));
    out.replace(QLatin1Char('\r'), QLatin1Char(' '));
    out.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return out;
}

bool IsWordChar(QChar c)
{
    // With $, @ and # as word characters, "@INTO" or "INTO$1" is a single word and not INTO.
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c == QLatin1Char('@') ||
           c == QLatin1Char('#');
}

} // namespace

ComparatorType ComparatorTypeOf(const QString& text)
{
    const QStringList types = ComparatorTypeTexts();
    for (int i = 0; i < types.size(); ++i) {
        // The position in ComparatorTypeTexts is cast to the enum, so the list's order has to
        // follow ComparatorType's; the match is exact and case-sensitive.
        if (text == types[i])
            return ComparatorType(i);
    }
    return ComparatorType::Unknown;
}

QStringList ComparatorTypeTexts()
{
    return {QStringLiteral("Integer"), QStringLiteral("DateTime"), QStringLiteral("Double"),
            QStringLiteral("String")};
}

TQueryConfiguration LoadQueryConfiguration(const QString& path)
{
    TQueryConfiguration config;
    // A missing file gives Exists false with every field empty.
    if (!QFileInfo(path).isFile())
        return config;
    TINIManager store(path);
    config.Exists = true;
    // Here a missing INUSE means false, while TQueryEditor::Open takes it as true, so such a file
    // runs the Query section while the editor shows UserDefined as in use.
    config.Section = store.ReadBool(kUserDefined, QStringLiteral("INUSE"), false) ? kUserDefined : kQuery;
    config.ParameterName = store.ReadString(config.Section, QStringLiteral("PARAMETERNAME"));
    // A missing type reads as DateTime here but as Integer in the editor.
    config.ParameterType =
        store.ReadString(config.Section, QStringLiteral("PARAMETERTYPE"), QStringLiteral("DateTime"));
    config.Sql = store.ReadString(config.Section, QStringLiteral("SQL"));
    config.ParameterDisplayName = store.ReadString(config.Section, QStringLiteral("PARAMETERDISPLAYNAME"));
    return config;
}

void TQueryEditor::Open(const QString& path)
{
    TINIManager store(path);
    InUse = store.ReadBool(kUserDefined, QStringLiteral("INUSE"), true);
    Select = MemoLines(store.ReadString(kUserDefined, QStringLiteral("SELECTCLAUSE")));
    From = MemoLines(store.ReadString(kUserDefined, QStringLiteral("FROMCLAUSE")));
    Where = MemoLines(store.ReadString(kUserDefined, QStringLiteral("WHERECLAUSE")));
    Field = store.ReadString(kUserDefined, QStringLiteral("PARAMETERDISPLAYNAME"));
    const QString stored =
        store.ReadString(kUserDefined, QStringLiteral("PARAMETERTYPE"), QStringLiteral("Integer"));
    Type = QStringLiteral("Integer");
    for (const QString& item : ComparatorTypeTexts()) {
        if (item.compare(stored, Qt::CaseInsensitive) == 0)
            Type = item;
    }
}

QString TQueryEditor::Statement() const
{
    // Select "a, b", Field "d", From "t" and Where "d > 0" give "SELECT a, b, d as Comparator FROM
    // t WHERE d > 0".
    return QStringLiteral("SELECT ") + OneLine(Select) + QStringLiteral(", ") + OneLine(Field) +
           QStringLiteral(" as Comparator FROM ") + OneLine(From) + QStringLiteral(" WHERE ") +
           OneLine(Where);
}

QString TQueryEditor::Check(const TextLookup& lookup) const
{
    // All four parts are required before the words are checked.
    if (Select.isEmpty() || Field.isEmpty() || From.isEmpty() || Where.isEmpty())
        return Text(lookup, OV_DM_TEXT("rsQueryFillIn",
                                       "Please fill in SELECT, FROM, WHERE, and the Comparator Field."));
    const QString word = ForbiddenWord(Statement());
    if (!word.isEmpty())
        return Text(lookup, OV_DM_TEXT("rsQueryWordNotAllowed", "The word %s can not be used."), {word}) +
               QLatin1Char('\n') +
               Text(lookup, OV_DM_TEXT("rsQueryReservedWords",
                                       "Please use the notation specified by your database "
                                       "provider for using reserved words within the query."));
    return {};
}

bool TQueryEditor::Save(const QString& path) const
{
    TINIManager store(path);
    store.Compressed = true;
    store.WriteString(kUserDefined, QStringLiteral("INUSE"),
                      InUse ? QStringLiteral("1") : QStringLiteral("0"));
    store.WriteString(kUserDefined, QStringLiteral("SELECTCLAUSE"), StoreLines(Select));
    store.WriteString(kUserDefined, QStringLiteral("FROMCLAUSE"), StoreLines(From));
    store.WriteString(kUserDefined, QStringLiteral("WHERECLAUSE"), StoreLines(Where));
    // The parameter name is always Comparator, matching the alias that Statement gives the field.
    store.WriteString(kUserDefined, QStringLiteral("PARAMETERNAME"), QStringLiteral("Comparator"));
    store.WriteString(kUserDefined, QStringLiteral("PARAMETERDISPLAYNAME"), Field);
    store.WriteString(kUserDefined, QStringLiteral("PARAMETERTYPE"), Type);
    // The joined statement is stored too, so LoadQueryConfiguration reads SQL without rebuilding
    // it from the clauses.
    store.WriteString(kUserDefined, QStringLiteral("SQL"), Statement());
    return store.Save();
}

QString ForbiddenWord(const QString& statement)
{
    // Upper-casing makes the search case-insensitive; a word counts only with a space right after
    // it, anywhere in the text, so "DROP TABLE" matches and "DROP(" does not.
    const QString upper = statement.toUpper();
    for (const char* word : {"ALTER", "CREATE", "DELETE", "DROP", "INSERT", "UPDATE"}) {
        if (upper.contains(QLatin1String(word) + QLatin1Char(' ')))
            return QLatin1String(word);
    }
    return {};
}

bool BeginsWithSelect(const QString& statement)
{
    return statement.trimmed().toUpper().startsWith(QLatin1String("SELECT"));
}

bool SingleReadingSelect(const QString& statement)
{
    // Accepts a statement that begins with SELECT and, outside comments and quoted or bracketed
    // text, has no INTO word and nothing but spaces and comments after its first ";".
    if (!BeginsWithSelect(statement))
        return false;
    const qsizetype n = statement.size();
    bool ended = false; // a ";" was met outside quotes and comments
    qsizetype i = 0;
    while (i < n) {
        const QChar c = statement[i];
        // A "--" comment runs to the end of its line.
        if (c == QLatin1Char('-') && i + 1 < n && statement[i + 1] == QLatin1Char('-')) {
            while (i < n && statement[i] != QLatin1Char('\n') && statement[i] != QLatin1Char('\r'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && statement[i + 1] == QLatin1Char('*')) {
            const qsizetype close = statement.indexOf(QLatin1String("*/"), i + 2);
            if (close < 0)
                return false; // an open comment could hide anything from one server and not another
            i = close + 2;
            continue;
        }
        if (c.isSpace()) {
            ++i;
            continue;
        }
        // Any other text after a ";" is a second statement: "SELECT 1; DROP t" fails, while
        // "SELECT 1; -- end" passes.
        if (ended)
            return false;
        if (c == QLatin1Char(';')) {
            ended = true;
            ++i;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`') ||
            c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            qsizetype j = i + 1;
            bool closed = false;
            while (j < n) {
                if (statement[j] == close) {
                    // A doubled closing character is an escape and not the end, so 'it''s' is one
                    // literal.
                    if (j + 1 < n && statement[j + 1] == close) {
                        j += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                ++j;
            }
            // An unclosed quote or bracket rejects the statement, as an unclosed comment does.
            if (!closed)
                return false;
            i = j + 1;
            continue;
        }
        if (IsWordChar(c)) {
            qsizetype j = i;
            while (j < n && IsWordChar(statement[j]))
                ++j;
            // A SELECT ... INTO writes rows, so the word rejects the statement; an INTO inside
            // quotes was skipped above.
            if (statement.mid(i, j - i).compare(QLatin1String("INTO"), Qt::CaseInsensitive) == 0)
                return false;
            i = j;
            continue;
        }
        // Any other character, such as punctuation, is passed over one at a time.
        ++i;
    }
    return true;
}

} // namespace ov::data_monitor
