// `ovtool watch` on the installed sample Transformer: a clean stop by SIGTERM, and SIGKILL at
// random moments of the cycle, after which every input is either still in the Watched Folder or
// filed in exactly one subfolder.

#include "tests/support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <pwd.h>

using namespace ov::test;

namespace {

class OvtoolWatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto r = RunProcess(QStringLiteral("bash"),
                                  {QStringLiteral(OV_SAMPLE_PACKAGE "/install.sh"), home.Path()});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        watch = home.Path() + QStringLiteral("/watch");
        ASSERT_TRUE(QDir().mkpath(watch));
        QFile definition(home.File(QStringLiteral("Transformers/SampleASTM/SampleASTM.ini")));
        ASSERT_TRUE(definition.open(QIODevice::Append));
        definition.write(QString(QStringLiteral("WatchedFolderPath=") + watch +
                                 QStringLiteral("\r\nEnableWatchedFolderPath=1\r\n"))
                             .toUtf8());
    }

    void Start(const QString& asUser = {})
    {
        process.setProgram(QStringLiteral(OVTOOL_PATH));
        process.setArguments({QStringLiteral("watch")});
        if (!asUser.isEmpty()) {
            const passwd* pw = ::getpwnam(asUser.toLocal8Bit().constData());
            ASSERT_NE(pw, nullptr);
            process.setProgram(QStringLiteral("setpriv"));
            process.setArguments({QStringLiteral("--reuid=") + QString::number(pw->pw_uid),
                                  QStringLiteral("--regid=") + QString::number(pw->pw_gid),
                                  QStringLiteral("--clear-groups"), QStringLiteral(OVTOOL_PATH),
                                  QStringLiteral("watch")});
        }
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start();
        ASSERT_TRUE(process.waitForStarted());
    }

    QString Drop(const QString& name)
    {
        // Prepared under a hidden name and renamed in, as the capture service does.
        const QString hidden = watch + QStringLiteral("/.") + name;
        EXPECT_TRUE(QFile::copy(DataPath(QStringLiteral("sample_transformer/good.txt")), hidden));
        EXPECT_TRUE(QFile::rename(hidden, watch + QLatin1Char('/') + name));
        return watch + QLatin1Char('/') + name;
    }

    QStringList In(const char* folder) const
    {
        return QDir(watch + QLatin1Char('/') + QLatin1String(folder)).entryList(QDir::Files | QDir::Hidden);
    }

    // Where each input is: the Watched Folder, or the subfolders that hold a filed copy of it.
    QHash<QString, QStringList> Places(const QStringList& inputs) const
    {
        QHash<QString, QStringList> places;
        for (const QString& name : QDir(watch).entryList(QDir::Files))
            places[name].append(QStringLiteral("watch"));
        static const QRegularExpression filed(QStringLiteral("^(.*)_\\d{14}(\\.txt)\\d*$"));
        for (const char* folder : {"Transformed_Files", "NDF_Files", "Reprocess_Files"}) {
            for (const QString& name : In(folder)) {
                const auto m = filed.match(name);
                places[m.hasMatch() ? m.captured(1) + m.captured(2) : name].append(QLatin1String(folder));
            }
        }
        for (const QString& input : inputs)
            places.insert(input, places.value(input));
        return places;
    }

    TempProgramFolder home;
    QString watch;
    QProcess process;
};

} // namespace

TEST_F(OvtoolWatchTest, FilesNewInputsAndStopsCleanlyOnSigterm)
{
    Start();
    Drop(QStringLiteral("good.txt"));
    ASSERT_TRUE(WaitFor([&] { return In("Transformed_Files").size() == 1; }))
        << process.readAll().toStdString();
    ASSERT_TRUE(
        WaitFor([&] { return QFileInfo::exists(watch + QStringLiteral("/Transform_Logs/good.txt.log")); }));
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(30000));
    const QString out = QString::fromUtf8(process.readAll());
    EXPECT_EQ(process.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(
        QStringLiteral("Starting Watched Folder for the following Transformer(s)...\nSample ASTM\n")))
        << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("Watching stopped.\n"))) << out.toStdString();
}

TEST_F(OvtoolWatchTest, KilledAtAnyMomentNeverLosesOrDoublesAnInput)
{
    QStringList inputs;
    for (int i = 0; i < 100; ++i)
        inputs.append(QFileInfo(Drop(QStringLiteral("in%1.txt").arg(i, 3, 10, QLatin1Char('0')))).fileName());

    QRandomGenerator random(20261213);
    int rounds = 0;
    for (int round = 0; round < 60 && !QDir(watch).entryList(QDir::Files).isEmpty(); ++round) {
        Start();
        QThread::msleep(20 + random.bounded(250));
        ++rounds;
        process.kill();
        ASSERT_TRUE(process.waitForFinished(10000));
        const auto places = Places(inputs);
        for (const QString& input : inputs)
            ASSERT_EQ(places.value(input).size(), 1)
                << "round " << round << ": " << input.toStdString() << " in "
                << places.value(input).join(QLatin1Char(' ')).toStdString();
        ASSERT_EQ(places.size(), inputs.size());
    }

    EXPECT_GT(rounds, 3); // the kills fell into the cycle, not only before or after it

    // A last run without interruption files what is left, each input once (up to 100 runs of the
    // Transformer's programs: generous for the sanitizer tree on a loaded machine).
    Start();
    ASSERT_TRUE(WaitFor([&] { return QDir(watch).entryList(QDir::Files).isEmpty(); }, 300000))
        << process.readAll().toStdString();
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(30000));
    const auto places = Places(inputs);
    for (const QString& input : inputs)
        EXPECT_EQ(places.value(input), QStringList{QStringLiteral("Transformed_Files")})
            << input.toStdString();
}

TEST_F(OvtoolWatchTest, AnotherUsersWriterIsWaitedForUntilTheFileSettles)
{
    // Watching as an unprivileged user, the writer (root) can be seen neither by a lease nor in
    // /proc: the file is taken once its size and time stayed the same over a whole tick.
    const QString user = UnprivilegedUser();
    if (!RunningAsRoot() || user.isEmpty())
        GTEST_SKIP() << "needs root and an unprivileged user";
    if (RunProcess(QStringLiteral(OVTOOL_PATH), {QStringLiteral("--version")}, user).exitCode != 0)
        GTEST_SKIP() << "the build folder is not reachable for " << user.toStdString();
    ASSERT_EQ(RunProcess(QStringLiteral("chown"), {QStringLiteral("-R"), user, home.Path()}).exitCode, 0);

    const QByteArray bytes = ReadAll(DataPath(QStringLiteral("sample_transformer/good.txt")));
    QFile writer(watch + QStringLiteral("/slow.txt"));
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    Start(user);
    const int parts = 8;
    for (int i = 0; i < parts; ++i) {
        writer.write(bytes.mid(i * bytes.size() / parts, bytes.size() / parts + 1));
        writer.flush();
        QThread::msleep(300);
        EXPECT_TRUE(In("Transformed_Files").isEmpty()) << "taken while its writer was still writing";
    }
    writer.write(bytes.mid((parts - 1) * bytes.size() / parts + bytes.size() / parts + 1));
    writer.close();
    ASSERT_TRUE(WaitFor([&] { return In("Transformed_Files").size() == 1; }, 20000))
        << process.readAll().toStdString();
    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAll());
    EXPECT_FALSE(out.contains(QStringLiteral("error:"))) << out.toStdString();
}
