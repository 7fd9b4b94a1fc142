/*
 * Tests reading and writing the main program settings. ReadMainSettings takes the program folder,
 * parsed switches and the system locale, and falls back to a default for any key that is missing,
 * out of range or unparseable. Obscured passwords are revealed on read, relative paths resolve
 * against the program folder, switches override keys, and an entry file can supply the online
 * server settings chosen by language. SaveMainSettings writes its own keys and keeps comments and
 * the rest of the file.
 */
#include "foundation/file_io.h"
#include "foundation/ini_manager2.h"
#include "foundation/obscure.h"
#include "tests/support/test_support.h"
#include "transformer/main_settings.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace ov::transformer;
using ov::foundation::TLocaleId;
using ov::test::TempProgramFolder;

namespace {

const TLocaleId kEnglishUs{9, 1};

// Reads the settings of a temporary program folder with the given switches and locale.
TMainSettings Read(const TempProgramFolder& home, const TSwitches& switches = {},
                   TLocaleId language = kEnglishUs)
{
    return ReadMainSettings(home.Path(), switches, language);
}

} // namespace

TEST(MainSettings, MissingFileGivesTheDefaults)
{
    TempProgramFolder home;
    // No ovctm.ini in the folder, so every value below is a default.
    const TMainSettings s = Read(home);
    EXPECT_EQ(s.RgStartDateIndex, 1);
    EXPECT_EQ(s.CleanLog[3].Days, 7);
    EXPECT_EQ(s.CleanLog[0].TotalFiles, 500);
    EXPECT_TRUE(s.WatchFolderAtWindowsStartup);
    EXPECT_TRUE(s.InstTestTabCheckExisting);
    EXPECT_FALSE(s.HasZrtWebUrl);
    EXPECT_EQ(s.ZrtWebUrl, QString::fromLatin1(kDefaultOnlineServerUrl));
    EXPECT_TRUE(s.ZrtWebUrl.startsWith(QLatin1String("http://127.0.0.1:")));
    EXPECT_TRUE(s.ZrtWebServerPassword.isEmpty()) << "no built-in password";
    EXPECT_EQ(s.ZrtWebServerId, QStringLiteral("sa"));
    EXPECT_EQ(s.ZrtWebServerName, QStringLiteral("ZRTOSQL"));
    EXPECT_EQ(s.ZrtWebDatabaseName, QStringLiteral("ORVANE_ZENTIQ"));
    EXPECT_EQ(s.ZrtWebUseWindowsAuthentication, QStringLiteral("N"));
    EXPECT_EQ(s.ZrtWebTimeOut, 30);
    EXPECT_TRUE(s.ZrtWebCaFile.isEmpty());
    EXPECT_EQ(s.PrimaryLab, 0);
    EXPECT_EQ(s.DownloadTransformerServerUrl,
              QString::fromLatin1(kDefaultTransformerDownloadUrl) + QStringLiteral("tm_transformer.asp"));
    // Folder defaults lie under the program folder.
    EXPECT_EQ(s.DownloadTransformerLocalDir, home.File(QStringLiteral("Transformers")));
    EXPECT_EQ(s.BackupDirectory, home.File(QStringLiteral("Backup")));
    EXPECT_EQ(s.SmtpServerPort, 25);
    EXPECT_EQ(s.BackupAfterSave, 2);
    EXPECT_DOUBLE_EQ(s.EmailNotificationForConnectionLostTime, 5);
    EXPECT_EQ(s.RejectionLoadDefaultDays, 30);
    EXPECT_EQ(s.StandardFormatFirstLines,
              (QStringList{QStringLiteral("Point|"), QStringLiteral("Summary|")}));
}

