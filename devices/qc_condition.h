#pragma once
// QC conditions: which complete messages of a device count as QC results and are written.
//
// Stored forms (device record keys):
//   `QCCondition`         the expanded expression the service evaluates: the overall condition with
//                         each row letter replaced by "({{" code "}} " operator " [[" value "]])",
//                         for example ({{O12}} is exactly [[Q]]) or ({{}} contains [[QC]]).
//   `QCConditionSummary`  the overall condition as written with row letters, "and", "or" and
//                         parentheses: (A and B) or C. The service does not read it.
//   `QCConditionA` ...    one key per row: type, "|" and the row's expansion.
//
// Codes select the subject a row tests; the row type is stored only in the row key, so the
// evaluator recognises the type from the code's form:
//   ""          General: the whole message content.
//   "m-n"       Fixed Width: characters m to n (1-based, inclusive); "m-*" from m to the end with
//               leading and trailing blanks removed. Positions past the end give an empty subject.
//   "d:n"       Delimited: field n (1-based) of the content split at the one-character delimiter d
//               (a control character written by name, "<HT>:2", counts as one character); "\s"
//               stands for a space, "\t" for a tab, "\n" for a line feed and "\b" for a backspace
//               (byte 8); "::3" uses ":" as the delimiter.
//   "Xn", "Xn.m" ASTM: in the first line whose record-type field contains the letters X (any case):
//               field n, or component m of field n, with the record type as field 1 ("P12",
//               "Q3.4"). The field and component delimiters come from the header: the 4th and 5th
//               characters of "MSH|" when the content holds one, else the characters one and three
//               places after the first "H|". Lines end at CR, or at LF when there is no CR. When no
//               line has that record type, the subject is the whole content.
//
// Operators and their templates: "contains" =~ /(v)/, "does not contain" !~ /(v)/, "starts with"
// =~ /^(v)/, "does not start with" !~ /^(v)/, "ends with" =~ /(v)$/, "does not end with" !~ /(v)$/,
// "is exactly" =~ /^(v)$/, "not exactly" !~ /^(v)$/, "equals" eq "v", "does not equal" ne "v".
//
// Value language, applied to every value before its template: "digit", "nondigit", "letter",
// "nonletter", "space", "nonspace" (also plural; whole words only, so "letterbox" is plain text)
// become [0-9], [^0-9], [A-Za-z], [^A-Za-z], \s, \S; a class word followed by "{" range "}", or a
// range, one blank and a class word, repeats the class ("3 digits", "digit{2-4}", "2,3 letters",
// "1-* digit"); a value that begins "at least N" or "up to N" and a class word means the range
// N-* or 1-N. A repetition is written out as the class min times, then "+" when the maximum is
// "*", else the class and "?" (max - min) times; "0-*" gives the class and "*". Everything else in
// a value is regular-expression text and keeps its meaning ("." matches any character); for
// "equals" and "does not equal" it is compared literally. Matching is case-sensitive; a
// hand-written /.../i matches without regard to case.
//
// The compiled expression is what the evaluator reads: "{{" code "}}" selects the subject for the
// comparisons that follow, /regex/ matches anywhere in the subject, "text" compares for equality
// (\" stands for a quote, \\ for a backslash), "!" and "n" negate, "and" binds before "or", and
// parentheses group. Blanks, tabs, "=", "~", "e" and "q" are skipped; anything else is a fault.
// Compilation escapes a "/" in a regex value and a quote or backslash in a literal value, so no
// value can end its comparison early; a value that contains " and " or " or " stays one value.
//
// Results: QC (1), not QC (0), invalid (-1). An empty condition is not QC. Every fault gives
// invalid with a short fault text for diagnosis: a condition that does not compile (the error
// says what is wrong and at which 1-based position of the stored expression), a code that does
// not apply to the message (an ASTM field or component that the line does not have, no ASTM
// header, a delimited field past the last), a regular expression whose match was aborted. All
// selectors and comparisons are evaluated, so a fault anywhere gives invalid even where "or"
// would not need that part.
//
// Bounds, so that no condition can stall a device's worker thread:
//   - a message content above kQCMaxContentBytes (1 MiB) is invalid without being examined;
//   - every regular expression runs under PCRE2's own limits, put at the front of its pattern:
//     at most kQCMatchLimit (100000) match steps, 16 MiB of backtracking memory and a nesting
//     depth of 10000; a match that reaches a limit is aborted and the message is invalid
//     (catastrophic backtracking on a 1 MiB message stops within tens of milliseconds); a
//     hand-written pattern that starts with its own "(*...)" settings does not compile, so it
//     cannot raise these limits;
//   - a condition holds at most kQCMaxComparisons (64) comparisons and its stored form at most
//     kQCMaxExpressionLength (65536) characters; repetitions count at most kQCMaxRepetition (1000),
//     and the compiled expression at most 1 MiB: anything larger does not compile.
// Values keep their regular-expression meaning (so a value "1.5" matches "1x5", as users of the
// condition editor expect); the limits, not escaping, are what bound the work.
//
// Message contents are bytes; they are read one character per byte (Windows-1252), so positions
// are byte positions and a binary message is just text that rarely matches.
//
// A TQCCondition is immutable after Create and may be evaluated from any one thread at a time per
// object; the capture path creates one per device when the device starts.

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <optional>

