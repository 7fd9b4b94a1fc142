// The road of result messages through the real programs: the simulator plays an instrument over
// loopback TCP, ovdamgrsvc answers it by the ASTM 1381 link protocol, keeps the QC messages and
// writes them into the sample Transformer's Watched Folder, and ovctm /STARTUP (offscreen)
// transforms and files them. The program folder is laid out by scripts/road_folder.sh, the same
// set-up as the main job's demo.

#include "tests/acquisition_service/service_test_support.h"
#include "tests/support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <signal.h>

#include <iostream>

namespace {

using ov::test::WaitFor;

[[maybe_unused]] const auto* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new ov::test::QtApplicationEnvironment);

// The result time of QC message `n`, unique per message: how its point is recognised.
QString Stamp(int n)
{
    return QDateTime(QDate(2024, 3, 1), QTime(8, 0)).addSecs(n).toString(QStringLiteral("yyyyMMddhhmmss"));
}

// A QC result message (action code Q); `long` adds a comment that makes the simulator send three
// frames instead of one.
QByteArray QcMessage(int n, bool longText)
{
    const QByteArray lot = n % 2 ? "QC-1001-1" : "QC-1002-2";
    QByteArray m = "H|\\^&|||CHEMLAB-1^2.3^SN42|||||||P|LIS2-A2\n"
                   "P|1\n"
                   "O|1|" +
                   lot +
                   "||^^^GLU|R||||||Q\n"
                   "R|1|^^^GLU|" +
                   QByteArray::number(100 + n) + ".5|mg/dL||N||F||tech1||" + Stamp(n).toLatin1() +
                   "|CHEMLAB-1\n";
    if (longText)
        m += "C|1|I|" + QByteArray(300, 'c') + "|G\n";
    return m + "L|1|N\n";
}

// A patient result message (action code N): not QC, dropped by the service.
QByteArray PatientMessage(int n)
{
    return "H|\\^&|||CHEMLAB-1^2.3^SN42|||||||P|LIS2-A2\n"
           "P|1||PID" +
           QByteArray::number(n) +
           "\n"
           "O|1|SPEC" +
           QByteArray::number(n) +
           "||^^^GLU|R||||||N\n"
           "R|1|^^^GLU|112|mg/dL|70-110|H||F||tech1||20240301090000|CHEMLAB-1\n"
           "L|1|N\n";
}

struct SimRun
{
    int exitCode = -1;
    QByteArray output;
};

// Processes running a program below `folder` (the stage programs of this program folder).
QList<qint64> ProcessesBelow(const QString& folder)
{
    QList<qint64> pids;
    const QString prefix = QFileInfo(folder).canonicalFilePath() + QLatin1Char('/');
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (ok && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).startsWith(prefix))
            pids << pid;
    }
    return pids;
}

// A program folder with the service and ovctm, torn down with SIGTERM.
class Road
{
public:
    Road()
    {
        instrumentPort_ = ov::test::FreeTcpPort();
        const int commandPort = ov::test::FreeTcpPort();
        layout_ = ov::test::RunProcess(QStringLiteral("bash"),
                                       {QStringLiteral(ROAD_FOLDER_SCRIPT), home_.Path(),
                                        QString::number(instrumentPort_), QString::number(commandPort),
                                        QStringLiteral(OV_BUILD_DIR)});
        watch_ = home_.File(QStringLiteral("Watch/SampleASTM"));
        messages_ = home_.File(QStringLiteral("messages"));
        QDir().mkpath(messages_);
    }
    ~Road()
    {
        Stop(watcher_);
        Stop(service_);
    }

    bool LaidOut() const { return layout_.exitCode == 0; }
    int InstrumentPort() const { return instrumentPort_; }
    QByteArray LayoutOutput() const { return layout_.out + layout_.err; }
    QString Home() const { return home_.Path(); }
    QString Watch() const { return watch_; }
    QString Stages() const { return home_.File(QStringLiteral("Transformers")); }

