/*
 * Compiles QC conditions and evaluates them against message content. A stored expression names
 * control characters as "<...>" and mixes several parts: selector codes in "{{ }}", operator
 * phrases with values in "[[ ]]", hand-written "/regex/" and quoted comparisons, "and", "or", NOT
 * and parentheses. ConvertNames turns the names into characters and keeps each character's stored
 * index. QCCompiler::Rewrite then turns every operator phrase into comparison text, and Parse
 * reads that compiled text into selectors, comparisons and a postfix program held in TQCCondition.
 * Evaluate decodes the content, takes each selector's subject, runs every comparison and then runs
 * the program on a stack of booleans; errors carry 1-based positions in the stored expression
 * through the index maps kept at each step.
 */
#include "devices/qc_condition.h"

#include "devices/char_names.h"
#include "foundation/code_page.h"

#include <array>

namespace ov::devices {
namespace {

// Fault texts kept for diagnosis.
const char kFaultAstmPosition[] = "Position on line letter does not appear to be valid";
const char kFaultAstmHeader[] = "Could not find header line of ASTM message";
const char kFaultFixed[] = "fixed width positions invalid";
const char kFaultDelimitedNumber[] = "delimited field not a valid number";
const char kFaultFieldNumber[] = "field number should be 1 or higher";

// Cap in characters on a rewritten value and on the compiled text. Both loops test it before each
// step and once more at the end, so text grown by the last step is also caught.
constexpr qsizetype kMaxCompiledLength = 1024 * 1024;

// PCRE2 reads these settings at the front of a pattern. A later setting of the same kind would
// win, so the empty group ends the front: a pattern that starts with its own "(*...)" settings then
// does not compile instead of raising the limits again.
const QString& LimitPrefix()
{
    // Built once. Parse subtracts its length from a compile error offset and Evaluate cuts it from
    // the pattern it quotes, so both report the user's pattern alone.
    static const QString prefix =
        QStringLiteral("(*LIMIT_MATCH=%1)(*LIMIT_HEAP=16384)(*LIMIT_DEPTH=10000)(?:)").arg(kQCMatchLimit);
    return prefix;
}

// An operator phrase becomes prefix + value + suffix in the compiled text. With `literal` the
// value is escaped for a quoted string, otherwise for a "/.../" expression: "starts with [[AB]]"
// gives "=~ /^(AB)/" and "equals [[AB]]" gives "eq \"AB\"".
struct OperatorTemplate
{
    const char* name;
    const char* prefix;
    const char* suffix;
    bool literal;
};

// Parse reads what these prefixes leave around a comparison. It skips "=", "~", "e" and "q", and
// reads the "!" of "!~" and the "n" of "ne" as NOT, so each negated form compiles to NOT of its
// positive form. The order here is the order QCOperatorNames lists.
const std::array<OperatorTemplate, 10> kOperators = {{
    {"contains", "=~ /(", ")/", false},
    {"does not contain", "!~ /(", ")/", false},
    {"starts with", "=~ /^(", ")/", false},
    {"does not start with", "!~ /^(", ")/", false},
    {"ends with", "=~ /(", ")$/", false},
    {"does not end with", "!~ /(", ")$/", false},
    {"is exactly", "=~ /^(", ")$/", false},
    {"not exactly", "!~ /^(", ")$/", false},
    {"equals", "eq \"", "\"", true},
    {"does not equal", "ne \"", "\"", true},
}};

struct ClassWord
{
    const char* word;
    const char* regex;
};

// Class words a value may use. ClassFor also takes each one with a single trailing "s", so "digit"
// and "digits" both give "[0-9]".
const std::array<ClassWord, 6> kClassWords = {{
    {"digit", "[0-9]"},
    {"nondigit", "[^0-9]"},
    {"letter", "[A-Za-z]"},
    {"nonletter", "[^A-Za-z]"},
    {"space", "\\s"},
    {"nonspace", "\\S"},
}};

// ASCII only: any other letter ends a word run and is copied as ordinary text.
bool IsAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

bool IsDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Index just past the run of ASCII letters at `from`, or `from` itself when there is none, which
// callers read as an empty word. DigitRunEnd does the same for digits.
qsizetype LetterRunEnd(const QString& text, qsizetype from)
{
    qsizetype i = from;
    while (i < text.size() && IsAsciiLetter(text[i]))
        ++i;
    return i;
}

qsizetype DigitRunEnd(const QString& text, qsizetype from)
{
    qsizetype i = from;
    while (i < text.size() && IsDigit(text[i]))
        ++i;
    return i;
}

// The regular-expression class of a class word, singular or plural; null when it is none.
const char* ClassFor(QStringView word)
{
    for (const ClassWord& c : kClassWords) {
        const QLatin1String singular(c.word);
        // A longer word that merely starts with a class word does not match. "digital" has seven
        // letters, not "digit" plus one "s", so it is copied unchanged.
        if (word == singular)
            return c.regex;
        if (word.size() == singular.size() + 1 && word.startsWith(singular) &&
            word.back() == QLatin1Char('s'))
            return c.regex;
    }
    return nullptr;
}

// A decimal number of at most 18 digits (larger ones are rejected by the callers' bounds).
std::optional<qint64> ParseNumber(QStringView digits)
{
    // At most 18 digits keeps the value below 10^18, so v * 10 plus a digit never overflows
    // qint64. An empty run or any non-digit gives no number.
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    qint64 v = 0;
    for (QChar c : digits) {
        if (!IsDigit(c))
            return std::nullopt;
        v = v * 10 + (c.unicode() - '0');
    }
    return v;
}

// Min..Max repetitions of a class. With Star there is no upper bound and Max is not used.
struct Range
{
    qint64 Min = 0;
    qint64 Max = 0;
    bool Star = false;
};

// A range at `from`: "a", "a-b", "a,b" or "a-*". Returns the index after it.
std::optional<qsizetype> RangeAt(const QString& text, qsizetype from, Range* range)
{
    const qsizetype aEnd = DigitRunEnd(text, from);
    const auto a = ParseNumber(QStringView(text).mid(from, aEnd - from));
    if (!a)
        return std::nullopt;
    range->Min = *a;
    range->Max = *a;
    range->Star = false;
    // A separator counts only when a character follows it. "3-5" and "3,5" both give 3 to 5 and
    // return 3, and "2-*" returns 3 with Star set. In "4-x" no second number follows, so the range
    // is just 4 and the index after "4" is returned, leaving "-" for the caller.
    if (aEnd + 1 < text.size() && (text[aEnd] == QLatin1Char('-') || text[aEnd] == QLatin1Char(','))) {
        if (text[aEnd] == QLatin1Char('-') && text[aEnd + 1] == QLatin1Char('*')) {
            range->Star = true;
            return aEnd + 2;
        }
        const qsizetype bEnd = DigitRunEnd(text, aEnd + 1);
        if (const auto b = ParseNumber(QStringView(text).mid(aEnd + 1, bEnd - aEnd - 1))) {
            range->Max = *b;
            return bEnd;
        }
    }
    return aEnd;
}

// Errors inside a value carry the 0-based offset in the value.
struct ValueError
{
    qsizetype Offset = 0;
    QString Message;
};

// Spells a range out as copies of the class: first Min plain copies. An open end then adds "+" on
// the last copy, or "class*" when Min is 0; a closed range adds one optional copy per count above
// Min. "digit{2-4}" gives "[0-9][0-9][0-9]?[0-9]?", and "3-* letters" gives three letter classes
// and "+". The kQCMaxRepetition cap bounds how much text one range can add, and `offset` is where
// a failure is reported.
bool AppendRepetition(QString* out, const char* cls, const Range& r, qsizetype offset, ValueError* error)
{
    if (!r.Star && r.Max < r.Min) {
        *error = {offset,
                  QStringLiteral("the range %1-%2 has a maximum below its minimum").arg(r.Min).arg(r.Max)};
        return false;
    }
    if (r.Min > kQCMaxRepetition || (!r.Star && r.Max > kQCMaxRepetition)) {
        *error = {offset, QStringLiteral("a repetition may count at most %1").arg(kQCMaxRepetition)};
        return false;
    }
    const QLatin1String c(cls);
    for (qint64 i = 0; i < r.Min; ++i)
        *out += c;
    if (r.Star) {
        // No copy to repeat with "+" when the minimum is 0.
        if (r.Min == 0)
            *out += c + QLatin1Char('*');
        else
            *out += QLatin1Char('+');
        return true;
    }
    for (qint64 i = r.Min; i < r.Max; ++i)
        *out += c + QLatin1Char('?');
    return true;
}

// "at least N class" / "up to N class" at the start of a value: the range and the index after
// the class word.
std::optional<qsizetype> LeadingPhrase(const QString& v, Range* range, const char** cls)
{
    // Recognised only at index 0 of the value. "at least 3 digits" becomes Min 3 with an open end,
    // and "up to 2 letters" becomes 1 to 2. So "up to" always asks for at least one, and "up to 0"
    // fails as a maximum below its minimum. Any other shape returns nothing, and the words are
    // then rewritten as ordinary text.
    const bool atLeast = v.startsWith(QLatin1String("at least "));
    const bool upTo = v.startsWith(QLatin1String("up to "));
    if (!atLeast && !upTo)
        return std::nullopt;
    qsizetype i = atLeast ? 9 : 6;
    while (i < v.size() && v[i] == QLatin1Char(' '))
        ++i;
    const qsizetype nEnd = DigitRunEnd(v, i);
    const auto n = ParseNumber(QStringView(v).mid(i, nEnd - i));
    // The number must be followed by a space, so "at least 3digits" is not a phrase.
    if (!n || nEnd >= v.size() || v[nEnd] != QLatin1Char(' '))
        return std::nullopt;
    i = nEnd;
    while (i < v.size() && v[i] == QLatin1Char(' '))
        ++i;
    const qsizetype wEnd = LetterRunEnd(v, i);
    *cls = ClassFor(QStringView(v).mid(i, wEnd - i));
    if (!*cls)
        return std::nullopt;
    if (atLeast)
        *range = {*n, 0, true};
    else
        *range = {1, *n, false};
    return wEnd;
}

// Rewrites a value into regular-expression text. Class words become repetitions, either alone or
// with a "{range}" directly after them, and so do numbers or ranges followed by one space and a
// class word. Every other character is copied unchanged, so regular-expression syntax written in
// the value passes through: "AB 2 digits" gives "AB [0-9][0-9]". Error offsets are 0-based in `v`.
bool RewriteValue(const QString& v, QString* out, ValueError* error)
{
    out->clear();
    qsizetype i = 0;
    Range range;
    const char* cls = nullptr;
    if (const auto end = LeadingPhrase(v, &range, &cls)) {
        if (!AppendRepetition(out, cls, range, 0, error))
            return false;
        i = *end;
    }
    while (i < v.size()) {
        if (out->size() > kMaxCompiledLength) {
            *error = {i, QStringLiteral("the value is too long")};
            return false;
        }
        const QChar c = v[i];
        if (IsAsciiLetter(c)) {
            const qsizetype end = LetterRunEnd(v, i);
            const QStringView word = QStringView(v).mid(i, end - i);
            cls = ClassFor(word);
            if (!cls) {
                *out += word;
                i = end;
                continue;
            }
            // A "{" that does not hold a valid range closed by "}" leaves a single class. The "{"
            // and what follows it are copied on later steps.
            if (end < v.size() && v[end] == QLatin1Char('{')) {
                const auto rangeEnd = RangeAt(v, end + 1, &range);
                if (rangeEnd && *rangeEnd < v.size() && v[*rangeEnd] == QLatin1Char('}')) {
                    if (!AppendRepetition(out, cls, range, i, error))
                        return false;
                    i = *rangeEnd + 1;
                    continue;
                }
            }
            *out += QLatin1String(cls);
            i = end;
            continue;
        }
        if (IsDigit(c)) {
            const qsizetype digitsEnd = DigitRunEnd(v, i);
            const auto rangeEnd = RangeAt(v, i, &range);
            // When no class word follows, only the first digit run is copied. The "-" or "," of a
            // range is then copied as an ordinary character on the next step.
            if (rangeEnd && *rangeEnd + 1 < v.size() && v[*rangeEnd] == QLatin1Char(' ') &&
                IsAsciiLetter(v[*rangeEnd + 1])) {
                const qsizetype wordEnd = LetterRunEnd(v, *rangeEnd + 1);
                cls = ClassFor(QStringView(v).mid(*rangeEnd + 1, wordEnd - *rangeEnd - 1));
                if (cls) {
                    if (!AppendRepetition(out, cls, range, i, error))
                        return false;
                    i = wordEnd;
                    continue;
                }
            }
            *out += QStringView(v).mid(i, digitsEnd - i);
            i = digitsEnd;
            continue;
        }
        *out += c;
        ++i;
    }
    if (out->size() > kMaxCompiledLength) {
        *error = {0, QStringLiteral("the value is too long")};
        return false;
    }
    return true;
}

// A "/" in a regular-expression value would end the expression early: escape it, leaving what the
// user escaped alone.
QString EscapeSlashes(const QString& regex)
{
    // Backslash pairs are copied together, so "a\/b" stays as written while "a/b" becomes "a\/b".
    // A backslash at the very end is copied alone.
    QString out;
    out.reserve(regex.size());
    for (qsizetype i = 0; i < regex.size(); ++i) {
        if (regex[i] == QLatin1Char('\\') && i + 1 < regex.size()) {
            out += regex[i];
            out += regex[++i];
        } else if (regex[i] == QLatin1Char('/')) {
            out += QLatin1String("\\/");
        } else {
            out += regex[i];
        }
    }
    return out;
}

QString EscapeLiteral(const QString& literal)
{
    QString out = literal;
    out.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    out.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return out;
}

// The expression with control-character names turned into characters, and for each character
// the 0-based index in the stored expression it came from.
struct MappedText
{
    QString Text;
    QList<qsizetype> Source;
};

// Every character produced maps to the index of its own character in the stored expression, or to
// the "<" of its name. Text and Source therefore always have the same length.
MappedText ConvertNames(const QString& in)
{
    struct Name
    {
        QString text;
        QChar ch;
    };
    // Built once. Entry b of ControlCharacterNames becomes the character with code b, and "<NL>",
    // "<HM>" and "<CL>" are extra names for codes 10, 11 and 12.
    static const QList<Name> names = [] {
        QList<Name> list;
        const QStringList primary = ControlCharacterNames(); // "<NUL>" .. "<US>", "<SP>"
        for (int b = 0; b < primary.size(); ++b)
            list.append({primary[b], QChar(b)});
        list.append({QStringLiteral("<NL>"), QChar(10)});
        list.append({QStringLiteral("<HM>"), QChar(11)});
        list.append({QStringLiteral("<CL>"), QChar(12)});
        return list;
    }();
    MappedText out;
    out.Text.reserve(in.size());
    out.Source.reserve(in.size());
    for (qsizetype i = 0; i < in.size();) {
        bool replaced = false;
        if (in[i] == QLatin1Char('<')) {
            for (const Name& n : names) {
                // The first name in the table that matches wins. A "<" that starts no known name
                // is copied as an ordinary character.
                if (QStringView(in).mid(i).startsWith(n.text)) {
                    out.Text += n.ch;
                    out.Source.append(i);
                    i += n.text.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            out.Text += in[i];
            out.Source.append(i);
            ++i;
        }
    }
    return out;
}

const OperatorTemplate* OperatorAt(const QString& text, qsizetype pos)
{
    // The longest operator name that starts at `pos`, compared case-sensitively. Rewrite also
    // needs the character before `pos` to be no letter and "[[" to follow.
    const OperatorTemplate* best = nullptr;
    for (const OperatorTemplate& op : kOperators) {
        const QLatin1String name(op.name);
        if (QStringView(text).mid(pos).startsWith(name) &&
            (!best || name.size() > qsizetype(qstrlen(best->name))))
            best = &op;
    }
    return best;
}

// The field `index` (0-based) of `text` split at `delimiter`; nothing past the last field.
std::optional<QStringView> FieldAt(QStringView text, QChar delimiter, qint64 index)
{
    // Skips `index` delimiters, then takes the text up to the next delimiter or the end. In
    // "a|b|c" index 1 is "b" and index 2 is "c", while index 3 has no field. An empty field
    // between two delimiters is an empty view, not a missing one.
    qsizetype start = 0;
    for (qint64 i = 0; i < index; ++i) {
        const qsizetype next = text.indexOf(delimiter, start);
        if (next < 0)
            return std::nullopt;
        start = next + 1;
    }
    const qsizetype end = text.indexOf(delimiter, start);
    return text.mid(start, end < 0 ? text.size() - start : end - start);
}

// Only spaces are removed; tabs stay part of the subject.
QStringView TrimBlanks(QStringView text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from] == QLatin1Char(' '))
        ++from;
    while (to > from && text[to - 1] == QLatin1Char(' '))
        --to;
    return text.mid(from, to - from);
}

// The subject a code selects from the content, or a fault.
std::optional<QStringView> SelectSubject(QStringView text, const QCCode& code, QString* fault)
{
    switch (code.Type) {
    case QCCode::Kind::General:
        return text;
    case QCCode::Kind::FixedWidth: {
        // FixedFrom and FixedTo are 1-based and inclusive. In "ABCDEFG", 2-4 gives "BCD", 6-9 is
        // clipped to "FG", and 3-* (FixedTo 0) gives "CDEFG" with blanks trimmed. A start past the
        // end, or a FixedTo below FixedFrom, gives an empty subject rather than a fault. Only the
        // open-ended form is trimmed.
        if (code.FixedFrom > text.size())
            return QStringView();
        const qsizetype from = qsizetype(code.FixedFrom - 1);
        if (code.FixedTo == 0)
            return TrimBlanks(text.mid(from));
        if (code.FixedTo < code.FixedFrom)
            return QStringView();
        return text.mid(from, qsizetype(qMin<qint64>(code.FixedTo - code.FixedFrom + 1, text.size() - from)));
    }
    case QCCode::Kind::Delimited: {
        // Field numbers are 1-based. A field past the last one is a fault, which makes Evaluate
        // return Invalid.
        const auto field = FieldAt(text, code.Delimiter, code.Field - 1);
        if (!field)
            *fault = QStringLiteral("delimited field %1 is past the last field").arg(code.Field);
        return field;
    }
    case QCCode::Kind::Astm: {
        QChar fieldDelimiter;
        QChar componentDelimiter;
        // The delimiters come from the first header found: after "MSH|" the component delimiter is
        // the next character, and after "H|" it is the character two after the "|". Both searches
        // end in "|", so the field delimiter found is always "|". A header too close to the end of
        // the content is a fault.
        if (const qsizetype msh = text.indexOf(QLatin1String("MSH|")); msh >= 0) {
            if (msh + 4 >= text.size()) {
                *fault = QLatin1String(kFaultAstmHeader);
                return std::nullopt;
            }
            fieldDelimiter = text[msh + 3];
            componentDelimiter = text[msh + 4];
        } else {
            const qsizetype h = text.indexOf(QLatin1String("H|"));
            if (h < 0 || h + 3 >= text.size()) {
                *fault = QLatin1String(kFaultAstmHeader);
                return std::nullopt;
            }
            fieldDelimiter = text[h + 1];
            componentDelimiter = text[h + 3];
        }
        // Lines end at CR when the content holds any CR, otherwise at LF.
        const QChar lineEnd = text.contains(QLatin1Char('\r')) ? QLatin1Char('\r') : QLatin1Char('\n');
        qsizetype start = 0;
        // `start` passes the end only after the last line, so text after the final line end is
        // also read as a line.
        while (start <= text.size()) {
            qsizetype end = text.indexOf(lineEnd, start);
            if (end < 0)
                end = text.size();
            const QStringView line = text.mid(start, end - start);
            qsizetype typeEnd = line.indexOf(fieldDelimiter);
            const QStringView recordType = line.left(typeEnd < 0 ? line.size() : typeEnd);
            // The record type is the text before the line's first field delimiter, upper-cased,
            // and the first line whose type contains RecordLetters is used. For code "P12" that is
            // the first line with "P" in its type, and field 12 counts the type itself as field 1.
            if (recordType.toString().toUpper().contains(code.RecordLetters)) {
                const auto field = FieldAt(line, fieldDelimiter, code.Field - 1);
                if (!field) {
                    *fault = QLatin1String(kFaultAstmPosition);
                    return std::nullopt;
                }
                // Component 0 means no component was given, so the whole field is the subject.
                if (code.Component == 0)
                    return field;
                const auto component = FieldAt(*field, componentDelimiter, code.Component - 1);
                if (!component)
                    *fault = QLatin1String(kFaultAstmPosition);
                return component;
            }
            start = end + 1;
        }
        return text; // no line of that record type
    }
    }
    return text;
}

QString WithCode(const QString& code, const QString& fault)
{
    return QStringLiteral("code \"%1\": %2").arg(code, fault);
}

} // namespace

QString QCResultText(QCResult result)
{
    switch (result) {
    case QCResult::QC:
        return QStringLiteral("QC");
    case QCResult::NotQC:
        return QStringLiteral("not QC");
    case QCResult::Invalid:
        break;
    }
    return QStringLiteral("invalid");
}

QStringList QCConditionTypes()
{
    return {QLatin1String(kQCTypeGeneral), QLatin1String(kQCTypeFixedWidth), QLatin1String(kQCTypeDelimited),
            QLatin1String(kQCTypeAstm)};
}

QStringList QCOperatorNames()
{
    QStringList names;
    for (const OperatorTemplate& op : kOperators)
        names.append(QLatin1String(op.name));
    return names;
}

// Positions are 1-based. Position 0 stands for an error with no position, shown as the message
// alone.
QString QCCompileError::Text() const
{
    if (Position <= 0)
        return Message;
    return QStringLiteral("position %1: %2").arg(Position).arg(Message);
}

// The forms are tried in order. First comes a delimited code "X:n", where X is any one character
// or one of "\s", "\t", "\n", "\b" for space, tab, newline and backspace. Then empty for General,
// letters then digits (optionally ".digits") for ASTM, and anything else holding "-" for Fixed
// Width. "|:3" is field 3 split at "|", "Q3.4" is component 4 of field 3 of a "Q" record, and
// "4-*" runs from character 4 to the end.
std::optional<QCCode> ParseQCCode(const QString& code, QString* error)
{
    auto fail = [error](const char* fault) -> std::optional<QCCode> {
        if (error)
            *error = QLatin1String(fault);
        return std::nullopt;
    };
    QCCode out;
    QString fieldText;
    // The one-character form is tested first, so "\:3" splits at a backslash and "::3" at a colon.
    if (code.size() >= 2 && code[1] == QLatin1Char(':')) {
        out.Delimiter = code[0];
        fieldText = code.mid(2);
    } else if (code.size() >= 3 && code[0] == QLatin1Char('\\') && code[2] == QLatin1Char(':')) {
        switch (code[1].unicode()) {
        case 's':
            out.Delimiter = QLatin1Char(' ');
            break;
        case 't':
            out.Delimiter = QLatin1Char('\t');
            break;
        case 'n':
            out.Delimiter = QLatin1Char('\n');
            break;
        case 'b':
            out.Delimiter = QChar(8);
            break;
        default:
            if (error)
                *error = QStringLiteral("unknown delimiter \"\\%1\" (use \\s, \\t, \\n or \\b)").arg(code[1]);
            return std::nullopt;
        }
        fieldText = code.mid(3);
    }
    if (!out.Delimiter.isNull()) {
        out.Type = QCCode::Kind::Delimited;
        // Spaces are removed from the field number only, so a space delimiter written " :3" still
        // works.
        fieldText.remove(QLatin1Char(' '));
        // A negative number gets the field-number fault rather than "not a valid number".
        if (fieldText.startsWith(QLatin1Char('-')) && fieldText.size() > 1 &&
            ParseNumber(QStringView(fieldText).mid(1)))
            return fail(kFaultFieldNumber);
        const auto n = ParseNumber(fieldText);
        if (!n)
            return fail(kFaultDelimitedNumber);
        if (*n < 1)
            return fail(kFaultFieldNumber);
        out.Field = *n;
        return out;
    }

    QString c = code;
    // For the other kinds, spaces are ignored everywhere: "P 12" is read as "P12".
    c.remove(QLatin1Char(' '));
    if (c.isEmpty())
        return out; // General
    // A ":" reaching here follows a delimiter part that is neither one character nor an escape,
    // such as "ab:3".
    if (c.contains(QLatin1Char(':'))) {
        if (error)
            *error = QStringLiteral(
                "a delimiter is one character, a control character name, \\s, \\t, \\n or \\b");
        return std::nullopt;
    }
    // The record letters are upper-cased, so matching in SelectSubject ignores case. Anything left
    // after the field and component, as in "P12x", is a fault, and 0 for either number is
    // rejected.
    if (IsAsciiLetter(c[0])) {
        out.Type = QCCode::Kind::Astm;
        const qsizetype lettersEnd = LetterRunEnd(c, 0);
        out.RecordLetters = c.left(lettersEnd).toUpper();
        const qsizetype fieldEnd = DigitRunEnd(c, lettersEnd);
        const auto field = ParseNumber(QStringView(c).mid(lettersEnd, fieldEnd - lettersEnd));
        if (!field)
            return fail(kFaultAstmPosition);
        qsizetype end = fieldEnd;
        std::optional<qint64> component;
        if (end < c.size() && c[end] == QLatin1Char('.')) {
            const qsizetype componentEnd = DigitRunEnd(c, end + 1);
            component = ParseNumber(QStringView(c).mid(end + 1, componentEnd - end - 1));
            if (!component)
                return fail(kFaultAstmPosition);
            end = componentEnd;
        }
        if (end != c.size())
            return fail(kFaultAstmPosition);
        if (*field < 1 || (component && *component < 1))
            return fail(kFaultFieldNumber);
        out.Field = *field;
        out.Component = component.value_or(0);
        return out;
    }
    // The text before the first "-" is the start and the text after it is the end. "*" leaves
    // FixedTo at 0, which SelectSubject reads as open-ended. An end below the start is accepted
    // here and selects an empty subject.
    if (c.contains(QLatin1Char('-'))) {
        out.Type = QCCode::Kind::FixedWidth;
        const qsizetype dash = c.indexOf(QLatin1Char('-'));
        const auto from = ParseNumber(QStringView(c).left(dash));
        const QStringView toText = QStringView(c).mid(dash + 1);
        if (!from || *from < 1)
            return fail(kFaultFixed);
        out.FixedFrom = *from;
        if (toText == QLatin1String("*"))
            return out;
        const auto to = ParseNumber(toText);
        if (!to || *to < 1)
            return fail(kFaultFixed);
        out.FixedTo = *to;
        return out;
    }
    // A code of digits alone, like "5", falls here.
    if (error)
        *error = QStringLiteral(
            "not a code of any type (Fixed Width 1-5 or 4-*, Delimited |:3, ASTM P12 or Q3.4)");
    return std::nullopt;
}

QString QCCodeTypeName(const QCCode& code)
{
    switch (code.Type) {
    case QCCode::Kind::General:
        return QLatin1String(kQCTypeGeneral);
    case QCCode::Kind::FixedWidth:
        return QLatin1String(kQCTypeFixedWidth);
    case QCCode::Kind::Delimited:
        return QLatin1String(kQCTypeDelimited);
    case QCCode::Kind::Astm:
        break;
    }
    return QLatin1String(kQCTypeAstm);
}

// The 0-based offset becomes a 1-based position, so an error reported for the whole value or for
// its leading phrase shows as position 1.
std::optional<QString> RewriteQCValue(const QString& value, QCCompileError* error)
{
    QString out;
    ValueError e;
    if (!RewriteValue(value, &out, &e)) {
        if (error)
            *error = {int(e.Offset + 1), e.Message};
        return std::nullopt;
    }
    return out;
}

// Compiles an expanded expression into a TQCCondition: first the operator forms with their values
// become templates (the compiled text), then the compiled text is read into selectors, comparisons
// and the operator program.
class QCCompiler
{
public:
    // Run is the only entry point. The compiler writes straight into `target`, which must outlive
    // it.
    QCCompiler(TQCCondition& target, MappedText source) : target_(target), source_(std::move(source)) {}

