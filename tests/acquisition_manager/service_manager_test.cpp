// The systemd unit that installing the service writes, and the systemd backend against a stand-in
// systemctl that records its calls.

#include "acquisition_manager/service_manager.h"
#include "tests/support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace ov::acquisition_manager {
namespace {

TEST(ServiceUnit, NamesTheServiceUserCapabilitiesAndDescription)
{
    // The space and the "%" in the paths test quoting: ExecStart is quoted and "%" is written as
    // "%%", systemd's escape for a literal percent sign.
    ServiceLocation where{QStringLiteral("/opt/ov ctm/ovdamgrsvc"), QStringLiteral("/opt/ov ctm/100%"), true};
    const QString unit = ServiceUnitText(where);
    EXPECT_TRUE(unit.contains(QStringLiteral("Description=") + QLatin1String(kServiceDescription) + '\n'));
    EXPECT_TRUE(unit.contains(QStringLiteral("ExecStart=\"/opt/ov ctm/ovdamgrsvc\"\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("Environment=\"OVCTM_HOME=/opt/ov ctm/100%%\"\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("User=ovdamgrsvc\nGroup=ovctm\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("AmbientCapabilities=CAP_NET_RAW CAP_NET_ADMIN\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("Type=notify\n")));
    // The unit runs under its own user and group, never as root.
    EXPECT_FALSE(unit.contains(QStringLiteral("User=root")));
}

// The lines of `systemd-analyze verify` that are about the unit (without systemd as init, verify
// may complain about the machine itself).
QStringList UnitComplaints(const QString& analyze, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Runs verify with the given arguments, merging stderr into the output read below.
    p.start(analyze, QStringList{QStringLiteral("verify")} + args);
    // A hung verify counts as a complaint instead of blocking the test.
    if (!p.waitForFinished(30000))
        return {QStringLiteral("systemd-analyze did not finish")};
    QStringList complaints;
    // Only lines naming the unit count; other lines concern the machine.
    for (const QString& line : QString::fromLocal8Bit(p.readAll()).split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("OVRTDA.service:")))
            complaints << line;
    // Under --root, a failing exit with no unit line is still reported, so a verify that could not
    // run does not pass silently.
    if (complaints.isEmpty() && p.exitCode() != 0 && args.first().startsWith(QLatin1String("--root")))
        complaints << QStringLiteral("systemd-analyze verify --root failed");
    return complaints;
}

TEST(ServiceUnit, PackagedPathsPassSystemdVerification)
{
    // The packaged location uses fixed system paths and sets no home, so no Environment= line is
    // written.
    const QString unit = ServiceUnitText(PackagedServiceLocation());
    for (const char* line :
         {"ExecStart=\"/usr/lib/ovsuite/bin/ovdamgrsvc\"\n", "WorkingDirectory=/var/lib/ovsuite\n",
          "User=ovdamgrsvc\nGroup=ovctm\nSupplementaryGroups=dialout\n",
          "AmbientCapabilities=CAP_NET_RAW CAP_NET_ADMIN\n",
          "CapabilityBoundingSet=CAP_NET_RAW CAP_NET_ADMIN\n", "NoNewPrivileges=yes\n", "UMask=0007\n",
          "Type=notify\n"})
        EXPECT_TRUE(unit.contains(QLatin1String(line))) << line;
    EXPECT_FALSE(unit.contains(QStringLiteral("Environment=")));

    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    // A root as the package leaves it: the executable, the unit, and the targets that the unit's
    // default dependencies name (from this machine).
    test::TempProgramFolder root;
    // The package constants are absolute paths; mid(1) drops the leading "/" so they land under
    // the temporary root.
    const QString unitDir = root.File(QLatin1String(kPackageUnitDir).mid(1));
    ASSERT_TRUE(QDir().mkpath(unitDir));
    const QString exe = root.File(QLatin1String(kPackagedExecutable).mid(1));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(exe).absolutePath()));
    // /bin/true stands in for the service binary so that ExecStart= resolves inside the root.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), exe));
    // Copies this machine's targets and slices so the unit's default dependencies resolve inside
    // the root.
    for (const QFileInfo& target :
         QDir(QStringLiteral("/lib/systemd/system"))
             .entryInfoList({QStringLiteral("*.target"), QStringLiteral("*.slice")}, QDir::Files))
        QFile::copy(target.absoluteFilePath(), unitDir + QLatin1Char('/') + target.fileName());
    root.Write(QLatin1String(kPackageUnitDir).mid(1) + QStringLiteral("/OVRTDA.service"), unit.toUtf8());
    const QString inRoot = QLatin1String(kPackageUnitDir) + QStringLiteral("/OVRTDA.service");
    // The root-relative unit path, checked against the temporary root, must raise no complaint.
    EXPECT_EQ(UnitComplaints(analyze, {QStringLiteral("--root=") + root.Path(), inRoot}), QStringList());

    // Without the executable the same check complains: it does look into the root.
    ASSERT_TRUE(QFile::remove(exe));
    EXPECT_NE(UnitComplaints(analyze, {QStringLiteral("--root=") + root.Path(), inRoot}), QStringList());
}

TEST(ServiceUnit, PolkitRuleGrantsOnlyStartStopRestartOfTheServiceToTheGroup)
{
    // The rule text written for polkit.
    const QString rule = ServicePolkitRuleText();
    EXPECT_TRUE(rule.contains(QStringLiteral("action.id == \"org.freedesktop.systemd1.manage-units\"")));
    EXPECT_TRUE(rule.contains(QStringLiteral("action.lookup(\"unit\") == \"OVRTDA.service\"")));
    EXPECT_TRUE(rule.contains(QStringLiteral("subject.isInGroup(\"ovctm\")")));
    EXPECT_TRUE(
        rule.contains(QStringLiteral("verb == \"start\" || verb == \"stop\" || verb == \"restart\"")));
    // The rule contains only one polkit.Result.
    EXPECT_EQ(rule.count(QStringLiteral("polkit.Result")), 1);
}

// Where a package installed the unit, installing writes no unit of its own (it would shadow the
// package's), removes one an earlier install left, and uninstalling leaves the package's unit.
TEST(ServiceUnit, InstallWithAPackagedUnitWritesNoUnitOfItsOwn)
{
    test::TempProgramFolder home;
    const QString units = home.File(QStringLiteral("etc-units"));
    const QString packageUnits = home.File(QStringLiteral("package-units"));
    // An executable only root can replace, as installing asks.
    const ServiceLocation where{QFileInfo(QStringLiteral("/usr/bin/true")).canonicalFilePath(), home.Path(),
                                true};
    // The unit is written into units, and a unit in packageUnits counts as the package's.
    auto manager = CreateSystemdServiceManager(where, units, false, packageUnits);
    QString error;
    // No package unit yet: an install writes the unit as before.
    ASSERT_TRUE(manager->Install(&error)) << error.toStdString();
    ASSERT_TRUE(QFileInfo::exists(units + QStringLiteral("/OVRTDA.service")));

    const QString packaged = home.Write(QStringLiteral("package-units/OVRTDA.service"),
                                        ServiceUnitText(PackagedServiceLocation()).toUtf8());
    QString message;
    // Now the package unit exists: the install removes the unit it wrote earlier and names the
    // package unit's path in message.
    ASSERT_TRUE(manager->Install(&error, &message)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(units + QStringLiteral("/OVRTDA.service")));
    EXPECT_TRUE(message.contains(packaged)) << message.toStdString();
    // After that install the service reads as stopped, not as not installed.
    EXPECT_EQ(manager->State(), ServiceState::Stopped);

    // A unit an administrator wrote under the name stays.
    const QString own =
        home.Write(QStringLiteral("etc-units/OVRTDA.service"), "[Service]\nExecStart=/bin/true\n");
    // With the administrator's file in place the install still succeeds and leaves the file alone.
    ASSERT_TRUE(manager->Install(&error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(own));
    // Removed so that only the package unit is left for the uninstall.
    ASSERT_TRUE(QFile::remove(own));

    // Uninstalling keeps the package unit, still reports the service as stopped and names the
    // package unit in message.
    ASSERT_TRUE(manager->Uninstall(&error, &message)) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(packaged));
    EXPECT_EQ(manager->State(), ServiceState::Stopped);
    EXPECT_TRUE(message.contains(packaged)) << message.toStdString();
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
    // Before install there is no unit, so the state is not installed.
    EXPECT_EQ(manager->State(), ServiceState::NotInstalled);
    QString error;
    ASSERT_TRUE(manager->Install(&error)) << error.toStdString();
    EXPECT_EQ(manager->State(), ServiceState::Stopped);
    const QString unitPath = home.File(QStringLiteral("units/OVRTDA.service"));
    ASSERT_TRUE(QFileInfo::exists(unitPath));

    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // Checks the written unit file directly by its path.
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
    // A second uninstall fails, since nothing is installed any more.
    EXPECT_FALSE(manager->Uninstall(&error));
}

// Sets environment variables for the life of the object.
class TEnvironment
{
public:
    // Keeps the prior value and whether the variable was set at all, so the destructor can restore
    // it or unset it.
    void Set(const char* name, const QByteArray& value)
    {
        saved_.append({name, qgetenv(name), qEnvironmentVariableIsSet(name)});
        qputenv(name, value);
    }
    ~TEnvironment()
    {
        // Restores in reverse order, so a variable set twice ends with the value it had before the
        // first Set.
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
        // Only the pointer is kept, so the name must outlive the object; the tests pass string
        // literals.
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
    const QString fake =
        home.Write(QStringLiteral("bin/systemctl"), "#!/bin/sh\necho \"$*\" >> '" + calls.toUtf8() +
                                                        "'\ncase \"$1\" in show) cat '" + active.toUtf8() +
                                                        "' 2>/dev/null || echo inactive ;; esac\nexit 0\n");
    QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    TEnvironment env;
    // The fake directory goes first in PATH, so the backend runs the fake instead of the real
    // systemctl.
    env.Set("PATH", QFile::encodeName(home.File(QStringLiteral("bin"))) + ':' + qgetenv("PATH"));
    env.Set("OV_SERVICE_BACKEND", "systemd");
    // The unit and polkit directories point into the temporary folder; the paths checked below
    // rely on this.
    env.Set("OV_SYSTEMD_UNIT_DIR", QFile::encodeName(home.File(QStringLiteral("units"))));
    env.Set("OV_POLKIT_RULES_DIR", QFile::encodeName(home.File(QStringLiteral("polkit"))));
    ASSERT_EQ(ChosenServiceBackend(), ServiceBackend::Systemd);
    const QString unit = home.File(QStringLiteral("units/OVRTDA.service"));
    const QString rule = home.File(QStringLiteral("polkit/60-ovsuite-OVRTDA.rules"));
    // Reads and then deletes the log, so each check sees only the calls made since the previous
    // one.
    auto callsMade = [&] {
        const QByteArray text = test::ReadAll(calls);
        QFile::remove(calls);
        return QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    };

    // An executable in a folder others can write is refused before anything happens.
    const QString open = home.Write(QStringLiteral("open/ovdamgrsvc"), "#!/bin/sh\n");
    // 0x7777 turns on every permission bit for owner, user, group and others, so anyone may write
    // in the folder.
    QFile::setPermissions(home.File(QStringLiteral("open")), QFileDevice::Permissions(0x7777));
    {
        auto manager = CreateServiceManager({open, home.Path(), true, 30});
        QString error;
        // Refused up front: no unit file is written and systemctl is never run.
        EXPECT_FALSE(manager->Install(&error));
        EXPECT_TRUE(error.contains(QStringLiteral("writable by others than root"))) << error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(unit));
        EXPECT_TRUE(callsMade().isEmpty());
    }
    if (!test::RunningAsRoot())
        GTEST_SKIP() << "the rest installs an executable only root can replace; run as root";

    const QString exe = QFileInfo(QStringLiteral("/usr/bin/true")).canonicalFilePath();
    // The fourth field, 45, becomes TimeoutStopSec= in the unit.
    auto manager = CreateServiceManager({exe, home.Path(), true, 45});
    EXPECT_EQ(manager->BackendName(), QStringLiteral("systemd"));
    EXPECT_EQ(manager->State(), ServiceState::NotInstalled);
    QString error;
    ASSERT_TRUE(manager->Install(&error)) << error.toStdString();
    EXPECT_TRUE(test::ReadAll(unit).contains("TimeoutStopSec=45\n"));
    EXPECT_TRUE(test::ReadAll(rule).contains("subject.isInGroup(\"ovctm\")"));
    // Install reloads systemd and then enables the unit.
    EXPECT_EQ(callsMade(),
              (QStringList{QStringLiteral("daemon-reload"), QStringLiteral("enable OVRTDA.service")}));

    const struct
    {
        const char* active;
        ServiceState state;
    } states[] = {{"inactive", ServiceState::Stopped},
                  {"failed", ServiceState::Stopped},
                  {"activating", ServiceState::Starting},
                  {"active", ServiceState::Running},
                  {"deactivating", ServiceState::Stopping}};
    // Each value is written to the file read by the fake "show"; a failed unit counts as stopped.
    for (const auto& c : states) {
        QFile f(active);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(c.active) + '\n');
        f.close();
        EXPECT_EQ(manager->State(), c.state) << c.active;
    }
    // Without the file "show" answers "inactive"; the log of State calls so far is discarded.
    QFile::remove(active);
    callsMade();

    ASSERT_TRUE(manager->Start(&error)) << error.toStdString();
    ASSERT_TRUE(manager->Stop(&error)) << error.toStdString();
    ASSERT_TRUE(manager->Uninstall(&error)) << error.toStdString();
    // Start and Stop each query the state with "show" before acting; Uninstall disables with --now
    // and then reloads.
    EXPECT_EQ(callsMade(),
              (QStringList{QStringLiteral("show --property=ActiveState --value OVRTDA.service"),
                           QStringLiteral("start OVRTDA.service"),
                           QStringLiteral("show --property=ActiveState --value OVRTDA.service"),
                           QStringLiteral("stop OVRTDA.service"),
                           QStringLiteral("disable --now OVRTDA.service"), QStringLiteral("daemon-reload")}));
    EXPECT_FALSE(QFileInfo::exists(unit));
    // Uninstall also removes the polkit rule.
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
    // Without privilege the first candidate that exists is taken, so the missing one is skipped.
    EXPECT_EQ(FindServiceExecutable({missing, inFolder}, false), inFolder);
    EXPECT_EQ(FindServiceExecutable({safe, inFolder}, false), safe);
    // No candidate exists, so the result is empty.
    EXPECT_EQ(FindServiceExecutable({missing}, false), QString());
    // The temporary folder lies below the world-writable /tmp: never for a privileged service.
    EXPECT_EQ(FindServiceExecutable({inFolder}, true, &refusal), QString());
    EXPECT_TRUE(refusal.contains(QStringLiteral("writable by others than root"))) << refusal.toStdString();
    // With privilege a candidate that others can replace is skipped, and the next one, writable
    // only by root, is taken.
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
