/*
 * Reads the program's main settings file into a TMainSettings and writes a few of its values back.
 * It also parses command-line switches, builds file paths under the program folder, reads online
 * URL entries and picks one by language, and reads product details from the registry.
 * ReadMainSettings reads the MAIN section, then the Main section, then the first-line markers.
 * Only when the file names neither a URL nor a URL section does it fall back to the entry file,
 * and its last step completes the download URL. SaveMainSettings writes back only the last
 * transformer, the date defaults and the find-dialog flags.
 */
#include "transformer/main_settings.h"

#include "foundation/file_io.h"
#include "foundation/ini_manager.h"
#include "foundation/ini_manager2.h"
#include "foundation/ini_values.h"
#include "foundation/localisation.h"
#include "foundation/obscure.h"
#include "foundation/program_folder.h"
#include "foundation/registry.h"
#include "foundation/str_funcs.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

namespace ov::transformer {
namespace {

using foundation::TINIManager;

// MAIN and Main are kept as two constants, and each key is read only from the section it is listed
// under below.
const QString kMain = QStringLiteral("MAIN");
const QString kMainMixed = QStringLiteral("Main");
const QString kFindDlg = QStringLiteral("FIND_DLG");

// Joins with a single "/" and no check for a trailing slash. For example "C:/App" and "TM" give
// "C:/App/TM", while "C:/App/" would give "C:/App//TM".
QString Folder(const QString& programFolder, const char* name)
{
    return programFolder + QLatin1Char('/') + QLatin1String(name);
}

// Comma-separated integers; other items are dropped, the rest kept comma-joined.
QString KeepIntegerItems(const QString& text)
{
    QStringList kept;
    for (const QString& item : text.split(QLatin1Char(','))) {
        const QString trimmed = foundation::TrimBlanks(item);
        if (foundation::ParseInteger(trimmed))
            kept.append(trimmed);
    }
    return kept.join(QLatin1Char(','));
}

// Falls back to `def` only when the key is absent. A key that is present but empty is still passed
// through RevealText, so its result replaces the default.
QString Revealed(const TINIManager& ini, const QString& section, const QString& key, const QString& def)
{
    if (!ini.ValueExists(section, key))
        return def;
    return foundation::RevealText(ini.ReadString(section, key));
}

// Opens its own TINIManager on the same path. Non-empty values are appended in the order
// ReadSection returns their keys. The two fixed markers "Point|" and "Summary|" are always
// appended last, so the list is never empty after this call.
void ReadFirstLineMarkers(const QString& path, TMainSettings& s)
{
    // Any key of the section counts, in file order.
    const QString section = QStringLiteral("ADDITIONAL_STANDARD_FORMAT_FIRST_LINE");
    const TINIManager plain(path);
    for (const QString& key : plain.ReadSection(section)) {
        const QString value = plain.ReadString(section, key);
        if (!value.isEmpty())
            s.StandardFormatFirstLines.append(value);
    }
    s.StandardFormatFirstLines << QStringLiteral("Point|") << QStringLiteral("Summary|");
}

} // namespace

// FirstArgument is the first element whatever it holds, even when it is one of the switches.
// Matching goes through toUpper, so "/view_config" also sets ViewConfig. Unknown arguments are
// ignored, and a repeated switch simply sets its flag again.
TSwitches ParseSwitches(const QStringList& arguments)
{
    TSwitches s;
    if (!arguments.isEmpty())
        s.FirstArgument = arguments.first();
    for (const QString& argument : arguments) {
        const QString upper = argument.toUpper();
        if (upper == QLatin1String("/VIEW_CONFIG"))
            s.ViewConfig = true;
        else if (upper == QLatin1String("/DEBUG_INTERNET"))
            s.DebugInternet = true;
        else if (upper == QLatin1String("/USE_LOG_LEVEL"))
            s.UseLogLevel = true;
        else if (upper == QLatin1String("/DEBUG_SERVICE"))
            s.DebugService = true;
        else if (upper == QLatin1String("/STARTUP"))
            s.Startup = true;
    }
    return s;
}

QString MainSettingsFile(const QString& programFolder)
{
    return foundation::MainSettingsPath(programFolder);
}

QString OnlineUrlEntryFile(const QString& programFolder)
{
    // Joined directly rather than through Folder, with the same single "/" separator.
    return programFolder + QStringLiteral("/ZRToURLCfg");
}

QString OnlineDatabaseFile(const QString& programFolder)
{
    return Folder(programFolder, "LK_QCDAO");
}

QString PreviousOnlineDatabaseFile(const QString& programFolder)
{
    return Folder(programFolder, "PREVIOUS_LK_QCDAO");
}

QString DefaultOutputFolder(const QString& programFolder)
{
    return Folder(programFolder, "TM");
}

QString CompleteDownloadUrl(const QString& url, const QString& pageExtension)
{
    QString completed = url.trimmed();
    if (completed.endsWith(pageExtension, Qt::CaseInsensitive))
        return completed;
    if (!completed.endsWith(QLatin1Char('/')))
        completed += QLatin1Char('/');
    return completed + QLatin1String(kTransformerDownloadPage);
}

// A missing file yields an empty list. Sections are taken in ReadSections order when their names
// start with "URL" in any case. A section lacking either Name or URL is skipped entirely.
QList<TOnlineUrlEntry> ReadOnlineUrlEntries(const QString& path)
{
    QList<TOnlineUrlEntry> entries;
    if (!QFileInfo::exists(path))
        return entries;
    foundation::TINIManager2 ini(path);
    for (const QString& section : ini.ReadSections()) {
        if (!section.startsWith(QLatin1String("URL"), Qt::CaseInsensitive))
            continue;
        TOnlineUrlEntry e;
        e.Section = section;
        e.Name = ini.ReadString(section, QStringLiteral("Name"));
        e.Url = ini.ReadString(section, QStringLiteral("URL"));
        if (e.Name.isEmpty() || e.Url.isEmpty())
            continue;
        e.LangId = ini.ReadString(section, QStringLiteral("LangID"));
        // The server fields fall back to the initial values TOnlineUrlEntry gives them, so an
        // absent key leaves the default in place.
        e.ServerId = ini.ReadString(section, QStringLiteral("ZRT_WEB_SERVER_ID"), e.ServerId);
        // The password is read only when its key exists; otherwise it keeps the entry's initial
        // value.
        if (ini.ValueExists(section, QStringLiteral("ZRT_WEB_SERVER_PASSWORD")))
            e.ServerPassword =
                foundation::RevealText(ini.ReadString(section, QStringLiteral("ZRT_WEB_SERVER_PASSWORD")));
        e.ServerName = ini.ReadString(section, QStringLiteral("ZRT_WEB_SERVER_NAME"), e.ServerName);
        e.DatabaseName = ini.ReadString(section, QStringLiteral("ZRT_WEB_DATABASE_NAME"), e.DatabaseName);
        entries.append(e);
    }
    return entries;
}

// LangId is searched for "|"-delimited tokens in two passes, first the full "|Primary-Sub|" and
// then "|Primary|". For example, with Primary 7 and Sub 1 an entry "|7|8|" fails the "|7-1|" pass
// but matches "|7|". If no entry matches, index 0 is returned; -1 comes back only for an empty
// list.
qsizetype ChooseOnlineUrlEntry(const QList<TOnlineUrlEntry>& entries, const foundation::TLocaleId& language)
{
    if (entries.isEmpty())
        return -1;
    const QString full = QStringLiteral("|%1-%2|").arg(language.Primary).arg(language.Sub);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].LangId.contains(full))
            return i;
    }
    const QString primary = QStringLiteral("|%1|").arg(language.Primary);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].LangId.contains(primary))
            return i;
    }
    return 0;
}