    void Run()
    {
        // The limit applies to the text after name conversion, and such an error has no position.
        if (source_.Text.size() > kQCMaxExpressionLength) {
            Fail(-1,
                 QStringLiteral("the condition is longer than %1 characters").arg(kQCMaxExpressionLength));
            return;
        }
        // Parse runs only after a successful rewrite. On any failure every compiled part is
        // cleared, so a failed condition holds only its error, which Evaluate checks first.
        if (!Rewrite() || !Parse()) {
            target_.compiled_.clear();
            target_.selectors_.clear();
            target_.comparisons_.clear();
            target_.program_.clear();
            return;
        }
    }

private:
    // Records the error at a 0-based index of the stored expression (-1: no position).
    bool Fail(qsizetype storedIndex, const QString& message)
    {
        target_.error_ = QCCompileError{storedIndex < 0 ? 0 : int(storedIndex + 1), message};
        return false;
    }
    // Converts an index of the converted text to a stored index. Indices outside the map are
    // clamped to its ends, so an error at the very end reports at the last character.
    bool FailAtSource(qsizetype convertedIndex, const QString& message)
    {
        if (source_.Source.isEmpty())
            return Fail(-1, message);
        return Fail(source_.Source[qBound<qsizetype>(0, convertedIndex, source_.Source.size() - 1)], message);
    }
    bool FailAtCompiled(qsizetype compiledIndex, const QString& message)
    {
        // The same for the compiled text, through compiledSource_. Emit and EmitSource keep
        // exactly one entry there per character of out_.
        if (compiledSource_.isEmpty())
            return Fail(-1, message);
        return Fail(compiledSource_[qBound<qsizetype>(0, compiledIndex, compiledSource_.size() - 1)],
                    message);
    }

