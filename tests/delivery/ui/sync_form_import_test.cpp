// The delivery dialog in mode 2 with import into the QC database: the reference import component
// installed as the QC product of a temporary program folder, on the offscreen platform. A
// screenshot of a busy import goes to <build>/screenshots.

#include "delivery/ui/sync_form.h"
#include "foundation/prompter.h"
#include "tests/foundation/ui/ui_test_support.h"
#include "tests/tools/import_component/import_component_fixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using ov::delivery::ui::TForm_Sync;
using ov::delivery::ui::TSyncContext;
using ov::delivery::ui::TSyncMode;
using ov::transformer::TConduitRec;

namespace {

// Decodes a UTF-8 literal into a QString.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// Lists only regular files, sorted by name, so subfolders such as Imported_Files are left out and
// the comparisons have a fixed order.
QStringList Files(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Transformer A with its output folder holding one file of two good points and one rejected.
struct Host
{
    ov::test::UiProgramFolder home;
    QList<TConduitRec> listed;
    ov::transformer::TMainSettings settings;
    ov::foundation::TScriptedPrompter prompts;
    QString install;

    Host()
    {
        // The install folder under the program folder; registry.ini below points at it and at the
        // mdb folder.
        install = home.Path() + L("/qc");
        QDir().mkpath(install);
        QDir().mkpath(home.Path() + L("/mdb"));
        ::chmod(QFile::encodeName(install).constData(), 0755);
        InstallComponent(L(OV_IMPORT_COMPONENT));
        ov::test::CreateImportDatabase(home.Path() + L("/mdb/QCDAO.MDB"));
        // Product=P is the name the server label and the result line show as "Database - P".
        home.Write(L("registry.ini"), ("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane Laboratories\\QC Harbor]\r\n"
                                       "Product=P\r\nZentiqInstallPath=" +
                                       install + "\r\nZentiqMDBPath=" + home.Path() + "/mdb\r\n")
                                          .toUtf8());
        TConduitRec rec;
        rec.DisplayName = L("A");
        rec.OutputPath = home.Path() + L("/out");
        // The import settings string is used exactly as given.
        rec.ImportSettings = L(".|15|0|0|1|1|0|1|60");
        QDir().mkpath(rec.OutputPath);
        listed.append(rec);
        // ov::test::kGoodLine followed by two Point lines; the import test expects one rejection
        // log from this file.
        home.Write(L("out/x.txt"),
                   QByteArray(ov::test::kGoodLine) + "\r\n" +
                       "Point|20240301080600|1|2|7|1001|2001|31|101|41|11|1|tech1|||99.5|\r\n"
                       "Point|20241301080600|1|2|7|1001|2001|31|101|41|11|1|tech1|||99.5|\r\n");
        settings.UseWithZentiqOnline = false;
        settings.StandardFormatFirstLines = {L("Point|"), L("Summary|")};
    }

    void InstallComponent(const QString& library)
    {
        const QString target = install + L("/ComponentForImport.so");
        QFile::remove(target);
        QFile::copy(library, target);
        ::chmod(QFile::encodeName(target).constData(), 0755);
    }

    TSyncContext Context(bool available = true)
    {
        TSyncContext context;
        context.Settings = [this] { return settings; };
        context.Transformers = [this] { return listed; };
        // The flag is captured by value, so each context reports the availability it was built
        // with.
        context.ImportAvailable = [available] { return available; };
        context.Prompter = &prompts;
        context.ImportHostPath = L(OV_IMPORT_HOST);
        return context;
    }
};

} // namespace

class SyncFormImportTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void EnabledOnlyWhenImportIsAvailable()
    {
        Host h;
        // Without import available, both Go and Test Connect are disabled.
        TForm_Sync form(TSyncMode::Transfer, h.Context(false));
        QCOMPARE(form.windowTitle(), L("Import Transformed Data"));
        QVERIFY(!form.GoButton()->isEnabled());
        QVERIFY(!form.TestConnectButton()->isEnabled());
        TForm_Sync available(TSyncMode::Transfer, h.Context(true));
        QVERIFY(available.GoButton()->isEnabled());
        QVERIFY(available.TestConnectButton()->isEnabled());
        // The server line: the QC product's desktop database, or the item's import server.
        QCOMPARE(available.ServerLabel()->text(), L("Database - P"));
        h.home.Write(L("registry.ini"),
                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane Laboratories\\QC Harbor]\r\nProduct=P\r\n");
        // The Transformers lambda reads h.listed on each call, so these changes reach the form
        // built next; with an import server and database set, the label names them.
        h.listed[0].QCHarborServerImport = L("qcserver");
        h.listed[0].QCHarborDatabaseImport = L("ORVANE_QC");
        TForm_Sync server(TSyncMode::Transfer, h.Context(true));
        QCOMPARE(server.ServerLabel()->text(), L("Server - qcserver; Database - ORVANE_QC"));
    }

    void GoImportsAndShowsTheRejectionNotice()
    {
        Host h;
        TForm_Sync form(TSyncMode::Transfer, h.Context());
        form.show();
        QSignalSpy finished(&form, &TForm_Sync::RunFinished);
        // Test Connect runs first and finishes before Go, which starts a new log.
        QTest::mouseClick(form.TestConnectButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!form.Busy(), 20000);
        QCOMPARE(form.LogLines(),
                 (QStringList{L("[A]"), L("Connecting to Database ..."), L("Connection is successful.")}));
        QTest::mouseClick(form.GoButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(form.LogLines(),
                 (QStringList{L("[A]"), L("Importing x.txt ..."),
                              L("Import completed successfully with 1 rejection log. (Database: P)")}));
        // The imported file is moved into Imported_Files inside the output folder.
        QCOMPARE(Files(h.home.Path() + L("/out/Imported_Files")), QStringList{L("x.txt")});
        QCOMPARE(form.ItemsList()->count(), 0); // rebuilt: nothing waits any more
        // Exactly one prompt, the notice about rejected values.
        QCOMPARE(h.prompts.Asked.size(), 1);
        QVERIFY(h.prompts.Asked.first().Text.contains(L("one or more values were rejected")));
    }

    void StopEndsAHangingImport()
    {
        Host h;
        // Swaps in a component whose import never returns, so only Stop can end the run.
        h.InstallComponent(L(OV_TEST_COMPONENTS_DIR "/hang/ComponentForImport.so"));
        TForm_Sync form(TSyncMode::Transfer, h.Context());
        form.show();
        QSignalSpy finished(&form, &TForm_Sync::RunFinished);
        form.Go();
        QTRY_VERIFY_WITH_TIMEOUT(form.LogLines().contains(L("Importing x.txt ...")), 20000);
        QVERIFY(form.Busy());
        QVERIFY(form.StopButton()->isVisible());
        QVERIFY(!form.CloseButton()->isVisible());
        // close() returns false while busy, and the dialog stays open.
        QVERIFY(!form.close());
        QDir().mkpath(L(OV_SCREENSHOT_DIR));
        form.grab().save(L(OV_SCREENSHOT_DIR "/sync_form_import.png"));
        QTest::mouseClick(form.StopButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(finished.first().first().toBool(), false);
        QVERIFY(!form.Busy());
        // After Stop the file is still in the output folder; it was not moved into Imported_Files.
        QCOMPARE(Files(h.home.Path() + L("/out")), QStringList{L("x.txt")});
    }
};

QTEST_MAIN(SyncFormImportTest)
#include "sync_form_import_test.moc"
