#pragma once
// The main settings file "ovctm.ini" of the program folder, the command-line switches of the main
// program, the QC product's registry values and the fixed paths set at start.
//
// ReadMainSettings reads every key of the file into one TMainSettings; a member's initialiser is
// the key's default, and integer keys outside their range read as the default. Section names are
// found without regard to letter case (the file holds both "MAIN" and "Main"). Obscured values (the
// password text form, foundation/obscure.h) are revealed after reading. The file is private to the
// suite (it holds passwords) and is written only by SaveMainSettings here and by the settings
// windows, through FileAccess::Secret.
//
// Keys ([MAIN] unless noted; "range" = values outside read as the default):
//   LAST_TRANSFORMER text; START_DATE_DEFAULT int 0; RG_START_DATE_INDEX int 1;
//   RG_END_DATE_INDEX int 1; [FIND_DLG] CHECK_CASE, EXACT_PHRASE bool false;
//   CLEAN_LOG<n> int 0 (0..1), CLEAN_LOG_OPTION<n> int 0 (0..2), CLEAN_LOG_DAYS<n> int 7
//   (1..3600), CLEAN_LOG_TOTAL_FILES<n> int 500 (0..100000), n = 1..4;
//   WATCH_FOLDER_AT_WINDOWS_STARTUP, WATCH_FOLDER_SILENT_MODE bool true; VIEW_CONFIG,
//   DEBUG_INTERNET, USE_LOG_LEVEL bool false; INST_TEST_TAB_CHECK_EXISTING bool true;
//   WATCHED_FOLDER_SORT_BY int 0 (0..1); ZRT_WEB_URL text kDefaultOnlineServerUrl;
//   ZRT_WEB_URL_SECTION text; ZRT_WEB_SERVER_ID "sa"; ZRT_WEB_SERVER_PASSWORD obscured
//   (kDefaultOnlineAccountPassword); ZRT_WEB_SERVER_NAME "ZRTOSQL"; ZRT_WEB_DATABASE_NAME
//   "ORVANE_ZENTIQ"; ZRT_WEB_USER_NAME text; WEB_USER_PASSWORD obscured;
//   ZRT_WEB_USE_WINDOWS_AUTHENTICATION "N"; ZRT_WEB_TIME_OUT int 30 (1..10000);
//   ZRT_WEB_CA_FILE path (a PEM file of authorities trusted for https besides the system's;
//   relative to the program folder); PRIMARY_LAB int 0 (0..2147483647): the laboratory's number
//   sent to the online server;
//   [Main] DOWNLOAD_TRANSFORMER_SERVER_URL kDefaultTransformerDownloadUrl;
//   DOWNLOAD_TRANSFORMER_URL_PAGE_EXTENSION ".asp" (trimmed); DOWNLOAD_TRANSFORMER_LOCAL_DIR
//   "Transformers" of the program folder; SMTP_SERVER_ADDRESS, SMTP_SERVER_USER_NAME,
//   EMAIL_SENDER_ADDRESS text; SMTP_SERVER_PORT int 25 (1..100000); SMTP_SERVER_TIMEOUT int 30
//   (1..600); SMTP_SERVER_REQUIRE_AUTHETICATION bool false; SMTP_SERVER_PASSWORD obscured;
//   SMTP_SERVER_CA_FILE text (a PEM file of certificates trusted besides the system's);
//   SMTP_ALLOW_PLAIN_LOGIN bool false (a login outside TLS to a server that is not on loopback);
//   EMAIL_RECIPIENT_NUMBER int 0 (0..1000) with EMAIL_RECIPIENT_ADDRESS<n>;
//   EMAIL_NOTIFICATION_FOR_WATCHED_FOLDER, EMAIL_NOTIFICATION_FOR_AUTO_POST bool true;
//   EMAIL_NOTIFICATION_FOR_CONNECTION_LOST_TIME float 5 (below 0.01 counts as 0);
//   BACKUP_DIRECTORY "Backup" of the program folder; BACKUP_AFTER_SAVE int 2 (0..2);
//   AUTHENTICATED_PROXY bool false; PROXY_SERVER_NAME, PROXY_SERVER_PORT, PROXY_USER_NAME text;
//   PROXY_PASSWORD obscured; USE_WITH_ZENTIQ_ONLINE bool false; REJECTION_NOT_NOTIFICATION text
//   (comma-separated integers, other items dropped); REJECTION_LOAD_OPTION int 0 (0..1);
//   REJECTION_LOAD_DEFAULT_DAYS int 30 (1..365); REJECTION_LOAD_USE_FUNCTION,
//   REJECTION_LOAD_COMBO_IN_DATE_RANGE bool false;
//   [ADDITIONAL_STANDARD_FORMAT_FIRST_LINE] any key: first-line markers.
//
// When the file has no ZRT_WEB_URL key at all and ZRT_WEB_URL_SECTION is empty, the online server
// entry for the system language is taken from the entry file "ZRToURLCfg" (see
// ChooseOnlineUrlEntry). The Transformer download URL is completed with the page
// "tm_transformer.asp" unless it already ends with the page extension.

