// The systemd unit that installing the service writes.

#include "acquisition_manager/service_manager.h"
#include "tests/support/test_support.h"

#include <QDir>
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
