// The data monitor's rules without a database: the query editor and the query check, the
// connection strings, the line of a record, the output names, the Reset window and the settings.

#include "data_monitor/dm_connection.h"
#include "data_monitor/mark_reset.h"
#include "data_monitor/output_file.h"
#include "data_monitor/record_line.h"
#include "tests/data_monitor/dm_test_support.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QTemporaryDir>

using namespace ov::test;
using namespace ov::test::monitor;

TEST(DataMonitorQuery, EditorBuildsAndRefusesStatements)
{
    // One SELECT and WHERE pair checked by the editor. The refusal text must equal what Check
    // returns, message lines included.
    struct Case
    {
        const char* select;
        const char* where;
        const char* refusal; // empty: accepted
    };
    const QList<Case> cases{
        // A column LAST_UPDATE followed by a blank holds "UPDATE ".
        {"a", "LAST_UPDATE > ? and 1 = 1",
         "The word UPDATE can not be used.\nPlease use the notation specified by "
         "your database provider for using reserved words within the query."},
        // At the very end it is accepted.
        {"a", "x > ? and y = LAST_UPDATE", ""},
        {"insert a", "x > ?",
         "The word INSERT can not be used.\nPlease use the notation specified by your database "
         "provider for using reserved words within the query."},
        {"a", "", "Please fill in SELECT, FROM, WHERE, and the Comparator Field."},
    };
    // Each case gets a fresh editor with From t and Field x, so only SELECT and WHERE differ
    // between cases.
    for (const Case& c : cases) {
        // Traces by the WHERE text, which tells the cases apart except for the INSERT case.
        SCOPED_TRACE(c.where);
        dm::TQueryEditor editor;
        editor.Select = L(c.select);
        editor.From = L("t");
        editor.Where = L(c.where);
        editor.Field = L("x");
        EXPECT_EQ(editor.Check(), L(c.refusal));
    }

    // Line breaks: "<CRLF>" in the file, one blank in the statement.
    QTemporaryDir dir;
    const QString path = dir.filePath(L("LKDataMonitor_QueryConfig"));
    dm::TQueryEditor editor;
    editor.Select = L("a,\r\nb");
    editor.From = L("t");
    editor.Where = L("x >\n?");
    // A qualified field keeps its table prefix, both in the statement and as the display name read
    // back.
    editor.Field = L("t.x");
    editor.Type = L("Double");
    EXPECT_EQ(editor.Statement(), L("SELECT a, b, t.x as Comparator FROM t WHERE x > ?"));
    // Save writes the file compressed, so the plain text is not found in it.
    ASSERT_TRUE(editor.Save(path));
    EXPECT_EQ(ReadAll(path).left(1), QByteArray("\x78")); // a zlib stream

    // Reopening gives back CRLF breaks. The LF typed into Where comes back as CRLF, so breaks are
    // stored in one form.
    dm::TQueryEditor reopened;
    reopened.Open(path);
    EXPECT_EQ(reopened.Select, L("a,\r\nb"));
    EXPECT_EQ(reopened.Where, L("x >\r\n?"));
    EXPECT_EQ(reopened.Type, L("Double"));
    // LoadQueryConfiguration reads the saved file into the engine's view: section UserDefined,
    // parameter Comparator, the field as display name, and Double as the type.
    const dm::TQueryConfiguration loaded = dm::LoadQueryConfiguration(path);
    EXPECT_TRUE(loaded.Exists);
    EXPECT_EQ(loaded.Section, L("UserDefined"));
    EXPECT_EQ(loaded.ParameterName, L("Comparator"));
    EXPECT_EQ(loaded.ParameterDisplayName, L("t.x"));
    EXPECT_EQ(loaded.Type(), dm::ComparatorType::Double);

    // A missing file is reported through Exists being false rather than as an error.
    EXPECT_FALSE(dm::LoadQueryConfiguration(dir.filePath(L("none"))).Exists);
}