    // Every character of `text` is attributed to one stored index. This is used for operator
    // prefixes, rewritten values and suffixes, whose characters have no single source each.
    void Emit(QStringView text, qsizetype storedIndex)
    {
        out_ += text;
        for (qsizetype k = 0; k < text.size(); ++k)
            compiledSource_.append(storedIndex);
    }
    // Copies converted text, with each character keeping its own stored index.
    void EmitSource(qsizetype from, qsizetype count)
    {
        out_ += QStringView(source_.Text).mid(from, count);
        for (qsizetype k = 0; k < count; ++k)
            compiledSource_.append(source_.Source[from + k]);
    }

    // The words between the previous code (or bracket) and a "[[" that no operator claimed.
    QString MissingOperatorMessage(qsizetype valueStart, qsizetype* wordStart) const
    {
        // Walks back from the "[[" to the nearest "}", "(" or ")", or to the start. In "({{1-3}}
        // has [[x]])" the words are "has", reported at its "h".
        const QString& t = source_.Text;
        qsizetype from = valueStart;
        while (from > 0 && t[from - 1] != QLatin1Char('}') && t[from - 1] != QLatin1Char('(') &&
               t[from - 1] != QLatin1Char(')'))
            --from;
        const QString words = t.mid(from, valueStart - from).trimmed();
        *wordStart = from;
        while (*wordStart < valueStart && t[*wordStart] == QLatin1Char(' '))
            ++*wordStart;
        if (words.isEmpty())
            return QStringLiteral("a value in \"[[ ]]\" without an operator");
        return QStringLiteral("unknown operator \"%1\"").arg(words);
    }

