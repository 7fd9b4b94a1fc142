// The QC database login and import settings without windows: connection-string forms, import
// options, the operator check, the login of a Transformer, the lists, the database thread, on
// SQLite files and on a private PostgreSQL server.

#include "delivery/connection_forms.h"
#include "delivery/credential_store.h"
#include "delivery/db_worker.h"
#include "delivery/import_settings.h"
#include "delivery/output_folder_items.h"
#include "delivery/qc_database.h"
#include "delivery/qc_login.h"
#include "delivery/server_lists.h"
#include "foundation/connection_string.h"
#include "foundation/file_io.h"
#include "foundation/ini_manager.h"
#include "foundation/prompter.h"
#include "tests/delivery/delivery_fixtures.h"
#include "tests/support/test_support.h"
#include "transformer/connection_key.h"
#include "transformer/definition_file.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

using namespace ov::delivery;
using ov::foundation::TDatabaseSettings;
using ov::test::TSqlScript;

namespace {

QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// Fields are server, database, account, password and the Windows-authentication flag. The two sets
// differ only in that flag.
const TLoginValues kServerLogin{L("srv"), L("QC"), L("sa"), L("pw"), false};
const TLoginValues kWindows{L("srv"), L("QC"), L("sa"), L("pw"), true};

// A desktop database at the given path with database password "dpw".
TDesktopDatabase Desktop(const QString& path)
{
    return {path, L("dpw"), L("Zentiq Real Time")};
}

// Form A of empty login values with a desktop database gives the connection string used below to
// open SQLite files. It dereferences without checking, so the form must succeed for a plain path.
QString Jet(const QString& file)
{
    return *FormA({}, Desktop(file));
}

// A program folder with two Transformers sharing one output folder and a third of its own.
struct Folder
{
    ov::test::TempProgramFolder home;
    ov::transformer::TTransformerRegistry registry;
    ov::foundation::TScriptedPrompter prompts;
    QString definition;

    // A and B point at "/out/x" and "/OUT/x/", which differ in case and trailing slash yet share
    // one output folder. C has its own folder and sets DoNotUseQCHarborDatabase. LKTRANS.INI lists
    // the definition file so the registry finds all three.
    explicit Folder(const QString& desktopPath = {})
    {
        ov::test::EnsureCoreApplication();
        const QString txml = ov::test::WriteTxml(home, L("t/a.txml"), L("Chem"));
        definition =
            home.Write(L("d.ini"),
                       ov::test::IniText(
                           {{L("A"), {L("Displayname=Alpha"), L("TXMLFile=") + txml, L("OutputPath=/out/x")}},
                            {L("B"), {L("Displayname=Beta"), L("TXMLFile=") + txml, L("OutputPath=/OUT/x/")}},
                            {L("C"),
                             {L("Displayname=Gamma"), L("TXMLFile=") + txml, L("OutputPath=/out/y"),
                              L("DoNotUseQCHarborDatabase=1")}}}));
        home.Write(L("LKTRANS.INI"), ov::test::IniText({{L("E"), {L("INIFile=") + definition}}}));
        // These fields are set before LoadTransformerList because loading reads them. Folder
        // creation is off and device sync is a no-op here.
        registry.CreateBidirectionalFolders = false;
        registry.DesktopDatabasePath = desktopPath;
        registry.Prompter = &prompts;
        registry.Hooks.SyncDevices = [](const QList<ov::transformer::TConduitRec>&) {};
        registry.LoadTransformerList();
    }
};

} // namespace

