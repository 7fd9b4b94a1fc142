/*
 * Turns ASTM records into QC results with a small state machine. Feed decodes each record, drops a
 * leading frame digit and dispatches on the record type. Header resets the message and takes its
 * delimiters. Order decides whether the current sample is QC and takes lot and level. Result
 * builds a result and holds it as pending, so that directly following C records can extend its
 * comment. FlushPending hands the pending result to OnResult when any other record, a new header
 * or Finish arrives, so Finish must be called at the end of the input or the last result is lost.
 */
#include "tools/sample_transformer/astm_extractor.h"

#include "foundation/code_page.h"

#include <QDate>
#include <QTime>

namespace ov::sample_transformer {
namespace {

// Printable ASCII other than space is shown as itself, anything else in hex, e.g. a tab as "0x09".
QString TypeText(QChar type)
{
    if (type.unicode() >= 0x21 && type.unicode() < 0x7F)
        return QString(type);
    return QString::asprintf("0x%02X", unsigned(type.unicode()));
}

// Only printable non-blank ASCII that is neither letter nor digit qualifies: "|" passes, "A", "7"
// and space do not.
bool UsableDelimiter(QChar c)
{
    return c.unicode() > 0x20 && c.unicode() < 0x7F && !c.isLetterOrNumber();
}

} // namespace

// Only the leading run of digits counts, so text after the digits (e.g. a "+0100" offset) is
// ignored, and text starting with a non-digit gives empty. 8 digits get "000000" appended
// (midnight), 12 get "00" seconds, and any other count such as 10 is refused.
QString NormaliseDateTime(const QString& text)
{
    QString digits;
    for (const QChar c : text.trimmed()) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        digits += c;
    }
    if (digits.size() == 8)
        digits += QStringLiteral("000000");
    else if (digits.size() == 12)
        digits += QStringLiteral("00");
    if (digits.size() != 14)
        return {};
    // Date and time separately: a local-time check would refuse the hour skipped by a
    // daylight-saving change, which instruments do send.
    const QDate date(digits.mid(0, 4).toInt(), digits.mid(4, 2).toInt(), digits.mid(6, 2).toInt());
    const QTime time(digits.mid(8, 2).toInt(), digits.mid(10, 2).toInt(), digits.mid(12, 2).toInt());
    // QDate refuses a month of 13 or the 30th of February, and QTime refuses hour 24, so either
    // case gives an empty result.
    if (!date.isValid() || !time.isValid())
        return {};
    return digits;
}

TAstmExtractor::TAstmExtractor(TExtractSettings settings) : settings_(std::move(settings)) {}

// Without an OnProblem handler the problem is dropped silently.
void TAstmExtractor::Problem(TProblemKind kind, qint64 number, const QString& detail)
{
    if (OnProblem)
        OnProblem({kind, number, detail});
}

// A field past the end reads as a null string, so short records give empty values instead of
// failing.
QString TAstmExtractor::Field(const QStringList& fields, int n)
{
    return n >= 1 && n <= fields.size() ? fields[n - 1] : QString();
}

QStringList TAstmExtractor::SplitFields(const QString& record) const
{
    return record.split(field_);
}

// Text between two escape characters is a sequence: F, S, R and E become the current delimiters,
// and any other sequence is copied verbatim with both escapes. With "&" as escape, "A&S&B" gives
// "A^B", while "&X&" stays as it is. A lone escape without a closing one is copied as an ordinary
// character.
QString TAstmExtractor::Unescape(const QString& text) const
{
    if (escape_.isNull() || !text.contains(escape_))
        return text;
    QString out;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype end = text[i] == escape_ ? text.indexOf(escape_, i + 1) : -1;
        if (end < 0) {
            out += text[i++];
            continue;
        }
        const QString sequence = text.mid(i + 1, end - i - 1);
        if (sequence == QLatin1String("F"))
            out += field_;
        else if (sequence == QLatin1String("S"))
            out += component_;
        else if (sequence == QLatin1String("R"))
            out += repeat_;
        else if (sequence == QLatin1String("E"))
            out += escape_;
        else
            out += text.mid(i, end - i + 1);
        // Resuming after the closing escape keeps it from opening the next sequence.
        i = end + 1;
    }
    return out;
}

// Only the first repetition is looked at, and it is split before unescaping, so an "&S&" in the
// data yields a literal component delimiter instead of a split. For "^^^GLU" component 4 is "GLU".
QString TAstmExtractor::Component(const QString& field, int n) const
{
    const QStringList parts = field.section(repeat_, 0, 0).split(component_);
    return n >= 1 && n <= parts.size() ? Unescape(parts[n - 1]).trimmed() : QString();
}