    bool Rewrite()
    {
        const QString& t = source_.Text;
        const qsizetype n = t.size();
        qsizetype i = 0;
        while (i < n) {
            if (out_.size() > kMaxCompiledLength)
                return FailAtSource(i, QStringLiteral("the compiled condition would be longer than 1 MiB"));
            const QStringView rest = QStringView(t).mid(i);
            // A code is copied whole, so nothing inside the braces is taken for an operator or a
            // value; Parse reads it later.
            if (rest.startsWith(QLatin1String("{{"))) {
                const qsizetype close = t.indexOf(QLatin1String("}}"), i + 2);
                if (close < 0)
                    return FailAtSource(i, QStringLiteral("\"{{\" without \"}}\""));
                EmitSource(i, close + 2 - i);
                i = close + 2;
                continue;
            }
            // An operator counts only at a word start and only when "[[" follows after any spaces.
            // Otherwise its letters are copied one by one and Parse meets them later.
            if (i == 0 || !IsAsciiLetter(t[i - 1])) {
                if (const OperatorTemplate* op = OperatorAt(t, i)) {
                    qsizetype m = i + qsizetype(qstrlen(op->name));
                    while (m < n && t[m] == QLatin1Char(' '))
                        ++m;
                    if (QStringView(t).mid(m).startsWith(QLatin1String("[["))) {
                        // The value ends at the first "]]", so it cannot itself hold "]]". "{{P3}}
                        // ends with [[2 digits]]" becomes "{{P3}} =~ /([0-9][0-9])$/". The prefix
                        // is attributed to the operator, the value to its first character and the
                        // suffix to the "]]".
                        const qsizetype valueEnd = t.indexOf(QLatin1String("]]"), m + 2);
                        if (valueEnd < 0)
                            return FailAtSource(m, QStringLiteral("\"[[\" without \"]]\""));
                        QString value;
                        ValueError e;
                        // A value error is placed at the offending character of the value through
                        // its offset.
                        if (!RewriteValue(t.mid(m + 2, valueEnd - m - 2), &value, &e))
                            return FailAtSource(m + 2 + e.Offset, e.Message);
                        value = op->literal ? EscapeLiteral(value) : EscapeSlashes(value);
                        Emit(QString::fromLatin1(op->prefix), source_.Source[i]);
                        Emit(value, source_.Source[m + 2 < n ? m + 2 : m]);
                        Emit(QString::fromLatin1(op->suffix), source_.Source[valueEnd]);
                        i = valueEnd + 2;
                        continue;
                    }
                }
            }
            // Any "[[" that no operator claimed is an error.
            if (rest.startsWith(QLatin1String("[["))) {
                qsizetype wordStart = i;
                const QString message = MissingOperatorMessage(i, &wordStart);
                return FailAtSource(wordStart, message);
            }
            const QChar c = t[i];
            // A backslash is copied with the character after it, so an escaped "/", quote, "{{" or
            // "[[" is not read as syntax here.
            if (c == QLatin1Char('\\')) {
                EmitSource(i, qMin<qsizetype>(2, n - i));
                i += 2;
                continue;
            }
            if (c == QLatin1Char('/') || c == QLatin1Char('"')) {
                // Hand-written comparisons pass unchanged; a closing delimiter that is missing is
                // reported when the compiled text is read.
                qsizetype j = i + 1;
                while (j < n && t[j] != c)
                    j += t[j] == QLatin1Char('\\') ? 2 : 1;
                const qsizetype end = qMin(j + 1, n);
                EmitSource(i, end - i);
                i = end;
                continue;
            }
            EmitSource(i, 1);
            ++i;
        }
        if (out_.size() > kMaxCompiledLength)
            return Fail(-1, QStringLiteral("the compiled condition would be longer than 1 MiB"));
        // compiled_ is set only once the whole rewrite has succeeded; Run clears it again if Parse
        // fails.
        target_.compiled_ = out_;
        return true;
    }