TEST(MainSettings, ReadsEveryKindOfKey)
{
    TempProgramFolder home;
    // CR LF line ends; passwords are stored obscured and read back clear.
    home.Write(
        QStringLiteral("ovctm.ini"),
        "[MAIN]\r\nLAST_TRANSFORMER=Chem 2\r\nSTART_DATE_DEFAULT=1\r\nRG_START_DATE_INDEX=3\r\n"
        "CLEAN_LOG2=1\r\nCLEAN_LOG_OPTION2=2\r\nCLEAN_LOG_DAYS2=90\r\nCLEAN_LOG_TOTAL_FILES2=0\r\n"
        "WATCH_FOLDER_SILENT_MODE=0\r\nWATCHED_FOLDER_SORT_BY=1\r\nZRT_WEB_URL=http://127.0.0.1:9000/x\r\n"
        "ZRT_WEB_SERVER_PASSWORD=" +
            ov::foundation::ObscureText(QStringLiteral("acct pw")).toLatin1() +
            "\r\nWEB_USER_PASSWORD=" + ov::foundation::ObscureText(QStringLiteral("op pw")).toLatin1() +
            "\r\nZRT_WEB_TIME_OUT=120\r\nZRT_WEB_CA_FILE=certs/lab.pem\r\nPRIMARY_LAB=12\r\n"
            // One section whatever the spelling: [Main] keys written later land in [MAIN].
            "DOWNLOAD_TRANSFORMER_SERVER_URL= http://127.0.0.1:9000/get.ASP \r\n"
            "SMTP_SERVER_PORT=587\r\nSMTP_SERVER_PASSWORD=" +
            ov::foundation::ObscureText(QStringLiteral("mail pw")).toLatin1() +
            "\r\nEMAIL_RECIPIENT_NUMBER=2\r\nEMAIL_RECIPIENT_ADDRESS1=a@lab\r\nEMAIL_RECIPIENT_ADDRESS2=b@"
            "lab\r\n"
            "EMAIL_NOTIFICATION_FOR_CONNECTION_LOST_TIME=0.005\r\nPROXY_PASSWORD=" +
            ov::foundation::ObscureText(QStringLiteral("proxy pw")).toLatin1() +
            "\r\nUSE_WITH_ZENTIQ_ONLINE=1\r\nREJECTION_NOT_NOTIFICATION=3, x,17,,-2,4.5\r\n"
            "[find_dlg]\r\nCHECK_CASE=1\r\n"
            "[ADDITIONAL_STANDARD_FORMAT_FIRST_LINE]\r\nA=Head|\r\nB=\r\nC=Other|\r\n");
    const TMainSettings s = Read(home);
    EXPECT_EQ(s.LastTransformer, QStringLiteral("Chem 2"));
    EXPECT_EQ(s.StartDateDefault, 1);
    EXPECT_EQ(s.RgStartDateIndex, 3);
    EXPECT_TRUE(s.FindCheckCase);
    // CLEAN_LOG2 keys fill CleanLog[1]: key suffixes count from 1, the array from 0.
    EXPECT_EQ(s.CleanLog[1].Clean, 1);
    EXPECT_EQ(s.CleanLog[1].Option, 2);
    EXPECT_EQ(s.CleanLog[1].Days, 90);
    EXPECT_EQ(s.CleanLog[1].TotalFiles, 0);
    EXPECT_FALSE(s.WatchFolderSilentMode);
    EXPECT_EQ(s.WatchedFolderSortBy, 1);
    EXPECT_TRUE(s.HasZrtWebUrl);
    EXPECT_EQ(s.ZrtWebUrl, QStringLiteral("http://127.0.0.1:9000/x"));
    EXPECT_EQ(s.ZrtWebServerPassword, QStringLiteral("acct pw"));
    EXPECT_EQ(s.WebUserPassword, QStringLiteral("op pw"));
    EXPECT_EQ(s.ZrtWebTimeOut, 120);
    EXPECT_EQ(s.ZrtWebCaFile, home.File(QStringLiteral("certs/lab.pem"))) << "relative to the program folder";
    EXPECT_EQ(s.PrimaryLab, 12);
    // Blanks around the URL are trimmed; the page name keeps its upper-case extension.
    EXPECT_EQ(s.DownloadTransformerServerUrl, QStringLiteral("http://127.0.0.1:9000/get.ASP"));
    EXPECT_EQ(s.SmtpServerPort, 587);
    EXPECT_EQ(s.SmtpServerPassword, QStringLiteral("mail pw"));
    EXPECT_EQ(s.EmailRecipientAddresses, (QStringList{QStringLiteral("a@lab"), QStringLiteral("b@lab")}));
    // The 0.005 in the file is read as 0.
    EXPECT_DOUBLE_EQ(s.EmailNotificationForConnectionLostTime, 0);
    EXPECT_EQ(s.ProxyPassword, QStringLiteral("proxy pw"));
    EXPECT_TRUE(s.UseWithZentiqOnline);
    // Only whole numbers survive: "3, x,17,,-2,4.5" becomes "3,17,-2", dropping x, the empty entry
    // and 4.5.
    EXPECT_EQ(s.RejectionNotNotification, QStringLiteral("3,17,-2"));
    // Extra first lines come first in key order, the empty B left out, followed by the two
    // built-in ones.
    EXPECT_EQ(s.StandardFormatFirstLines,
              (QStringList{QStringLiteral("Head|"), QStringLiteral("Other|"), QStringLiteral("Point|"),
                           QStringLiteral("Summary|")}));
}