TEST(ConnectionForms, EveryFormOfEverySet)
{
    const QString file = L("/qc/QCDAO.MDB");
    const struct
    {
        const char* form;
        TLoginValues values;
        bool desktop;
        const char* text;
    } cases[] = {
        {"A", kServerLogin, false,
         "Provider=SQLOLEDB.1;Password=pw;User ID=sa;Initial Catalog=QC;Data Source=srv"},
        {"A", kWindows, false,
         "Provider=SQLOLEDB.1;Initial Catalog=QC;Data Source=srv;Integrated Security=SSPI"},
        {"A", kServerLogin, true,
         "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/qc/QCDAO.MDB;Jet OLEDB:Database Password=dpw"},
        {"B", kServerLogin, false,
         "Initial Catalog=QC;Data Source=srv;Integrated Security=false;;User ID=sa;Password=pw"},
        {"B", kWindows, false, "Initial Catalog=QC;Data Source=srv;Integrated Security=true;"},
        {"B", kServerLogin, true,
         "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/qc/QCDAO.MDB;Jet OLEDB:Database Password=dpw"},
        {"C", kServerLogin, false,
         "Initial Catalog=QC;Data Source=srv;Integrated Security=false;User ID=sa;Password=pw"},
        {"C", kWindows, false, "Initial Catalog=QC;Data Source=srv;Integrated Security=true;"},
        {"C", kServerLogin, true, "Initial Catalog=;Data Source=/qc/QCDAO.MDB;Integrated Security=true;"},
        {"A",
         {L("srv"), L("QC"), L("sa"), L("x;Data Source=evil"), false},
         false,
         "Provider=SQLOLEDB.1;Password={x;Data Source=evil};User ID=sa;Initial Catalog=QC;Data Source=srv"},
        {"C",
         {L("srv"), L("QC"), L("sa"), L(" {p} "), false},
         false,
         "Initial Catalog=QC;Data Source=srv;Integrated Security=false;User ID=sa;Password={ {p}} }"},
    };
    // The PostgreSQL driver settings are used only to read each form back.
    TDatabaseSettings psql;
    psql.ServerDriver = L("QPSQL");
    for (const auto& c : cases) {
        const TDesktopDatabase desktop = c.desktop ? Desktop(file) : TDesktopDatabase{};
        const QString form = L(c.form);
        const auto text = form == L("A")   ? FormA(c.values, desktop)
                          : form == L("B") ? FormB(c.values, desktop)
                                           : FormC(c.values, desktop);
        // The optional is empty when a value cannot be placed in the string.
        ASSERT_TRUE(text) << c.text;
        EXPECT_EQ(*text, L(c.text));
        // Every form reads back as the set it was made of.
        const auto t = ov::foundation::TranslateConnectionString(*text, psql);
        ASSERT_TRUE(t.Target) << c.text << ": " << t.Error.toStdString();
        if (c.desktop) {
            EXPECT_EQ(t.Target->DatabaseName, file);
            continue;
        }
        EXPECT_EQ(t.Target->Host, c.values.Server);
        EXPECT_EQ(t.Target->Catalog, c.values.Database);
        EXPECT_EQ(t.Target->OsAuthentication, c.values.WindowsAuthentication);
        // With Windows authentication no password is carried, so an empty one is read back.
        EXPECT_EQ(t.Target->Password, c.values.WindowsAuthentication ? QString() : c.values.Password);
    }
    // A line break in any value, such as CR in the server, makes the form fail instead of
    // producing a string.
    EXPECT_FALSE(FormA({L("srv"), L("QC"), L("sa"), L("a\nb"), false}, {}));
    EXPECT_FALSE(FormC({L("srv\r"), L("QC"), L("sa"), L("p"), false}, {}));
    // The online database form carries an empty database password.
    EXPECT_EQ(*OnlineFormA(L("/p/LK_QCDAO")),
              L("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/p/LK_QCDAO;Jet OLEDB:Database Password="));

    // Keys are upper-cased with spaces removed. The account leads only without Windows
    // authentication. A desktop key is built from the path without colon, backslashes or spaces
    // but with dots: "C:\Program Files\QCDAO.MDB" gives "CPROGRAMFILESQCDAO.MDB".
    EXPECT_EQ(CredentialKey({L("my srv"), L("QC db"), L("sa"), L("pw"), false}, {}), L("SAMYSRVQCDB"));
    EXPECT_EQ(CredentialKey({L("my srv"), L("QC"), L("sa"), L("pw"), true}, {}), L("MYSRVQC"));
    EXPECT_EQ(CredentialKey(kServerLogin, Desktop(L("C:\\Program Files\\QCDAO.MDB"))),
              L("CPROGRAMFILESQCDAO.MDB"));
}

TEST(ImportSettings, ParsesTheStoredFormOrFallsBackToAllDefaults)
{
    // Nine pipe-separated fields: decimal point, run length, six flags and retention days.
    // Format() gives back the same text.
    const TImportSettings a = TImportSettings::Parse(L(",|15|1|1|1|1|0|1|60"));
    EXPECT_TRUE(a.Valid);
    EXPECT_EQ(a.DecimalPoint, L(","));
    EXPECT_TRUE(a.CreateNewLots);
    EXPECT_FALSE(a.DisableRules);
    EXPECT_EQ(a.Format(), L(",|15|1|1|1|1|0|1|60"));
    // Run length 0 and retention 180 are still valid.
    EXPECT_EQ(TImportSettings::Parse(L(".|0|0|0|0|0|1|0|180")).RetentionDays, 180);
    // Invalid inputs here: run length 1441, retention 181, ";" as decimal point, eight or ten
    // fields, a flag of 2, a negative number, a leading space, empty text and garbage.
    for (const char* bad : {",|1441|1|1|1|1|0|1|60", ",|15|1|1|1|1|0|1|181", ";|15|0|0|1|1|0|1|60",
                            ".|15|0|0|1|1|0|1", ".|15|0|0|1|1|0|1|60|x", ".|15|2|0|1|1|0|1|60",
                            ".|-1|0|0|1|1|0|1|60", ".| 15|0|0|1|1|0|1|60", "", "garbage"}) {
        const TImportSettings s = TImportSettings::Parse(L(bad));
        EXPECT_FALSE(s.Valid) << bad;
        EXPECT_EQ(s.Format(), L(".|15|0|0|1|1|0|1|60")) << bad; // every field its default
    }
}

