// The message framing against a recording host, one suite per unit: the raw and block framers,
// the ASTM framer (modes 2 and 3, the change from 2 to 3, bounded frames), the E1381 link state
// machine (frame numbers, NAK, retransmissions, timers), the polling framer's conversation, and the
// capture pipeline (the journal's recovery, cut messages, the spool, the QC condition).

#include "acquisition_service/message_framing.h"
#include "devices/checksum.h"
#include "tests/acquisition_service/service_test_support.h"
#include "tests/support/test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ov::acquisition_service;
using namespace ov::devices;
using ov::test::RunEventsFor;
using ov::test::WaitFor;

namespace {

[[maybe_unused]] const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new ov::test::QtApplicationEnvironment);

class RecordingHost : public TFramingHost
{
public:
    RecordingHost(DeviceRecord record, const QString& logs)
        : record_(std::move(record)), log_(logs, record_.Number, 2)
    {
    }
    const DeviceRecord& Record() const override { return record_; }
    const ServiceSettings& Service() const override { return settings_; }
    const TDeviceLog& Log() const override { return log_; }
    bool WriteToInstrument(const QByteArray& bytes) override
    {
        sent += bytes;
        return true;
    }
    void CountPolledBytes(qint64) override {}
    bool InConnected() const override { return true; }
    QObject* Context() override { return &context_; }

    ServiceSettings settings_;
    QByteArray sent;

private:
    DeviceRecord record_;
    TDeviceLog log_;
    QObject context_;
};

QByteArray Frame(int number, const QByteArray& text, char end = 3)
{
    const QByteArray body = QByteArray::number(number) + text + end;
    return '\x02' + body + AstmFrameChecksum(body) + "\r\n";
}

struct Fixture
{
    explicit Fixture(DeviceRecord r, const QString& detectOlder = "1")
    {
        r.Number = 1;
        r.DeviceName = "An1";
        r.CaptureDirectory = dir.filePath("capture");
        QDir().mkpath(r.CaptureDirectory);
        host = std::make_unique<RecordingHost>(r, dir.filePath("DeviceLogs"));
        host->settings_.DetectOlderASTM = detectOlder;
        framing = std::make_unique<TMessageFraming>(r);
        framing->Start(*host);
    }
    ~Fixture() { framing->Stop(); }
    // The captures (and the logs) once the committer has made durable what was handed to it.
    QStringList Captures() const
    {
        framing->WaitCommitted();
        QStringList out;
        const QDir d(dir.filePath("capture"));
        for (const QString& n : d.entryList(QDir::Files, QDir::Name)) {
            QFile f(d.filePath(n));
            f.open(QIODevice::ReadOnly);
            out << QString::fromLatin1(f.readAll());
        }
        return out;
    }
    QByteArray Logs() const
    {
        framing->WaitCommitted();
        return ov::test::ReadLogs(dir.filePath("DeviceLogs"));
    }

    // The service-wide error log only (error entries also go to the device log).
    QByteArray ErrorLog() const
    {
        framing->WaitCommitted();
        QByteArray all;
        for (const QFileInfo& file : QDir(dir.filePath("DeviceLogs")).entryInfoList({"*.log"}, QDir::Files))
            all += ov::test::ReadAll(file.filePath());
        return all;
    }

    QTemporaryDir dir;
    std::unique_ptr<RecordingHost> host;
    std::unique_ptr<TMessageFraming> framing;
};

// A journal slot holds nothing that is not settled (it is empty or ends with a release record).
bool Settled(const QString& slot)
{
    return JournalUnsettled(ov::test::ReadAll(slot)).isEmpty();
}

DeviceRecord Mode(int mode)
{
    DeviceRecord r;
    r.BlockingMode = mode;
    return r;
}

} // namespace

TEST(RawBlockFramerTest, RawTwoMessagesInOneChunkAndTimeout)
{
    DeviceRecord r = Mode(kModeRaw);
    r.EndMessageChars = "<CR><LF>";
    r.RawTimeout = 1;
    Fixture f(r);
    f.framing->InBytes("one\r\ntwo\r\nthr");
    QStringList two = f.Captures(); // same millisecond: "-1" sorts before ".txt"
    two.sort();
    EXPECT_EQ(two, QStringList({"one\r\n", "two\r\n"}));
    f.framing->InBytes("ee");
    EXPECT_TRUE(WaitFor([&] { return f.Captures().size() == 3; }, 5000));
    EXPECT_TRUE(f.Captures().contains("three"));
    EXPECT_TRUE(f.Logs().contains("rsWroteCaptureDueToTimeout"));
    EXPECT_TRUE(f.host->sent.isEmpty());
}

TEST(RawBlockFramerTest, EmptyMessageIsNeverWritten)
{
    DeviceRecord r = Mode(kModeBlock);
    r.StartBlockChars = "<STX>";
    r.EndBlockChars = "<ETX>";
    r.EndMessageChars = "<EOT>";
    r.MinMessageSize = 0;
    Fixture f(r);
    f.framing->InBytes("");
    f.framing->InBytes("\x02\x03");
    EXPECT_EQ(f.Captures().size(), 0);
    f.framing->InBytes("\x04");
    EXPECT_EQ(f.Captures(), QStringList({QString::fromLatin1("\x02\x03\x04")}));
}