QString TAstmExtractor::Components(const QString& field, const QString& separator) const
{
    QStringList parts = field.section(repeat_, 0, 0).split(component_);
    for (QString& part : parts)
        part = Unescape(part).trimmed();
    // Trailing empty components are dropped, but inner ones are kept: "A^^B^^" joined by "^" gives
    // "A^^B".
    while (!parts.isEmpty() && parts.last().isEmpty())
        parts.removeLast();
    return parts.join(separator);
}

void TAstmExtractor::Feed(const QByteArray& bytes, qint64 number)
{
    QString text = foundation::DecodeSystemCodePage(bytes).trimmed();
    if (text.isEmpty() || text == QLatin1String("LKEncSrcCapture"))
        return;
    // A frame number left in front of the record ("1H|...").
    if (text.size() >= 3 && text[0].isDigit() && text[1].isLetter() && !text[2].isLetterOrNumber())
        text.remove(0, 1);
    // The record type is case-insensitive; text is non-empty here, so text[0] exists.
    const QChar type = text[0].toUpper();

    // A header is taken even outside a message or while skipping, and a result still pending from
    // the previous message is handed out first.
    if (type == QLatin1Char('H')) {
        FlushPending();
        Header(text, number);
        return;
    }
    if (!inMessage_) {
        Problem(TProblemKind::OutsideMessage, number, TypeText(type));
        return;
    }
    // After an unusable header the rest of the message is dropped without problems until its L
    // record.
    if (skipping_) {
        if (type == QLatin1Char('L'))
            inMessage_ = false;
        return;
    }
    const QStringList fields = SplitFields(text);
    switch (type.unicode()) {
    // A new patient record cancels the current order; its sample id is the fallback for orders
    // that carry none.
    case 'P': {
        FlushPending();
        patientSampleId_ = Components(Field(fields, 3), QStringLiteral("^"));
        if (patientSampleId_.isEmpty())
            patientSampleId_ = Components(Field(fields, 4), QStringLiteral("^"));
        haveOrder_ = false;
        qcOrder_ = false;
        break;
    }
    case 'O':
        FlushPending();
        Order(fields);
        break;
    case 'R':
        FlushPending();
        Result(fields, number);
        return; // keeps lastWasResult_
    // A comment attaches only directly after a result. Returning here keeps lastWasResult_, so
    // several C records in a row all extend the same result.
    case 'C':
        if (lastWasResult_)
            Comment(fields);
        return;
    case 'Q':
    case 'M':
    case 'S':
        FlushPending();
        break;
    // After L, every record before the next header is reported as outside a message.
    case 'L':
        FlushPending();
        inMessage_ = false;
        break;
    default:
        FlushPending();
        Problem(TProblemKind::UnknownType, number, TypeText(type));
        break;
    }
    // Any record other than R or C breaks the chain that lets comments attach to a result.
    lastWasResult_ = false;
}

void TAstmExtractor::Finish()
{
    FlushPending();
    inMessage_ = false;
}

// All message state is reset before the delimiters are checked, so even a refused header discards
// the previous message's order and sample id.
void TAstmExtractor::Header(const QString& record, qint64 number)
{
    inMessage_ = true;
    skipping_ = false;
    haveOrder_ = false;
    qcOrder_ = false;
    lastWasResult_ = false;
    patientSampleId_.clear();
    headerInstrument_.clear();
    headerDateTime_.clear();

    // inMessage_ stays true while skipping_ is set, so the refused message is skipped quietly up
    // to its L instead of reporting each record.
    const auto bad = [&] {
        skipping_ = true;
        Problem(TProblemKind::BadDelimiters, number, record.left(8));
    };
    if (record.size() < 4)
        return bad();
    const QChar field = record[1];
    const QChar repeat = record[2];
    const QChar component = record[3];
    // The escape delimiter may be missing ("H|\^|..."), some senders leave it out.
    const QChar escape = record.size() > 4 && record[4] != field ? record[4] : QChar();
    // All four delimiters must be usable and pairwise distinct; the member delimiters change only
    // when the whole set passes.
    if (!UsableDelimiter(field) || !UsableDelimiter(repeat) || !UsableDelimiter(component) ||
        (!escape.isNull() && !UsableDelimiter(escape)) || field == repeat || field == component ||
        repeat == component ||
        (!escape.isNull() && (escape == field || escape == repeat || escape == component)))
        return bad();
    field_ = field;
    repeat_ = repeat;
    component_ = component;
    escape_ = escape;

    const QStringList fields = SplitFields(record);
    // The sender (H.5 component 1) and the raw H.14 date-time are kept as fallbacks for results
    // that lack their own.
    headerInstrument_ = Component(Field(fields, 5), 1);
    headerDateTime_ = Field(fields, 14).trimmed();
}

