// The Data Acquisition Manager window on the offscreen platform, against the real service (pid-file
// backend) and the instrument simulator: Start Service, Add a TCP device aimed at ovsim, Save,
// Connect until Connected, Disconnect until 0 within 3 polls, the live Exception log, Stop
// Service and Connect disabled. Screenshots go to <build>/screenshots.

#include "acquisition_manager/ui/damgr_form.h"
#include "acquisition_manager/ui/device_editor.h"
#include "foundation/prompter.h"
#include "tests/support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTcpServer>
#include <QTest>

using namespace ov::acquisition_manager;
using namespace ov::acquisition_manager::ui;

namespace {

// Answers every question with Yes and records the texts.
class YesPrompter : public ov::foundation::TPrompter
{
public:
    // Returns Yes for both confirmation kinds, None for Information and Error, and Ok for any
    // other kind.
    ov::foundation::DialogAnswer Ask(const ov::foundation::TPrompt& prompt) override
    {
        Asked.append(prompt.Text);
        switch (prompt.Kind) {
        case ov::foundation::MessageKind::ConfirmYesNo:
        case ov::foundation::MessageKind::ConfirmYesNoCancel:
            return ov::foundation::DialogAnswer::Yes;
        case ov::foundation::MessageKind::Information:
        case ov::foundation::MessageKind::Error:
            return ov::foundation::DialogAnswer::None;
        default:
            return ov::foundation::DialogAnswer::Ok;
        }
    }
    QStringList Asked;
};

int FreePort()
{
    // Port 0 lets the system pick a free port; the server closes when s leaves scope, leaving the
    // number for another process to bind.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

void Shot(QWidget* w, const char* name)
{
    // OV_SCREENSHOT_DIR is a string literal, joined at compile time with "/".
    QDir().mkpath(QStringLiteral(OV_SCREENSHOT_DIR));
    QVERIFY(w->grab().save(QStringLiteral(OV_SCREENSHOT_DIR "/") + QLatin1String(name)));
}

} // namespace

class DamgrFormTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void AddSaveConnectDisconnectStop()
    {
        ov::test::TempProgramFolder home;
        const int channelPort = FreePort();
        // The settings file gives a one-second service refresh, a channel on the free port and a
        // two-second device connect timeout, written as CRLF lines.
        home.Write(QStringLiteral("ovctm.ini"),
                   QStringLiteral(
                       "[Main]\r\nREFRESH_SERVICE_SECOND=1\r\n[MasterComm]\r\nHost=127.0.0.1\r\nPort=%1\r\n"
                       "DeviceConnectAttemptTimeOut=2\r\n")
                       .arg(channelPort)
                       .toUtf8());
        // Installed, as "/INSTALL" marks it for the pid-file backend.
        home.Write(QStringLiteral("ovdamgrsvc.installed"), "");
        const QString captures = home.File(QStringLiteral("captures"));
        QDir().mkpath(captures);

        YesPrompter prompter;
        TForm_DAMgr form({});
        form.SetPrompter(&prompter);
        auto manager = std::shared_ptr<TServiceManager>(
            CreatePidFileServiceManager({QStringLiteral(OVDAMGRSVC_PATH), home.Path(), true},
                                        home.File(QStringLiteral("ovdamgrsvc.pid"))));
        form.SetServiceManager(manager);
        // Stops the service on every exit from the test, including a failed QVERIFY that returns
        // early.
        struct StopAtEnd
        {
            std::shared_ptr<TServiceManager> m;
            ~StopAtEnd()
            {
                QString e;
                m->Stop(&e);
            }
        } stopAtEnd{manager};

        QSignalSpy known(&form, &TForm_DAMgr::ServiceStateKnown);
        form.show();
        // Waits up to 20 s for the first known state; a fresh folder starts with the service
        // stopped and Connect disabled.
        QTRY_VERIFY_WITH_TIMEOUT(known.count() >= 1 && !form.Busy(), 20000);
        QCOMPARE(int(form.State()), int(ServiceState::Stopped));
        QVERIFY(!form.Action(QStringLiteral("Action_Connect"))->isEnabled());

        form.Action(QStringLiteral("Action_StartService"))->trigger();
        // Busy turns true at once, before the start has finished.
        QVERIFY(form.Busy());
        QTRY_VERIFY_WITH_TIMEOUT(!form.Busy() && form.State() == ServiceState::Running, 30000);