TEST(ImportSettings, WritesTheFirstRowOrInsertsOne)
{
    ov::test::EnsureCoreApplication();
    ov::test::TempProgramFolder home;
    // MakeQcDatabase makes a SQLite file; the desktop connection string opens it.
    const QString file = ov::test::MakeQcDatabase(home.File(L("QCDAO.MDB")));
    TQcDatabase db;
    ASSERT_TRUE(db.OpenShared(Jet(file)));
    const TImportSettings options = TImportSettings::Parse(L(",|30|1|0|0|1|1|1|90"));
    // A 186-character folder, used to test the length limit of the folder columns.
    const QString longFolder = L("/") + QString(185, QLatin1Char('i'));

    // An empty table gets one new row with the defaults of a new row.
    ASSERT_TRUE(WriteImportSettings(db, options, longFolder).Ok);
    EXPECT_EQ(TSqlScript::ValueOnSqlite(file, L("select count(*) from ImportExportSetting")).toInt(), 1);
    // Options ",|30|1|0|0|1|1|1|90" fill the first eight columns, ending with retention 90, which
    // concatenate to ",301001190". A new row gets "|", "C:" and 0 for the last three columns.
    EXPECT_EQ(TSqlScript::ValueOnSqlite(
                  file, L("select DecimalPoint || RunLength || CreateNewLot || CreateNewTest || "
                          "SortImportFileFlag || RDFFlag || Disable_Rules || DataRetention || "
                          "PollingSeparator || ExportQCFileFolder || FileRetention from "
                          "ImportExportSetting"))
                  .toString(),
              L(",301001190|C:0"));
    // 186 + 18 characters of "/InstrumentImport/" are too many, 186 + 11 of "/ImportArc/" are not.
    EXPECT_EQ(TSqlScript::ValueOnSqlite(file, L("select StandardFormatImportFolder from ImportExportSetting"))
                  .toString(),
              QString());
    EXPECT_EQ(
        TSqlScript::ValueOnSqlite(file, L("select ImportArchiveFolder from ImportExportSetting")).toString(),
        longFolder + L("/ImportArc/"));

    // With rows, the one of the lowest key is edited and nothing is added.
    TSqlScript::OnSqlite(
        file, {L("insert into ImportExportSetting (ImportExportSettingID, RunLength) values (0, 1)"),
               L("insert into ImportExportSetting (ImportExportSettingID, RunLength) values (9, 2)")});
    // Only the row with key 0 is edited to 45. The sum 45 + 30 + 2 = 77 shows the other two rows
    // kept 30 and 2.
    ASSERT_TRUE(WriteImportSettings(db, TImportSettings::Parse(L(".|45|0|0|1|1|0|1|60")), {}).Ok);
    EXPECT_EQ(TSqlScript::ValueOnSqlite(file, L("select count(*) from ImportExportSetting")).toInt(), 3);
    EXPECT_EQ(TSqlScript::ValueOnSqlite(file, L("select RunLength from ImportExportSetting where "
                                                "ImportExportSettingID = 0"))
                  .toInt(),
              45);
    EXPECT_EQ(TSqlScript::ValueOnSqlite(file, L("select sum(RunLength) from ImportExportSetting")).toInt(),
              45 + 30 + 2);
}

