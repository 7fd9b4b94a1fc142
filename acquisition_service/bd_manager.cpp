/*
 * Answers one message from a bidirectional device. Process first applies any pending TXML file or
 * connection string and gives a fixed not-ready answer when any readiness flag is off. It then
 * splits the text into CR-separated records and checks their order with CheckStructure. Records
 * that pass are walked one by one: each R record is held as pending until the next non-C record,
 * so that a following C can attach its comment, and finishResult then builds the point line,
 * imports it and appends the echoed records and an S status record. Header and order records go
 * into the capture text only once a record in their context has an undefined code. AnswerFrames
 * cuts a finished answer into ASTM frames, and TBDRequests keeps per-device pending settings
 * behind a mutex.
 */
#include "acquisition_service/bd_manager.h"

#include "devices/checksum.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTime>

namespace ov::acquisition_service {
namespace {

// Import classes a report containing this text, and not the point line itself, as a database
// rejection (R).
constexpr char kInvalidPoint[] = "Invalid Point - See Rejection Log";
constexpr char kTimeLimitDetail[] = "the message was not answered within its time limit";
// ASTM framing characters: STX opens each frame, ETB ends an intermediate frame and ETX ends the
// last one.
constexpr char kSTX = 0x02, kETX = 0x03, kETB = 0x17;

// The letters of the record types that may follow a record of `type`.
QString ExpectedAfter(QChar type)
{
    // For example, after an R the next record may be another O, another R, a C comment or the
    // closing L. The default covers L, after which only a new H may start.
    switch (type.unicode()) {
    case 'H':
        return QStringLiteral("O");
    case 'O':
        return QStringLiteral("R");
    case 'R':
        return QStringLiteral("ORCL");
    case 'C':
        return QStringLiteral("ORL");
    default:
        return QStringLiteral("H"); // after L
    }
}

// True for one or two ASCII digits such as "7" or "12". Process uses it to tell a slide generation
// number in the fifth component of the test field from a test-code suffix.
bool OneOrTwoDigits(const QString& text)
{
    if (text.isEmpty() || text.size() > 2)
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// For example, "/data/bd.txml" gives "/data/bdWatch". A name whose only dot is its first
// character, such as ".txml", keeps its whole name, because dot must be above 0.
QString ReprocessFolderOf(const QString& txmlFile)
{
    const QFileInfo info(txmlFile);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    return info.dir().filePath(base + QStringLiteral("Watch"));
}

} // namespace

// Status is 'I', 'R' or 'E' as Import classes the component's report. Detail is the report text,
// with the echoed point line removed for I.
struct TBDManager::TImportResult
{
    QChar Status;
    QString Detail;
};

bool IsBDResultDate(const QString& text)
{
    // Exactly 14 digits: positions 0-3 are the year, 4-5 the month, 6-7 the day, 8-9 the hour,
    // 10-11 the minute and 12-13 the second. QDate and QTime reject values such as month 13 or
    // minute 60.
    if (text.size() != 14)
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const int year = text.left(4).toInt();
    if (year < 2000)
        return false;
    return QDate::isValid(year, text.mid(4, 2).toInt(), text.mid(6, 2).toInt()) &&
           QTime::isValid(text.mid(8, 2).toInt(), text.mid(10, 2).toInt(), text.mid(12, 2).toInt());
}

TBDManager::TBDManager(TBDOptions options) : options_(std::move(options)) {}

TBDManager::~TBDManager() = default;

// The component is created before the TXML is loaded. The connection string is passed on only when
// creation succeeded; otherwise importReady_ stays false and lastImportError_ keeps the creation
// error.
void TBDManager::Create(const QString& txmlFile, const QString& connectionString)
{
    importer_ =
        std::make_unique<TImportDLLManager>(options_.LibraryPath, options_.HostPath, options_.ImportTimeOut);
    importReady_ = false;
    if (!importer_->Create())
        lastImportError_ = QStringLiteral("ImportDLLError:") + importer_->LastImportError();
    LoadTXML(txmlFile);
    if (importer_->Created())
        SetConnectionString(connectionString);
}

void TBDManager::LoadTXML(const QString& txmlFile)
{
    // Both flags are cleared first, so a failure at any later step leaves the manager not ready.
    txmlReady_ = false;
    reprocessReady_ = false;
    txml_.SetFileName(txmlFile);
    // OpenDocument is called only for a non-empty name. LoadMappings still runs when opening
    // failed.
    txmlReady_ = !txmlFile.isEmpty() && txml_.OpenDocument(QStringLiteral("CONFIG"));
    txml_.LoadMappings();
    bdMode_ = txmlReady_ ? txml_.ReadRootAttribute(QStringLiteral("BDMode"), true) : QString();
    if (bdMode_.isEmpty())
        txmlReady_ = false;
    // For example, a BDMode of "VIZUZO_X" gives bdType_ "VIZUZO". Without a '_' the whole mode is
    // the type.
    bdType_ = bdMode_.section(QLatin1Char('_'), 0, 0);
    reprocessFolder_ = txmlFile.isEmpty() ? QString() : ReprocessFolderOf(txmlFile);
    if (!reprocessFolder_.isEmpty()) {
        QDir().mkpath(reprocessFolder_); // a failure shows as not ready
        reprocessReady_ = QFileInfo(reprocessFolder_).isDir();
    }
    // Loading directly discards any pending TXML file, so a later ApplyPending does not load an
    // older one over it.
    pendingTXML_.reset();
}

void TBDManager::SetConnectionString(const QString& text)
{
    // Every call, even one that fails, drops the pending connection string and leaves import not
    // ready until the component accepts the new text.
    importReady_ = false;
    pendingConnection_.reset();
    if (!importer_)
        return;
    if (text.isEmpty()) {
        lastImportError_ = QStringLiteral("ImportDLLError:no connection string is set");
        return;
    }
    // Both the component's acceptance of the string and its created state are required.
    importReady_ = importer_->SetConnectionString(text) && importer_->Created();
    if (!importReady_)
        lastImportError_ = QStringLiteral("ImportDLLError:") + importer_->LastImportError();
    else
        lastImportError_.clear();
}

void TBDManager::ApplyPending()
{
    // The name is copied before the call because LoadTXML resets pendingTXML_, which would destroy
    // the string being passed. The same holds for pendingConnection_ and SetConnectionString.
    if (pendingTXML_)
        LoadTXML(QString(*pendingTXML_));
    if (pendingConnection_)
        SetConnectionString(QString(*pendingConnection_));
}

// Reasons are checked in a fixed order, so with several problems the import component's is
// reported.
QString TBDManager::NotReadyReason() const
{
    if (!importReady_)
        return QLatin1String(kImportDLLNotReady);
    if (!txmlReady_)
        return QLatin1String(kTXMLNotReady);
    if (!reprocessReady_)
        return QLatin1String(kReprocessNotReady);
    return {};
}

QString TBDManager::StatusRecord(const TDelimiters& d, const QString& sequence, QChar status,
                                 const QString& detail) const
{
    // Example with default delimiters, sequence "3", status 'I' and detail "ok": "S|3|||||I^ok\r",
    // with four empty fields between the sequence and the status.
    return QStringLiteral("S") + d.Field + sequence + QString(5, d.Field) + status + d.Component + detail +
           QLatin1Char('\r');
}

// The report of the component as a detail of the answer: the answer's own delimiters replaced so
// that the detail stays one component of one field, line breaks dropped, at most 200 characters.
QString TBDManager::Detail(const QString& text, const TDelimiters& d) const
{
    QString s = text;
    s.remove(QLatin1Char('\r'));
    s.remove(QLatin1Char('\n'));
    // Example with default delimiters: "a^|b" becomes "a|b" here and "a^b" in the end. Without
    // this step it would end as "a\^b".
    s.replace(QLatin1String("^|"), QLatin1String("|"));
    s.replace(QLatin1Char('^'), d.Repeat);
    s.replace(QLatin1Char('|'), d.Component);
    // A field delimiter other than '|' is also turned into the component delimiter, so the detail
    // cannot split the S record's last field.
    if (d.Field != QLatin1Char('|'))
        s.replace(d.Field, d.Component);
    return s.left(kBDDetailLength);
}

TBDManager::TImportResult TBDManager::Import(const QString& pointLine)
{
    // A missing component and a failed call both lead to E, with the component's last error or a
    // fixed text as detail.
    const std::optional<QString> report = importer_ ? importer_->StringImport(pointLine) : std::nullopt;
    if (!report)
        return {QLatin1Char('E'),
                importer_ ? importer_->LastImportError() : QStringLiteral("no import component")};
    // A report that echoes the point line is classed as imported (I). The echo is removed so that
    // only the rest remains as detail.
    if (report->contains(pointLine)) {
        QString rest = *report;
        rest.remove(pointLine);
        return {QLatin1Char('I'), rest};
    }
    if (report->contains(QLatin1String(kInvalidPoint)))
        return {QLatin1Char('R'), *report};
    return {QLatin1Char('E'), *report};
}

TBDOutcome TBDManager::RetryImport(const QString& pointLine)
{
    // Pending settings are applied first, so a retry uses the latest TXML and connection string.
    // When import is not ready the retry gets E with the import reason, and nothing is imported.
    ApplyPending();
    if (!importReady_)
        return {{}, QLatin1Char('E'), pointLine, NotReadyReason()};
    const TImportResult r = Import(pointLine);
    // Default delimiters are used for the detail because a retry has no message header.
    return {{}, r.Status, pointLine, Detail(r.Detail, TDelimiters{})};
}

// The structure of the message: H, then O, R (with C) and L in their order. The problem, or nothing;
// `passed` counts the records before it and `d` holds the delimiters of the last good header.
std::optional<QString> TBDManager::CheckStructure(const QStringList& records, TDelimiters& d,
                                                  qsizetype& passed, QString& expected) const
{
    expected = QStringLiteral("H");
    passed = 0;
    for (const QString& record : records) {
        // Records are non-empty because Process drops empty ones. Type letters are compared in
        // upper case.
        const QChar type = record.at(0).toUpper();
        if (!expected.contains(type))
            return QStringLiteral("ExpectingLine") + expected;
        if (type == QLatin1Char('H')) {
            // The header needs the type letter, a field, a repeat and a component delimiter, and
            // the last two must differ. For example, "H|\^&" gives '|', '\' and '^'.
            if (record.size() < 4 || record.at(2) == record.at(3))
                return QStringLiteral("InvalidMessageHeader");
            const QStringList fields = record.split(record.at(1));
            // Field 1 must hold at least two characters, because Process later reads the repeat
            // and component delimiters from it.
            if (fields.size() < 2 || fields.at(1).size() < 2)
                return QStringLiteral("UndefinedComponentDelimiter");
            d = {record.at(1), record.at(2), record.at(3)};
        }
        expected = ExpectedAfter(type);
        ++passed;
    }
    // A message must close with L, which leaves H expected, and must not be empty. An empty
    // message reports "ExpectingLineH".
    if (expected != QLatin1String("H") || records.isEmpty())
        return QStringLiteral("ExpectingLine") + expected;
    return std::nullopt;
}

TBDProcessed TBDManager::Process(const QString& content, QDeadlineTimer deadline)
{
    TBDProcessed out;
    ApplyPending();
    // A not-ready answer uses default delimiters and status E, and no result is imported.
    if (!Ready()) {
        out.NotReady = true;
        out.Answer = QLatin1String(kBDNotReadyHeader) + QStringLiteral("\rS|1|||||E^") + NotReadyReason() +
                     QStringLiteral("\rL|1|E\r");
        return out;
    }
    QStringList records;
    // Records are split on CR only and trimmed, so a sender's LF and any blank lines are dropped.
    for (const QString& part : content.split(QLatin1Char('\r'))) {
        const QString record = part.trimmed();
        if (!record.isEmpty())
            records.append(record);
    }

    // The structure first: a problem ends the message with the records before it.
    {
        TDelimiters d;
        qsizetype passed = 0;
        QString expected;
        if (const std::optional<QString> problem = CheckStructure(records, d, passed, expected)) {
            for (qsizetype i = 0; i < passed; ++i)
                out.Answer += records.at(i) + QLatin1Char('\r');
            // When the failing record stands where a header was expected, a minimal header built
            // from the current delimiters is added before the status record. These are the
            // defaults when no header was good.
            if (expected == QLatin1String("H"))
                out.Answer += QStringLiteral("H") + d.Field + d.Repeat + d.Component + QLatin1Char('&') +
                              d.Field + QLatin1Char('\r');
            out.Answer += StatusRecord(d, QStringLiteral("1"), QLatin1Char('P'), *problem);
            out.Answer += QStringLiteral("L") + d.Field + QLatin1Char('1') + d.Field + QStringLiteral("F\r");
            // The message then yields a single outcome, P with sequence 1, and nothing is
            // imported.
            out.Outcomes.append({QStringLiteral("1"), QLatin1Char('P'), {}, *problem});
            return out;
        }
    }

    // Delimiters start as the defaults and are replaced by each header.
    TDelimiters d;
    QString header, order;
    // headerCaptured and orderCaptured keep the header and order from being captured twice. marked
    // says capturing has begun, so the closing L is captured too.
    bool headerCaptured = false, orderCaptured = false, marked = false;
    bool orderLotUndefined = false;
    QStringList orderErrors;
    std::optional<transformer::TLotCodes> lot;

    auto capture = [&](const QString& record) { out.Capture += record + QLatin1Char('\r'); };
    // Copies the current header and order into the capture at most once each, and marks the
    // message.
    auto captureContext = [&] {
        marked = true;
        if (!headerCaptured && !header.isEmpty()) {
            capture(header);
            headerCaptured = true;
        }
        if (!orderCaptured && !order.isEmpty()) {
            capture(order);
            orderCaptured = true;
        }
    };

    // An R record that waits for a possible C comment before it is imported and answered.
    struct TPendingResult
    {
        QString Record, Sequence, Comment, CommentRecord;
        QStringList PointFields; // the point line's fields, the comment (15) still empty
        QStringList Errors;
        bool Capture = false;
        bool HasComment = false;
    };
    std::optional<TPendingResult> pending;

    // Completes the pending result. Order or result errors, or a point line short of 15 fields,
    // give P without import. Otherwise the comment fills field 14 and the line is imported unless
    // the deadline has passed, which gives E.
    auto finishResult = [&] {
        if (!pending)
            return;
        TPendingResult& r = *pending;
        QChar status = QLatin1Char('P');
        QString detail;
        QString pointLine;
        // The order's errors are repeated on each of its results.
        const QStringList words = orderErrors + r.Errors;
        if (!words.isEmpty() || r.PointFields.size() < 15) {
            detail = words.join(d.Repeat);
        } else {
            // The comment's '|' becomes '/' because '|' separates the point line's fields.
            r.PointFields[14] = QString(r.Comment).replace(QLatin1Char('|'), QLatin1Char('/'));
            pointLine = r.PointFields.join(QLatin1Char('|'));
            if (deadline.hasExpired()) {
                status = QLatin1Char('E');
                detail = Detail(QLatin1String(kTimeLimitDetail), d);
            } else {
                const TImportResult imported = Import(pointLine);
                status = imported.Status;
                detail = Detail(imported.Detail, d);
            }
        }
        out.Answer += r.Record + QLatin1Char('\r');
        if (r.HasComment)
            out.Answer += r.CommentRecord + QLatin1Char('\r');
        out.Answer += StatusRecord(d, r.Sequence, status, detail);
        if (r.Capture) {
            captureContext();
            capture(r.Record);
            if (r.HasComment)
                capture(r.CommentRecord);
        }
        // The point line is kept for I, R and E, so that an E can be passed to RetryImport.
        out.Outcomes.append({r.Sequence, status, status == QLatin1Char('P') ? QString() : pointLine, detail});
        pending.reset();
    };

    for (const QString& record : records) {
        const QChar type = record.at(0).toUpper();
        // Only the first C after a result is attached to it. A further C first finishes that
        // result and is then echoed after its status record by the default branch.
        if (type == QLatin1Char('C') && pending && !pending->HasComment) {
            pending->HasComment = true;
            pending->CommentRecord = record;
            const QStringList fields = record.split(d.Field);
            // The comment is the second component of field 3. For example, "C|1|I|X^text" gives
            // "text", and missing parts give an empty comment.
            pending->Comment = fields.value(3).split(d.Component).value(1);
            continue;
        }
        finishResult();
        // The header's own second character is its field delimiter; other records use the current
        // header's.
        const QStringList fields = record.split(type == QLatin1Char('H') ? record.at(1) : d.Field);
        switch (type.unicode()) {
        case 'H': {
            d.Field = record.at(1);
            // CheckStructure has already ensured that field 1 holds at least two characters.
            d.Repeat = fields.at(1).at(0);
            d.Component = fields.at(1).at(1);
            header = record;
            headerCaptured = false;
            // A new header starts a new context, so its order is cleared.
            order.clear();
            out.Answer += record + QLatin1Char('\r');
            break;
        }
        case 'O': {
            order = record;
            orderCaptured = false;
            // Each order resets the errors and lot that all of its following results share.
            orderErrors.clear();
            orderLotUndefined = false;
            lot.reset();
            if (fields.size() < 3) {
                orderErrors << QStringLiteral("NotEnoughFieldsInLineO");
            } else if (fields.at(2).isEmpty()) {
                orderErrors << QStringLiteral("InvalidLot");
            } else {
                lot = txml_.FindLot(fields.at(2));
                if (!lot) {
                    orderErrors << QStringLiteral("UndefinedLot");
                    orderLotUndefined = true;
                    // An undefined lot captures the context at once. Each of its results is also
                    // captured, through Capture.
                    captureContext();
                } else if (lot->Enabled != QLatin1String("Y")) {
                    orderErrors << QStringLiteral("DisabledLot");
                }
            }
            out.Answer += record + QLatin1Char('\r');
            break;
        }
        case 'R': {
            TPendingResult r;
            r.Record = record;
            // The sequence is "0" when the record has no second field.
            r.Sequence = fields.size() >= 2 ? fields.at(1) : QStringLiteral("0");
            r.Capture = orderLotUndefined;
            QStringList& e = r.Errors;
            // Fields up to index 13 are read below, so a shorter record gets only this error.
            if (fields.size() < 14) {
                e << QStringLiteral("NotEnoughFieldsInLineR");
                pending = r;
                break;
            }
            const QString date = fields.at(12);
            if (!IsBDResultDate(date))
                e << QStringLiteral("InvalidDatetime");
            // For example, a test field "^^^GLU^2" gives test code "GLU" and generation 2, while
            // "^^^GLU^A" gives test code "GLU^A" and no generation.
            const QStringList components = fields.at(2).split(d.Component);
            QString testCode = components.value(3);
            const QString component5 = components.value(4);
            const bool component5Gen = OneOrTwoDigits(component5);
            if (!component5.isEmpty() && !component5Gen)
                testCode += d.Component + component5;
            const QString units = fields.at(4);
            // With units "mg/dL" the code becomes "GLU -- mg/dL".
            if (!units.isEmpty() && !testCode.isEmpty())
                testCode += QStringLiteral(" -- ") + units;
            QString instrument = fields.at(13);
            // A special case keyed "instrument;test" can replace both values. Its value is used
            // only when it holds a ';'.
            if (const std::optional<QString> special =
                    txml_.FindSpecialCase(fields.at(13) + QLatin1Char(';') + testCode);
                special && special->contains(QLatin1Char(';'))) {
                instrument = special->section(QLatin1Char(';'), 0, 0);
                testCode = special->section(QLatin1Char(';'), 1, 1);
            }
            if (instrument.isEmpty())
                e << QStringLiteral("InvalidInstrument");
            if (testCode.isEmpty())
                e << QStringLiteral("InvalidTest");
            std::optional<transformer::TInstrumentCodes> inst;
            std::optional<transformer::TTestCodes> test;
            if (!instrument.isEmpty()) {
                inst = txml_.FindInstrument(instrument);
                if (!inst)
                    e << QStringLiteral("UndefinedInstrument");
                else if (inst->Enabled != QLatin1String("Y"))
                    e << QStringLiteral("DisabledInstrument");
            }
            if (inst && !testCode.isEmpty()) {
                // Tests are looked up by the instrument's two codes and the test code, joined with
                // ';'.
                test = txml_.FindTest(inst->Code1 + QLatin1Char(';') + inst->Code2 + QLatin1Char(';') +
                                      testCode);
                if (!test)
                    e << QStringLiteral("UndefinedTest");
                else if (test->Enabled != QLatin1String("Y"))
                    e << QStringLiteral("DisabledTest");
            }
            // The value goes into a point line, whose delimiter is "|".
            QString value = fields.at(3);
            const bool valueOk = !value.isEmpty() && !value.contains(QLatin1Char('|'));
            if (!valueOk)
                e << QStringLiteral("InvalidResult");
            // A qualitative value is looked up by the instrument codes, all the test's codes and
            // the raw value. Only an enabled mapping replaces the value with its code.
            if (test && valueOk && test->Qualitative == QLatin1String("Y")) {
                QStringList key{inst->Code1, inst->Code2};
                for (const QString& code : test->Codes)
                    key << code;
                key << value;
                const std::optional<transformer::TQualCodes> qual =
                    txml_.FindQual(key.join(QLatin1Char(';')));
                if (!qual)
                    e << QStringLiteral("UndefinedQualitative");
                else if (qual->Enabled != QLatin1String("Y"))
                    e << QStringLiteral("DisabledQualitative");
                else
                    value = qual->Code;
            }
            // This value is kept unless the instrument uses generations.
            QString gen = test ? test->Codes[3] : QString();
            if (inst && test && inst->UsesGens == QLatin1String("Y")) {
                std::optional<int> number;
                if (component5Gen)
                    number = component5.toInt();
                else if (lot)
                    number = txml_.FindGen(inst->Code1, inst->Code2, lot->LotCode, test->Codes[0], date);
                if (number)
                    gen = QString::number(1000 + *number);
                else
                    e << QStringLiteral("UndefinedSlideGen");
            }
            // Any error starting with "Undefined" marks the result for capture.
            for (const QString& word : e)
                if (word.startsWith(QLatin1String("Undefined")))
                    r.Capture = true;
            // The point line has 17 fields and is built only when there are no errors. Index 14
            // stays empty until finishResult puts the comment there.
            if (e.isEmpty() && lot && inst && test) {
                QString op = fields.at(10);
                op.replace(QLatin1Char('|'), QLatin1Char('/'));
                r.PointFields = QStringList{QStringLiteral("Point"),
                                            date,
                                            QStringLiteral("1"),
                                            lot->Field2,
                                            inst->Code2,
                                            lot->LotCode,
                                            test->Codes[0],
                                            test->Codes[2],
                                            inst->Code1,
                                            gen,
                                            test->Codes[1],
                                            test->Codes[4],
                                            op,
                                            QString(),
                                            QString(),
                                            value,
                                            QString()};
            }
            pending = r;
            break;
        }
        case 'L':
            out.Answer += record + QLatin1Char('\r');
            // L is captured only when something earlier in the message was.
            if (marked)
                capture(record);
            break;
        default: // a comment not after a result
            out.Answer += record + QLatin1Char('\r');
            break;
        }
    }
    // Finishes a result still pending when the records run out.
    finishResult();
    return out;
}

void TBDRequests::SetTXML(int device, const QString& file)
{
    const QMutexLocker lock(&mutex_);
    // A later request for the same device replaces an earlier one of the same kind and keeps the
    // other kind.
    pending_[device].TXMLFile = file;
}

void TBDRequests::SetConnectionString(int device, const QString& text)
{
    const QMutexLocker lock(&mutex_);
    pending_[device].ConnectionString = text;
}

TBDRequests::TPending TBDRequests::Take(int device)
{
    const QMutexLocker lock(&mutex_);
    // take removes the entry, so each request is handed over once. A device with no entry gets an
    // empty TPending.
    return pending_.take(device);
}

QList<QByteArray> TBDManager::AnswerFrames(const QString& answer, bool frameForEachRecord, int frameSize)
{
    const QByteArray bytes = answer.toLatin1();
    QList<QByteArray> parts;
    if (frameForEachRecord) {
        qsizetype start = 0;
        while (start < bytes.size()) {
            qsizetype end = bytes.indexOf('\r', start);
            // The CR stays at the end of its part, and trailing text without a CR forms the last
            // part.
            end = end < 0 ? bytes.size() : end + 1;
            parts.append(bytes.mid(start, end - start));
            start = end;
        }
    } else {
        // A frame size of zero or less falls back to 240 bytes.
        const int size = frameSize > 0 ? frameSize : 240;
        for (qsizetype start = 0; start < bytes.size(); start += size)
            parts.append(bytes.mid(start, size));
    }
    QList<QByteArray> frames;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Frame numbers cycle 1..7 then 0, so the eighth part gets 0.
        QByteArray body = QByteArray::number((i + 1) % 8) + parts.at(i);
        body += i + 1 == parts.size() ? kETX : kETB;
        // The checksum covers the frame number, the text and the ETB or ETX, but not the STX.
        frames.append(kSTX + body + devices::AstmFrameChecksum(body) + "\r\n");
    }
    return frames;
}

} // namespace ov::acquisition_service