TMainSettings ReadMainSettings(const QString& programFolder, const TSwitches& switches,
                               const foundation::TLocaleId& systemLanguage)
{
    const QString path = MainSettingsFile(programFolder);
    const TINIManager ini(path);
    TMainSettings s;

    s.LastTransformer = ini.ReadString(kMain, QStringLiteral("LAST_TRANSFORMER"));
    s.StartDateDefault = ini.ReadInteger(kMain, QStringLiteral("START_DATE_DEFAULT"), 0);
    s.RgStartDateIndex = ini.ReadInteger(kMain, QStringLiteral("RG_START_DATE_INDEX"), 1);
    s.RgEndDateIndex = ini.ReadInteger(kMain, QStringLiteral("RG_END_DATE_INDEX"), 1);
    s.FindCheckCase = ini.ReadBool(kFindDlg, QStringLiteral("CHECK_CASE"), false);
    s.FindExactPhrase = ini.ReadBool(kFindDlg, QStringLiteral("EXACT_PHRASE"), false);
    // The four rules use keys with the suffix 1 to 4 and fill CleanLog[0] to CleanLog[3].
    for (int n = 1; n <= 4; ++n) {
        TCleanLogRule& rule = s.CleanLog[size_t(n - 1)];
        const QString suffix = QString::number(n);
        rule.Clean = ini.ReadInteger(kMain, QStringLiteral("CLEAN_LOG") + suffix, 0, 0, 1);
        rule.Option = ini.ReadInteger(kMain, QStringLiteral("CLEAN_LOG_OPTION") + suffix, 0, 0, 2);
        rule.Days = ini.ReadInteger(kMain, QStringLiteral("CLEAN_LOG_DAYS") + suffix, 7, 1, 3600);
        rule.TotalFiles =
            ini.ReadInteger(kMain, QStringLiteral("CLEAN_LOG_TOTAL_FILES") + suffix, 500, 0, 100000);
    }
    s.WatchFolderAtWindowsStartup =
        ini.ReadBool(kMain, QStringLiteral("WATCH_FOLDER_AT_WINDOWS_STARTUP"), true);
    s.WatchFolderSilentMode = ini.ReadBool(kMain, QStringLiteral("WATCH_FOLDER_SILENT_MODE"), true);
    // A switch can only turn a flag on: the file cannot turn off a flag given on the command line.
    // DebugService is taken from the switch alone.
    s.ViewConfig = switches.ViewConfig || ini.ReadBool(kMain, QStringLiteral("VIEW_CONFIG"), false);
    s.DebugInternet = switches.DebugInternet || ini.ReadBool(kMain, QStringLiteral("DEBUG_INTERNET"), false);
    s.UseLogLevel = switches.UseLogLevel || ini.ReadBool(kMain, QStringLiteral("USE_LOG_LEVEL"), false);
    s.DebugService = switches.DebugService;
    s.InstTestTabCheckExisting = ini.ReadBool(kMain, QStringLiteral("INST_TEST_TAB_CHECK_EXISTING"), true);
    s.WatchedFolderSortBy = ini.ReadInteger(kMain, QStringLiteral("WATCHED_FOLDER_SORT_BY"), 0, 0, 1);

    // Presence is recorded separately from the value, because the fallback further down depends on
    // whether the key exists, not on whether it is empty.
    s.HasZrtWebUrl = ini.ValueExists(kMain, QStringLiteral("ZRT_WEB_URL"));
    s.ZrtWebUrl = ini.ReadString(kMain, QStringLiteral("ZRT_WEB_URL"), s.ZrtWebUrl);
    s.ZrtWebUrlSection = ini.ReadString(kMain, QStringLiteral("ZRT_WEB_URL_SECTION"));
    s.ZrtWebServerId = ini.ReadString(kMain, QStringLiteral("ZRT_WEB_SERVER_ID"), s.ZrtWebServerId);
    s.ZrtWebServerPassword =
        Revealed(ini, kMain, QStringLiteral("ZRT_WEB_SERVER_PASSWORD"), s.ZrtWebServerPassword);
    s.ZrtWebServerName = ini.ReadString(kMain, QStringLiteral("ZRT_WEB_SERVER_NAME"), s.ZrtWebServerName);
    s.ZrtWebDatabaseName =
        ini.ReadString(kMain, QStringLiteral("ZRT_WEB_DATABASE_NAME"), s.ZrtWebDatabaseName);
    s.ZrtWebUserName = ini.ReadString(kMain, QStringLiteral("ZRT_WEB_USER_NAME"));
    s.WebUserPassword = Revealed(ini, kMain, QStringLiteral("WEB_USER_PASSWORD"), QString());
    s.ZrtWebUseWindowsAuthentication =
        ini.ReadString(kMain, QStringLiteral("ZRT_WEB_USE_WINDOWS_AUTHENTICATION"), QStringLiteral("N"));
    s.ZrtWebTimeOut = ini.ReadInteger(kMain, QStringLiteral("ZRT_WEB_TIME_OUT"), 30, 1, 10000);
    s.ZrtWebCaFile = ini.ReadString(kMain, QStringLiteral("ZRT_WEB_CA_FILE"));
    // A relative CA file is resolved against the program folder, so "certs/ca.pem" becomes
    // "<programFolder>/certs/ca.pem". An empty value stays empty.
    if (!s.ZrtWebCaFile.isEmpty() && QDir::isRelativePath(s.ZrtWebCaFile))
        s.ZrtWebCaFile = QDir(programFolder).filePath(s.ZrtWebCaFile);
    s.PrimaryLab =
        ini.ReadInteger(kMain, QStringLiteral("PRIMARY_LAB"), 0, 0, std::numeric_limits<int>::max());

    s.DownloadTransformerServerUrl =
        ini.ReadString(kMainMixed, QStringLiteral("DOWNLOAD_TRANSFORMER_SERVER_URL"),
                       QString::fromLatin1(kDefaultTransformerDownloadUrl));
    // The extension is trimmed so that surrounding blanks cannot defeat the endsWith test in
    // CompleteDownloadUrl.
    s.DownloadTransformerUrlPageExtension =
        ini.ReadString(kMainMixed, QStringLiteral("DOWNLOAD_TRANSFORMER_URL_PAGE_EXTENSION"),
                       QStringLiteral(".asp"))
            .trimmed();
    s.DownloadTransformerLocalDir = ini.ReadString(
        kMainMixed, QStringLiteral("DOWNLOAD_TRANSFORMER_LOCAL_DIR"), Folder(programFolder, "Transformers"));
    s.SmtpServerAddress = ini.ReadString(kMainMixed, QStringLiteral("SMTP_SERVER_ADDRESS"));
    s.SmtpServerUserName = ini.ReadString(kMainMixed, QStringLiteral("SMTP_SERVER_USER_NAME"));
    s.EmailSenderAddress = ini.ReadString(kMainMixed, QStringLiteral("EMAIL_SENDER_ADDRESS"));
    s.SmtpServerPort = ini.ReadInteger(kMainMixed, QStringLiteral("SMTP_SERVER_PORT"), 25, 1, 100000);
    s.SmtpServerTimeout = ini.ReadInteger(kMainMixed, QStringLiteral("SMTP_SERVER_TIMEOUT"), 30, 1, 600);
    s.SmtpServerRequireAuthentication =
        ini.ReadBool(kMainMixed, QStringLiteral("SMTP_SERVER_REQUIRE_AUTHETICATION"), false);
    s.SmtpServerPassword = Revealed(ini, kMainMixed, QStringLiteral("SMTP_SERVER_PASSWORD"), QString());
    s.SmtpServerCaFile = ini.ReadString(kMainMixed, QStringLiteral("SMTP_SERVER_CA_FILE"));
    s.SmtpAllowPlainLogin = ini.ReadBool(kMainMixed, QStringLiteral("SMTP_ALLOW_PLAIN_LOGIN"), false);
    s.EmailRecipientNumber =
        ini.ReadInteger(kMainMixed, QStringLiteral("EMAIL_RECIPIENT_NUMBER"), 0, 0, 1000);
    // Exactly one address is appended for each index from 1 to the count, so the list length
    // always equals EmailRecipientNumber, even when some address keys are absent.
    for (int n = 1; n <= s.EmailRecipientNumber; ++n)
        s.EmailRecipientAddresses.append(
            ini.ReadString(kMainMixed, QStringLiteral("EMAIL_RECIPIENT_ADDRESS") + QString::number(n)));
    s.EmailNotificationForWatchedFolder =
        ini.ReadBool(kMainMixed, QStringLiteral("EMAIL_NOTIFICATION_FOR_WATCHED_FOLDER"), true);
    s.EmailNotificationForAutoPost =
        ini.ReadBool(kMainMixed, QStringLiteral("EMAIL_NOTIFICATION_FOR_AUTO_POST"), true);
    s.EmailNotificationForConnectionLostTime =
        ini.ReadFloat(kMainMixed, QStringLiteral("EMAIL_NOTIFICATION_FOR_CONNECTION_LOST_TIME"), 5);
    // Anything below 0.01, negatives included, becomes 0. For example, 0.005 is stored as 0.
    if (s.EmailNotificationForConnectionLostTime < 0.01)
        s.EmailNotificationForConnectionLostTime = 0;
    s.BackupDirectory =
        ini.ReadString(kMainMixed, QStringLiteral("BACKUP_DIRECTORY"), Folder(programFolder, "Backup"));
    s.BackupAfterSave = ini.ReadInteger(kMainMixed, QStringLiteral("BACKUP_AFTER_SAVE"), 2, 0, 2);
    s.AuthenticatedProxy = ini.ReadBool(kMainMixed, QStringLiteral("AUTHENTICATED_PROXY"), false);
    s.ProxyServerName = ini.ReadString(kMainMixed, QStringLiteral("PROXY_SERVER_NAME"));
    s.ProxyServerPort = ini.ReadString(kMainMixed, QStringLiteral("PROXY_SERVER_PORT"));
    s.ProxyUserName = ini.ReadString(kMainMixed, QStringLiteral("PROXY_USER_NAME"));
    s.ProxyPassword = Revealed(ini, kMainMixed, QStringLiteral("PROXY_PASSWORD"), QString());
    s.UseWithZentiqOnline = ini.ReadBool(kMainMixed, QStringLiteral("USE_WITH_ZENTIQ_ONLINE"), false);
    s.RejectionNotNotification =
        KeepIntegerItems(ini.ReadString(kMainMixed, QStringLiteral("REJECTION_NOT_NOTIFICATION")));
    s.RejectionLoadOption = ini.ReadInteger(kMainMixed, QStringLiteral("REJECTION_LOAD_OPTION"), 0, 0, 1);
    s.RejectionLoadDefaultDays =
        ini.ReadInteger(kMainMixed, QStringLiteral("REJECTION_LOAD_DEFAULT_DAYS"), 30, 1, 365);
    s.RejectionLoadUseFunction =
        ini.ReadBool(kMainMixed, QStringLiteral("REJECTION_LOAD_USE_FUNCTION"), false);
    s.RejectionLoadComboInDateRange =
        ini.ReadBool(kMainMixed, QStringLiteral("REJECTION_LOAD_COMBO_IN_DATE_RANGE"), false);
    ReadFirstLineMarkers(path, s);

    // The entry file is consulted only when MAIN has no URL key and no URL section name. An empty
    // or missing entry file makes ChooseOnlineUrlEntry return -1, and the settings stay as read.
    if (!s.HasZrtWebUrl && s.ZrtWebUrlSection.isEmpty()) {
        const QList<TOnlineUrlEntry> entries = ReadOnlineUrlEntries(OnlineUrlEntryFile(programFolder));
        const qsizetype chosen = ChooseOnlineUrlEntry(entries, systemLanguage);
        if (chosen >= 0) {
            const TOnlineUrlEntry& e = entries[chosen];
            s.ZrtWebUrl = e.Url;
            s.ZrtWebServerId = e.ServerId;
            s.ZrtWebServerPassword = e.ServerPassword;
            s.ZrtWebServerName = e.ServerName;
            s.ZrtWebDatabaseName = e.DatabaseName;
            // The chosen entry replaces all the server fields and forces Windows authentication to
            // "N", whatever the file held.
            s.ZrtWebUseWindowsAuthentication = QStringLiteral("N");
        }
    }
    // Completion runs after every read, so the built-in default URL is completed as well.
    s.DownloadTransformerServerUrl =
        CompleteDownloadUrl(s.DownloadTransformerServerUrl, s.DownloadTransformerUrlPageExtension);
    return s;
}