TEST(MainSettings, IntegersOutsideTheirRangeReadAsTheDefault)
{
    struct Case
    {
        const char* line;
        // Pointer to the int member each case checks.
        int TMainSettings::*member;
        int expected;
    };
    // CLEAN_LOG_DAYS1 is in a nested struct; checked separately below.
    const Case cases[] = {
        {"ZRT_WEB_TIME_OUT=0", &TMainSettings::ZrtWebTimeOut, 30},
        {"ZRT_WEB_TIME_OUT=10001", &TMainSettings::ZrtWebTimeOut, 30},
        {"ZRT_WEB_TIME_OUT=10000", &TMainSettings::ZrtWebTimeOut, 10000},
        {"WATCHED_FOLDER_SORT_BY=2", &TMainSettings::WatchedFolderSortBy, 0},
        {"SMTP_SERVER_TIMEOUT=601", &TMainSettings::SmtpServerTimeout, 30},
        {"BACKUP_AFTER_SAVE=3", &TMainSettings::BackupAfterSave, 2},
        {"BACKUP_AFTER_SAVE=0", &TMainSettings::BackupAfterSave, 0},
        {"REJECTION_LOAD_DEFAULT_DAYS=366", &TMainSettings::RejectionLoadDefaultDays, 30},
        {"EMAIL_RECIPIENT_NUMBER=1001", &TMainSettings::EmailRecipientNumber, 0},
        {"SMTP_SERVER_PORT=abc", &TMainSettings::SmtpServerPort, 25},
        {"PRIMARY_LAB=-1", &TMainSettings::PrimaryLab, 0},
        {"PRIMARY_LAB=x", &TMainSettings::PrimaryLab, 0},
        {"PRIMARY_LAB=2147483647", &TMainSettings::PrimaryLab, 2147483647},
    };
    // Each case writes one key; an out-of-range or non-numeric value yields the default while
    // bounds are kept: ZRT_WEB_TIME_OUT 10000 stays, 10001 gives 30; BACKUP_AFTER_SAVE 0 stays, 3
    // gives 2.
    for (const Case& c : cases) {
        TempProgramFolder home;
        home.Write(QStringLiteral("ovctm.ini"), QByteArray("[MAIN]\r\n") + c.line + "\r\n");
        EXPECT_EQ(Read(home).*c.member, c.expected) << c.line;
    }
    // CLEAN_LOG_DAYS1 falls back to 7 for 0, 4000 and a non-number.
    for (const char* days : {"0", "4000", "x"}) {
        TempProgramFolder home;
        home.Write(QStringLiteral("ovctm.ini"), QByteArray("[MAIN]\r\nCLEAN_LOG_DAYS1=") + days + "\r\n");
        EXPECT_EQ(Read(home).CleanLog[0].Days, 7) << days;
    }
}

TEST(MainSettings, SwitchesAreUpperCasedAndComparedWhole)
{
    // Switch names are upper-cased and compared whole: /view_config matches, /DEBUG_INTERNETX
    // matches nothing; the first argument is kept as given.
    const TSwitches s = ParseSwitches({QStringLiteral("/home/lab/a.txml"), QStringLiteral("/view_config"),
                                       QStringLiteral("/DEBUG_INTERNETX"), QStringLiteral("/Debug_Service"),
                                       QStringLiteral("/STARTUP")});
    EXPECT_EQ(s.FirstArgument, QStringLiteral("/home/lab/a.txml"));
    EXPECT_TRUE(s.ViewConfig);
    EXPECT_FALSE(s.DebugInternet);
    EXPECT_FALSE(s.UseLogLevel);
    EXPECT_TRUE(s.DebugService);
    EXPECT_TRUE(s.Startup);

    // An absent switch leaves the key in force; a given one wins over the key.
    TempProgramFolder home;
    home.Write(QStringLiteral("ovctm.ini"), "[MAIN]\r\nDEBUG_INTERNET=1\r\nVIEW_CONFIG=0\r\n");
    // The ViewConfig switch beats VIEW_CONFIG=0, and DEBUG_INTERNET=1 applies because no switch
    // matched it.
    const TMainSettings m = Read(home, s);
    EXPECT_TRUE(m.ViewConfig);
    EXPECT_TRUE(m.DebugInternet);
    EXPECT_FALSE(m.UseLogLevel);
    EXPECT_TRUE(m.DebugService);
}

