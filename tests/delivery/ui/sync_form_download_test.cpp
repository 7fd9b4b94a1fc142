// The delivery dialog in modes 0 (Download Database) and 1 (Download Lab Setup / Code Lists)
// against the reference online server, on the offscreen platform: the enabling per mode, the busy
// state, Stop, the last-download labels. Screenshots go to <build>/screenshots.

#include "delivery/download_run.h"
#include "delivery/ui/sync_form.h"
#include "foundation/ini_manager.h"
#include "foundation/prompter.h"
#include "foundation/ui/translate_form.h"
#include "tests/delivery/reference_server.h"
#include "tests/foundation/ui/ui_test_support.h"
#include "tools/qc_schema/qc_schema.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using ov::delivery::ui::TForm_Sync;
using ov::delivery::ui::TSyncContext;
using ov::delivery::ui::TSyncMode;
using ov::test::TReferenceServer;
using ov::test::UiProgramFolder;

namespace {

// Decodes a UTF-8 literal into a QString for the texts compared below.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

void SaveScreenshot(QWidget* window, const QString& name)
{
    // The folder is created first because saving an image does not create missing folders;
    // OV_SCREENSHOT_DIR is a macro fixed at build time.
    QDir().mkpath(QStringLiteral(OV_SCREENSHOT_DIR));
    window->grab().save(QStringLiteral(OV_SCREENSHOT_DIR "/") + name);
}

// The designed texts without a localisation key; the caption is the command's, set at run time.
QStringList Unregistered(TForm_Sync& form)
{
    // Only entries that start with the caption's prefix are dropped, so any other designed text
    // without a key still fails the check.
    QStringList texts = ov::foundation::ui::UnregisteredFormTexts(&form);
    texts.removeIf(
        [](const QString& t) { return t.startsWith(QLatin1String("Form_Sync_Form_Sync_Caption:")); });
    return texts;
}

struct Host
{
    // The lambdas in Context capture this, so a Host must outlive every form built from its
    // context.
    UiProgramFolder home;
    TReferenceServer server;
    ov::transformer::TMainSettings settings;
    ov::foundation::TScriptedPrompter prompts;
    int replaced = 0;

    Host()
    {
        // Online use with a complete account and user, so that Test Connect and Go start enabled.
        // ovctm.ini starts with only the [MAIN] section.
        settings.UseWithZentiqOnline = true;
        settings.ZrtWebServerId = L("sa");
        settings.ZrtWebServerPassword = L(ov::test::kAccountPassword);
        settings.ZrtWebUserName = L("labuser");
        settings.WebUserPassword = L(ov::test::kOperatorPassword);
        home.Write(L("ovctm.ini"), "[MAIN]\r\n");
    }

    // The server's URL is known only once it runs, so ZrtWebUrl is set here. On false, callers
    // print server.Error().
    bool Start()
    {
        if (!server.Start())
            return false;
        settings.ZrtWebUrl = server.Url();
        return true;
    }

    TSyncContext Context()
    {
        TSyncContext context;
        // Returns a copy of the current settings on each call, so changes to h.settings reach the
        // form the next time it reads them.
        context.Settings = [this] { return settings; };
        context.Prompter = &prompts;
        context.ProgramFolder = home.Path();
        // Counts the calls, so a test can check that one successful download replaces the database
        // exactly once.
        context.DatabaseReplaced = [this] { ++replaced; };
        // An empty callback, so form.OpenSettings() here only makes the form reconsider the
        // current settings.
        context.OpenSettings = [] {};
        return context;
    }
};

} // namespace

class SyncFormDownloadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ModeZeroDownloadsTheDatabaseOnce()
    {
        Host h;
        QVERIFY2(h.Start(), qPrintable(h.server.Error()));
        TSyncContext context = h.Context();
        context.Caption = L("&Download Database");
        TForm_Sync form(TSyncMode::DownloadDatabase, context);
        form.show();
        QVERIFY2(Unregistered(form).isEmpty(), qPrintable(Unregistered(form).join(L("\n"))));
        // The title is the caption with its '&' mnemonic marker removed.
        QCOMPARE(form.windowTitle(), L("Download Database"));
        QCOMPARE(form.ServerLabel()->text(), h.server.Url());
        QVERIFY(!form.LabSetupBox()->isVisible());
        QVERIFY(!form.ItemsList()->isVisible());
        QVERIFY(form.TestConnectButton()->isEnabled());
        QVERIFY(form.GoButton()->isEnabled());

        // Busy while the server is slow: Stop shown, Go and Close hidden, closing refused.
        h.server.SetFaults(R"([{"match": {"kind": "download"}, "delay": 3, "times": 1}])");
        // The spy is created before the click so that a RunFinished emitted early is not missed.
        QSignalSpy finished(&form, &TForm_Sync::RunFinished);
        QTest::mouseClick(form.GoButton(), Qt::LeftButton);
        // QTRY_VERIFY keeps the event loop running until the line appears; the 3-second delay on
        // one download keeps the form busy meanwhile.
        QTRY_VERIFY(form.LogLines().contains(L("Downloading Database ...")));
        QVERIFY(form.Busy());
        QVERIFY(form.StopButton()->isVisible());
        QVERIFY(!form.GoButton()->isVisible());
        QVERIFY(!form.CloseButton()->isVisible());
        QVERIFY(!form.TestConnectButton()->isEnabled());
        QVERIFY(!form.SettingsButton()->isEnabled());
        QVERIFY(form.BusyAnimation()->isVisible());
        // While busy, close() is refused and the dialog stays visible.
        form.close();
        QVERIFY(form.isVisible());
        SaveScreenshot(&form, L("sync_download_database_busy.png"));
        // The 60-second limit covers the injected delay plus the download itself.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        // The first argument of RunFinished is the run's success flag.
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(form.LogLines(),
                 QStringList({L("Connecting to WEB server ..."), L("Connection is successful."),
                              L("Downloading Database ..."), L("Download completed successfully.")}));
        QCOMPARE(h.replaced, 1);
        QVERIFY(QFileInfo::exists(h.home.File(L("LK_QCDAO"))));
        // LK_QCDAO exists now: Go is off, Test Connect stays.
        QVERIFY(!form.GoButton()->isEnabled());
        QVERIFY(form.TestConnectButton()->isEnabled());
        QVERIFY(form.CloseButton()->isVisible());

        // Incomplete settings: nothing can be sent.
        h.settings.ZrtWebUserName.clear();
        // LK_QCDAO is removed so that the file alone would allow Go again; the cleared user name
        // is then the only thing that keeps both buttons off.
        QFile::remove(h.home.File(L("LK_QCDAO")));
        form.OpenSettings();
        QVERIFY(!form.TestConnectButton()->isEnabled());
        QVERIFY(!form.GoButton()->isEnabled());
    }

    void ModeOneEnablingLabelsProgressAndStop()
    {
        Host h;
        QVERIFY2(h.Start(), qPrintable(h.server.Error()));
        TSyncContext context = h.Context();
        context.Caption = L("Download &Lab Setup / Code Lists");
        {
            // Without LK_QCDAO Go is off.
            TForm_Sync form(TSyncMode::DownloadLabSetup, context);
            form.show();
            QVERIFY(!form.GoButton()->isEnabled());
            QVERIFY(form.TestConnectButton()->isEnabled());
        }
        // Creating LK_QCDAO is what lets Go be enabled in this mode.
        QVERIFY(ov::tools::CreateQcDatabaseFile(h.home.File(L("LK_QCDAO")), true));
        TForm_Sync form(TSyncMode::DownloadLabSetup, context);
        form.show();
        QVERIFY2(Unregistered(form).isEmpty(), qPrintable(Unregistered(form).join(L("\n"))));
        QCOMPARE(form.windowTitle(), L("Download Lab Setup / Code Lists"));
        QVERIFY(form.LabSetupBox()->isVisible());
        QVERIFY(form.LabSetupBox()->isChecked());
        QVERIFY(form.CodeListsBox()->isChecked());
        QCOMPARE(form.LastLabSetupLabel()->text(), QString());
        QVERIFY(form.GoButton()->isEnabled());
        form.LabSetupBox()->setChecked(false);
        // Go stays enabled while at least one of the two boxes is checked, and turns off only when
        // both are cleared.
        QVERIFY(form.GoButton()->isEnabled());
        form.CodeListsBox()->setChecked(false);
        QVERIFY(!form.GoButton()->isEnabled());
        form.LabSetupBox()->setChecked(true);
        form.CodeListsBox()->setChecked(true);

        // Both steps; the progress bar's maxima; the labels show the new dates.
        QList<int> maxima;
        // Records the bar's maximum at every value change. The checks below need only that both 2
        // and 12 occur at some point in the run.
        connect(form.ProgressBar(), &QProgressBar::valueChanged, this,
                [&] { maxima.append(form.ProgressBar()->maximum()); });
        QSignalSpy finished(&form, &TForm_Sync::RunFinished);
        // Go() is called directly, the same action as a click on the Go button.
        form.Go();
        QVERIFY(!form.LabSetupBox()->isEnabled());
        QVERIFY(!form.CodeListsBox()->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(form.LogLines().last(), L("Compact database successfully."));
        QVERIFY(maxima.contains(2));
        QVERIFY(maxima.contains(12));
        QVERIFY(!form.ProgressBar()->isVisible());
        QVERIFY(form.LabSetupBox()->isEnabled());
        // The label uses the locale's short date format, so the expected text is built with
        // QLocale() as well and holds under any system locale.
        const QDateTime stored =
            ov::delivery::ReadLastDownload(h.home.Path(), h.settings, L("LAST_DOWNLOAD_CODELIST"));
        QVERIFY(stored.isValid());
        QCOMPARE(form.LastCodeListLabel()->text(),
                 L("(Last download: ") + QLocale().toString(stored, QLocale::ShortFormat) + L(")"));
        QVERIFY(form.LastLabSetupLabel()->text().startsWith(L("(Last download: ")));
        SaveScreenshot(&form, L("sync_download_lab_setup_done.png"));

        // Stop during the code lists: "User Canceled.", no compaction.
        h.server.SetFaults(R"([{"match": {"kind": "download"}, "delay": 20}])");
        // Cleared so that the next size check counts only the second run.
        finished.clear();
        // With only code lists checked, the delayed download is the code-list step.
        form.LabSetupBox()->setChecked(false);
        form.Go();
        QTRY_VERIFY(form.LogLines().contains(L("Downloading Code Lists ...")));
        SaveScreenshot(&form, L("sync_download_lab_setup_busy.png"));
        // Stop must end the run well inside the 20-second delay; the timeout below is no longer
        // than that delay.
        QTest::mouseClick(form.StopButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(form.LogLines().last(), L("User Canceled."));
        // A cancelled run skips compaction.
        QVERIFY(!form.LogLines().contains(L("Compacting database ...")));
        QVERIFY(!form.Busy());
    }
};

// QTEST_MAIN creates the application and runs the test slots.
QTEST_MAIN(SyncFormDownloadTest)
#include "sync_form_download_test.moc"