TMainSettings ReadMainSettings(const TSwitches& switches)
{
    // Uses the program folder and the user's locale in place of explicit arguments.
    return ReadMainSettings(foundation::ProgramFolder(), switches, foundation::UserLocaleId());
}

// Only six values are written; every other field of TMainSettings is read here but never saved.
// Each write comes before `&& ok`, so all writes are attempted even after one fails, and the
// result is false if any of them failed.
bool SaveMainSettings(const QString& programFolder, const TMainSettings& s)
{
    TINIManager ini(MainSettingsFile(programFolder));
    // Access is set before any write so that it applies to all of them.
    ini.Access = foundation::FileAccess::Secret;
    bool ok = ini.WriteString(kMain, QStringLiteral("LAST_TRANSFORMER"), s.LastTransformer);
    ok = ini.WriteInteger(kMain, QStringLiteral("START_DATE_DEFAULT"), s.StartDateDefault) && ok;
    ok = ini.WriteInteger(kMain, QStringLiteral("RG_START_DATE_INDEX"), s.RgStartDateIndex) && ok;
    ok = ini.WriteInteger(kMain, QStringLiteral("RG_END_DATE_INDEX"), s.RgEndDateIndex) && ok;
    ok = ini.WriteBool(kFindDlg, QStringLiteral("CHECK_CASE"), s.FindCheckCase) && ok;
    ok = ini.WriteBool(kFindDlg, QStringLiteral("EXACT_PHRASE"), s.FindExactPhrase) && ok;
    return ok;
}