    bool StartService()
    {
        Start(service_, QStringLiteral(OVDAMGRSVC_PATH), {}, QStringLiteral("ovdamgrsvc.out"));
        return WaitListening();
    }
    void StartWatcher()
    {
        Start(watcher_, QStringLiteral(OVCTM_PATH), {QStringLiteral("/STARTUP")},
              QStringLiteral("ovctm.out"));
    }
    // SIGTERM and the exit code (-1: it had to be killed or had crashed).
    int Stop(std::unique_ptr<QProcess>& process)
    {
        if (!process)
            return -1;
        int code = -1;
        if (process->state() != QProcess::NotRunning) {
            ::kill(pid_t(process->processId()), SIGTERM);
            if (!process->waitForFinished(20000)) {
                process->kill();
                process->waitForFinished(5000);
            } else if (process->exitStatus() == QProcess::NormalExit) {
                code = process->exitCode();
            }
        }
        process.reset();
        return code;
    }
    int StopService() { return Stop(service_); }
    int StopWatcher() { return Stop(watcher_); }
    void Kill(std::unique_ptr<QProcess>& process)
    {
        ::kill(pid_t(process->processId()), SIGKILL);
        process->waitForFinished(5000);
        process.reset();
    }
    void KillService() { Kill(service_); }
    void KillWatcher() { Kill(watcher_); }

    // Message files for the simulator.
    QString Message(const QString& name, const QByteArray& text) const
    {
        const QString path = messages_ + QLatin1Char('/') + name;
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
        return path;
    }
    QStringList SimArgs(const QStringList& files, const QStringList& extra) const
    {
        return QStringList{QStringLiteral("--connect"), QStringLiteral("127.0.0.1:%1").arg(instrumentPort_),
                           QStringLiteral("--timeout"), QStringLiteral("5000")} +
               extra + files;
    }
    bool WaitListening() const
    {
        return WaitFor([&] { return ov::test::TcpListening(instrumentPort_); }, 15000);
    }
    SimRun Send(const QStringList& files, const QStringList& extra = {}) const
    {
        WaitListening();
        QProcess sim;
        sim.start(QStringLiteral(OVSIM_PATH), SimArgs(files, extra));
        sim.waitForFinished(60000);
        return {sim.exitStatus() == QProcess::NormalExit ? sim.exitCode() : -1, sim.readAll()};
    }

    // Every "Point" line of the output folder by its result time.
    QHash<QString, int> Points() const
    {
        QHash<QString, int> points;
        for (const QString& name : QDir(home_.File(QStringLiteral("TM"))).entryList(QDir::Files)) {
            const QByteArray text = ov::test::ReadAll(home_.File(QStringLiteral("TM/") + name));
            for (const QByteArray& line : text.split('\n'))
                if (line.startsWith("Point|"))
                    ++points[QString::fromLatin1(line.split('|').value(1))];
        }
        return points;
    }
    qsizetype Files(const QString& sub) const
    {
        return QDir(watch_ + QLatin1Char('/') + sub).entryList(QDir::Files | QDir::Hidden).size();
    }
    // Files left in the Watched Folder itself, hidden ones included.
    qsizetype Waiting() const { return Files(QString()); }
    // The result times in the captures that the service logged with `key` ("<key>;<device>;<path>",
    // e.g. written from its journal as possibly a duplicate), found where the cycle filed them.
    QSet<QString> LoggedStamps(const QByteArray& log, const QByteArray& key) const
    {
        QSet<QString> stamps;
        const QDir filed(watch_ + QStringLiteral("/Transformed_Files"));
        for (const QByteArray& line : log.split('\n')) {
            const qsizetype at = line.indexOf(QByteArray(";" + key + ";"));
            if (at < 0)
                continue;
            const QString stem = QFileInfo(QString::fromLocal8Bit(line.mid(at).split(';').value(3).trimmed()))
                                     .completeBaseName();
            for (const QString& name : filed.entryList({stem + QStringLiteral("_*")}, QDir::Files))
                for (const QByteArray& record : ov::test::ReadAll(filed.filePath(name)).split('\r'))
                    if (record.contains("R|1|"))
                        stamps << QString::fromLatin1(
                            record.mid(record.indexOf("R|1|")).split('|').value(12));
        }
        return stamps;
    }
    QByteArray DeviceLog() const { return ov::test::ReadLogs(home_.File(QStringLiteral("DeviceLogs"))); }
    QByteArray WatcherOutput() const { return ov::test::ReadAll(home_.File(QStringLiteral("ovctm.out"))); }

private:
    void Start(std::unique_ptr<QProcess>& process, const QString& program, const QStringList& args,
               const QString& out)
    {
        process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OVCTM_HOME"), home_.Path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardOutputFile(home_.File(out), QIODevice::Append);
        process->start(program, args);
        process->waitForStarted(5000);
    }