// A file with only a Query section: the engine runs that one, the editor opens checked and empty.
TEST(DataMonitorQuery, ReadyMadeQuerySection)
{
    TempProgramFolder home;
    const QString path =
        home.Write(L("LKDataMonitor_QueryConfig"),
                   "[Query]\r\nPARAMETERNAME=stamp\r\nPARAMETERTYPE=datetime\r\nSQL=SELECT a, stamp "
                   "FROM t WHERE stamp > ?\r\n");
    // A ready-made Query section is taken as written, its SQL unchanged.
    const dm::TQueryConfiguration loaded = dm::LoadQueryConfiguration(path);
    EXPECT_EQ(loaded.Section, L("Query"));
    EXPECT_EQ(loaded.Sql, L("SELECT a, stamp FROM t WHERE stamp > ?"));
    EXPECT_EQ(loaded.Type(), dm::ComparatorType::Unknown); // the type text is compared exactly
    // The editor marks the file as in use, yet shows an empty SELECT and Integer as the type,
    // because this file has no UserDefined section for it to fill.
    dm::TQueryEditor editor;
    editor.Open(path);
    EXPECT_TRUE(editor.InUse);
    EXPECT_TRUE(editor.Select.isEmpty());
    EXPECT_EQ(editor.Type, L("Integer"));

    // A damaged file reads as empty keys, without a crash.
    home.Write(L("LKDataMonitor_QueryConfig"), QByteArray("\x78\x9c\x01\x02garbage\0\xff", 14));
    // A file that is there but cannot be unpacked still counts as existing, and its SQL fails
    // SingleReadingSelect.
    const dm::TQueryConfiguration damaged = dm::LoadQueryConfiguration(path);
    EXPECT_TRUE(damaged.Exists);
    EXPECT_FALSE(dm::SingleReadingSelect(damaged.Sql));
}

TEST(DataMonitorQuery, OnlyOneReadingSelectRuns)
{
    // A ';' inside a comment or a quoted text does not start a second statement, and one trailing
    // ';' with blanks is allowed. A second statement, SELECT INTO, a non-select, a WITH prefix and
    // an empty text are refused.
    const QList<QPair<const char*, bool>> cases{
        {"SELECT a FROM t WHERE x > ?", true},
        {"  select a from t;  ", true},
        {"SELECT a FROM t -- ; DELETE FROM t", true},
        {"SELECT 'a;b' FROM t", true},
        {"SELECT \"x;y\" FROM t", true},
        {"SELECT a FROM t; DELETE FROM t", false},
        {"SELECT a FROM t;DROP TABLE t", false},
        {"SELECT a INTO b FROM t", false},
        {"UPDATE t SET a = 1", false},
        {"WITH x AS (SELECT 1) SELECT * FROM x", false},
        {"", false},
    };
    for (const auto& [sql, ok] : cases)
        EXPECT_EQ(dm::SingleReadingSelect(L(sql)), ok) << sql;
}

