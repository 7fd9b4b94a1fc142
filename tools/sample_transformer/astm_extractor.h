#pragma once
// Turns the records of ASTM E1394 (LIS2-A2) result messages into QC results.
//
// A message is H (header), then P (patient), O (order), R (result) and C (comment) records, Q, M
// and S records being taken and ignored, and L (terminator). The H record declares the delimiters
// in its characters 2 to 5: field (usually "|"), repeat ("\"), component ("^") and escape ("&");
// escape sequences &F& &S& &R& &E& stand for the delimiters themselves. Fields are numbered from 1,
// the record type being field 1 (so R.4 is the result value).
//
// What is taken:
//   instrument   R.14 component 1, else H.5 component 1 (the sender)
//   sample id    O.3, else P.3, else P.4 (components joined by "^"); an order whose sample id does
//                not match the QC sample id pattern is a patient order and its results are skipped;
//                the pattern's named groups "lot" and "level" give lot and level (no "lot" group:
//                the whole match is the lot)
//   test code    R.3 component 4, else its last non-empty component
//   value, unit  R.4, R.5;  status R.9;  operator R.11 (else the default operator)
//   date-time    R.13, else R.12, else H.14: 14 digits YYYYMMDDhhmmss (8 or 12 digits are
//                completed with zeros)
//   comment      C.4 of the comment records that directly follow the result, components joined
//                by blanks
// With "final results only", results whose status is neither empty, "F" nor "C" are skipped.
//
// Every record that cannot be used is reported as a problem and skipped; nothing in the input can
// make the extractor fail.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <functional>

namespace ov::sample_transformer {

struct TExtractSettings
{
    QRegularExpression SampleIdPattern;
    QString DefaultOperator;
    bool FinalResultsOnly = true;
};

struct TQcResult
{
    QString Instrument;
    QString Lot;
    QString Level;
    QString Test;
    QString Value;
    QString Unit;
    QString DateTime; // YYYYMMDDhhmmss
    QString Operator;
    QString Comment;
};

enum class TProblemKind {
    OutsideMessage, // a record before any header
    BadDelimiters,  // a header whose delimiters are unusable; the message is skipped
    UnknownType,
    NoOrder,       // a result outside an order
    MissingFields, // a result with fewer than 4 fields
    NoTest,
    NoValue,
    BadDate,
    NoInstrument,
};

struct TProblem
{
    TProblemKind Kind;
    qint64 RecordNumber = 0;
    QString Detail; // the record type, or the text found wanting
};

class TAstmExtractor
{
public:
    explicit TAstmExtractor(TExtractSettings settings);

    std::function<void(const TQcResult&)> OnResult;
    std::function<void(const TProblem&)> OnProblem;

    // One record (without its terminator); `number` counts records from 1 for the messages.
    void Feed(const QByteArray& record, qint64 number);
    // The end of the input: a pending result is handed out.
    void Finish();

    qint64 QcResults() const { return qcResults_; }
    qint64 NotFinal() const { return notFinal_; }

private:
    QStringList SplitFields(const QString& record) const;
    QString Unescape(const QString& text) const;
    QString Component(const QString& field, int n) const; // 1-based, unescaped
    QString Components(const QString& field, const QString& separator) const;
    static QString Field(const QStringList& fields, int n); // 1-based, raw

    void Header(const QString& record, qint64 number);
    void Order(const QStringList& fields);
    void Result(const QStringList& fields, qint64 number);
    void Comment(const QStringList& fields);
    void FlushPending();
    void Problem(TProblemKind kind, qint64 number, const QString& detail = {});

    TExtractSettings settings_;
    bool inMessage_ = false;
    bool skipping_ = false; // inside a message whose header was unusable
    QChar field_ = QLatin1Char('|');
    QChar repeat_ = QLatin1Char('\\');
    QChar component_ = QLatin1Char('^');
    QChar escape_ = QLatin1Char('&');
    QString headerInstrument_;
    QString headerDateTime_;
    QString patientSampleId_;
    bool haveOrder_ = false;
    bool qcOrder_ = false;
    QString lot_;
    QString level_;
    bool pending_ = false;
    bool lastWasResult_ = false;
    TQcResult result_;
    qint64 qcResults_ = 0;
    qint64 notFinal_ = 0;
};

// A date-time of 8, 12 or 14 digits as 14 digits, or empty when it is not a valid date and time.
QString NormaliseDateTime(const QString& text);

} // namespace ov::sample_transformer