TEST(RawBlockFramerTest, BlockModeEachBlockIsACaptureAndBadChecksumIsNaked)
{
    DeviceRecord r = Mode(kModeBlock);
    r.StartBlockChars = "<STX>";
    r.EndBlockChars = "<ETX>";
    r.CheckSumAlgorithm = kAddMod256;
    Fixture f(r);
    const QByteArray good = QByteArray("\x02"
                                       "AB") +
                            ComputeChecksum("AB", kAddMod256) + "\x03";
    f.framing->InBytes("junk" + good +
                       "\x02"
                       "ABZZ\x03" +
                       good);
    EXPECT_EQ(f.Captures().size(), 2);
    EXPECT_EQ(f.Captures().value(0), QString::fromLatin1(good));
    EXPECT_EQ(f.host->sent, QByteArray("\x15"));
}

// An answering Block mode device journals each block before it acknowledges it (as a block
// record: a block may hold any byte, even what looks like a journal record); a block that cannot be
// journalled is refused with NAK; acknowledged blocks are recovered at the next start.
TEST(RawBlockFramerTest, AnsweringBlockModeJournalsEachBlockBeforeItAcknowledges)
{
    DeviceRecord r = Mode(kModeBlock);
    r.StartBlockChars = "<STX>";
    r.EndBlockChars = "<ETX>";
    r.EndMessageChars = "<EOT>";
    r.Bidirectional = true;
    Fixture f(r);
    const QByteArray block = "\x02"
                             "A\r\n\x01"
                             "released\r\nB\x03";
    const QString journal = f.dir.filePath("DeviceLogs/1/journal");
    ASSERT_TRUE(QDir().mkpath(journal)); // no write can succeed there, whoever runs the test
    f.framing->InBytes(block);
    EXPECT_EQ(f.host->sent, QByteArray("\x15"));
    ASSERT_TRUE(QDir(journal).removeRecursively());
    f.host->sent.clear();
    f.framing->InBytes(block);
    EXPECT_EQ(f.host->sent, QByteArray("\x06"));
    EXPECT_EQ(ParseJournalMessage(ov::test::ReadAll(journal)).Bytes, block);

    // The service dies before the end-of-message characters: the next start writes the block.
    f.framing->Stop();
    f.framing = std::make_unique<TMessageFraming>(f.host->Record());
    f.framing->Start(*f.host);
    EXPECT_EQ(f.Captures(), QStringList({QString::fromLatin1(block)}));
    EXPECT_TRUE(f.Logs().contains("rsRecoveredJournalCapturePossibleDuplicate;An1;"));
    EXPECT_TRUE(Settled(journal));
    QDir(f.dir.filePath("capture")).removeRecursively();
    QDir().mkpath(f.dir.filePath("capture"));
    f.framing->InBytes("\x04" + block + block + "\x04"); // end characters alone: no message
    EXPECT_EQ(f.Captures(), QStringList({QString::fromLatin1(block + block + "\x04")}));
}

TEST(AstmFramerTest, ModeTwoChangesToThreeOnlyWithoutTerminator)
{
    const QByteArray header = Frame(1, "H|\\^&\r");
    const QByteArray result = Frame(2, "R|1|^^^GLU|5.1\r");
    const QByteArray terminator = Frame(3, "L|1|N\r");
    {
        Fixture f(Mode(kModeAstm1381));
        f.framing->InBytes(Frame(1, "H|\\^&\rL|1|N\r"));
        EXPECT_EQ(f.Captures().size(), 1);
        EXPECT_EQ(f.framing->Mode(), kModeAstm1381);
    }
    {
        Fixture f(Mode(kModeAstm1381));
        f.framing->InBytes("\x05" + header + "noise" + result);
        EXPECT_EQ(f.framing->Mode(), kModeStxEtxEot);
        EXPECT_EQ(f.Captures().size(), 0);
        f.framing->InBytes(terminator + "\x04");
        EXPECT_EQ(f.Captures(), QStringList({QString::fromLatin1(header + result + terminator + "\x04")}));
        EXPECT_TRUE(f.Logs().contains("rsSwitchedToOlderASTM1381"));
        EXPECT_TRUE(f.host->sent.isEmpty()); // not bidirectional: nothing but NAKs
    }
    {
        Fixture f(Mode(kModeAstm1381), "0");
        f.framing->InBytes(header);
        EXPECT_EQ(f.framing->Mode(), kModeAstm1381);
        EXPECT_EQ(f.Captures().size(), 1);
    }
}

TEST(AstmFramerTest, ModeThreeBadChecksumIsNakedAndRetransmissionKept)
{
    DeviceRecord r = Mode(kModeStxEtxEot);
    r.CheckSumAlgorithm = kAddMod256;
    Fixture f(r);
    QByteArray bad = Frame(1, "H|\\^&\r");
    bad[bad.size() - 3] = bad.at(bad.size() - 3) == 'F' ? '0' : 'F';
    const QByteArray good = Frame(1, "H|\\^&\r");
    f.framing->InBytes(bad + good + "\x04");
    EXPECT_EQ(f.host->sent, QByteArray("\x15"));
    EXPECT_EQ(f.Captures(), QStringList({QString::fromLatin1(good + "\x04")}));
}