        // Add a TCP device aimed at the simulator.
        const int simPort = FreePort();
        form.Action(QStringLiteral("Action_Add"))->trigger();
        QVERIFY(form.Editing());
        TDeviceEditor* editor = form.Editor();
        editor->NameEdit()->setText(QStringLiteral("Simulator"));
        editor->InHostEdit()->setText(QStringLiteral("127.0.0.1"));
        editor->InPortEdit()->setText(QString::number(simPort));
        QVERIFY(editor->DirectoryEdit()->isEnabled());
        editor->DirectoryEdit()->setText(captures);
        // The auto-start check box is reached by object name and cleared through its checked
        // property.
        editor->findChild<QWidget*>(QStringLiteral("CheckBox_Autostart"))->setProperty("checked", false);
        Shot(&form, "damgr_editor.png");
        QVERIFY(form.Save());
        QVERIFY(!form.Editing());
        QCOMPARE(form.Grid()->rowCount(), 1);
        QCOMPARE(form.Grid()->item(0, 0)->text(), QStringLiteral("Simulator"));
        // Column 5 of the grid holds the In port.
        QCOMPARE(form.Grid()->item(0, 5)->text(), QString::number(simPort));

        QProcess sim;
        sim.start(QStringLiteral(OVSIM_PATH),
                  {QStringLiteral("--listen"), QString::number(simPort), QStringLiteral("--qc"),
                   QStringLiteral("--count"), QStringLiteral("1"), QStringLiteral("--timeout"),
                   QStringLiteral("60000")});
        QVERIFY(sim.waitForStarted());
        TMonitorSettings settings = form.Monitor().Settings();
        // Polling every 500 ms keeps the connect and disconnect waits short.
        settings.CommandPollMs = 500;
        form.Monitor().SetSettings(settings);

        form.SelectRow(0);
        // Connect becomes enabled some time after SelectRow, so the test waits for it rather than
        // checking it once.
        QTRY_VERIFY_WITH_TIMEOUT(form.Action(QStringLiteral("Action_Connect"))->isEnabled(), 10000);
        form.Action(QStringLiteral("Action_Connect"))->trigger();
        // InState 1 is the connected state here: the In cell turns green (0,170,0, kept in
        // UserRole) and the tray hint reads "Simulator - Connected".
        QTRY_VERIFY_WITH_TIMEOUT(form.Devices().value(0).InState == 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(form.Grid()->item(0, 1)->data(Qt::UserRole).value<QColor>(),
                                  QColor(0, 170, 0), 5000);
        QCOMPARE(form.TrayHintLines(), QStringList{QStringLiteral("Simulator - Connected")});
        QCOMPARE(int(form.ShownTrayImage()), int(TrayImage::Image1));
        Shot(&form, "damgr_devices.png");

        // Disconnect: state 0 within three polls.
        QTRY_VERIFY_WITH_TIMEOUT(form.Action(QStringLiteral("Action_Disconnect"))->isEnabled(), 5000);
        // Counting status replies from the trigger onward bounds the disconnect to at most three
        // polls.
        const int repliesBefore = form.Monitor().StatusReplies();
        form.Action(QStringLiteral("Action_Disconnect"))->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(form.Devices().value(0).InState == 0, 20000);
        QVERIFY2(form.Monitor().StatusReplies() - repliesBefore <= 3,
                 qPrintable(QString::number(form.Monitor().StatusReplies() - repliesBefore)));

        // The live Exception log shows today's error log as it grows, keys rendered.
        const QString today =
            home.File(QStringLiteral("DeviceLogs/") +
                      QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log"));
        {
            // Appended as the service appends its lines.
            QFile log(today);
            // Today's log is DeviceLogs/yyyyMMdd.log under the program folder.
            QVERIFY(log.open(QIODevice::Append));
            // A line "time;key;device" is shown as "time device: text", with the key rendered to
            // its message.
            log.write("10:11:12.013;rsDeviceInPortConnectedSuccessfully;Simulator\r\n");
        }
        QTRY_VERIFY_WITH_TIMEOUT(form.ExceptionView()->toPlainText().contains(
                                     QStringLiteral("10:11:12.013 Simulator: the In port is connected.")),
                                 10000);
        form.LogTabs()->setCurrentIndex(0);
        Shot(&form, "damgr_logs.png");

        // Service stopped: Connect disabled, every device not connected.
        form.Action(QStringLiteral("Action_StopService"))->trigger();
        // Stopping may take up to 40 s; afterwards the device reads 0 and the device list is no
        // longer shown.
        QTRY_VERIFY_WITH_TIMEOUT(!form.Busy() && form.State() == ServiceState::Stopped, 40000);
        QVERIFY(!form.Action(QStringLiteral("Action_Connect"))->isEnabled());
        QCOMPARE(form.Devices().value(0).InState, 0);
        QVERIFY(!form.DevicesShown());
        // The simulator is killed here only when the test passes; an early failure leaves
        // QProcess's destructor to end it.
        sim.kill();
        sim.waitForFinished();
    }
};

// QTEST_MAIN builds the QApplication and runs each private slot as a test.
QTEST_MAIN(DamgrFormTest)
#include "damgr_form_test.moc"