#include "foundation/locale_ids.h"

#include <QString>
#include <QStringList>

#include <array>

namespace ov::transformer {

// Built-in defaults that installations normally override. They name the suite's own stand-in
// servers on this machine, so that nothing is sent elsewhere until an administrator says so.
inline constexpr const char* kDefaultOnlineServerUrl = "http://127.0.0.1:8780/";
inline constexpr const char* kDefaultTransformerDownloadUrl = "http://127.0.0.1:8780/transformers/";
// NOTE: deliberately empty. A built-in account password would be a secret in the program; an
// installation sets the real one in the Internet Options or in its "ZRToURLCfg" entries.
inline constexpr const char* kDefaultOnlineAccountPassword = "";
inline constexpr const char* kDefaultOnlineServerId = "sa";
inline constexpr const char* kDefaultOnlineServerName = "ZRTOSQL";
inline constexpr const char* kDefaultOnlineDatabaseName = "ORVANE_ZENTIQ";
// The page that completes the Transformer download URL.
inline constexpr const char* kTransformerDownloadPage = "tm_transformer.asp";

// The switches of the main program's command line.
struct TSwitches
{
    bool ViewConfig = false;    // "/VIEW_CONFIG": diagnostic views
    bool DebugInternet = false; // "/DEBUG_INTERNET": records of the online-server exchanges
    bool UseLogLevel = false;   // "/USE_LOG_LEVEL": log levels for device logs
    bool DebugService = false;  // "/DEBUG_SERVICE": the acquisition service runs as a visible program
    bool Startup = false;       // "/STARTUP": started with the desktop session
    QString FirstArgument;      // the first argument as given (a TXML file to select)
};

// `arguments` without the program itself. Each argument is upper-cased and compared whole; others
// are ignored.
TSwitches ParseSwitches(const QStringList& arguments);

// Automatic cleaning of one kind of file (1 saved run logs, 2 transformed files, 3 uploaded or
// imported files, 4 files without QC data).
struct TCleanLogRule
{
    int Clean = 0;        // CLEAN_LOG<n>: 0 on, 1 off
    int Option = 0;       // CLEAN_LOG_OPTION<n>: 0 by age, 1 by count, 2 keep all
    int Days = 7;         // CLEAN_LOG_DAYS<n>
    int TotalFiles = 500; // CLEAN_LOG_TOTAL_FILES<n>
};

struct TMainSettings
{
    // [MAIN]
    QString LastTransformer;
    int StartDateDefault = 0;
    int RgStartDateIndex = 1;
    int RgEndDateIndex = 1;
    // [FIND_DLG]
    bool FindCheckCase = false;
    bool FindExactPhrase = false;

    std::array<TCleanLogRule, 4> CleanLog{};
    bool WatchFolderAtWindowsStartup = true;
    bool WatchFolderSilentMode = true;
    // The key, or the switch when given.
    bool ViewConfig = false;
    bool DebugInternet = false;
    bool UseLogLevel = false;
    bool DebugService = false; // the switch only
    bool InstTestTabCheckExisting = true;
    int WatchedFolderSortBy = 0; // 0 modified date, 1 created date

    bool HasZrtWebUrl = false; // the file holds a ZRT_WEB_URL key
    QString ZrtWebUrl = QString::fromLatin1(kDefaultOnlineServerUrl);
    QString ZrtWebUrlSection;
    QString ZrtWebServerId = QString::fromLatin1(kDefaultOnlineServerId);
    QString ZrtWebServerPassword = QString::fromLatin1(kDefaultOnlineAccountPassword);
    QString ZrtWebServerName = QString::fromLatin1(kDefaultOnlineServerName);
    QString ZrtWebDatabaseName = QString::fromLatin1(kDefaultOnlineDatabaseName);
    QString ZrtWebUserName;
    QString WebUserPassword;
    QString ZrtWebUseWindowsAuthentication = QStringLiteral("N");
    int ZrtWebTimeOut = 30;
    QString ZrtWebCaFile; // absolute, or empty
    int PrimaryLab = 0;