TEST(AstmFramerTest, OversizeFrameIsRefusedAndTheWorkerGoesOn)
{
    Fixture f(Mode(kModeStxEtxEot));
    f.framing->InBytes("\x02" + QByteArray(kMaxFrameBytes + 10, 'x'));
    f.framing->InBytes("\x04xx\r\n"); // dropped with the frame, up to its CR LF
    EXPECT_EQ(f.host->sent, QByteArray("\x15"));
    f.framing->InBytes(Frame(1, "H|\r") + "\x04");
    EXPECT_TRUE(f.Logs().contains("rsFrameTooLong"));
    EXPECT_EQ(f.Captures(), QStringList({QString::fromLatin1(Frame(1, "H|\r") + "\x04")}));
}

// A message the instrument ends with EOT without having seen it through is not captured: its last
// frame was refused until the instrument gave up (a bad checksum, a frame too long), or its last
// frame ended with ETB. It is kept aside and logged. An EOT without a message (alone, or after
// the ENQ) is no message. A frame refused once and then accepted is no cut.
TEST(AstmFramerTest, MessagesCutByTheInstrumentAreKeptAsideNotCaptured)
{
    const QByteArray h = Frame(1, "H|\\^&\r");
    const QByteArray p = Frame(2, "P|1\r");
    const QByteArray o = Frame(3, "O|1|QC-1||^^^GLU|R||||||Q\r");
    QByteArray badR = Frame(4, "R|1|^^^GLU|5.1\r");
    badR[badR.size() - 3] = badR.at(badR.size() - 3) == 'F' ? '0' : 'F';
    const QByteArray r4 = Frame(4, "R|1|^^^GLU|5.1\r");
    const QByteArray l5 = Frame(5, "L|1|N\r");
    const QByteArray longFrame = "\x02"
                                 "4" +
                                 QByteArray(kMaxFrameBytes, 'x') + "\r\n";
    const QByteArray ack(1, '\x06'), nak(1, '\x15'), eot(1, '\x04'), enq(1, '\x05');
    struct Case
    {
        const char* name;
        bool machine; // bidirectional mode 2 (the E1381 link), else bidirectional mode 3
        QByteArray received;
        QByteArray answers;
        QByteArray keptAside; // empty: nothing kept
        QByteArray captured;  // empty: nothing captured
    };
    const Case cases[] = {
        {"refused until the instrument gave up",
         false,
         h + p + o + badR.repeated(7) + eot,
         ack.repeated(3) + nak.repeated(7),
         h + p + o,
         {}},
        {"last frame ended with ETB",
         false,
         h + Frame(2, "P|1|", 23) + eot,
         ack.repeated(2),
         h + Frame(2, "P|1|", 23),
         {}},
        {"a frame too long", false, h + p + o + longFrame + eot, ack.repeated(3) + nak, h + p + o, {}},
        {"EOT alone", false, eot, {}, {}, {}},
        {"ENQ then EOT", false, enq + eot, ack, {}, {}},
        {"refused once, then accepted",
         false,
         h + badR + r4 + l5 + eot,
         ack + nak + ack + ack,
         {},
         h + r4 + l5 + eot},
        {"link: refused until the instrument gave up",
         true,
         enq + h + Frame(3, "P|1\r").repeated(7) + eot,
         ack + ack + nak.repeated(7),
         h,
         {}},
        {"link: last frame ended with ETB",
         true,
         enq + Frame(1, "H|", 23) + eot,
         ack + ack,
         Frame(1, "H|", 23),
         {}},
        {"link: a frame too long", true, enq + h + longFrame + eot, ack + ack + nak, h, {}},
        {"link: ENQ then EOT", true, enq + eot, ack, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRecord r = Mode(c.machine ? kModeAstm1381 : kModeStxEtxEot);
        r.Bidirectional = true;
        r.CheckSumAlgorithm = kAddMod256;
        Fixture f(r);
        f.framing->InBytes(c.received);
        EXPECT_EQ(f.host->sent.toHex(' '), c.answers.toHex(' '));
        EXPECT_EQ(f.Captures(),
                  c.captured.isEmpty() ? QStringList() : QStringList({QString::fromLatin1(c.captured)}));
        const QDir incomplete(f.dir.filePath("DeviceLogs/1/incomplete"));
        const QStringList kept = incomplete.entryList(QDir::Files);
        ASSERT_EQ(kept.size(), c.keptAside.isEmpty() ? 0 : 1);
        if (!c.keptAside.isEmpty()) {
            EXPECT_EQ(ov::test::ReadAll(incomplete.filePath(kept[0])), c.keptAside);
            EXPECT_TRUE(f.Logs().contains("rsIncompleteMessageKeptAside;An1;")) << f.Logs().toStdString();
        }
        for (const QFileInfo& slot :
             QDir(f.dir.filePath("DeviceLogs/1")).entryInfoList({"journal*"}, QDir::Files))
            EXPECT_TRUE(Settled(slot.filePath())) << slot.fileName().toStdString();
        // The next message is framed on its own.
        f.host->sent.clear();
        f.framing->InBytes((c.machine ? enq : QByteArray()) + h + Frame(2, "L|1|N\r") + eot);
        EXPECT_EQ(f.Captures().size(), c.captured.isEmpty() ? 1 : 2);
    }
}

// A data tap in mode 3 only watches the traffic: an EOT with nothing before it is no message there
// either.
TEST(AstmFramerTest, DataTapInModeThreeTakesNoLoneEotForAMessage)
{
    DeviceRecord r = Mode(kModeStxEtxEot);
    r.UseOutput = true;
    Fixture f(r);
    f.framing->InBytes("\x04\x04");
    EXPECT_TRUE(f.Captures().isEmpty());
    const QByteArray message = Frame(1, "H|\r") + "\x04";
    f.framing->InBytes(message + "\x04");
    EXPECT_EQ(f.Captures(), QStringList({QString::fromLatin1(message)}));
    EXPECT_TRUE(f.host->sent.isEmpty());
}

// An acknowledgement is a promise: a frame that cannot be journalled is refused with NAK (logged
// once however many frames are refused), and once the journal can be written again the frame
// sent again is acknowledged and the message captured once.
TEST(AstmFramerTest, FramesThatCannotBeJournalledAreRefusedUntilTheJournalWorks)
{
    for (const bool machine : {false, true}) {
        SCOPED_TRACE(machine ? "link" : "mode 3");
        DeviceRecord r = Mode(machine ? kModeAstm1381 : kModeStxEtxEot);
        r.Bidirectional = true;
        Fixture f(r);
        // A folder where the journal's file should be: no write can succeed, whoever runs the test.
        const QString journal = f.dir.filePath("DeviceLogs/1/journal");
        ASSERT_TRUE(QDir().mkpath(journal));
        const QByteArray enq = machine ? "\x05" : "";
        const QByteArray h = Frame(1, "H|\r"), l = Frame(2, "L|1|N\r");
        f.framing->InBytes(enq + h + h + h + "\x04");
        EXPECT_EQ(f.host->sent, machine ? QByteArray("\x06\x15\x15\x15") : QByteArray("\x15\x15\x15"));
        EXPECT_EQ(f.ErrorLog().count("rsJournalWriteFailed;An1;"), 1);
        EXPECT_TRUE(f.Captures().isEmpty());

        ASSERT_TRUE(QDir(journal).removeRecursively());
        f.host->sent.clear();
        f.framing->InBytes(enq + h + l + "\x04");
        EXPECT_EQ(f.host->sent, machine ? QByteArray("\x06\x06\x06") : QByteArray("\x06\x06"));
        EXPECT_EQ(f.Captures(), QStringList({QString::fromLatin1(h + l + (machine ? "" : "\x04"))}));
        EXPECT_EQ(f.ErrorLog().count("rsJournalWriteRecovered;An1;"), 1);
        EXPECT_EQ(f.ErrorLog().count("rsJournalWriteFailed;An1;"), 1);
    }
}

TEST(E1381LinkTest, StateMachineReceivesWithFrameNumbersModuloEight)
{
    DeviceRecord r = Mode(kModeAstm1381);
    r.Bidirectional = true;
    Fixture f(r);
    f.framing->InBytes("\x05");
    EXPECT_EQ(f.host->sent, QByteArray("\x06"));
    EXPECT_EQ(f.framing->State(), LinkState::Receiving);
    f.host->sent.clear();
    f.framing->InBytes(Frame(2, "H|\r"));                 // 1 expected
    f.framing->InBytes("garbage" + Frame(1, "H|\r", 23)); // bytes between frames are ignored
    QByteArray expected("\x15\x06");
    QByteArray message = Frame(1, "H|\r", 23);
    for (int i = 2; i <= 9; ++i) {
        const QByteArray frame = Frame(i % 8, "P|" + QByteArray::number(i) + "\r", i == 9 ? 3 : 23);
        f.framing->InBytes(frame);
        message += frame;
        expected += '\x06';
    }
    EXPECT_EQ(f.host->sent, expected);
    f.framing->InBytes("\x04");
    EXPECT_EQ(f.Captures(), QStringList({QString::fromLatin1(message)}));
    EXPECT_EQ(f.framing->State(), LinkState::Neutral);
    // The next ENQ is accepted.
    f.host->sent.clear();
    f.framing->InBytes("\x05");
    EXPECT_EQ(f.host->sent, QByteArray("\x06"));
}

TEST(E1381LinkTest, StateMachineSendsAndAbortsAfterTheSeventhNak)
{
    DeviceRecord r = Mode(kModeAstm1381);
    r.Bidirectional = true;
    Fixture f(r);
    const QList<QByteArray> frames{Frame(1, "H|\r", 23), Frame(2, "L|1\r")};
    f.framing->SendFrames(frames);
    EXPECT_EQ(f.host->sent, QByteArray("\x05"));
    f.framing->InBytes("\x06");
    EXPECT_EQ(f.host->sent, "\x05" + frames[0]);
    f.host->sent.clear();
    f.framing->InBytes("\x06"); // first frame accepted
    EXPECT_EQ(f.host->sent, frames[1]);
    f.host->sent.clear();
    for (int i = 0; i < 6; ++i)
        f.framing->InBytes("\x15");
    EXPECT_EQ(f.host->sent, frames[1].repeated(6));
    f.host->sent.clear();
    f.framing->InBytes("\x15"); // the seventh
    EXPECT_EQ(f.host->sent, QByteArray("\x04"));
    EXPECT_EQ(f.framing->State(), LinkState::Neutral);
}

TEST(E1381LinkTest, ContentionAndReceiveTimeout)
{
    DeviceRecord r = Mode(kModeAstm1381);
    r.Bidirectional = true;
    Fixture f(r);
    f.framing->SetTimerIntervals(50, 100, 100, 1000, 200);
    f.framing->SendFrames({Frame(1, "L|1\r")});
    f.framing->InBytes("\x05"); // both sides bid: we wait, the instrument goes first
    EXPECT_TRUE(WaitFor([&] { return f.Logs().contains("rsContentionTimerExpired;An1"); }, 5000));
    // The poll bids again once the contention timer has run out.
    EXPECT_TRUE(WaitFor([&] { return f.host->sent.count('\x05') == 2; }, 5000));
    f.framing->Stop();
    // Receive timeout discards a partial message.
    Fixture g(r);
    g.framing->SetTimerIntervals(50, 100, 100, 1000, 200);
    g.framing->InBytes("\x05" + Frame(1, "H|\r", 23));
    EXPECT_TRUE(WaitFor([&] { return g.Logs().contains("rsReceiveTimerExpired;An1"); }, 5000));
    g.framing->InBytes("\x04");
    EXPECT_EQ(g.Captures().size(), 0);
}

TEST(CapturePipelineTest, JournalledMessageIsRecoveredAtStart)
{
    DeviceRecord r = Mode(kModeStxEtxEot);
    Fixture f(r);
    f.framing->InBytes(Frame(1, "H|\r"));
    const QString journal = f.dir.filePath("DeviceLogs/1/journal");
    QFile jf(journal);
    ASSERT_TRUE(jf.open(QIODevice::ReadOnly));
    EXPECT_EQ(jf.readAll(), Frame(1, "H|\r"));
    jf.close();
    // The service died with a capture staged: its hidden file is left (another device's stays).
    const QDir capture(f.dir.filePath("capture"));
    for (const char* name : {".An1_20261213101010101.txt.0.part", ".An1_2_20261213101010101.txt.0.part"}) {
        QFile stale(capture.filePath(name));
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    // A new worker (the service restarted) writes what was acknowledged.
    f.framing->Stop();
    f.framing = std::make_unique<TMessageFraming>(f.host->Record());
    f.framing->Start(*f.host);
    EXPECT_EQ(f.Captures(), QStringList({QString::fromLatin1(Frame(1, "H|\r"))}));
    // Mode 3 without the EOT: the instrument may send the message again.
    EXPECT_TRUE(f.Logs().contains("rsRecoveredJournalCapturePossibleDuplicate;An1"));
    EXPECT_EQ(QFileInfo(journal).size(), 0);
    EXPECT_EQ(capture.entryList({"*.part"}, QDir::Files | QDir::Hidden),
              QStringList({".An1_2_20261213101010101.txt.0.part"}));
}

namespace {

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

const QByteArray kQcText = "H|\\^&\rP|1\rO|1|QC-1||^^^GLU|R||||||Q\rR|1|^^^GLU|5.1\rL|1|N\r";
const QByteArray kPatientText = "H|\\^&\rP|1\rO|1|S-1||^^^GLU|R||||||N\rR|1|^^^GLU|5.1\rL|1|N\r";

// How the destination looked when the service was killed after the capture record was noted.
enum class Left { Nothing, Capture, NothingAtAll, Temporary, AbandonedRename, NoFolder };

struct RecoveryCase
{
    const char* name;
    bool machine;         // bidirectional mode 2 (the state machine), else mode 3
    bool qcCondition;     // "order action code is Q"
    QByteArray journal;   // the slot's message bytes
    Left left;            // with a capture record when not Left::Nothing
    bool written;         // one capture with the message's bytes, else none
    const char* logEntry; // the recovery's log entry
    bool keptIncomplete;  // a copy under DeviceLogs/1/incomplete
};

} // namespace

// A message found in the journal at start: written once when complete (mode 2: an ETX frame;
// mode 3: the EOT), written but flagged when mode 3 never saw the EOT, kept aside when cut after
// an ETB frame (the instrument sends it again), not written again when its capture record shows
// it was renamed into place, and filtered like a live message.
TEST(CapturePipelineTest, JournalRecoveryWritesEachAcknowledgedMessageOnce)
{
    const QByteArray part1 = Frame(1, kQcText.left(20), 23);
    const QByteArray part2 = Frame(2, kQcText.mid(20));
    const QByteArray whole = Frame(1, kQcText);
    const RecoveryCase cases[] = {
        {"mode 3 ended by EOT", false, false, whole + "\x04", Left::Nothing, true,
         "rsRecoveredJournalCapture;", false},
        {"mode 3 without EOT", false, false, part1 + part2, Left::Nothing, true,
         "rsRecoveredJournalCapturePossibleDuplicate;", false},
        {"mode 3 cut after ETB", false, false, part1, Left::Nothing, false,
         "rsIncompleteJournalMessageDiscarded;", true},
        {"mode 2 ended by ETX", true, false, part1 + part2, Left::Nothing, true, "rsRecoveredJournalCapture;",
         false},
        {"mode 2 cut after ETB", true, false, part1, Left::Nothing, false,
         "rsIncompleteJournalMessageDiscarded;", true},
        {"a cut frame", false, false, part1 + part2.left(9), Left::Nothing, false,
         "rsIncompleteJournalMessageDiscarded;", true},
        {"renamed into place", false, false, whole + "\x04", Left::Capture, true,
         "rsJournalCaptureAlreadyWritten;", false},
        {"renamed and taken away", false, false, whole + "\x04", Left::NothingAtAll, false,
         "rsJournalCaptureAlreadyWritten;", false},
        {"not renamed yet", false, false, whole + "\x04", Left::Temporary, true, "rsRecoveredJournalCapture;",
         false},
        {"rename given up", false, false, whole + "\x04", Left::AbandonedRename, true,
         "rsRecoveredJournalCapture;", false},
        {"destination not there", false, false, whole + "\x04", Left::NoFolder, false,
         "rsRecoveredJournalCapturePossibleDuplicate;", false},
        {"QC message", false, true, whole + "\x04", Left::Nothing, true, "rsMessageWasQC", false},
        {"patient message", false, true, Frame(1, kPatientText) + "\x04", Left::Nothing, false,
         "rsMessageNotQC", false},
    };
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRecord r = Mode(c.machine ? kModeAstm1381 : kModeStxEtxEot);
        r.Bidirectional = c.machine;
        r.UseQCCondition = c.qcCondition;
        r.QCCondition = QStringLiteral("({{O12}} is exactly [[Q]])");
        Fixture f(r);
        f.framing->Stop();
        const QDir capture(f.dir.filePath("capture"));
        const QString temp = capture.filePath(".An1_20240301080000000.txt.0.part");
        const QString target = capture.filePath("An1_20240301080000000.txt");
        QByteArray slot = c.journal;
        if (c.left != Left::Nothing)
            slot += JournalCaptureRecord(temp, c.left == Left::AbandonedRename ? QString() : target);
        const QString journal = f.dir.filePath("DeviceLogs/1/journal.3");
        WriteFile(journal, slot);
        if (c.left == Left::Capture)
            WriteFile(target, c.journal);
        if (c.left == Left::Temporary)
            WriteFile(temp, c.journal);
        if (c.left == Left::NoFolder) // a share not mounted: whether it was renamed cannot be told
            QDir(capture.path()).removeRecursively();

        f.framing = std::make_unique<TMessageFraming>(f.host->Record());
        f.framing->Start(*f.host);
        EXPECT_EQ(f.Captures(), c.written ? QStringList({QString::fromLatin1(c.journal)}) : QStringList());
        EXPECT_TRUE(f.Logs().contains(c.logEntry)) << f.Logs().toStdString();
        EXPECT_EQ(QFileInfo(journal).size(), 0);
        EXPECT_TRUE(capture.entryList(QDir::Hidden | QDir::Files, QDir::Name).filter(".part").isEmpty());
        EXPECT_EQ(QDir(f.dir.filePath("DeviceLogs/1/spool")).entryList(QDir::Files).size(),
                  c.left == Left::NoFolder ? 1 : 0);
        const QDir incomplete(f.dir.filePath("DeviceLogs/1/incomplete"));
        const QStringList kept = incomplete.entryList(QDir::Files);
        EXPECT_EQ(kept.size(), c.keptIncomplete ? 1 : 0);
        if (c.keptIncomplete && kept.size() == 1) {
            EXPECT_EQ(ov::test::ReadAll(incomplete.filePath(kept[0])), c.journal);
        }
    }
}

// A connection lost in the middle of a message, the instrument sending it again whole: the cut
// message is settled like a journal slot at start (kept aside after an ETB frame; after an ETX
// frame written, flagged as a possible duplicate in mode 3) and never joined to the resent one.
TEST(CapturePipelineTest, MessageCutByALostConnectionIsNotJoinedToItsResend)
{
    const QByteArray f1 = Frame(1, "H|\\^&\r");
    const QByteArray f2 = Frame(2, "R|1|^^^GLU|", 23);
    const QByteArray f3 = Frame(3, "5.1\r");
    const QByteArray f4 = Frame(4, "L|1|N\r");
    const QByteArray whole = f1 + f2 + f3 + f4;
    struct Case
    {
        const char* name;
        bool machine;        // bidirectional mode 2 (the state machine), else mode 3
        bool lostEvent;      // the loss is reported; else only the new connection tells
        QByteArray received; // complete frames before the cut (a half frame follows)
        const char* logEntry;
        bool cutWritten; // the received frames are a capture of their own
    };
    const Case cases[] = {
        {"mode 3 cut after ETB", false, false, f1 + f2, "rsIncompleteJournalMessageDiscarded;An1;", false},
        {"mode 3 cut after ETX", false, true, f1 + f2 + f3, "rsRecoveredJournalCapturePossibleDuplicate;An1;",
         true},
        {"mode 2 cut after ETB", true, true, f1 + f2, "rsIncompleteJournalMessageDiscarded;An1;", false},
        {"mode 2 cut after ETX", true, false, f1 + f2 + f3, "rsRecoveredJournalCapture;An1;", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceRecord r = Mode(c.machine ? kModeAstm1381 : kModeStxEtxEot);
        r.Bidirectional = c.machine;
        Fixture f(r);
        const QByteArray enq = c.machine ? "\x05" : "";
        const QByteArray eot = "\x04";
        f.framing->InBytes(enq + c.received + f4.left(6));
        if (c.lostEvent)
            f.framing->InLost();
        f.framing->InConnected();
        f.framing->InBytes(enq + whole + eot);

        QStringList expected{QString::fromLatin1(c.machine ? whole : whole + eot)};
        if (c.cutWritten)
            expected << QString::fromLatin1(c.received);
        QStringList captures = f.Captures();
        captures.sort();
        expected.sort();
        EXPECT_EQ(captures, expected);
        EXPECT_TRUE(f.Logs().contains(c.logEntry)) << f.Logs().toStdString();
        const QStringList kept = QDir(f.dir.filePath("DeviceLogs/1/incomplete")).entryList(QDir::Files);
        ASSERT_EQ(kept.size(), c.cutWritten ? 0 : 1);
        if (!c.cutWritten) {
            EXPECT_EQ(ov::test::ReadAll(f.dir.filePath("DeviceLogs/1/incomplete/" + kept[0])), c.received);
        }
        const QDir logs(f.dir.filePath("DeviceLogs/1"));
        for (const QFileInfo& slot : logs.entryInfoList({"journal*"}, QDir::Files))
            EXPECT_TRUE(Settled(slot.filePath())) << slot.fileName().toStdString();
    }
}

// A kill between a capture's rename and the release of its journal slot: the slot's capture
// record names the final name (here the next suffix, the first name being taken), and the next
// start writes nothing again.
TEST(CapturePipelineTest, KillBetweenRenameAndReleaseWritesNothingTwice)
{
    Fixture f(Mode(kModeStxEtxEot));
    const QByteArray message = Frame(1, kQcText) + "\x04";
    const QString journal = f.dir.filePath("DeviceLogs/1/journal");
    f.framing->InBytes(message);
    // The EOT is journalled too (the committer may have added the capture record already).
    EXPECT_TRUE(ov::test::ReadAll(journal).startsWith(message));
    EXPECT_EQ(f.Captures().size(), 1);
    EXPECT_TRUE(Settled(journal)); // committed: released
    f.framing->Stop();

    const QDir capture(f.dir.filePath("capture"));
    WriteFile(capture.filePath("An1_20240301080000000.txt"), "another capture");
    TCaptureWriter writer(capture.path(), "An1", false, false, QString());
    TCaptureJournal slots(journal, kMaxQueuedCaptures);
    ASSERT_TRUE(slots.Append(message));
    ASSERT_EQ(slots.Seal(), 0);
    ASSERT_TRUE(writer.Stage(message, QDateTime(QDate(2024, 3, 1), QTime(8, 0))).Staged);
    const QList<CaptureWriteResult> results =
        writer.Commit([&](int index, const QString& temp, const QString& target) {
            EXPECT_TRUE(QFileInfo::exists(temp));
            slots.Note(index, JournalCaptureRecord(temp, target));
        });
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results[0].Path, capture.filePath("An1_20240301080000000-1.txt"));
    const JournalMessage read = ParseJournalMessage(ov::test::ReadAll(journal));
    EXPECT_EQ(read.Bytes, message);
    EXPECT_EQ(read.Target, results[0].Path);

    f.framing = std::make_unique<TMessageFraming>(f.host->Record());
    f.framing->Start(*f.host);
    EXPECT_EQ(f.Captures().size(), 3);
    EXPECT_TRUE(f.Logs().contains("rsJournalCaptureAlreadyWritten;An1")) << f.Logs().toStdString();
    EXPECT_EQ(QFileInfo(journal).size(), 0);
}

// A capture that can be neither written nor spooled stays in its journal slot (the instrument was
// told it was received) and is written from there once the folders work again, without a
// restart, and once; the failure is logged once.
TEST(CapturePipelineTest, ACaptureNeitherWrittenNorSpooledIsWrittenOnceTheFoldersWork)
{
    DeviceRecord r = Mode(kModeStxEtxEot);
    r.Bidirectional = true;
    Fixture f(r);
    f.framing->SetRetryInterval(100);
    // No destination, and a file where the spool folder should be: nothing can be written there,
    // whoever runs the test.
    const QString capture = f.dir.filePath("capture");
    const QString spool = f.dir.filePath("DeviceLogs/1/spool");
    QDir(capture).removeRecursively();
    WriteFile(spool, "not a folder");
    const QByteArray message = Frame(1, "H|\r") + Frame(2, "L|1|N\r") + "\x04";
    f.framing->InBytes(message);
    EXPECT_EQ(f.host->sent, QByteArray("\x06\x06"));
    EXPECT_TRUE(f.Captures().isEmpty());
    RunEventsFor(400); // tried again, in vain
    EXPECT_EQ(f.ErrorLog().count("rsCaptureWriteFailed;An1;"), 1);
    EXPECT_FALSE(f.ErrorLog().contains("rsCaptureSpooled"));

    ASSERT_TRUE(QFile::remove(spool));
    ASSERT_TRUE(QDir().mkpath(capture));
    EXPECT_TRUE(WaitFor([&] { return f.Captures().size() == 1; }, 5000));
    RunEventsFor(300);
    EXPECT_EQ(f.Captures(), QStringList({QString::fromLatin1(message)}));
    for (const QFileInfo& slot :
         QDir(f.dir.filePath("DeviceLogs/1")).entryInfoList({"journal*"}, QDir::Files))
        EXPECT_TRUE(Settled(slot.filePath())) << slot.fileName().toStdString();
}

TEST(CapturePipelineTest, MissingDestinationSpoolsTheCapture)
{
    DeviceRecord r = Mode(kModeRaw);
    r.EndMessageChars = "<LF>";
    Fixture f(r);
    QDir(f.dir.filePath("capture")).removeRecursively();
    f.framing->InBytes("msg\n");
    EXPECT_TRUE(f.Logs().contains("rsCaptureSpooled;An1"));
    EXPECT_EQ(QDir(f.dir.filePath("DeviceLogs/1/spool")).entryList(QDir::Files).size(), 1);
}

// A device with a QC condition writes only the QC messages of a mixed instrument stream.
TEST(CapturePipelineTest, QCConditionKeepsOnlyQCMessages)
{
    QFile qcFile(ov::test::DataPath(QStringLiteral("astm/qc_chemistry.txt")));
    QFile patientFile(ov::test::DataPath(QStringLiteral("astm/patient_chemistry.txt")));
    ASSERT_TRUE(qcFile.open(QIODevice::ReadOnly));
    ASSERT_TRUE(patientFile.open(QIODevice::ReadOnly));
    const QByteArray qc = qcFile.readAll();
    const QByteArray patient = patientFile.readAll();

    DeviceRecord r = Mode(kModeRaw);
    r.EndMessageChars = "L|1|N<CR>";
    r.UseQCCondition = true;
    r.QCCondition = QStringLiteral("({{O12}} is exactly [[Q]]) or ({{Q3.4}} is exactly [[QC]])");
    Fixture f(r);
    f.framing->InBytes(patient + qc + patient);
    ASSERT_TRUE(WaitFor([&] { return f.Captures().size() == 1; }, 5000));
    RunEventsFor(200);
    EXPECT_EQ(f.Captures(), QStringList({QString::fromLatin1(qc)}));
    const QByteArray logs = f.Logs();
    EXPECT_TRUE(logs.contains("rsMessageNotQC")) << logs.toStdString();
}

namespace {

const QByteArray kIdentifierIndex1 = "14 COBAS INTEGRA400 ";
const QByteArray kIdentifierIndex0 = "09 COBAS INTEGRA    ";

// An instrument's answer: message code, toggle digit, checksum (computed unless given).
QByteArray PollResponse(const QByteArray& code, char toggle, const QByteArray& eol = "\r\n",
                        const QByteArray& checksum = {})
{
    const QByteArray body = "\x01" + eol + kIdentifierIndex1 + code + eol + "\x02" + eol + "R|GLU|5.2" + eol +
                            "\x03" + eol + toggle + eol;
    return body + (checksum.isEmpty() ? ComputeChecksum(body, kAddMod1000) : checksum) + eol + "\x04" + eol;
}

} // namespace

TEST(PollingFramerTest, PollingInitialisationRequestByLineEndingAndIdentifier)
{
    struct Case
    {
        int eolChars;
        int identifierIndex;
        QByteArray expected;
    };
    const QList<Case> cases{
        {1, 1, "\x01\r\n" + kIdentifierIndex1 + "00\r\n\x02\r\n\x03\r\n\x04\r\n"},
        {0, 0, "\x01\n" + kIdentifierIndex0 + "00\n\x02\n\x03\n\x04\n"},
    };
    for (const Case& c : cases) {
        DeviceRecord r = Mode(kModePolling);
        r.EOLChars = c.eolChars;
        r.InstIdentifierIndex = c.identifierIndex;
        Fixture f(r);
        f.framing->InConnected();
        EXPECT_EQ(f.host->sent, c.expected);
        EXPECT_TRUE(f.Logs().contains("rsSentInitializationRequest"));
    }
}

// The whole conversation: initialisation, results captured with the toggle alternating, a bad
// checksum repeating the cached request, idle, and eight error answers restarting the protocol.
TEST(PollingFramerTest, PollingConversation)
{
    DeviceRecord r = Mode(kModePolling);
    r.EOLChars = 1;
    r.QueryQCOnly = "1";
    Fixture f(r);
    f.framing->InConnected();
    const QByteArray request1 =
        "\x01\r\n" + kIdentifierIndex1 + "09\r\n\x02\r\n10 06\r\n\x03\r\n1\r\n756\r\n\x04\r\n";
    const QByteArray request0 =
        "\x01\r\n" + kIdentifierIndex1 + "09\r\n\x02\r\n10 06\r\n\x03\r\n0\r\n755\r\n\x04\r\n";
    auto answer = [&](const QByteArray& response) {
        f.host->sent.clear();
        f.framing->InBytes(response);
        return f.host->sent;
    };
    EXPECT_EQ(answer("noise" + PollResponse("00", '0')), request1); // toggle digit 0: next block 1
    const QByteArray results = PollResponse("04", '1');
    EXPECT_EQ(answer(results.left(9)), QByteArray()); // an answer may come in pieces
    EXPECT_EQ(answer(results.mid(9)), request0);
    EXPECT_EQ(f.Captures(), QStringList({QString::fromLatin1(results)}));
    EXPECT_EQ(answer(PollResponse("04", '0', "\r\n", "000")), request0); // refused: same request
    EXPECT_EQ(f.Captures().size(), 1);
    EXPECT_EQ(answer(PollResponse("00", '0')), QByteArray()); // idle: wait for the query timer
    for (int i = 1; i < 8; ++i)
        EXPECT_EQ(answer(PollResponse("99", '0')), request0) << i; // the cached request
    EXPECT_TRUE(
        answer(PollResponse("99", '0')).startsWith(QByteArray("\x01\r\n" + kIdentifierIndex1 + "00")));
    EXPECT_EQ(f.Captures().size(), 9);
    const QByteArray logs = f.Logs();
    for (const char* key :
         {"rsChecksumValidated", "rsReceivedResultsFromInst", "rsChecksumFailed",
          "rsReceivedIdleCodeFromInst", "rsReceivedErrorCodeFromInst", "rsErrorThresholdExceeded"})
        EXPECT_TRUE(logs.contains(key)) << key;
}
