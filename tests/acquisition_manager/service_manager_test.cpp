// The systemd unit that installing the service writes.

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

// The lines of `systemd-analyze verify` that are about the unit (without systemd as init, verify
// may complain about the machine itself).
QStringList UnitComplaints(const QString& analyze, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(analyze, QStringList{QStringLiteral("verify")} + args);
    if (!p.waitForFinished(30000))
        return {QStringLiteral("systemd-analyze did not finish")};
    QStringList complaints;
    for (const QString& line : QString::fromLocal8Bit(p.readAll()).split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("OVRTDA.service:")))
            complaints << line;
    if (complaints.isEmpty() && p.exitCode() != 0 && args.first().startsWith(QLatin1String("--root")))
        complaints << QStringLiteral("systemd-analyze verify --root failed");
    return complaints;
}

TEST(ServiceUnit, PackagedPathsPassSystemdVerification)
{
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
    const QString unitDir = root.File(QLatin1String(kPackageUnitDir).mid(1));
    ASSERT_TRUE(QDir().mkpath(unitDir));
    const QString exe = root.File(QLatin1String(kPackagedExecutable).mid(1));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(exe).absolutePath()));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), exe));
    for (const QFileInfo& target :
         QDir(QStringLiteral("/lib/systemd/system"))
             .entryInfoList({QStringLiteral("*.target"), QStringLiteral("*.slice")}, QDir::Files))
        QFile::copy(target.absoluteFilePath(), unitDir + QLatin1Char('/') + target.fileName());
    root.Write(QLatin1String(kPackageUnitDir).mid(1) + QStringLiteral("/OVRTDA.service"), unit.toUtf8());
    const QString inRoot = QLatin1String(kPackageUnitDir) + QStringLiteral("/OVRTDA.service");
    EXPECT_EQ(UnitComplaints(analyze, {QStringLiteral("--root=") + root.Path(), inRoot}), QStringList());

    // Without the executable the same check complains: it does look into the root.
    ASSERT_TRUE(QFile::remove(exe));
    EXPECT_NE(UnitComplaints(analyze, {QStringLiteral("--root=") + root.Path(), inRoot}), QStringList());
}

TEST(ServiceUnit, PolkitRuleGrantsOnlyStartStopRestartOfTheServiceToTheGroup)
{
    const QString rule = ServicePolkitRuleText();
    EXPECT_TRUE(rule.contains(QStringLiteral("action.id == \"org.freedesktop.systemd1.manage-units\"")));
    EXPECT_TRUE(rule.contains(QStringLiteral("action.lookup(\"unit\") == \"OVRTDA.service\"")));
    EXPECT_TRUE(rule.contains(QStringLiteral("subject.isInGroup(\"ovctm\")")));
    EXPECT_TRUE(
        rule.contains(QStringLiteral("verb == \"start\" || verb == \"stop\" || verb == \"restart\"")));
    EXPECT_EQ(rule.count(QStringLiteral("polkit.Result")), 1);
}

// Where a package installed the unit, installing writes no unit of its own (it would shadow the
// package's), removes one an earlier install left, and uninstalling leaves the package's unit.
TEST(ServiceUnit, InstallWithAPackagedUnitWritesNoUnitOfItsOwn)
{
    test::TempProgramFolder home;
    const QString units = home.File(QStringLiteral("etc-units"));
    const QString packageUnits = home.File(QStringLiteral("package-units"));
    const ServiceLocation where{home.File(QStringLiteral("ovdamgrsvc")), home.Path(), true};
    auto manager = CreateSystemdServiceManager(where, units, false, packageUnits);
    QString error;
    // No package unit yet: an install writes the unit as before.
    ASSERT_TRUE(manager->Install(&error)) << error.toStdString();
    ASSERT_TRUE(QFileInfo::exists(units + QStringLiteral("/OVRTDA.service")));

    const QString packaged = home.Write(QStringLiteral("package-units/OVRTDA.service"),
                                        ServiceUnitText(PackagedServiceLocation()).toUtf8());
    QString message;
    ASSERT_TRUE(manager->Install(&error, &message)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(units + QStringLiteral("/OVRTDA.service")));
    EXPECT_TRUE(message.contains(packaged)) << message.toStdString();
    EXPECT_EQ(manager->State(), ServiceState::Stopped);

    // A unit an administrator wrote under the name stays.
    const QString own =
        home.Write(QStringLiteral("etc-units/OVRTDA.service"), "[Service]\nExecStart=/bin/true\n");
    ASSERT_TRUE(manager->Install(&error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo::exists(own));
    ASSERT_TRUE(QFile::remove(own));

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
    test::TempProgramFolder home;
    // A real executable for ExecStart=, so that verify can check it.
    const QString exe = home.File(QStringLiteral("ovdamgrsvc"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), exe));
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

} // namespace
} // namespace ov::acquisition_manager