TEST(MainSettings, OnlineEntryIsChosenBySystemLanguage)
{
    TempProgramFolder home;
    ov::foundation::TINIManager2 entries(OnlineUrlEntryFile(home.Path()));
    const auto add = [&](const char* section, const char* name, const char* url, const char* langId) {
        entries.WriteString(QString::fromLatin1(section), QStringLiteral("Name"), QString::fromLatin1(name));
        entries.WriteString(QString::fromLatin1(section), QStringLiteral("URL"), QString::fromLatin1(url));
        entries.WriteString(QString::fromLatin1(section), QStringLiteral("LangID"),
                            QString::fromLatin1(langId));
    };
    add("Other", "Not an entry", "http://127.0.0.1:1/", "|9|");
    add("URL_NONAME", "", "http://127.0.0.1:2/", "|9|");
    add("URL_US", "America", "http://127.0.0.1:3/", "|9-1|");
    add("URL_DE", "Deutschland", "http://127.0.0.1:4/", "|7|");
    add("URL_AT", "Österreich", "http://127.0.0.1:5/", "|7-3|");
    entries.WriteString(QStringLiteral("URL_DE"), QStringLiteral("ZRT_WEB_SERVER_PASSWORD"),
                        ov::foundation::ObscureText(QStringLiteral("de pw")));
    entries.WriteString(QStringLiteral("URL_DE"), QStringLiteral("ZRT_WEB_SERVER_NAME"),
                        QStringLiteral("DESQL"));
    ASSERT_TRUE(entries.Save());

    // Of five sections three are read: Other, without the URL_ prefix, and URL_NONAME, with an
    // empty name, are not.
    const QList<TOnlineUrlEntry> list = ReadOnlineUrlEntries(entries.FileName());
    ASSERT_EQ(list.size(), 3);
    struct Case
    {
        TLocaleId language;
        const char* section;
    };
    // An exact primary-sub pair wins (7-3 gives URL_AT), then the primary alone (7-1 gives
    // URL_DE); 12-1, for which no entry lists a language, falls to URL_US.
    for (const Case& c :
         {Case{{9, 1}, "URL_US"}, Case{{7, 3}, "URL_AT"}, Case{{7, 1}, "URL_DE"}, Case{{12, 1}, "URL_US"}}) {
        const qsizetype chosen = ChooseOnlineUrlEntry(list, c.language);
        ASSERT_GE(chosen, 0);
        EXPECT_EQ(list[chosen].Section, QString::fromLatin1(c.section)) << c.language.Primary;
    }

    home.Write(QStringLiteral("ovctm.ini"),
               "[MAIN]\r\nZRT_WEB_SERVER_ID=someone\r\nZRT_WEB_USE_WINDOWS_AUTHENTICATION=Y\r\n");
    // With no URL of its own, the 7-1 entry supplies URL, password and server name, and ID and
    // authentication return to defaults though the file set them.
    TMainSettings s = Read(home, {}, {7, 1});
    EXPECT_EQ(s.ZrtWebUrl, QStringLiteral("http://127.0.0.1:4/"));
    EXPECT_EQ(s.ZrtWebServerPassword, QStringLiteral("de pw"));
    EXPECT_EQ(s.ZrtWebServerName, QStringLiteral("DESQL"));
    EXPECT_EQ(s.ZrtWebServerId, QStringLiteral("sa")) << "the entry's default replaces the value read";
    EXPECT_EQ(s.ZrtWebUseWindowsAuthentication, QStringLiteral("N"));

    // A chosen section or a URL of its own keeps the entry file out.
    home.Write(QStringLiteral("ovctm.ini"), "[MAIN]\r\nZRT_WEB_URL_SECTION=UserDefined\r\n");
    // A chosen section leaves the built-in default URL.
    EXPECT_EQ(Read(home, {}, {7, 1}).ZrtWebUrl, QString::fromLatin1(kDefaultOnlineServerUrl));
    home.Write(QStringLiteral("ovctm.ini"), "[MAIN]\r\nZRT_WEB_URL=\r\n");
    // An empty ZRT_WEB_URL still counts as given and stays empty.
    s = Read(home, {}, {7, 1});
    EXPECT_TRUE(s.HasZrtWebUrl);
    EXPECT_TRUE(s.ZrtWebUrl.isEmpty());
}