namespace ov::devices {

inline constexpr qsizetype kQCMaxContentBytes = 1024 * 1024;
inline constexpr int kQCMatchLimit = 100000;
inline constexpr int kQCMaxComparisons = 64;
inline constexpr qsizetype kQCMaxExpressionLength = 65536;
inline constexpr int kQCMaxRepetition = 1000;

enum class QCResult : int { Invalid = -1, NotQC = 0, QC = 1 };

// "QC", "not QC", "invalid".
QString QCResultText(QCResult result);

// The four row types in their stored English words, in the editor's order.
inline constexpr const char* kQCTypeGeneral = "General";
inline constexpr const char* kQCTypeFixedWidth = "Fixed Width";
inline constexpr const char* kQCTypeDelimited = "Delimited";
inline constexpr const char* kQCTypeAstm = "ASTM";
QStringList QCConditionTypes();

// The ten operator names, in the editor's order.
QStringList QCOperatorNames();

// A compile error: what is wrong and where (1-based character position in the stored expression,
// 0 when the error concerns the whole expression).
struct QCCompileError
{
    int Position = 0;
    QString Message;
    // "position 12: unknown operator \"resembles\"", or the message alone without a position.
    QString Text() const;
};

// A parsed code. Numbers are 1-based; FixedTo 0 means "to the end".
struct QCCode
{
    enum class Kind { General, FixedWidth, Delimited, Astm };
    Kind Type = Kind::General;
    qint64 FixedFrom = 0;
    qint64 FixedTo = 0;
    QChar Delimiter;
    QString RecordLetters; // upper case
    qint64 Field = 0;
    qint64 Component = 0; // 0: the whole field
};

// Parses a code whose control-character names are already characters. On failure returns
// nothing and sets `error` to the fault ("fixed width positions invalid", "delimited field not a
// valid number", "field number should be 1 or higher", "Position on line letter does not appear
// to be valid", ...). The condition editor uses the same check for the codes of its rows.
std::optional<QCCode> ParseQCCode(const QString& code, QString* error = nullptr);

// The type word ("General", "Fixed Width", "Delimited", "ASTM") of a parsed code.
QString QCCodeTypeName(const QCCode& code);

// The value language alone: the regular-expression text (or literal) a value stands for.
std::optional<QString> RewriteQCValue(const QString& value, QCCompileError* error = nullptr);

struct QCEvaluation
{
    QCResult Result = QCResult::NotQC;
    QString Fault; // for diagnosis only; empty unless Result is Invalid
};

class TQCCondition
{
public:
    // An empty condition: every message is not QC.
    TQCCondition() = default;

    // Converts the control-character names of the expression ("<CR>", names as written, without
    // upper-casing) into characters and compiles it. A failure leaves a condition that evaluates
    // every message as invalid; Error() tells why.
    static TQCCondition Create(const QString& expandedExpression);

    bool IsValid() const { return !error_.has_value(); }
    const std::optional<QCCompileError>& Error() const { return error_; }
    // The compiled expression, control characters as characters; empty when invalid.
    const QString& Compiled() const { return compiled_; }
    // The compiled expression with control characters written by name, for display.
    QString CompiledForDisplay() const;
    int ComparisonCount() const { return int(comparisons_.size()); }

    QCEvaluation Evaluate(const QByteArray& content) const;

private:
    enum class TokenKind { Value, Constant, Not, And, Or, LeftParen, RightParen };
    struct Token
    {
        TokenKind Kind = TokenKind::Value;
        int Index = 0; // comparison index (Value) or 0/1 (Constant)
    };
    struct Comparison
    {
        int Selector = -1; // index into selectors_, -1: the whole content
        bool IsRegex = true;
        QRegularExpression Regex;
        QString Literal;
    };

    std::optional<QCCompileError> error_;
    QString compiled_;
    QList<QCCode> selectors_;
    QList<Comparison> comparisons_;
    QList<Token> program_; // reverse Polish order
    bool empty_ = true;

    friend class QCCompiler;
};

// One row of the condition editor.
struct QCConditionLine
{
    QString Type;     // one of QCConditionTypes()
    QString Code;     // in character-name notation; blanks are removed on expansion
    QString Operator; // one of QCOperatorNames()
    QString Value;
    bool operator==(const QCConditionLine&) const = default;
};

// "({{" code "}} " operator " [[" value "]])", the code without blanks.
QString ExpandQCConditionLine(const QCConditionLine& line);
// The row key's value: type, "|" and the expansion.
QString QCConditionLineKey(const QCConditionLine& line);
// The reverse of QCConditionLineKey; nothing when the text is not of that form.
std::optional<QCConditionLine> ParseQCConditionLineKey(const QString& text);
// "QCConditionA" for index 0, "QCConditionB" for 1, ... up to "QCConditionZ".
QString QCConditionLineKeyName(int index);
// `QCCondition` from `QCConditionSummary` and the rows: every capital letter A to Z replaced by
// the expansion of the row with that letter. Nothing, with an error, when the summary names a row
// that does not exist.
std::optional<QString> ExpandQCConditionSummary(const QString& summary, const QList<QCConditionLine>& lines,
                                                QCCompileError* error = nullptr);

} // namespace ov::devices