TEST(DataMonitorConnection, ValuesAreQuotedAndUserStringsChecked)
{
    dm::TDataMonitorSettings s;
    s.DataSource = dm::DataSourceKind::Other;
    s.SystemDsn = L("lab");
    s.DsnUserId = L("qc");
    s.DsnPassword = L("p;w}");
    // A value holding ';' or '}' is put in braces, and each '}' inside is doubled: p;w} becomes
    // {p;w}}}.
    EXPECT_EQ(dm::BuildConnectionString(s).Text, L("DSN=lab;Uid=qc;Pwd={p;w}}}"));
    // An empty password drops the Pwd part completely, separator included.
    s.DsnPassword.clear();
    EXPECT_EQ(dm::BuildConnectionString(s).Text, L("DSN=lab;Uid=qc"));

    // With UseSystemDsn off, SystemDsn holds the user's own string. [uid] and [pwd] are replaced
    // by the user id and the braced password, and the result is flagged UserWritten.
    s.UseSystemDsn = false;
    s.SystemDsn = L("Driver=PostgreSQL Unicode;Server=db;UID=[uid];PWD=[pwd]");
    s.DsnPassword = L("a;b");
    const dm::TDmConnectionString user = dm::BuildConnectionString(s);
    EXPECT_TRUE(user.UserWritten);
    EXPECT_EQ(user.Text, L("Driver=PostgreSQL Unicode;Server=db;UID=qc;PWD={a;b}"));

    // A line break in a value empties the whole string instead of quoting it.
    s.DsnPassword = L("line\nbreak");
    EXPECT_TRUE(dm::BuildConnectionString(s).Text.isEmpty());

    // The Sql source braces its password too, so the ';' and the key text inside it stay part of
    // the value.
    s.DataSource = dm::DataSourceKind::Sql;
    s.ServerId = L("sa");
    s.ServerPassword = L("x;Trusted_Connection=yes");
    s.DatabaseName = L("QC");
    s.ServerName = L("srv");
    EXPECT_EQ(dm::BuildConnectionString(s).Text, L("Provider=SQLOLEDB.1;Password={x;Trusted_Connection=yes};"
                                                   "User ID=sa;Initial Catalog=QC;Data Source=srv"));
    // Windows authentication drops user id and password and appends Integrated Security=SSPI.
    s.WindowsAuthentication = true;
    EXPECT_EQ(dm::BuildConnectionString(s).Text,
              L("Provider=SQLOLEDB.1;Initial Catalog=QC;Data Source=srv;Integrated Security=SSPI"));

    // The Access source puts the file path and password in as they are; neither holds a character
    // that needs braces.
    s.DataSource = dm::DataSourceKind::Access;
    s.AccessDbFile = L("/data/lab.db");
    s.AccessDbPassword = L("pw");
    EXPECT_EQ(dm::BuildConnectionString(s).Text,
              L("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/data/lab.db;Jet OLEDB:Database Password=pw"));

    // A driver from the given list, or a plain DSN name, gives a Target. A driver given as a path,
    // an unknown driver, FILEDSN, SaveFile, a DSN ending in .dsn and an empty string give none.
    const QStringList drivers{L("PostgreSQL Unicode"), L("SQLite3")};
    const QList<QPair<const char*, bool>> strings{
        {"Driver=PostgreSQL Unicode;Server=db", true},
        {"DSN=lab;UID=qc", true},
        {"Driver=/tmp/evil.so;Server=db", false},
        {"Driver=Unknown Driver", false},
        {"FILEDSN=/tmp/x;UID=a", false},
        {"DSN=lab;SaveFile=/tmp/out", false},
        {"DSN=lab.dsn", false},
        {"", false},
    };
    for (const auto& [text, ok] : strings)
        EXPECT_EQ(dm::TranslateUserOdbcString(L(text), drivers).Target.has_value(), ok) << text;

    // MaskConnectionSecrets replaces only the PWD value and leaves the [uid] placeholder.
    // HideSecrets replaces each listed secret in free text, and the empty entry changes nothing.
    EXPECT_EQ(dm::MaskConnectionSecrets(L("DSN=lab;PWD=secret;UID=[uid]")), L("DSN=lab;PWD=***;UID=[uid]"));
    EXPECT_EQ(dm::HideSecrets(L("login for secret failed"), {L("secret"), QString()}),
              L("login for *** failed"));
}

TEST(DataMonitorLines, FieldTextAndComparators)
{
    // Numbers print in short form. Date-times become 14 digits yyyyMMddhhmmss, and a date alone is
    // given midnight. A null value yields empty text.
    EXPECT_EQ(dm::FieldText(QVariant(98.5)), L("98.5"));
    EXPECT_EQ(dm::FieldText(QVariant(qint64(-7))), L("-7"));
    EXPECT_EQ(dm::FieldText(QVariant(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)))), L("20240305070809"));
    EXPECT_EQ(dm::FieldText(QVariant(QDate(2024, 3, 5))), L("20240305000000"));
    EXPECT_EQ(dm::FieldText(QVariant(QMetaType::fromType<QString>())), QString());

    // ComparatorDateTime reads year-first text with a blank or 'T' separator and keeps
    // milliseconds. A day-first text or a null value gives no result, and ComparatorInteger
    // accepts whole-number text only.
    EXPECT_EQ(dm::ComparatorDateTime(QVariant(L("2024-03-15 11:00:00"))),
              QDateTime(QDate(2024, 3, 15), QTime(11, 0)));
    EXPECT_EQ(dm::ComparatorDateTime(QVariant(L("2024-03-15T11:00:00.250"))),
              QDateTime(QDate(2024, 3, 15), QTime(11, 0, 0, 250)));
    EXPECT_FALSE(dm::ComparatorDateTime(QVariant(L("15.03.2024"))));
    EXPECT_FALSE(dm::ComparatorDateTime(QVariant(QMetaType::fromType<QString>())));
    EXPECT_FALSE(dm::ComparatorInteger(QVariant(L("abc"))));
    EXPECT_EQ(dm::ComparatorInteger(QVariant(L("12"))), 12);
}

