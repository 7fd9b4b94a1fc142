// The delivery dialog in mode 2 (upload) against the reference online server, on the offscreen
// platform. A screenshot of a busy run goes to <build>/screenshots.

#include "delivery/ui/sync_form.h"
#include "foundation/prompter.h"
#include "foundation/ui/translate_form.h"
#include "tests/delivery/reference_server.h"
#include "tests/foundation/ui/ui_test_support.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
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
using ov::transformer::TConduitRec;

namespace {

// Decodes a UTF-8 literal into a QString.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// One standard-format line starting with "Point|", which matches StandardFormatFirstLines; all
// three files hold it.
const QByteArray kPoint = "Point|20240301080500|1|1|7|1001|2001|31|101|41|11|1|tech1||||98.5|\r\n";

QStringList Files(const QString& folder)
{
    // Regular files only, sorted by name, so the Uploaded_Files subfolder is not counted as a
    // file.
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// A program folder with Transformers A and B sharing one output folder, C with its own, D with an
// empty one, and the online settings of the reference server.
struct Host
{
    UiProgramFolder home;
    TReferenceServer server;
    QList<TConduitRec> listed;
    ov::transformer::TMainSettings settings;
    ov::foundation::TScriptedPrompter prompts;
    int settingsOpened = 0;

    Host()
    {
        const char* folders[] = {"shared", "shared", "own", "empty"};
        const char* names[] = {"A", "B", "C", "D"};
        // The loop count matches the four-entry folders and names arrays.
        for (int i = 0; i < 4; ++i) {
            TConduitRec rec;
            rec.DisplayName = L(names[i]);
            rec.OutputPath = home.Path() + L("/") + L(folders[i]);
            rec.WatchedFolderPath = home.Path() + L("/w") + L(names[i]);
            QDir().mkpath(rec.OutputPath);
            listed.append(rec);
        }
        // Two files in the shared folder and one in C's; D's folder stays empty.
        home.Write(L("shared/x1_std.txt"), kPoint);
        home.Write(L("shared/x2_std.txt"), kPoint);
        home.Write(L("own/y_std.txt"), kPoint);
        settings.UseWithZentiqOnline = true;
        settings.ZrtWebServerName = L("ZRTOSQL");
        settings.ZrtWebDatabaseName = L("ORVANE_ZENTIQ");
        settings.ZrtWebServerId = L("sa");
        settings.ZrtWebServerPassword = L(ov::test::kAccountPassword);
        settings.ZrtWebUserName = L("labuser");
        settings.WebUserPassword = L(ov::test::kOperatorPassword);
        settings.StandardFormatFirstLines = {L("Point|"), L("Summary|")};
    }

    bool Start()
    {
        if (!server.Start())
            return false;
        settings.ZrtWebUrl = server.Url();
        return true;
    }

    // OpenSettings counts its calls, so a test can check that the form called back exactly once.
    TSyncContext Context()
    {
        TSyncContext context;
        context.Settings = [this] { return settings; };
        context.Transformers = [this] { return listed; };
        context.OpenSettings = [this] { ++settingsOpened; };
        context.Prompter = &prompts;
        return context;
    }
};

QStringList Items(const TForm_Sync& form)
{
    QStringList items;
    for (int row = 0; row < form.ItemsList()->count(); ++row)
        items.append(form.ItemsList()->item(row)->text() +
                     (form.ItemsList()->item(row)->checkState() == Qt::Checked ? L(" [x]") : L(" [ ]")));
    return items;
}

QStringList Shown(const QListWidget* list)
{
    QStringList lines;
    for (int row = 0; row < list->count(); ++row)
        lines.append(list->item(row)->text());
    return lines;
}

} // namespace

class SyncFormTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ListsTheItemsAndEnablesByTheSettings()
    {
        Host h;
        QVERIFY2(h.Start(), qPrintable(h.server.Error()));
        TForm_Sync form(TSyncMode::Transfer, h.Context());
        form.show();
        QCOMPARE(form.objectName(), L("Form_Sync"));
        // Every designed text has its localisation key.
        QVERIFY2(ov::foundation::ui::UnregisteredFormTexts(&form).isEmpty(),
                 qPrintable(ov::foundation::ui::UnregisteredFormTexts(&form).join(L("\n"))));
        QCOMPARE(form.windowTitle(), L("Upload Transformed Data"));
        QCOMPARE(form.ServerLabel()->text(), h.server.Url());
        // A and B share a folder and appear as one item; D's empty folder gives no item. Every
        // item starts checked.
        QCOMPARE(Items(form), QStringList({L("A / B [x]"), L("C [x]")}));
        // The first row is current at the start, so the files list shows the shared folder's
        // files.
        QCOMPARE(form.ItemsList()->currentRow(), 0);
        QCOMPARE(Shown(form.FilesList()), QStringList({L("x1_std.txt"), L("x2_std.txt")}));
        // Changing the current row refreshes the files list to that item's folder.
        form.ItemsList()->setCurrentRow(1);
        QCOMPARE(Shown(form.FilesList()), QStringList{L("y_std.txt")});
        QVERIFY(form.TestConnectButton()->isEnabled());
        QVERIFY(form.GoButton()->isEnabled());
        QVERIFY(!form.StopButton()->isVisible());