    ov::test::TempProgramFolder home_;
    ov::test::ProcessResult layout_;
    int instrumentPort_ = 0;
    QString watch_;
    QString messages_;
    std::unique_ptr<QProcess> service_;
    std::unique_ptr<QProcess> watcher_;
};

} // namespace

TEST(RoadTest, QcMessagesBecomeStandardFormatPointsOnce)
{
    Road road;
    ASSERT_TRUE(road.LaidOut()) << road.LayoutOutput().constData();
    ASSERT_TRUE(road.StartService());
    road.StartWatcher();

    // Six QC messages (two of them three frames long) and three patient messages, in two
    // connections, each with one frame refused for its checksum and sent again.
    constexpr int kQc = 6;
    constexpr int kPatients = 3;
    QList<QStringList> batches(2);
    int qc = 0;
    for (int i = 0; i < kQc + kPatients; ++i) {
        const bool patient = i % 3 == 1;
        if (!patient)
            ++qc;
        const QString file = patient
                                 ? road.Message(QStringLiteral("p%1.txt").arg(i), PatientMessage(i))
                                 : road.Message(QStringLiteral("q%1.txt").arg(i), QcMessage(qc, qc % 3 == 2));
        batches[i < 5 ? 0 : 1] << file;
    }
    for (const QStringList& batch : batches) {
        const SimRun run = road.Send(batch, {QStringLiteral("--bad-checksum"), QStringLiteral("3")});
        EXPECT_EQ(run.exitCode, 0) << run.output.constData();
        EXPECT_TRUE(
            run.output.contains(QStringLiteral("sent %1 acknowledged %1").arg(batch.size()).toLatin1()))
            << run.output.constData();
        EXPECT_EQ(run.output.count("RCV <NAK>"), 1) << run.output.constData();
    }

    ASSERT_TRUE(WaitFor(
        [&] { return road.Files(QStringLiteral("Transformed_Files")) == kQc && road.Waiting() == 0; }, 30000))
        << road.WatcherOutput().constData();
    const QHash<QString, int> points = road.Points();
    EXPECT_EQ(points.size(), kQc);
    for (int n = 1; n <= kQc; ++n)
        EXPECT_EQ(points.value(Stamp(n)), 1) << Stamp(n).toStdString();
    EXPECT_EQ(road.Files(QStringLiteral("Transform_Logs")), kQc);
    // Each saved run log names the input it processed and the standard-format file it wrote.
    const QDir logs(road.Watch() + QStringLiteral("/Transform_Logs"));
    for (const QString& name : logs.entryList(QDir::Files)) {
        const QByteArray text = ov::test::ReadAll(logs.filePath(name));
        const qsizetype at = text.indexOf("OF;");
        ASSERT_GE(at, 0) << text.constData();
        EXPECT_TRUE(text.contains("PF;")) << text.constData();
        EXPECT_TRUE(QFile::exists(QString::fromLocal8Bit(text.mid(at + 3).split('\r').value(0).trimmed())))
            << text.constData();
    }
    EXPECT_EQ(road.Files(QStringLiteral("Reprocess_Files")), 0);
    EXPECT_EQ(road.Files(QStringLiteral("NDF_Files")), 0);

    // The logs tell the story: refused frames, the QC decisions.
    const QByteArray log = road.DeviceLog();
    EXPECT_EQ(log.count(";rsMessageWasQC"), kQc) << log.constData();
    EXPECT_EQ(log.count(";rsMessageNotQC"), kPatients) << log.constData();
    EXPECT_EQ(log.count(";rsSentNAKForFrame"), 2) << log.constData();

    // Both stop cleanly.
    EXPECT_EQ(road.StopWatcher(), 0) << road.WatcherOutput().constData();
    EXPECT_EQ(road.StopService(), 0);
}