// Lot, level and the QC flag are reset for each order, so results under a patient order never
// inherit an earlier lot.
void TAstmExtractor::Order(const QStringList& fields)
{
    haveOrder_ = true;
    qcOrder_ = false;
    lot_.clear();
    level_.clear();
    QString sampleId = Components(Field(fields, 3), QStringLiteral("^"));
    if (sampleId.isEmpty())
        sampleId = patientSampleId_;
    // With an invalid pattern every order counts as a patient order, and its results are skipped
    // without problems.
    if (sampleId.isEmpty() || !settings_.SampleIdPattern.isValid())
        return;
    // Sample ids are short; a bound keeps a hostile pattern/id pair from running long.
    const QRegularExpressionMatch m = settings_.SampleIdPattern.match(sampleId.left(256));
    if (!m.hasMatch())
        return;
    const QStringList groups = settings_.SampleIdPattern.namedCaptureGroups();
    // If the "lot" group exists but did not take part in the match, the lot is empty and the order
    // is not QC.
    lot_ = (groups.contains(QStringLiteral("lot")) ? m.captured(QStringLiteral("lot")) : m.captured(0))
               .trimmed();
    if (groups.contains(QStringLiteral("level")))
        level_ = m.captured(QStringLiteral("level")).trimmed();
    qcOrder_ = !lot_.isEmpty();
}

// The checks run in order, and the first one that fails reports a problem and drops the result.
// Results of a non-QC order are dropped without a problem.
void TAstmExtractor::Result(const QStringList& fields, qint64 number)
{
    lastWasResult_ = false;
    if (!haveOrder_) {
        Problem(TProblemKind::NoOrder, number);
        return;
    }
    if (!qcOrder_)
        return;
    // Fewer than 4 fields means there is no R.4 value field.
    if (fields.size() < 4) {
        Problem(TProblemKind::MissingFields, number);
        return;
    }
    TQcResult r;
    const QString testField = Field(fields, 3);
    r.Test = Component(testField, 4);
    // A test field of one component, e.g. "GLU", has no component 4, so the last non-empty
    // component is taken.
    if (r.Test.isEmpty()) {
        const QStringList parts = testField.section(repeat_, 0, 0).split(component_);
        for (auto it = parts.crbegin(); it != parts.crend() && r.Test.isEmpty(); ++it)
            r.Test = Unescape(*it).trimmed();
    }
    if (r.Test.isEmpty()) {
        Problem(TProblemKind::NoTest, number);
        return;
    }
    r.Value = Component(Field(fields, 4), 1);
    if (r.Value.isEmpty()) {
        Problem(TProblemKind::NoValue, number, r.Test);
        return;
    }
    const QString status = Field(fields, 9).trimmed().toUpper();
    // With FinalResultsOnly, an empty status, "F" or "C" passes; e.g. "P" is only counted in
    // notFinal_ and is not reported as a problem.
    if (settings_.FinalResultsOnly && !status.isEmpty() && status != QLatin1String("F") &&
        status != QLatin1String("C")) {
        ++notFinal_;
        return;
    }
    QString when = Field(fields, 13).trimmed();
    if (when.isEmpty())
        when = Field(fields, 12).trimmed();
    if (when.isEmpty())
        when = headerDateTime_;
    r.DateTime = NormaliseDateTime(when);
    if (r.DateTime.isEmpty()) {
        Problem(TProblemKind::BadDate, number, when.left(40));
        return;
    }
    r.Instrument = Component(Field(fields, 14), 1);
    if (r.Instrument.isEmpty())
        r.Instrument = headerInstrument_;
    if (r.Instrument.isEmpty()) {
        Problem(TProblemKind::NoInstrument, number);
        return;
    }
    r.Unit = Component(Field(fields, 5), 1);
    r.Operator = Component(Field(fields, 11), 1);
    if (r.Operator.isEmpty())
        r.Operator = settings_.DefaultOperator;
    r.Lot = lot_;
    r.Level = level_;
    // Assigning a fresh TQcResult also clears the previous comment. Feed has already flushed any
    // earlier pending result before calling Result.
    result_ = r;
    pending_ = true;
    lastWasResult_ = true;
}

void TAstmExtractor::Comment(const QStringList& fields)
{
    // Components of C.4 are joined by blanks and runs of whitespace collapsed. Appending stops
    // once the comment exceeds 500 characters, but the check comes before the append, so the last
    // text added may carry it further.
    const QString text = Components(Field(fields, 4), QStringLiteral(" ")).simplified();
    if (text.isEmpty() || result_.Comment.size() > 500)
        return;
    if (!result_.Comment.isEmpty())
        result_.Comment += QStringLiteral("; ");
    result_.Comment += text;
}

void TAstmExtractor::FlushPending()
{
    if (!pending_)
        return;
    pending_ = false;
    lastWasResult_ = false;
    // The count rises even when no OnResult handler is set.
    ++qcResults_;
    if (OnResult)
        OnResult(result_);
}

} // namespace ov::sample_transformer
