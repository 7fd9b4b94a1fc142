// The systemd unit that installing the service writes, and the systemd backend against a stand-in
// systemctl that records its calls.

#include "acquisition_manager/service_manager.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace ov::acquisition_manager {
namespace {

TEST(ServiceUnit, NamesTheServiceUserCapabilitiesAndDescription)
{
    ServiceLocation where{QStringLiteral("/opt/ov ctm/ovdamgrsvc"), QStringLiteral("/opt/ov ctm/100%"), true};
    const QString unit = ServiceUnitText(where);
    EXPECT_TRUE(unit.contains(QStringLiteral("Description=") + QLatin1String(kServiceDescription) + '\n'));
    EXPECT_TRUE(unit.contains(QStringLiteral("ExecStart=\"/opt/ov ctm/ovdamgrsvc\"\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("Environment=\"OVCTM_HOME=/opt/ov ctm/100%%\"\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("User=ovdamgrsvc\nGroup=ovctm\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("AmbientCapabilities=CAP_NET_RAW CAP_NET_ADMIN\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("Type=notify\n")));
    EXPECT_FALSE(unit.contains(QStringLiteral("User=root")));
}

TEST(ServiceUnit, PassesSystemdVerification)
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    if (!test::RunningAsRoot())
        GTEST_SKIP() << "installing needs an executable only root can replace; run as root";
    test::TempProgramFolder home;
    // A real executable for ExecStart= that only root can replace, so that verify can check it.
    const QString exe = QFileInfo(QStringLiteral("/usr/bin/true")).canonicalFilePath();
    auto manager =
        CreateSystemdServiceManager({exe, home.Path(), true}, home.File(QStringLiteral("units")), false);
    EXPECT_EQ(manager->State(), ServiceState::NotInstalled);
    QString error;
    ASSERT_TRUE(manager->Install(&error)) << error.toStdString();
    EXPECT_EQ(manager->State(), ServiceState::Stopped);
    const QString unitPath = home.File(QStringLiteral("units/OVRTDA.service"));
    ASSERT_TRUE(QFileInfo::exists(unitPath));

    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(analyze, {QStringLiteral("verify"), unitPath});
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(p.readAll());
    // Without systemd as init, verify may complain about the machine (no bus, unknown user); the
    // unit text itself must raise no complaint.
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("OVRTDA.service:")))
            ADD_FAILURE() << line.toStdString();
    }
    ASSERT_TRUE(manager->Uninstall(&error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(unitPath));
    EXPECT_FALSE(manager->Uninstall(&error));
}

// Sets environment variables for the life of the object.
class TEnvironment
{
public:
    void Set(const char* name, const QByteArray& value)
    {
        saved_.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv(name, value);
    }
    ~TEnvironment()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had)
                qputenv(it->name, it->value);
            else
                qunsetenv(it->name);
        }
    }

private:
    struct Saved
    {
        const char* name;
        QByteArray value;
        bool had;
    };
    QList<Saved> saved_;
};