TEST(DataMonitorOutput, NamesAndAFileCompleteOrNotAtAll)
{
    const QDateTime now(QDate(2024, 5, 6), QTime(7, 8, 9, 42));
    // The first name uses the second-precise stamp after a double underscore. Later names add the
    // milliseconds as four digits (42 gives 0042) and then -1, -2, so four names for one instant
    // stay distinct.
    EXPECT_EQ(dm::OutputFileNames(now, 4),
              (QStringList{L("LKDM__20240506070809.txt"), L("LKDM_202405060708090042.txt"),
                           L("LKDM_202405060708090042-1.txt"), L("LKDM_202405060708090042-2.txt")}));
    // The original name comes first. Later names insert _LKDM_ and the stamp before the last
    // extension only, so r.tar.gz becomes r.tar_LKDM_…gz, and a name with no extension gets the
    // suffix at its end.
    EXPECT_EQ(
        dm::PlacedFileNames(L("r.tar.gz"), now, 3),
        (QStringList{L("r.tar.gz"), L("r.tar_LKDM_20240506070809.gz"), L("r.tar_LKDM_20240506070809-1.gz")}));
    EXPECT_EQ(dm::PlacedFileNames(L("README"), now, 2),
              (QStringList{L("README"), L("README_LKDM_20240506070809")}));

    QTemporaryDir dir;
    {
        // The inner scope ends the object without Finish, so the unfinished-file case can be
        // checked after it.
        dm::TOutputFile file(dir.path());
        ASSERT_TRUE(file.AddLine(L("Größe|1")));
        // Unfinished: only a hidden file, removed when the object goes.
        EXPECT_TRUE(Entries(dir.path()).isEmpty());
        EXPECT_EQ(AllEntries(dir.path()).size(), 1);
    }
    EXPECT_TRUE(AllEntries(dir.path()).isEmpty());

    dm::TOutputFile file(dir.path());
    ASSERT_TRUE(file.AddLine(L("Größe|1")));
    ASSERT_TRUE(file.AddLine(L("x")));
    // The folder holds no finished file yet, so Finish takes the first name in the list.
    const auto path = file.Finish(now);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, dir.filePath(L("LKDM__20240506070809.txt")));
    // The finished file is a container that UnpackContainer opens. Its lines end in CRLF, and when
    // every character fits the text is stored as Windows-1252.
    const QByteArray raw = ov::foundation::UnpackContainer(ReadAll(*path));
    EXPECT_EQ(raw, QByteArray("Gr\xf6\xdf"
                              "e|1\r\nx\r\n")); // Windows-1252
    // After Finish only the finished file is left; its hidden work file is gone.
    EXPECT_EQ(AllEntries(dir.path()).size(), 1);

    // A character without a Windows-1252 byte turns the file into UTF-8.
    dm::TOutputFile wide(dir.path());
    ASSERT_TRUE(wide.AddLine(L("é")));
    ASSERT_TRUE(wide.AddLine(L("Ω")));
    // The first name is taken, so the second file gets the millisecond name.
    const auto second = wide.Finish(now);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, dir.filePath(L("LKDM_202405060708090042.txt")));
    EXPECT_EQ(OutputLines(*second), (QStringList{L("é"), L("Ω")}));
}