TEST(ImportSettings, TablesWithoutColumnsOrKeysAndMissingTables)
{
    ov::test::EnsureCoreApplication();
    ov::test::TempProgramFolder home;
    const QString file = home.File(L("other.db"));
    // The table name and columns use odd letter case and there is no key column. The Note column
    // is not an option.
    TSqlScript::OnSqlite(
        file, {L("create table importexportsetting (decimalpoint text, RUNLENGTH integer, Note text)"),
               L("insert into importexportsetting values ('x', 1, 'first')"),
               L("insert into importexportsetting values ('y', 2, 'second')")});
    TQcDatabase db;
    ASSERT_TRUE(db.OpenShared(Jet(file)));
    // No RDFFlag and the other option columns, no key: the first row by row id, letter case ignored.
    ASSERT_TRUE(WriteImportSettings(db, TImportSettings::Parse(L(",|7|1|1|1|1|1|1|1")), {}).Ok);
    EXPECT_EQ(
        TSqlScript::ValueOnSqlite(file, L("select group_concat(decimalpoint || RUNLENGTH || Note, ' ') from "
                                          "importexportsetting"))
            .toString(),
        L(",7first y2second"));

    const QString bare = home.File(L("bare.db"));
    TSqlScript::OnSqlite(bare, {L("create table misc (Name text)")});
    TQcDatabase other;
    ASSERT_TRUE(other.OpenShared(Jet(bare)));
    // A missing table gives a failure whose error names ImportExportSetting.
    const TWriteResult missing =
        WriteImportSettings(other, TImportSettings::Parse(L(",|7|1|1|1|1|1|1|1")), {});
    EXPECT_FALSE(missing.Ok);
    EXPECT_TRUE(missing.Error.contains(L("ImportExportSetting"))) << missing.Error.toStdString();
    // A misc table with no rows gives false. Once misc is dropped (below), HasVersionRow gives no
    // value at all.
    EXPECT_EQ(HasVersionRow(other), std::optional<bool>(false));
    TQcDatabase closed;
    // A database that was never opened cannot be written.
    EXPECT_FALSE(WriteImportSettings(closed, {}, {}).Ok);
}

TEST(OperatorCheck, FindsTheOperatorExactlyAndBindsTheName)
{
    ov::test::EnsureCoreApplication();
    ov::test::TempProgramFolder home;
    // Each operator has a name, password and profile mask. "o'hara" holds a quote to show the name
    // is bound, not spliced into the text.
    const QString file = ov::test::MakeQcDatabase(
        home.File(L("QCDAO.MDB")),
        {{L("anna"), L("pw1"), 4096 + 1}, {L("ben"), L("s3cret"), 1}, {L("o'hara"), L("x"), 3}});
    TQcDatabase db;
    ASSERT_TRUE(db.OpenShared(Jet(file)));
    using O = TOperatorCheck::TOutcome;
    const struct
    {
        const char* user;
        const char* password;
        O outcome;
        int mask;
        const char* message;
    } cases[] = {
        {"anna", "pw1", O::Accepted, 4097, ""},
        {"ben", "s3cret", O::Accepted, 1, ""},
        {"o'hara", "x", O::Accepted, 3, ""},
        {"anna", "PW1", O::WrongPassword, -1, "Invalid User Password"},
        {"anna", "", O::WrongPassword, -1, "Invalid User Password"},
        {"nobody", "pw1", O::UnknownUser, -1, "Invalid User Name."},
        {"' or '1'='1", "pw1", O::UnknownUser, -1, "Invalid User Name."},
        {"default", "", O::Accepted, 0, ""},
    };
    for (const auto& c : cases) {
        const TOperatorCheck r = OperatorCheck(db, L(c.user), L(c.password));
        EXPECT_EQ(r.Outcome, c.outcome) << c.user;
        EXPECT_EQ(r.ProfileMask, c.mask) << c.user;
        EXPECT_EQ(r.Message(), L(c.message)) << c.user;
    }
    // The list holds only the table's operators, in this order, without "default".
    EXPECT_EQ(ListOperators(db), std::optional<QStringList>({L("anna"), L("ben"), L("o'hara")}));
    EXPECT_EQ(HasVersionRow(db), std::optional<bool>(true));

    // Without the table the check fails as an unknown user and the lists give nothing.
    TSqlScript::OnSqlite(file, {L("drop table OperatorProfile"), L("drop table misc")});
    EXPECT_EQ(OperatorCheck(db, L("anna"), L("pw1")).Outcome, O::UnknownUser);
    EXPECT_FALSE(ListOperators(db));
    EXPECT_FALSE(HasVersionRow(db));
}