TEST(SystemdBackend, DrivesSystemctlAndRefusesAnExecutableOthersCanReplace)
{
    test::TempProgramFolder home;
    const QString calls = home.File(QStringLiteral("calls"));
    const QString active = home.File(QStringLiteral("active"));
    // The stand-in: records each call, answers "show" with the state in the file "active".
    const QString fake = home.Write(QStringLiteral("bin/systemctl"),
                                    "#!/bin/sh\necho \"$*\" >> '" + calls.toUtf8() +
                                        "'\ncase \"$1\" in show) cat '" + active.toUtf8() +
                                        "' 2>/dev/null || echo inactive ;; esac\nexit 0\n");
    QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    TEnvironment env;
    env.Set("PATH", QFile::encodeName(home.File(QStringLiteral("bin"))) + ':' + qgetenv("PATH"));
    env.Set("OV_SERVICE_BACKEND", "systemd");
    env.Set("OV_SYSTEMD_UNIT_DIR", QFile::encodeName(home.File(QStringLiteral("units"))));
    env.Set("OV_POLKIT_RULES_DIR", QFile::encodeName(home.File(QStringLiteral("polkit"))));
    ASSERT_EQ(ChosenServiceBackend(), ServiceBackend::Systemd);
    const QString unit = home.File(QStringLiteral("units/OVRTDA.service"));
    const QString rule = home.File(QStringLiteral("polkit/50-ovrtda.rules"));
    auto callsMade = [&] {
        const QByteArray text = test::ReadAll(calls);
        QFile::remove(calls);
        return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };

    // An executable in a folder others can write is refused before anything happens.
    const QString open = home.Write(QStringLiteral("open/ovdamgrsvc"), "#!/bin/sh\n");
    QFile::setPermissions(home.File(QStringLiteral("open")), QFileDevice::Permissions(0x7777));
    {
        auto manager = CreateServiceManager({open, home.Path(), true, 30});
        QString error;
        EXPECT_FALSE(manager->Install(&error));
        EXPECT_TRUE(error.contains(QStringLiteral("writable by others than root"))) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(unit));
        EXPECT_TRUE(callsMade().isEmpty());
    }
    if (!test::RunningAsRoot())
        GTEST_SKIP() << "the rest installs an executable only root can replace; run as root";

    const QString exe = QFileInfo(QStringLiteral("/usr/bin/true")).canonicalFilePath();
    auto manager = CreateServiceManager({exe, home.Path(), true, 45});
    EXPECT_EQ(manager->BackendName(), QStringLiteral("systemd"));
    EXPECT_EQ(manager->State(), ServiceState::NotInstalled);
    QString error;
    ASSERT_TRUE(manager->Install(&error)) << error.toStdString();
    EXPECT_TRUE(test::ReadAll(unit).contains("TimeoutStopSec=45\n"));
    EXPECT_TRUE(test::ReadAll(rule).contains("subject.isInGroup(\"ovctm\")"));
    EXPECT_EQ(callsMade(), (QStringList{QStringLiteral("daemon-reload"), QStringLiteral("enable OVRTDA.service")}));

    const struct
    {
        const char* active;
        ServiceState state;
    } states[] = {{"inactive", ServiceState::Stopped},   {"failed", ServiceState::Stopped},
                  {"activating", ServiceState::Starting}, {"active", ServiceState::Running},
                  {"deactivating", ServiceState::Stopping}};
    for (const auto& c : states) {
        QFile f(active);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(c.active) + '\n');
        f.close();
        EXPECT_EQ(manager->State(), c.state) << c.active;
    }
    QFile::remove(active);
    callsMade();

    ASSERT_TRUE(manager->Start(&error)) << error.toStdString();
    ASSERT_TRUE(manager->Stop(&error)) << error.toStdString();
    ASSERT_TRUE(manager->Uninstall(&error)) << error.toStdString();
    EXPECT_EQ(callsMade(),
              (QStringList{QStringLiteral("show --property=ActiveState --value OVRTDA.service"),
                           QStringLiteral("start OVRTDA.service"),
                           QStringLiteral("show --property=ActiveState --value OVRTDA.service"),
                           QStringLiteral("stop OVRTDA.service"), QStringLiteral("disable --now OVRTDA.service"),
                           QStringLiteral("daemon-reload")}));
    EXPECT_FALSE(QFileInfo::exists(unit));
    EXPECT_FALSE(QFileInfo::exists(rule));
}

TEST(ServiceExecutable, TakenBesideTheProgramElseInTheProgramFolderNeverReplaceableWhenPrivileged)
{
    test::TempProgramFolder home;
    const QString missing = home.File(QStringLiteral("beside/ovdamgrsvc"));
    const QString inFolder = home.Write(QStringLiteral("ovdamgrsvc"), "#!/bin/sh\n");
    QFile::setPermissions(inFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString safe = QFileInfo(QStringLiteral("/usr/bin/true")).canonicalFilePath();
    QString refusal;
    EXPECT_EQ(FindServiceExecutable({missing, inFolder}, false), inFolder);
    EXPECT_EQ(FindServiceExecutable({safe, inFolder}, false), safe);
    EXPECT_EQ(FindServiceExecutable({missing}, false), QString());
    // The temporary folder lies below the world-writable /tmp: never for a privileged service.
    EXPECT_EQ(FindServiceExecutable({inFolder}, true, &refusal), QString());
    EXPECT_TRUE(refusal.contains(QStringLiteral("writable by others than root"))) << refusal.toStdString();
    EXPECT_EQ(FindServiceExecutable({inFolder, safe}, true), safe);
    EXPECT_TRUE(WritableOnlyByRoot(safe));
    EXPECT_FALSE(WritableOnlyByRoot(inFolder));

    EXPECT_EQ(ServiceStateName(ServiceState::NotInstalled), QStringLiteral("not installed"));
    EXPECT_EQ(ServiceStateName(ServiceState::Stopping), QStringLiteral("stopping"));
    // The stop limit comes from "ovctm.ini", within 1..600.
    home.Write(QStringLiteral("ovctm.ini"), "[MasterComm]\r\nServiceStopTimeout=7\r\n");
    EXPECT_EQ(DefaultServiceLocation().StopTimeoutSeconds, 7);
    home.Write(QStringLiteral("ovctm.ini"), "[MasterComm]\r\nServiceStopTimeout=0\r\n");
    EXPECT_EQ(DefaultServiceLocation().StopTimeoutSeconds, 30);
}

} // namespace
} // namespace ov::acquisition_manager