        form.SelectNone();
        QCOMPARE(Items(form), QStringList({L("A / B [ ]"), L("C [ ]")}));
        // Go needs at least one checked item.
        QVERIFY(!form.GoButton()->isEnabled());
        form.ItemsList()->item(1)->setCheckState(Qt::Checked);
        QVERIFY(form.GoButton()->isEnabled());
        form.SelectAll();
        QCOMPARE(Items(form), QStringList({L("A / B [x]"), L("C [x]")}));

        // Test Connect.
        form.TestConnect();
        // TestConnect runs asynchronously, so QTRY_VERIFY waits until the form is idle again.
        QTRY_VERIFY(!form.Busy());
        QCOMPARE(form.LogLines(), QStringList{L("Connection is successful.")});

        // Incomplete settings, as Settings leaves them: nothing can be sent.
        h.settings.WebUserPassword.clear();
        // The callback runs once; afterwards the cleared password turns off both Test Connect and
        // Go.
        form.OpenSettings();
        QCOMPARE(h.settingsOpened, 1);
        QVERIFY(!form.TestConnectButton()->isEnabled());
        QVERIFY(!form.GoButton()->isEnabled());
        // Go with incomplete settings starts nothing: the form is not busy, and the server's
        // journal still holds the Test Connect request alone.
        form.Go();
        QVERIFY(!form.Busy());
        QCOMPARE(h.server.Journal().size(), 1);
    }

    void GoUploadsTheCheckedItemsAndRebuildsThem()
    {
        Host h;
        QVERIFY2(h.Start(), qPrintable(h.server.Error()));
        TForm_Sync form(TSyncMode::Transfer, h.Context());
        form.show();
        // C is unchecked, so only the A / B item uploads.
        form.ItemsList()->item(1)->setCheckState(Qt::Unchecked);
        QSignalSpy finished(&form, &TForm_Sync::RunFinished);
        QTest::mouseClick(form.GoButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        QCOMPARE(finished.first().first().toBool(), true);
        // The log holds one connect line, the item's name in brackets, and then a pair of lines
        // for each file.
        QCOMPARE(form.LogLines(), QStringList({L("Connecting to WEB server ..."), L("[A / B]"),
                                               L("Uploading x1_std.txt ..."), L("Upload successfully."),
                                               L("Uploading x2_std.txt ..."), L("Upload successfully.")}));
        // Uploaded files are moved into Uploaded_Files inside the shared folder, which leaves that
        // folder without files to send.
        QCOMPARE(Files(h.home.Path() + L("/shared/Uploaded_Files")),
                 QStringList({L("x1_std.txt"), L("x2_std.txt")}));
        // The emptied folder has gone from the list; C keeps its check mark.
        QCOMPARE(Items(form), QStringList{L("C [ ]")});
        // Go is off because the one remaining item is unchecked.
        QVERIFY(!form.GoButton()->isEnabled());
        QVERIFY(form.CloseButton()->isVisible());
    }

    void ClosingIsRefusedWhileBusyAndStopEndsTheRun()
    {
        Host h;
        QVERIFY2(h.Start(), qPrintable(h.server.Error()));
        // Every upload is delayed 30 seconds with no limit on repeats, so the run stays busy until
        // Stop.
        h.server.SetFaults(R"([{"match": {"kind": "upload"}, "delay": 30}])");
        TForm_Sync form(TSyncMode::Transfer, h.Context());
        form.show();
        QSignalSpy finished(&form, &TForm_Sync::RunFinished);
        form.Go();
        QTRY_VERIFY(form.LogLines().contains(L("Uploading x1_std.txt ...")));
        QVERIFY(form.Busy());
        QVERIFY(form.StopButton()->isVisible());
        QVERIFY(!form.GoButton()->isVisible());
        QVERIFY(!form.CloseButton()->isVisible());
        QVERIFY(!form.TestConnectButton()->isEnabled());
        QVERIFY(!form.SettingsButton()->isEnabled());
        QVERIFY(!form.ItemsList()->isEnabled());
        QVERIFY(form.BusyAnimation()->isVisible());
        QVERIFY(form.ProgressBar()->isVisible());
        // The form also shows the busy cursor while a run is going.
        QCOMPARE(form.cursor().shape(), Qt::BusyCursor);
        QDir().mkpath(L(OV_SCREENSHOT_DIR));
        form.grab().save(L(OV_SCREENSHOT_DIR "/sync_form_upload.png"));

        // close(), Escape in the log view and reject() are all refused while busy.
        QVERIFY(!form.close());
        QTest::keyClick(form.LogView(), Qt::Key_Escape);
        form.reject();
        QVERIFY(form.isVisible());

        QTest::mouseClick(form.StopButton(), Qt::LeftButton);
        // The 10-second limit is below the 30-second delay, so the run must end through Stop
        // rather than by waiting out the delay.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(form.LogLines().last(), L("User Canceled."));
        QVERIFY(!form.Busy());
        // Both files are still in the shared folder; the cancelled run moved neither into
        // Uploaded_Files.
        QCOMPARE(Files(h.home.Path() + L("/shared")), QStringList({L("x1_std.txt"), L("x2_std.txt")}));
        QVERIFY(form.CloseButton()->isVisible());
        // Once idle, Escape closes the dialog.
        QTest::keyClick(form.LogView(), Qt::Key_Escape);
        QVERIFY(!form.isVisible());
    }
};

// QTEST_MAIN creates the application and runs the test slots.
QTEST_MAIN(SyncFormTest)
#include "sync_form_test.moc"