TEST(QcLogin, DialogChecksComeInTheirOrder)
{
    using F = TLoginField;
    const struct
    {
        TLoginValues values;
        const char* user;
        const char* userPassword;
        bool desktop;
        std::optional<F> field;
        const char* message;
    } cases[] = {
        {{}, "", "", false, F::Account, "Please input a SQL Server ID."},
        {{L(""), L(""), L("sa"), L(""), false},
         "",
         "",
         false,
         F::Password,
         "Please input a SQL Server Password."},
        {{L(""), L(""), L(""), L(""), true}, "", "", false, F::Server, "Please select a SQL Server Name."},
        {{L("srv"), L(" "), L(""), L(""), true},
         "",
         "",
         false,
         F::Database,
         "Please select a SQL Database Name."},
        {{L("srv"), L("QC"), L("sa"), L("pw"), false}, "", "", false, F::User, "Please select a User Name."},
        {{}, "", "", true, F::User, "Please select a User Name."},
        {{}, "anna", "", true, F::UserPassword, "Please input a User Password."},
        {{}, "anna", "pw", true, std::nullopt, ""},
        {kWindows, "anna", "pw", false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto problem = CheckLoginValues(c.values, L(c.user), L(c.userPassword), c.desktop);
        ASSERT_EQ(problem.has_value(), c.field.has_value()) << c.message;
        if (problem) {
            EXPECT_EQ(problem->Field, *c.field);
            EXPECT_EQ(problem->Message, L(c.message));
        }
    }
}

TEST(QcLogin, LoginSavesTheUploadSetAndAutoLoginUsesIt)
{
    Folder f;
    const QString file =
        ov::test::MakeQcDatabase(f.home.File(L("qc/QCDAO.MDB")), {{L("anna"), L("pw1"), 4096}});
    // Login decisions write through to the registry's records and definition file.
    TQcLogin login(f.registry);
    login.Prompter = &f.prompts;
    login.Desktop = Desktop(file);
    TQcDatabase db;
    const int alpha = 0;
    ASSERT_EQ(f.registry.Transformers()[alpha].DisplayName, L("Alpha"));

    // Nothing stored yet: no automatic login.
    EXPECT_FALSE(login.AutoLogin(alpha, db));
    // Empty server values with a desktop database confirm against the desktop file. A wrong
    // password gives "Invalid User Password".
    const TLoginOutcome refused =
        ConfirmLogin(db, {}, login.Desktop, L("anna"), L("bad"), TLoginUse::Login, login.ProductName);
    EXPECT_EQ(refused.Status, TLoginOutcome::TStatus::Refused);
    EXPECT_EQ(refused.Message, L("Invalid User Password"));
    const TLoginOutcome accepted =
        ConfirmLogin(db, {}, login.Desktop, L("anna"), L("pw1"), TLoginUse::Import, login.ProductName);
    ASSERT_TRUE(accepted.Accepted());
    EXPECT_EQ(accepted.ProfileMask, 4096);
    // Accepting the login marks Alpha logged in and saves to section A of its definition file.
    ASSERT_TRUE(login.AcceptLogin(alpha, {}, L("anna"), L("pw1")));
    EXPECT_TRUE(f.registry.Transformers()[alpha].LoggedIn);
    // With the desktop database only the operator is stored; never his password.
    const auto def = ov::transformer::TDefinitionFile::Read(f.definition);
    EXPECT_EQ(def.ReadString(L("A"), L("QCHarborUserID")), L("anna"));
    EXPECT_FALSE(def.ValueExists(L("A"), L("QCHarborServer")));
    EXPECT_FALSE(ov::test::ReadAll(f.definition).contains("pw1"));
    // The definition file must be private to the suite after the save.
    EXPECT_TRUE(ov::foundation::IsPrivateToSuite(f.definition));

    // The remembered operator password logs in automatically; an empty one does not.
    login.SetLoggedIn(alpha, false);
    EXPECT_TRUE(login.AutoLogin(alpha, db));
    EXPECT_TRUE(f.registry.Transformers()[alpha].LoggedIn);
    login.ClearLogins();
    EXPECT_FALSE(f.registry.Transformers()[alpha].LoggedIn);
    EXPECT_FALSE(login.AutoLogin(alpha, db));

    // EnsureQcLogin: Gamma needs no database; otherwise the dialog decides.
    int opened = 0;
    // The dialog refuses the first time and accepts the second.
    const auto dialog = [&](int) { return ++opened == 2; };
    // Gamma (index 2) needs no database, so it passes without opening the dialog. Alpha then fails
    // once and passes once, leaving opened at 2.
    EXPECT_TRUE(login.EnsureQcLogin(2, db, dialog));
    EXPECT_FALSE(login.EnsureQcLogin(alpha, db, dialog));
    EXPECT_TRUE(login.EnsureQcLogin(alpha, db, dialog));
    EXPECT_EQ(opened, 2);

    // Online mode: the local online database, or the message of the Part.
    login.OnlineMode = true;
    login.OnlineDatabaseFile = f.home.File(L("LK_QCDAO"));
    // In online mode a missing LK_QCDAO file fails with one prompt. Once the file exists the login
    // succeeds without the server set.
    EXPECT_FALSE(login.EnsureQcLogin(alpha, db, dialog));
    ASSERT_EQ(f.prompts.Asked.size(), 1);
    EXPECT_EQ(f.prompts.Asked[0].Text, L("Unable to connect to Zentiq Real Time Online database."));
    ov::test::MakeQcDatabase(login.OnlineDatabaseFile);
    EXPECT_TRUE(login.EnsureQcLogin(alpha, db, dialog));
    EXPECT_TRUE(login.OnlineLoggedIn());
}

TEST(QcLogin, ServerSetsAreProtectedAndNothingIsHalfSaved)
{
    Folder f;
    TQcLogin login(f.registry);
    // The server name has a space and the password a semicolon, to test quoting in the stored set.
    const TLoginValues v{L("srv 1"), L("QC"), L("sa"), L("p;w"), false};
    ASSERT_TRUE(login.AcceptLogin(0, v, L("anna"), L("op")));
    const auto def = ov::transformer::TDefinitionFile::Read(f.definition);
    // The password is stored encoded with a key from account, server, database and flag; revealing
    // it with that key returns "p;w". The plain text is absent from the file.
    const QString key = ov::transformer::ConnectionKey({L("sa"), L("srv 1"), L("QC"), false});
    EXPECT_EQ(ov::transformer::RevealCredential(def.ReadString(L("A"), L("QCHarborPassword")), key),
              L("p;w"));
    EXPECT_EQ(def.ReadString(L("A"), L("QCHarborUseWindowsAuthentication")), L("0"));
    EXPECT_FALSE(ov::test::ReadAll(f.definition).contains("p;w"));

    // The import selection goes to both Transformers of the output folder /out/x.
    const QList<int> item = ItemOf(f.registry.Transformers(), 0);
    // Alpha and Beta share "/out/x", so the item of index 0 holds both.
    ASSERT_EQ(item, (QList<int>{0, 1}));
    const TImportSettings options = TImportSettings::Parse(L(",|15|1|1|1|1|0|1|60"));
    ASSERT_TRUE(login.AcceptImportSelection(item, kWindows, L("ben"), options));
    // A fresh registry reads the files back, so the checks see what was written, not what is
    // cached.
    ov::transformer::TTransformerRegistry reread;
    reread.CreateBidirectionalFolders = false;
    reread.Hooks.SyncDevices = [](const QList<ov::transformer::TConduitRec>&) {};
    reread.LoadTransformerList();
    for (int i : item) {
        const auto& rec = reread.Transformers()[i];
        EXPECT_EQ(rec.ImportSettings, options.Format()) << i;
        EXPECT_EQ(rec.QCHarborUserIDImport, L("ben"));
        EXPECT_TRUE(rec.UseWindowsAuthenticationImport);
    }
    // Saving the import selection keeps the login password stored earlier, and Gamma outside the
    // item is untouched.
    EXPECT_EQ(reread.Transformers()[0].QCHarborPassword, L("p;w"));
    EXPECT_FALSE(reread.Transformers()[2].UseWindowsAuthenticationImport);

    // A definition file that cannot be replaced: false, the file and the record unchanged.
    if (!ov::test::RunningAsRoot()) {
        const QByteArray before = ov::test::ReadAll(f.definition);
        QFile::setPermissions(f.home.Path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        EXPECT_FALSE(login.AcceptLogin(0, kServerLogin, L("carl"), L("x")));
        QFile::setPermissions(f.home.Path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(ov::test::ReadAll(f.definition), before);
        EXPECT_EQ(f.registry.Transformers()[0].QCHarborUserID, L("anna"));
    } else {
        // The definition file replaced by a folder cannot be written either.
        const QString moved = f.definition + L(".moved");
        ASSERT_TRUE(QFile::rename(f.definition, moved));
        QDir().mkpath(f.definition);
        EXPECT_FALSE(login.AcceptLogin(0, kServerLogin, L("carl"), L("x")));
        EXPECT_EQ(f.registry.Transformers()[0].QCHarborUserID, L("anna"));
    }
}

TEST(QcLogin, DesktopDatabaseKeysTheStoredOptions)
{
    const QString desktopPath = L("/qc/QCDAO.MDB");
    Folder f(desktopPath);
    TQcLogin login(f.registry);
    login.Desktop = Desktop(desktopPath);
    // Empty server values with a desktop database select the desktop key for the stored options.
    ASSERT_TRUE(
        login.AcceptImportSelection({0}, {}, L("anna"), TImportSettings::Parse(L(",|15|1|1|1|1|0|1|60"))));
    const auto def = ov::transformer::TDefinitionFile::Read(f.definition);
    // The import settings are stored encoded with the key derived from the desktop path.
    EXPECT_EQ(ov::transformer::RevealCredential(def.ReadString(L("A"), L("QCHarborImportSettings")),
                                                ov::transformer::DesktopConnectionKey(desktopPath)),
              L(",|15|1|1|1|1|0|1|60"));
    EXPECT_FALSE(def.ValueExists(L("A"), L("QCHarborServerImport")));
    // Read back with the desktop database the options decode; without it they do not.
    f.registry.LoadTransformerList();
    EXPECT_TRUE(TImportSettings::Parse(f.registry.Transformers()[0].ImportSettings).Valid);
    f.registry.DesktopDatabasePath.clear();
    f.registry.LoadTransformerList();
    EXPECT_FALSE(TImportSettings::Parse(f.registry.Transformers()[0].ImportSettings).Valid);
    // Plain text decodes. Text starting with control character 3 does not.
    EXPECT_TRUE(SecretDecodes(L("plain text")));
    EXPECT_FALSE(SecretDecodes(QString(QChar(3)) + L("x")));
}

TEST(ServerLists, FreeTdsServersAndQcDatabases)
{
    // The global section is skipped. A name that repeats one already listed in another letter case
    // is dropped, with the first kept. Spaces stay.
    EXPECT_EQ(FreeTdsServers(L("[global]\n tds version = auto\n[QCSRV]\n host = a\n[qcsrv]\n[Other one]\n")),
              (QStringList{L("QCSRV"), L("Other one")}));
    // "orvane" without the underscore and "other" are dropped, while "QCDAOX" is kept.
    EXPECT_EQ(FilterQcDatabases({L("ORVANE_A"), L("qcdao_b"), L("other"), L("orvane"), L("QCDAOX")}),
              (QStringList{L("ORVANE_A"), L("qcdao_b"), L("QCDAOX")}));
    ov::test::TempProgramFolder home;
    const QString conf = home.Write(L("freetds.conf"), "[global]\n[LabServer]\nhost = 127.0.0.1\n");
    // FREETDSCONF points ListServers at the test file and is unset afterwards so later tests see
    // the normal configuration.
    qputenv("FREETDSCONF", QFile::encodeName(conf));
    EXPECT_EQ(ListServers(), QStringList{L("LabServer")});
    qunsetenv("FREETDSCONF");
}

TEST(OutputFolderItems, TransformersSharingAnOutputFolderFormOneItem)
{
    Folder f;
    // Alpha and Beta merge into one item named with " / ". Gamma stands alone, and an index
    // without a Transformer has no item.
    const QList<TOutputFolderItem> items = OutputFolderItems(f.registry.Transformers());
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].Text, L("Alpha / Beta"));
    EXPECT_EQ(items[0].Indexes, (QList<int>{0, 1}));
    EXPECT_EQ(items[1].Text, L("Gamma"));
    EXPECT_EQ(ItemOf(f.registry.Transformers(), 2), QList<int>{2});
    EXPECT_TRUE(ItemOf(f.registry.Transformers(), 7).isEmpty());
}

TEST(DbWorker, JobsRunInTheDatabaseThreadAndAnswerTheLivingContext)
{
    ov::test::EnsureCoreApplication();
    TDbWorker worker;
    QThread* window = QThread::currentThread();
    QThread* seen = nullptr;
    QList<bool> busy;
    // Records every Busy change to check that exactly one on and one off are emitted.
    QObject::connect(&worker, &TDbWorker::BusyChanged, [&](bool on) { busy.append(on); });
    QObject context;
    int answer = 0;
    // The job runs on the database thread and its result is delivered to the reply while the
    // context object still exists.
    worker.Post<int>(
        &context,
        [&](TQcDatabase&) {
            seen = QThread::currentThread();
            return 42;
        },
        [&](int value) { answer = value; });
    // Busy is already set when Post returns, before the job has run.
    EXPECT_TRUE(worker.Busy());
    ASSERT_TRUE(ov::test::WaitFor([&] { return answer == 42; }, 10000));
    EXPECT_NE(seen, window);
    EXPECT_FALSE(worker.Busy());
    EXPECT_EQ(busy, (QList<bool>{true, false}));

    // A context that is gone gets no answer.
    auto gone = std::make_unique<QObject>();
    bool called = false;
    worker.Post<int>(
        gone.get(),
        [](TQcDatabase&) {
            QThread::msleep(50);
            return 1;
        },
        [&](int) { called = true; });
    gone.reset();
    ASSERT_TRUE(ov::test::WaitFor([&] { return !worker.Busy(); }, 10000));
    EXPECT_FALSE(called);

    // RunAndWait blocks for the job's value. Nothing opened this worker's database, so it reports
    // "closed".
    EXPECT_EQ(
        worker.RunAndWait<QString>([](TQcDatabase& db) { return db.IsOpen() ? L("open") : L("closed"); }),
        L("closed"));
}

TEST(DeliveryPostgres, LoginImportSettingsAndListsOnAServer)
{
    ov::test::EnsureCoreApplication();
    ov::test::TPostgresServer pg;
    // The test is skipped only when no PostgreSQL server is installed; any other start failure
    // fails it.
    if (!pg.Start()) {
        if (pg.Missing())
            GTEST_SKIP() << pg.WhyNot().toStdString();
        FAIL() << pg.WhyNot().toStdString();
    }
    ASSERT_TRUE(pg.Exec(L("create role qc login password 'pw'"))) << pg.WhyNot().toStdString();
    // A role named after the operating-system user allows the peer login later.
    ASSERT_TRUE(pg.Exec(L("create role \"") + ov::test::TPostgresServer::OsUser() + L("\" login")));
    ASSERT_TRUE(ov::test::MakeQcDatabaseOnPostgres(pg, L("ORVANE_LAB"), L("qc"),
                                                   {{L("anna"), L("pw1"), 4096}, {L("ben"), L("pw2"), 1}}))
        << pg.WhyNot().toStdString();
    // These two databases exist to test the name filter of ListDatabases.
    ASSERT_TRUE(pg.Exec(L("create database qcdao_b")));
    ASSERT_TRUE(pg.Exec(L("create database other")));

    TDatabaseSettings psql;
    psql.ServerDriver = L("QPSQL");
    // The server is written as host and port joined by a comma.
    const QString server = pg.Host() + L(",") + QString::number(pg.Port());
    const TLoginValues values{server, L("ORVANE_LAB"), L("qc"), L("pw"), false};
    TQcDatabase db(psql);

    // Connection failures give the Part's message.
    const TLoginOutcome wrong = ConfirmLogin(db, {server, L("ORVANE_LAB"), L("qc"), L("bad"), false}, {},
                                             L("anna"), L("pw1"), TLoginUse::Login, L("Zentiq Real Time"));
    EXPECT_EQ(wrong.Status, TLoginOutcome::TStatus::ConnectFailed);
    EXPECT_EQ(wrong.Message, L("Unable to connect to Zentiq Real Time database."));
    EXPECT_FALSE(wrong.Detail.isEmpty());
    // An operator without the import bit cannot confirm import settings.
    const TLoginOutcome ben = ConfirmLogin(db, values, {}, L("ben"), L("pw2"), TLoginUse::Import, L("QC"));
    EXPECT_EQ(ben.Status, TLoginOutcome::TStatus::NotAuthorized);
    EXPECT_EQ(ben.Message, L("User ben is not authorized to perform Import Settings."));
    ASSERT_TRUE(ConfirmLogin(db, values, {}, L("anna"), L("pw1"), TLoginUse::Import, L("QC")).Accepted());
    EXPECT_EQ(ListOperators(db), std::optional<QStringList>({L("anna"), L("ben")}));
    EXPECT_EQ(HasVersionRow(db), std::optional<bool>(true));

    // Two writes leave one row. The second run length 25 wins, and the folder gains
    // "/InstrumentImport/".
    ASSERT_TRUE(WriteImportSettings(db, TImportSettings::Parse(L(",|20|1|0|1|0|1|1|30")), L("/opt/qc")).Ok);
    ASSERT_TRUE(WriteImportSettings(db, TImportSettings::Parse(L(".|25|0|0|1|1|0|1|60")), L("/opt/qc")).Ok);
    ov::foundation::TAdoQuery& q = db.Query();
    ASSERT_TRUE(ov::foundation::OpenQuery(
        q, L("select count(*), min(RunLength), min(StandardFormatImportFolder) from "
             "ImportExportSetting")));
    ASSERT_TRUE(q.Rows().next());
    EXPECT_EQ(q.Rows().value(0).toInt(), 1);
    EXPECT_EQ(q.Rows().value(1).toInt(), 25);
    EXPECT_EQ(q.Rows().value(2).toString(), L("/opt/qc/InstrumentImport/"));
    q.Close();
    db.CloseShared();

    // Windows authentication: a peer login of the operating-system user through the socket.
    const TLoginValues peer{
        pg.SocketFolder() + L(",") + QString::number(pg.Port()), L("ORVANE_LAB"), {}, {}, true};
    EXPECT_TRUE(db.OpenShared(*FormA(peer, {}))) << db.LastError().toStdString();
    db.CloseShared();

    // Only ORVANE_LAB and qcdao_b pass the filter; "other" is left out.
    const TDatabaseList list = ListDatabases({server, {}, L("qc"), L("pw"), false}, psql);
    ASSERT_TRUE(list.Ok) << list.Error.toStdString();
    EXPECT_EQ(list.Names, (QStringList{L("ORVANE_LAB"), L("qcdao_b")}));
    // A refused password gives a failure with an error text rather than an empty list.
    const TDatabaseList refused = ListDatabases({server, {}, L("qc"), L("nope"), false}, psql);
    EXPECT_FALSE(refused.Ok);
    EXPECT_FALSE(refused.Error.isEmpty());
}