    // [Main]
    QString DownloadTransformerServerUrl; // completed with the page (see above)
    QString DownloadTransformerUrlPageExtension = QStringLiteral(".asp");
    QString DownloadTransformerLocalDir;
    QString SmtpServerAddress;
    QString SmtpServerUserName;
    QString EmailSenderAddress;
    int SmtpServerPort = 25;
    int SmtpServerTimeout = 30;
    bool SmtpServerRequireAuthentication = false;
    QString SmtpServerPassword;
    QString SmtpServerCaFile;
    bool SmtpAllowPlainLogin = false;
    int EmailRecipientNumber = 0;
    QStringList EmailRecipientAddresses; // EMAIL_RECIPIENT_ADDRESS1 .. <number>
    bool EmailNotificationForWatchedFolder = true;
    bool EmailNotificationForAutoPost = true;
    double EmailNotificationForConnectionLostTime = 5;
    QString BackupDirectory;
    int BackupAfterSave = 2; // 0 open the backup window, 1 ask first, 2 nothing
    bool AuthenticatedProxy = false;
    QString ProxyServerName;
    QString ProxyServerPort;
    QString ProxyUserName;
    QString ProxyPassword;
    bool UseWithZentiqOnline = false;
    QString RejectionNotNotification;
    int RejectionLoadOption = 0;
    int RejectionLoadDefaultDays = 30;
    bool RejectionLoadUseFunction = false;
    bool RejectionLoadComboInDateRange = false;
    // The non-empty values of [ADDITIONAL_STANDARD_FORMAT_FIRST_LINE], then "Point|" and "Summary|".
    QStringList StandardFormatFirstLines;
};

// "ovctm.ini" of the folder.
QString MainSettingsFile(const QString& programFolder);

TMainSettings ReadMainSettings(const QString& programFolder, const TSwitches& switches,
                               const foundation::TLocaleId& systemLanguage);
// The program folder and the user's locale.
TMainSettings ReadMainSettings(const TSwitches& switches);

// Writes the keys kept at exit: LAST_TRANSFORMER, START_DATE_DEFAULT, RG_START_DATE_INDEX,
// RG_END_DATE_INDEX and [FIND_DLG] CHECK_CASE, EXACT_PHRASE. Every other line stays. False when the
// file cannot be written (each key is written whole or not at all).
bool SaveMainSettings(const QString& programFolder, const TMainSettings& settings);
bool SaveMainSettings(const TMainSettings& settings);

// The folders made at start when missing: the backup folder, the Transformer download folder and
// the default output folder. Errors are ignored (the Parts that use a folder report its absence).
void CreateStartFolders(const QString& programFolder, const TMainSettings& settings);

// One entry of the online server entry file "ZRToURLCfg" (a compressed settings file): a section
// whose name begins with "URL" and that has non-empty `Name` and `URL` values.
struct TOnlineUrlEntry
{
    QString Section;
    QString Name;
    QString Url;
    QString LangId; // "|7|9-1|..." language numbers
    QString ServerId = QString::fromLatin1(kDefaultOnlineServerId);
    QString ServerPassword = QString::fromLatin1(kDefaultOnlineAccountPassword); // revealed
    QString ServerName = QString::fromLatin1(kDefaultOnlineServerName);
    QString DatabaseName = QString::fromLatin1(kDefaultOnlineDatabaseName);
};

QString OnlineUrlEntryFile(const QString& programFolder);
// The entries in file order; empty when the file is missing or has none.
QList<TOnlineUrlEntry> ReadOnlineUrlEntries(const QString& path);
// The entry for the system language: the first whose LangId holds "|p-s|", else the first holding
// "|p|", else the first; -1 when there is none.
qsizetype ChooseOnlineUrlEntry(const QList<TOnlineUrlEntry>& entries, const foundation::TLocaleId& language);

// The download page URL: the trimmed URL, unchanged when it ends with the extension (letter case
// ignored), else with "/" (when missing) and the page appended.
QString CompleteDownloadUrl(const QString& url, const QString& pageExtension);

// The QC product's registry values (registry key "SOFTWARE\Orvane Laboratories\QC Harbor" of the
// machine hive, foundation/registry.h). Read access only; missing values read as empty.
struct TQcHarborProduct
{
    QString Product;      // "Zentiq Real Time" when blank
    QString InstallPath;  // `ZentiqInstallPath`
    QString MdbPath;      // `ZentiqMDBPath`
    QString Password;     // `Config` \ `Pwd`, revealed
    QString DatabaseFile; // MdbPath + "/" + "QCDAO.MDB" when that file exists, else empty

    bool HasDesktopDatabase() const { return !DatabaseFile.isEmpty(); }
};

TQcHarborProduct ReadQcHarborProduct();
// "%s Login" with the product name (rsLoginTo).
QString LoginMenuCaption(const TQcHarborProduct& product);

// Fixed files and folders of the program folder.
QString OnlineDatabaseFile(const QString& programFolder);         // "LK_QCDAO"
QString PreviousOnlineDatabaseFile(const QString& programFolder); // "PREVIOUS_LK_QCDAO"
QString DefaultOutputFolder(const QString& programFolder);        // "TM"

} // namespace ov::transformer