    // Records what the last token was. An operand, "(" or NOT may follow anything but an operand,
    // while "and", "or" and ")" may follow only an operand; ")" itself counts as an operand.
    enum class Prev { Start, Operand, Operator, LeftParen };

    // Reads the compiled text token by token. Each "{{code}}" becomes the selector of every
    // comparison after it until the next code, and comparisons before any code get selector -1,
    // meaning the whole content. Comparisons are stored in order, and Value tokens refer to them
    // by index.
    bool Parse()
    {
        using TK = TQCCondition::TokenKind;
        const QString& c = out_;
        const qsizetype n = c.size();
        QList<TQCCondition::Token> tokens;
        QList<qsizetype> tokenPos;
        int currentSelector = -1;
        Prev prev = Prev::Start;
        QList<qsizetype> openParens;

        auto operandAllowed = [&prev] { return prev != Prev::Operand; };
        auto addOperand = [&](TQCCondition::Token token, qsizetype pos, const QString& what) {
            if (!operandAllowed())
                return FailAtCompiled(pos, QStringLiteral("missing \"and\" or \"or\" before %1").arg(what));
            tokens.append(token);
            tokenPos.append(pos);
            prev = Prev::Operand;
            return true;
        };
        auto addComparison = [&](TQCCondition::Comparison comparison, qsizetype pos, const QString& what) {
            if (target_.comparisons_.size() >= kQCMaxComparisons)
                return FailAtCompiled(
                    pos,
                    QStringLiteral("a condition may hold at most %1 comparisons").arg(kQCMaxComparisons));
            comparison.Selector = currentSelector;
            target_.comparisons_.append(comparison);
            return addOperand({TK::Value, int(target_.comparisons_.size() - 1)}, pos, what);
        };

        qsizetype i = 0;
        while (i < n) {
            const QChar ch = c[i];
            const QStringView rest = QStringView(c).mid(i);
            if (rest.startsWith(QLatin1String("{{"))) {
                const qsizetype close = c.indexOf(QLatin1String("}}"), i + 2);
                if (close < 0)
                    return FailAtCompiled(i, QStringLiteral("\"{{\" without \"}}\""));
                const QString code = c.mid(i + 2, close - i - 2);
                QString fault;
                const auto parsed = ParseQCCode(code, &fault);
                if (!parsed)
                    return FailAtCompiled(i, WithCode(code, fault));
                target_.selectors_.append(*parsed);
                currentSelector = int(target_.selectors_.size() - 1);
                i = close + 2;
                continue;
            }
            // These characters are skipped wherever they stand between tokens; they are what "=~"
            // and "eq" leave of the templates.
            if (ch == QLatin1Char(' ') || ch == QLatin1Char('\t') || ch == QLatin1Char('=') ||
                ch == QLatin1Char('~') || ch == QLatin1Char('e') || ch == QLatin1Char('q')) {
                ++i;
                continue;
            }
            // The pattern runs to the first unescaped "/", with its escapes kept, and an "i" right
            // after that "/" makes the match case-insensitive. A compile error offset is moved
            // back past LimitPrefix and clamped to the pattern before it is mapped to the stored
            // expression.
            if (ch == QLatin1Char('/')) {
                QString pattern;
                qsizetype j = i + 1;
                while (j < n && c[j] != QLatin1Char('/')) {
                    if (c[j] == QLatin1Char('\\') && j + 1 < n) {
                        pattern += c[j];
                        ++j;
                    }
                    pattern += c[j];
                    ++j;
                }
                if (j >= n)
                    return FailAtCompiled(i, QStringLiteral("\"/\" without its closing \"/\""));
                const bool caseless = j + 1 < n && c[j + 1] == QLatin1Char('i');
                TQCCondition::Comparison comparison;
                comparison.IsRegex = true;
                comparison.Regex = QRegularExpression(LimitPrefix() + pattern,
                                                      caseless ? QRegularExpression::CaseInsensitiveOption
                                                               : QRegularExpression::NoPatternOption);
                if (!comparison.Regex.isValid()) {
                    const qsizetype offset = qBound<qsizetype>(
                        0, comparison.Regex.patternErrorOffset() - LimitPrefix().size(), pattern.size());
                    return FailAtCompiled(i + 1 + offset,
                                          QStringLiteral("the regular expression /%1/ does not compile: %2")
                                              .arg(pattern, comparison.Regex.errorString()));
                }
                comparison.Regex.optimize();
                if (!addComparison(comparison, i, QStringLiteral("/%1/").arg(pattern)))
                    return false;
                i = j + 1 + (caseless ? 1 : 0);
                continue;
            }
            if (ch == QLatin1Char('"')) {
                QString literal;
                qsizetype j = i + 1;
                // Undoes EscapeLiteral: "\"" and "\\" each give one character, and any other
                // backslash pair is kept as written. The comparison is exact equality with the
                // subject.
                while (j < n && c[j] != QLatin1Char('"')) {
                    if (c[j] == QLatin1Char('\\') && j + 1 < n) {
                        if (c[j + 1] == QLatin1Char('"') || c[j + 1] == QLatin1Char('\\')) {
                            literal += c[j + 1];
                        } else {
                            literal += c[j];
                            literal += c[j + 1];
                        }
                        j += 2;
                        continue;
                    }
                    literal += c[j];
                    ++j;
                }
                if (j >= n)
                    return FailAtCompiled(i, QStringLiteral("'\"' without its closing '\"'"));
                TQCCondition::Comparison comparison;
                comparison.IsRegex = false;
                comparison.Literal = literal;
                if (!addComparison(comparison, i, QStringLiteral("\"%1\"").arg(literal)))
                    return false;
                i = j + 1;
                continue;
            }
            // A run of one repeated digit, like "000", is one constant. "1" stands for true and
            // "0" for false.
            if (ch == QLatin1Char('0') || ch == QLatin1Char('1')) {
                qsizetype j = i;
                while (j < n && c[j] == ch)
                    ++j;
                if (!addOperand({TK::Constant, ch == QLatin1Char('1') ? 1 : 0}, i,
                                QStringLiteral("\"%1\"").arg(ch)))
                    return false;
                i = j;
                continue;
            }
            // Matched as prefixes, with no check of what follows.
            if (rest.startsWith(QLatin1String("and")) || rest.startsWith(QLatin1String("or"))) {
                const bool isAnd = rest.startsWith(QLatin1String("and"));
                const QString word = isAnd ? QStringLiteral("and") : QStringLiteral("or");
                if (prev != Prev::Operand)
                    return FailAtCompiled(i,
                                          QStringLiteral("\"%1\" where a comparison is expected").arg(word));
                tokens.append({isAnd ? TK::And : TK::Or, 0});
                tokenPos.append(i);
                prev = Prev::Operator;
                i += word.size();
                continue;
            }
            // "!" from "!~" and "n" from "ne" both become NOT. NOT needs an operand after it, so
            // it may follow anything but an operand.
            if (ch == QLatin1Char('!') || ch == QLatin1Char('n')) {
                if (!operandAllowed())
                    return FailAtCompiled(i,
                                          QStringLiteral("missing \"and\" or \"or\" before \"%1\"").arg(ch));
                tokens.append({TK::Not, 0});
                tokenPos.append(i);
                prev = Prev::Operator;
                ++i;
                continue;
            }
            if (ch == QLatin1Char('(')) {
                if (!operandAllowed())
                    return FailAtCompiled(i, QStringLiteral("missing \"and\" or \"or\" before \"(\""));
                tokens.append({TK::LeftParen, 0});
                tokenPos.append(i);
                openParens.append(i);
                prev = Prev::LeftParen;
                ++i;
                continue;
            }
            if (ch == QLatin1Char(')')) {
                if (openParens.isEmpty())
                    return FailAtCompiled(i, QStringLiteral("\")\" without \"(\""));
                if (prev != Prev::Operand)
                    return FailAtCompiled(i, QStringLiteral("\")\" where a comparison is expected"));
                openParens.removeLast();
                tokens.append({TK::RightParen, 0});
                tokenPos.append(i);
                prev = Prev::Operand;
                ++i;
                continue;
            }
            return FailAtCompiled(i, QStringLiteral("unexpected \"%1\"").arg(ch));
        }
        if (!openParens.isEmpty())
            return FailAtCompiled(openParens.last(), QStringLiteral("\"(\" is never closed"));
        // No tokens at all is accepted: a condition of codes alone, or of nothing, gets an empty
        // program.
        if (!tokens.isEmpty() && prev != Prev::Operand)
            return FailAtCompiled(tokenPos.last(),
                                  QStringLiteral("the condition ends where a comparison is expected"));

        // Operator precedence: NOT, then AND, then OR, each left to right.
        auto precedence = [](TK kind) {
            return kind == TK::Not ? 3 : kind == TK::And ? 2 : kind == TK::Or ? 1 : 0;
        };
        // Converts the tokens to postfix. Operands go straight to the program, and NOT waits until
        // its operand or group is out, then follows it. Before "and" or "or" is pushed, waiting
        // operators of equal or higher precedence are moved out, which makes both
        // left-associative. "A or B and !C" becomes A B C NOT AND OR.
        QList<TQCCondition::Token> ops;
        for (const auto& token : tokens) {
            switch (token.Kind) {
            case TK::Value:
            case TK::Constant:
                target_.program_.append(token);
                break;
            case TK::Not:
                ops.append(token);
                break;
            case TK::And:
            case TK::Or:
                while (!ops.isEmpty() && ops.last().Kind != TK::LeftParen &&
                       precedence(ops.last().Kind) >= precedence(token.Kind))
                    target_.program_.append(ops.takeLast());
                ops.append(token);
                break;
            case TK::LeftParen:
                ops.append(token);
                break;
            case TK::RightParen:
                while (!ops.isEmpty() && ops.last().Kind != TK::LeftParen)
                    target_.program_.append(ops.takeLast());
                if (!ops.isEmpty())
                    ops.removeLast();
                // A NOT written before the group applies to the whole group.
                while (!ops.isEmpty() && ops.last().Kind == TK::Not)
                    target_.program_.append(ops.takeLast());
                break;
            }
            if (token.Kind == TK::Value || token.Kind == TK::Constant) {
                while (!ops.isEmpty() && ops.last().Kind == TK::Not)
                    target_.program_.append(ops.takeLast());
            }
        }
        while (!ops.isEmpty())
            target_.program_.append(ops.takeLast());
        // With nothing to run and no selectors, Evaluate answers NotQC without reading the
        // content.
        target_.empty_ = target_.program_.isEmpty() && target_.selectors_.isEmpty();
        return true;
    }