bool SaveMainSettings(const TMainSettings& settings)
{
    return SaveMainSettings(foundation::ProgramFolder(), settings);
}

// mkpath also creates missing parent folders. Its result is not checked, so a folder that cannot
// be created is silently skipped.
void CreateStartFolders(const QString& programFolder, const TMainSettings& settings)
{
    // Relative paths would depend on the working directory; they are left alone.
    for (const QString& folder : {settings.BackupDirectory, settings.DownloadTransformerLocalDir,
                                  DefaultOutputFolder(programFolder)}) {
        if (!folder.isEmpty() && QDir::isAbsolutePath(folder))
            QDir().mkpath(folder);
    }
}

TQcHarborProduct ReadQcHarborProduct()
{
    // The values come from the MACHINE hive under the product key returned by TLanguageTexts.
    const QString machine = QStringLiteral("MACHINE");
    const QString key = foundation::TLanguageTexts::ProductRegistryKey();
    TQcHarborProduct p;
    p.Product = foundation::ReadRegistryString(machine, key, QStringLiteral("Product"));
    // A product name that is blank after trimming is replaced with the built-in default name.
    if (p.Product.trimmed().isEmpty())
        p.Product = QStringLiteral("Zentiq Real Time");
    p.InstallPath = foundation::ReadRegistryString(machine, key, QStringLiteral("ZentiqInstallPath"));
    p.MdbPath = foundation::ReadRegistryString(machine, key, QStringLiteral("ZentiqMDBPath"));
    // The password comes from the key's Config subkey and is passed through RevealText even when
    // the value read is empty.
    p.Password = foundation::RevealText(
        foundation::ReadRegistryString(machine, key + QStringLiteral("\\Config"), QStringLiteral("Pwd")));
    // DatabaseFile is set only when QCDAO.MDB exists as a file in MdbPath. A "/" is added before
    // the file name when MdbPath lacks one.
    if (!p.MdbPath.isEmpty()) {
        QString file = p.MdbPath;
        if (!file.endsWith(QLatin1Char('/')))
            file += QLatin1Char('/');
        file += QStringLiteral("QCDAO.MDB");
        if (QFileInfo(file).isFile())
            p.DatabaseFile = file;
    }
    return p;
}

QString LoginMenuCaption(const TQcHarborProduct& product)
{
    // The caption is built from the localised "rsLoginTo" text with the product name as its
    // argument, for example "%s Login" with product name "X" gives "X Login".
    return foundation::FormatArgs(OV_TR("rsLoginTo", "%s Login"), {product.Product});
}

} // namespace ov::transformer