TEST(DataMonitorReset, SetAndClearTheMarkOfTheType)
{
    TempProgramFolder home;
    const dm::TDataMonitorFiles files(home.Path());
    auto store = dm::ConfigurationStore(files);
    dm::TMarks marks;
    marks.Integer = 5;
    marks.Double = 1.5;
    marks.String = L("s");
    marks.Date = QDateTime(QDate(2024, 1, 1), QTime(1, 0));

    // Clearing with an Integer comparator clears all four in memory and writes only its key.
    store.WriteString(dm::kMainSection, L("LAST_RETRIEVED_DOUBLE"), L("1.5"));
    // Store writes only the key of the comparator's type. LAST_RETRIEVED_DOUBLE, written just
    // before, reads back as 1.5 although Clear zeroed Double in memory.
    dm::TMarkReset clear(marks, dm::ComparatorType::Integer);
    clear.Clear();
    EXPECT_EQ(marks.Integer, 0);
    EXPECT_EQ(marks.Double, 0);
    EXPECT_TRUE(marks.String.isEmpty());
    EXPECT_TRUE(dm::IsNoDate(marks.Date));
    bool saved = false;
    EXPECT_EQ(clear.Store(store, &saved), dm::ResetResult::Done);
    EXPECT_TRUE(saved);
    auto reread = dm::ConfigurationStore(files);
    EXPECT_EQ(dm::ReadMarks(reread).Integer, 0);
    EXPECT_EQ(dm::ReadMarks(reread).Double, 1.5);

    // SetText for Integer refuses 12x with InvalidValue and puts 42 into marks.Integer.
    dm::TMarkReset integer(marks, dm::ComparatorType::Integer);
    EXPECT_EQ(integer.SetText(L("12x")), dm::ResetResult::InvalidValue);
    EXPECT_EQ(integer.SetText(L("42")), dm::ResetResult::Done);
    EXPECT_EQ(marks.Integer, 42);

    // SetDateTime drops milliseconds: 4:05:06.789 is stored as 4:05:06.
    dm::TMarkReset date(marks, dm::ComparatorType::DateTime);
    EXPECT_EQ(date.SetDateTime(QDate(2024, 2, 3), QTime(4, 5, 6, 789)), dm::ResetResult::Done);
    EXPECT_EQ(marks.Date, QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6)));

    // Unknown has no key to write, so Store returns NothingToWrite.
    dm::TMarkReset unknown(marks, dm::ComparatorType::Unknown);
    EXPECT_EQ(unknown.Store(store, &saved), dm::ResetResult::NothingToWrite);

    // With no mark, the picker starts at midnight of the given moment's day: 13:14 becomes 00:00.
    EXPECT_EQ(dm::ResetPickerStart(dm::TMarks{}, QDateTime(QDate(2024, 6, 1), QTime(13, 14))),
              QDateTime(QDate(2024, 6, 1), QTime(0, 0)));
}

TEST(DataMonitorSettings, DefaultsBoundsAndPrivateFile)
{
    TempProgramFolder home;
    const dm::TDataMonitorFiles files(home.Path());
    // Out-of-range values read as their defaults; a damaged file as the defaults.
    home.Write(L("LKDataMonitor.ini"),
               "[Main]\r\nDATA_SOURCE=7\r\nSCHEDULE_UNIT=-1\r\nSCHEDULE_VALUE=90\r\n");
    // DATA_SOURCE 7 and SCHEDULE_UNIT -1 fall back to Access and Minutes, and SCHEDULE_VALUE 90 is
    // read back within 1 to 60.
    auto store = dm::ConfigurationStore(files);
    dm::TDataMonitorSettings s = dm::ReadSettings(store);
    EXPECT_EQ(s.DataSource, dm::DataSourceKind::Access);
    EXPECT_EQ(s.ScheduleUnit, dm::ScheduleTimeUnit::Minutes);
    EXPECT_TRUE(s.UseSystemDsn);
    EXPECT_GE(s.ScheduleValue, 1);
    EXPECT_LE(s.ScheduleValue, 60);

    // Two hours give 2 × 3600 × 1000 = 7,200,000 ms.
    s.DsnPassword = L("secret");
    s.ScheduleValue = 2;
    s.ScheduleUnit = dm::ScheduleTimeUnit::Hours;
    EXPECT_EQ(s.IntervalMs(), 2 * 3600 * 1000);
    // WriteSettings only fills the store. Save writes the file, which must be neither readable by
    // group or others nor writable by others.
    dm::WriteSettings(store, s);
    ASSERT_TRUE(store.Save());
    QFile file(files.Configuration());
    EXPECT_EQ(file.permissions() & (QFile::ReadOther | QFile::ReadGroup | QFile::WriteOther),
              QFile::Permissions());
    // The saved settings file starts with the same byte as the saved query file, and the password
    // reads back unchanged.
    EXPECT_EQ(ReadAll(files.Configuration()).left(1), QByteArray("\x78"));
    auto reread = dm::ConfigurationStore(files);
    EXPECT_EQ(dm::ReadSettings(reread).DsnPassword, L("secret"));

    // Bytes that do not unpack read as all defaults, so ScheduleValue is 1.
    home.Write(L("LKDataMonitor.ini"), QByteArray("\x78\x9c\xff\xfe", 4));
    auto damaged = dm::ConfigurationStore(files);
    EXPECT_EQ(dm::ReadSettings(damaged).ScheduleValue, 1);
}