    TQCCondition& target_;
    MappedText source_;
    QString out_;
    QList<qsizetype> compiledSource_;
};

// Always returns a condition. When compiling fails, the condition carries the error and evaluates
// to Invalid.
TQCCondition TQCCondition::Create(const QString& expandedExpression)
{
    TQCCondition condition;
    QCCompiler(condition, ConvertNames(expandedExpression)).Run();
    return condition;
}

QString TQCCondition::CompiledForDisplay() const
{
    const QStringList names = ControlCharacterNames();
    QString out;
    // Characters below 32 are shown by their entry in ControlCharacterNames, so "<NL>", "<HM>" and
    // "<CL>" come back under their primary names.
    for (QChar c : compiled_) {
        if (c.unicode() < 32)
            out += names[c.unicode()];
        else
            out += c;
    }
    return out;
}

QCEvaluation TQCCondition::Evaluate(const QByteArray& content) const
{
    // The checks run in this order: a compile error, an empty condition, then the content size,
    // all before any decoding.
    if (error_)
        return {QCResult::Invalid, error_->Text()};
    if (empty_)
        return {QCResult::NotQC, {}};
    if (content.size() > kQCMaxContentBytes)
        return {QCResult::Invalid,
                QStringLiteral("the message content of %1 bytes is above the limit of %2 bytes")
                    .arg(content.size())
                    .arg(kQCMaxContentBytes)};
    // Fixed Width positions and all comparisons work on this decoded text.
    const QString text = foundation::DecodeWindows1252(content);

    // Every selector and every comparison is evaluated, so that a fault anywhere is seen.
    QList<QStringView> subjects;
    subjects.reserve(selectors_.size());
    for (const QCCode& code : selectors_) {
        QString fault;
        const auto subject = SelectSubject(text, code, &fault);
        if (!subject)
            return {QCResult::Invalid, fault};
        subjects.append(*subject);
    }
    QList<bool> values;
    values.reserve(comparisons_.size());
    for (const Comparison& comparison : comparisons_) {
        // Selector -1 means the comparison stands before any code and sees the whole text.
        const QStringView subject =
            comparison.Selector < 0 ? QStringView(text) : subjects[comparison.Selector];
        if (!comparison.IsRegex) {
            // Exact, case-sensitive equality with the whole subject.
            values.append(subject == comparison.Literal);
            continue;
        }
        const QRegularExpressionMatch match = comparison.Regex.match(subject);
        // An invalid match result makes the whole evaluation Invalid instead of counting as no
        // match. The pattern quoted in the message leaves out LimitPrefix.
        if (!match.isValid())
            return {QCResult::Invalid, QStringLiteral("the match of /%1/ was stopped at its limit")
                                           .arg(comparison.Regex.pattern().mid(LimitPrefix().size()))};
        values.append(match.hasMatch());
    }

    // Runs the postfix program on a stack of booleans; parenthesis tokens never reach the program
    // and are ignored. An operator without enough values, or more than one value left at the end,
    // is reported as damaged, while an empty stack gives NotQC.
    QList<bool> stack;
    for (const Token& token : program_) {
        switch (token.Kind) {
        case TokenKind::Value:
            stack.append(values[token.Index]);
            break;
        case TokenKind::Constant:
            stack.append(token.Index != 0);
            break;
        case TokenKind::Not:
            if (stack.isEmpty())
                return {QCResult::Invalid, QStringLiteral("damaged condition program")};
            stack.last() = !stack.last();
            break;
        case TokenKind::And:
        case TokenKind::Or: {
            if (stack.size() < 2)
                return {QCResult::Invalid, QStringLiteral("damaged condition program")};
            const bool right = stack.takeLast();
            const bool left = stack.takeLast();
            stack.append(token.Kind == TokenKind::And ? (left && right) : (left || right));
            break;
        }
        case TokenKind::LeftParen:
        case TokenKind::RightParen:
            break;
        }
    }
    if (stack.size() > 1)
        return {QCResult::Invalid, QStringLiteral("damaged condition program")};
    if (stack.isEmpty())
        return {QCResult::NotQC, {}};
    return {stack.last() ? QCResult::QC : QCResult::NotQC, {}};
}

QString ExpandQCConditionLine(const QCConditionLine& line)
{
    // Builds "({{code}} operator [[value]])" with spaces removed from the code only. Code "P 12",
    // operator "contains" and value "AB" give "({{P12}} contains [[AB]])". The parentheses let a
    // summary join lines with "and" and "or".
    QString code = line.Code;
    code.remove(QLatin1Char(' '));
    return QStringLiteral("({{") + code + QStringLiteral("}} ") + line.Operator + QStringLiteral(" [[") +
           line.Value + QStringLiteral("]])");
}

QString QCConditionLineKey(const QCConditionLine& line)
{
    // The type, a "|" and the expansion; ParseQCConditionLineKey reads it back.
    return line.Type + QLatin1Char('|') + ExpandQCConditionLine(line);
}

std::optional<QCConditionLine> ParseQCConditionLineKey(const QString& text)
{
    // Splits at the first "|", then expects the expansion's shape: the code ends at the first "}}
    // ", the operator at the next " [[", and the value runs to the closing "]])". "X|({{1-5}}
    // contains [[AB]])" gives type "X", code "1-5", operator "contains" and value "AB". The code
    // comes back without spaces, as the key stored it.
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    if (bar < 0)
        return std::nullopt;
    const QString rest = text.mid(bar + 1);
    if (!rest.startsWith(QLatin1String("({{")) || !rest.endsWith(QLatin1String("]])")))
        return std::nullopt;
    const qsizetype codeEnd = rest.indexOf(QLatin1String("}} "), 3);
    if (codeEnd < 0)
        return std::nullopt;
    const qsizetype valueStart = rest.indexOf(QLatin1String(" [["), codeEnd + 3);
    // Rejects a key whose value would have negative length, as when the " [[" found overlaps the
    // closing "]])".
    if (valueStart < 0 || valueStart + 3 > rest.size() - 3)
        return std::nullopt;
    QCConditionLine line;
    line.Type = text.left(bar);
    line.Code = rest.mid(3, codeEnd - 3);
    line.Operator = rest.mid(codeEnd + 3, valueStart - codeEnd - 3);
    line.Value = rest.mid(valueStart + 3, rest.size() - 3 - (valueStart + 3));
    return line;
}

QString QCConditionLineKeyName(int index)
{
    // Index 0 to 25 gives "QCConditionA" to "QCConditionZ"; any other index gives an empty name.
    if (index < 0 || index >= 26)
        return {};
    return QStringLiteral("QCCondition") + QChar(u'A' + index);
}

std::optional<QString> ExpandQCConditionSummary(const QString& summary, const QList<QCConditionLine>& lines,
                                                QCCompileError* error)
{
    QString out;
    // Each capital letter A to Z stands for the line at its index and is replaced by that line's
    // expansion. Every other character, lower-case words and parentheses included, is copied. With
    // two lines, "A or B" gives "(...) or (...)", while "C" is an error at its 1-based position.
    for (qsizetype i = 0; i < summary.size(); ++i) {
        const QChar c = summary[i];
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) {
            const int index = c.unicode() - 'A';
            if (index >= lines.size()) {
                if (error)
                    *error = {int(i + 1), QStringLiteral("Condition %1 is not defined").arg(c)};
                return std::nullopt;
            }
            out += ExpandQCConditionLine(lines[index]);
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace ov::devices