TEST(MainSettings, DownloadUrlIsCompletedWithThePage)
{
    struct Case
    {
        const char* url;
        const char* extension;
        const char* expected;
    };
    // A URL already ending in the extension, ignoring case, is kept; otherwise blanks and a
    // trailing slash are trimmed and "/tm_transformer" plus the extension is appended.
    for (const Case& c : {Case{"http://h/dl", ".asp", "http://h/dl/tm_transformer.asp"},
                          Case{" http://h/dl/ ", ".asp", "http://h/dl/tm_transformer.asp"},
                          Case{"http://h/page.ASP", ".asp", "http://h/page.ASP"},
                          Case{"http://h/page.php", ".php", "http://h/page.php"},
                          Case{"http://h/page.php", ".asp", "http://h/page.php/tm_transformer.asp"}})
        EXPECT_EQ(CompleteDownloadUrl(QString::fromLatin1(c.url), QString::fromLatin1(c.extension)),
                  QString::fromLatin1(c.expected));
}

TEST(MainSettings, SaveWritesTheExitKeysAndKeepsTheRest)
{
    TempProgramFolder home;
    // A comment, a [Main] section and a [MAIN] section; the save must keep the comment and
    // [Main]'s SMTP_SERVER_PORT.
    const QString path =
        home.Write(QStringLiteral("ovctm.ini"),
                   "; kept comment\r\n[Main]\r\nSMTP_SERVER_PORT=587\r\n[MAIN]\r\nLAST_TRANSFORMER=Old\r\n");
    TMainSettings s = Read(home);
    s.LastTransformer = QStringLiteral("New & Improved");
    s.StartDateDefault = 1;
    s.RgStartDateIndex = 0;
    s.RgEndDateIndex = 2;
    s.FindCheckCase = true;
    s.FindExactPhrase = true;
    ASSERT_TRUE(SaveMainSettings(home.Path(), s));
    const TMainSettings again = Read(home);
    EXPECT_EQ(again.LastTransformer, s.LastTransformer);
    EXPECT_EQ(again.StartDateDefault, 1);
    EXPECT_EQ(again.RgStartDateIndex, 0);
    EXPECT_EQ(again.RgEndDateIndex, 2);
    EXPECT_TRUE(again.FindCheckCase);
    EXPECT_TRUE(again.FindExactPhrase);
    EXPECT_EQ(again.SmtpServerPort, 587);
    EXPECT_TRUE(ov::test::ReadAll(path).startsWith("; kept comment\r\n"));
    EXPECT_TRUE(ov::foundation::IsPrivateToSuite(path)) << "the file holds passwords";
}

TEST(MainSettings, StartFoldersAreCreated)
{
    TempProgramFolder home;
    TMainSettings s = Read(home);
    s.BackupDirectory = home.File(QStringLiteral("deep/backup"));
    // Creates the backup folder with its missing parents, the download folder and the default
    // output folder.
    CreateStartFolders(home.Path(), s);
    EXPECT_TRUE(QFileInfo(s.BackupDirectory).isDir());
    EXPECT_TRUE(QFileInfo(s.DownloadTransformerLocalDir).isDir());
    EXPECT_TRUE(QFileInfo(DefaultOutputFolder(home.Path())).isDir());
}

TEST(MainSettings, QcProductIsReadThroughTheRegistry)
{
    TempProgramFolder home;
    // With no registry entries the product name is a default and there is no desktop database.
    TQcHarborProduct p = ReadQcHarborProduct();
    EXPECT_EQ(p.Product, QStringLiteral("Zentiq Real Time"));
    EXPECT_FALSE(p.HasDesktopDatabase());

    const QString mdbFolder = home.File(QStringLiteral("qc"));
    // registry.ini in the program folder supplies the product name, the database folder and an
    // obscured password.
    home.Write(QStringLiteral("registry.ini"),
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane Laboratories\\QC Harbor]\r\nProduct=QC Desk\r\n"
               "ZentiqMDBPath=" +
                   mdbFolder.toUtf8() +
                   "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvane Laboratories\\QC Harbor\\Config]\r\nPwd=" +
                   ov::foundation::ObscureText(QStringLiteral("db pw")).toLatin1() + "\r\n");
    p = ReadQcHarborProduct();
    EXPECT_EQ(p.Product, QStringLiteral("QC Desk"));
    EXPECT_EQ(p.Password, QStringLiteral("db pw"));
    EXPECT_FALSE(p.HasDesktopDatabase()) << "the database file does not exist yet";
    // The login caption is the product name followed by " Login".
    EXPECT_EQ(LoginMenuCaption(p), QStringLiteral("QC Desk Login"));
    home.Write(QStringLiteral("qc/QCDAO.MDB"), "x");
    p = ReadQcHarborProduct();
    // Once QCDAO.MDB exists in the folder, DatabaseFile names it.
    EXPECT_EQ(p.DatabaseFile, mdbFolder + QStringLiteral("/QCDAO.MDB"));
}