TEST(RoadTest, KilledServiceAndManagerLoseNoAcknowledgedMessage)
{
    Road road;
    ASSERT_TRUE(road.LaidOut()) << road.LayoutOutput().constData();
    ASSERT_TRUE(road.StartService());
    road.StartWatcher();

    constexpr int kMessages = 30;
    QStringList files;
    for (int n = 1; n <= kMessages; ++n)
        files << road.Message(QStringLiteral("q%1.txt").arg(n), QcMessage(n, n % 3 == 1));

    int acknowledged = 0; // messages 1..acknowledged were acknowledged (the simulator sends in order)
    QSet<int> retransmitted;
    bool orphanStage = false;
    bool stageSeenAtKill = false;
    bool managerKilled = false;
    int bursts = 0;

    // Sends the messages not acknowledged yet in one connection, as an instrument sends its queue;
    // `during` runs while the simulator is sending (with its output so far).
    auto burst = [&](qsizetype count, const std::function<void(QProcess&)>& during,
                     const QStringList& simArgs = {}) {
        road.WaitListening();
        QProcess sim;
        sim.start(QStringLiteral(OVSIM_PATH), road.SimArgs(files.mid(acknowledged, count), simArgs));
        ++bursts;
        if (during)
            during(sim);
        sim.waitForFinished(60000);
        const QByteArray output = sim.readAll();
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("sent (\\d+) acknowledged (\\d+)"))
                .match(QString::fromLatin1(output));
        const int sent = m.captured(1).toInt();
        const int acked = m.captured(2).toInt();
        // The simulator stops at the message during which the link went down.
        EXPECT_TRUE(acked == sent || acked + 1 == sent) << output.constData();
        if (acked < sent)
            retransmitted << acknowledged + acked + 1;
        acknowledged += acked;
    };

    burst(10, {});
    ASSERT_EQ(acknowledged, 10);

    // The service is killed in the middle of message 11: its first frame acknowledged (so
    // journalled), the rest not sent yet. The instrument sends the message again from its first
    // frame once the service is back.
    {
        road.WaitListening();
        const QByteArray text = QcMessage(acknowledged + 1, true).replace('\n', '\r');
        const QByteArray body = "1" + text.left(240) + "\x17";
        quint8 sum = 0;
        for (char c : body)
            sum = quint8(sum + quint8(c));
        QTcpSocket link;
        link.connectToHost(QStringLiteral("127.0.0.1"), quint16(road.InstrumentPort()));
        ASSERT_TRUE(link.waitForConnected(5000));
        auto answer = [&] { return link.waitForReadyRead(5000) ? link.readAll() : QByteArray(); };
        link.write("\x05");
        EXPECT_EQ(answer(), "\x06");
        link.write("\x02" + body + QByteArray::number(sum, 16).toUpper().rightJustified(2, '0') + "\r\n");
        EXPECT_EQ(answer(), "\x06");
        road.KillService();
        retransmitted << acknowledged + 1;
    }
    ASSERT_TRUE(road.StartService());

    // Killed again while the instrument sends its queue, once three more messages are acknowledged
    // (the instrument pauses 20 ms between messages, so that the service, which acknowledges as
    // fast as the link allows, is killed before the queue is through).
    burst(kMessages,
          [&](QProcess& sim) {
              WaitFor(
                  [&] {
                      return sim.state() == QProcess::NotRunning || sim.peek(1 << 20).count("SND <EOT>") >= 3;
                  },
                  20000);
              road.KillService();
              sim.waitForFinished(20000);
              EXPECT_TRUE(road.StartService());
          },
          {QStringLiteral("--interval"), QStringLiteral("20")});
    EXPECT_LT(acknowledged, kMessages) << "the stream ended before the service was killed";

    // The rest of the stream; ovctm is killed while it runs a Grabber or Formatter.
    burst(kMessages, [&](QProcess&) {
        stageSeenAtKill = WaitFor([&] { return !ProcessesBelow(road.Stages()).isEmpty(); }, 10000);
        road.KillWatcher();
        managerKilled = true;
        orphanStage = !WaitFor([&] { return ProcessesBelow(road.Stages()).isEmpty(); }, 3000);
        road.StartWatcher();
    });
    for (int attempt = 0; attempt < 5 && acknowledged < kMessages; ++attempt)
        burst(kMessages, {});
    ASSERT_EQ(acknowledged, kMessages);
    EXPECT_TRUE(managerKilled);
    EXPECT_FALSE(orphanStage) << "a Grabber or Formatter outlived the killed ovctm";

    // Every acknowledged message comes out exactly once.
    const bool allOut = WaitFor(
        [&] {
            const QHash<QString, int> points = road.Points();
            for (int n = 1; n <= kMessages; ++n)
                if (!points.contains(Stamp(n)))
                    return false;
            return road.Waiting() == 0;
        },
        60000);
    EXPECT_TRUE(allOut) << "waiting: " << road.Waiting() << "\n" << road.WatcherOutput().constData();
    // The one duplicate the protocol cannot rule out: the service was killed after a message's
    // last frame was journalled but before the EOT, and the instrument, not having seen that frame
    // acknowledged, sent the message again; the service wrote it from its journal and logged it as
    // possibly a duplicate. Any other second point of a message fails.
    const QByteArray log = road.DeviceLog();
    const QSet<QString> possibleDuplicates =
        road.LoggedStamps(log, QByteArrayLiteral("rsRecoveredJournalCapturePossibleDuplicate"));
    const QHash<QString, int> points = road.Points();
    int duplicates = 0;
    for (int n = 1; n <= kMessages; ++n) {
        const int count = points.value(Stamp(n));
        if (count == 2 && retransmitted.contains(n) && possibleDuplicates.contains(Stamp(n)))
            ++duplicates;
        else
            EXPECT_EQ(count, 1) << "message " << n;
    }
    EXPECT_EQ(road.Files(QStringLiteral("Reprocess_Files")), 0);
    // Each entry is in the error log and the event log: counted once.
    auto entries = [&](const char* key) {
        QSet<QByteArray> lines;
        for (const QByteArray& line : log.split('\n'))
            if (line.contains(key))
                lines << line;
        return lines.size();
    };
    std::cout << "[ road ] " << kMessages << " messages in " << bursts << " connections, "
              << retransmitted.size() << " cut and sent again; journal recoveries "
              << entries(";rsRecoveredJournalCapture;") << ", flagged as possible duplicates "
              << entries(";rsRecoveredJournalCapturePossibleDuplicate;") << ", already written "
              << entries(";rsJournalCaptureAlreadyWritten;") << ", incomplete kept aside "
              << entries(";rsIncompleteJournalMessageDiscarded;")
              << "; duplicate points the protocol cannot tell " << duplicates
              << "; a stage program was running when ovctm was killed: " << (stageSeenAtKill ? "yes" : "no")
              << '\n';
    ::testing::Test::RecordProperty("duplicates", duplicates);

    EXPECT_EQ(road.StopWatcher(), 0) << road.WatcherOutput().constData();
    EXPECT_EQ(road.StopService(), 0);
}
