/*
 * Tests the language text loader: how it picks a resources file from the locale, a registry value
 * and a saved setting, how lookups work, how language files are listed and sorted, language codes
 * taken from file names, the choice of help file, remembering a selected language, and mapping
 * locale names and environment variables to primary and sub-language numbers.
 */
#include "foundation/file_io.h"
#include "foundation/ini_manager.h"
#include "foundation/localisation.h"
#include "foundation/registry.h"
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

using namespace ov::foundation;
using ov::test::ReadAll;
using ov::test::TempProgramFolder;

namespace {

// Builds a resources file with a display name and a primary number. A negative sub writes a filler
// line instead of a sub-language line, so the header keeps three lines.
QByteArray LanguageFile(const char* name, int pri, int sub, const QByteArray& body = {})
{
    QByteArray text = QByteArray("LANGUAGE_NAME=") + name +
                      "\r\nRESOURCE_PRI_LANGUAGE_ID=" + QByteArray::number(pri) + "\r\n";
    text += sub >= 0 ? "RESOURCE_SUB_LANGUAGE_ID=" + QByteArray::number(sub) + "\r\n" : QByteArray("X=Y\r\n");
    return text + body;
}

class LocalisationTest : public ::testing::Test
{
protected:
    TempProgramFolder home;
};

} // namespace

TEST_F(LocalisationTest, ChoiceOfTheCurrentFile)
{
    // Each case lists the files to create, an optional registry value and setting, the locale
    // passed in and the file expected to be chosen.
    struct Case
    {
        const char* what;
        QList<QPair<const char*, QByteArray>> files;
        const char* registry; // LanguageID, or nullptr
        const char* setting;  // RESOURCE_FILE, or nullptr
        TLocaleId locale;
        const char* expected;
    };
    const QByteArray en = LanguageFile("English", 9, 1);
    const QByteArray de = LanguageFile("Deutsch", 7, 1);
    // By these cases, a setting naming an existing file in the folder wins over the registry, and
    // the registry wins over the locale. A missing or outside setting falls back to the English
    // name, even if that file is absent. Without the English file, the first file by display name
    // is chosen, and an exact sub-language beats a primary-only match.
    const QList<Case> cases{
        {"German locale, nothing requested",
         {{"ovctm.en.resources", en}, {"ovctm.de.resources", de}},
         nullptr,
         nullptr,
         {7, 1},
         "ovctm.de.resources"},
        {"English locale",
         {{"ovctm.en.resources", en}, {"ovctm.de.resources", de}},
         nullptr,
         nullptr,
         {9, 1},
         "ovctm.en.resources"},
        {"setting names a missing file, default exists",
         {{"ovctm.en.resources", en}, {"ovctm.de.resources", de}},
         nullptr,
         "ovctm.fr.resources",
         {7, 1},
         "ovctm.en.resources"},
        {"registry value is trimmed and lower-cased",
         {{"ovctm.en.resources", en}, {"ovctm.de.resources", de}},
         " DE ",
         nullptr,
         {9, 1},
         "ovctm.de.resources"},
        {"setting wins over registry",
         {{"ovctm.en.resources", en},
          {"ovctm.de.resources", de},
          {"ovctm.fr.resources", LanguageFile("Fr", 12, 1)}},
         "de",
         "ovctm.fr.resources",
         {9, 1},
         "ovctm.fr.resources"},
        {"no default and nothing usable: first by display name",
         {{"ovctm.de.resources", de}, {"ovctm.fr.resources", LanguageFile("Français", 12, 1)}},
         "it",
         nullptr,
         {9, 1},
         "ovctm.de.resources"},
        {"language without sub-language matches when nothing exact",
         {{"ovctm.en.resources", en},
          {"ovctm.de.resources", LanguageFile("Deutsch", 7, -1)},
          {"ovctm.de-AT.resources", LanguageFile("Deutsch (AT)", 7, 3)}},
         nullptr,
         nullptr,
         {7, 2},
         "ovctm.de.resources"},
        {"exact sub-language beats language only",
         {{"ovctm.en.resources", en},
          {"ovctm.de.resources", LanguageFile("Deutsch", 7, -1)},
          {"ovctm.de-AT.resources", LanguageFile("Deutsch (AT)", 7, 3)}},
         nullptr,
         nullptr,
         {7, 3},
         "ovctm.de-AT.resources"},
        {"a request leaving the program folder is ignored",
         {{"ovctm.en.resources", en}, {"ovctm.de.resources", de}},
         nullptr,
         "../ovctm.de.resources",
         {9, 1},
         "ovctm.en.resources"},
        {"files of other programs are not listed",
         {{"other.de.resources", de}},
         nullptr,
         nullptr,
         {7, 1},
         "ovctm.en.resources"},
        {"compressed file",
         {{"ovctm.en.resources", en}, {"ovctm.de.resources", Deflate(de)}},
         nullptr,
         nullptr,
         {7, 1},
         "ovctm.de.resources"},
    };
    for (const Case& c : cases) {
        // A new folder for each case keeps files from earlier cases out of the listing.
        TempProgramFolder folder;
        for (const auto& [name, bytes] : c.files)
            folder.Write(QString::fromUtf8(name), bytes);
        if (c.registry)
            WriteRegistryString(QStringLiteral("MACHINE"), TLanguageTexts::ProductRegistryKey(),
                                QStringLiteral("LanguageID"), QString::fromUtf8(c.registry));
        if (c.setting)
            TINIManager(folder.File(QStringLiteral("ovctm.ini")))
                .WriteString(QStringLiteral("Resource"), QStringLiteral("RESOURCE_FILE"),
                             QString::fromUtf8(c.setting));
        TLanguageTexts texts;
        // Initialise takes the program base name and the locale and settles the current file at
        // once.
        texts.Initialise(QStringLiteral("ovctm"), c.locale);
        EXPECT_EQ(texts.CurrentFileName(), QString::fromUtf8(c.expected)) << c.what;
    }
}

TEST_F(LocalisationTest, NoLanguageFilesMeansEnglishDefaults)
{
    TLanguageTexts texts;
    texts.Initialise(QStringLiteral("ovctm"), {7, 1});
    // With no files the current name is still the English one, the list is empty, lookups return
    // the caller's default and the menu stays hidden.
    EXPECT_EQ(texts.CurrentFileName(), QStringLiteral("ovctm.en.resources"));
    EXPECT_TRUE(texts.Languages().isEmpty());
    EXPECT_EQ(texts.Lookup(QStringLiteral("rsError"), QStringLiteral("Error")), QStringLiteral("Error"));
    EXPECT_FALSE(texts.LanguageMenuVisible());
}

TEST_F(LocalisationTest, LookupRules)
{
    home.Write(QStringLiteral("ovctm.de.resources"), LanguageFile("Deutsch", 7, 1,
                                                                  "rsError=Fehler=1\r\n"
                                                                  "  rsSpaced  =  Text mit Rand  \r\n"
                                                                  "rsEmpty=\r\n"
                                                                  "=no key\r\n"
                                                                  "no equals sign\r\n"
                                                                  "rsTwice=erstes\r\n"
                                                                  "rsTwice=zweites\r\n"
                                                                  "rsUml=\xc4nderung\r\n"));
    TLanguageTexts texts;
    texts.Initialise(QStringLiteral("ovctm"), {7, 1});
    // Only the first '=' splits a line. Key matching is case-sensitive, and spaces around keys and
    // values are trimmed. An empty value gives the default, and the first of two duplicates wins.
    // Header lines can be looked up like texts, and a non-UTF-8 byte is still read as a letter.
    const struct
    {
        const char* key;
        const char* expected;
    } cases[] = {
        {"rsError", "Fehler=1"},      {"rserror", "default"}, {"rsSpaced", "Text mit Rand"},
        {"rsEmpty", "default"},       {"rsTwice", "erstes"},  {"RESOURCE_PRI_LANGUAGE_ID", "7"},
        {"LANGUAGE_NAME", "Deutsch"}, {"rsUml", "Änderung"},  {"missing", "default"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texts.Lookup(QString::fromUtf8(c.key), QStringLiteral("default")),
                  QString::fromUtf8(c.expected))
            << c.key;
}

TEST_F(LocalisationTest, LanguageListSortedByDisplayNameThenFileName)
{
    home.Write(QStringLiteral("ovctm.en.resources"), LanguageFile("english", 9, 1));
    home.Write(QStringLiteral("ovctm.de.resources"), LanguageFile("Deutsch", 7, 1));
    home.Write(QStringLiteral("ovctm.xb.resources"), LanguageFile("Zulu", 53, 1));
    home.Write(QStringLiteral("ovctm.xa.resources"), LanguageFile("ZULU", 53, 1));
    // A file with only two lines has no display name and a primary of -1.
    home.Write(QStringLiteral("ovctm.short.resources"), "only=two\r\nlines=here\r\n");
    home.Write(QStringLiteral("OVCTM.FR.RESOURCES"), LanguageFile("Français", 12, 1));
    TLanguageTexts texts;
    texts.Initialise(QStringLiteral("ovctm"), {9, 1});
    QStringList order;
    for (const TLanguageFile& f : texts.Languages())
        order << f.FileName;
    // The files are sorted case-insensitively by display name, so the nameless file comes first.
    // The tie between "Zulu" and "ZULU" is broken by file name, and the upper-case file is still
    // listed because the base name is matched ignoring case.
    EXPECT_EQ(order, (QStringList{"ovctm.short.resources", "ovctm.de.resources", "ovctm.en.resources",
                                  "OVCTM.FR.RESOURCES", "ovctm.xa.resources", "ovctm.xb.resources"}));
    const TLanguageFile shortFile = texts.Languages().first();
    EXPECT_TRUE(shortFile.DisplayName.isEmpty());
    EXPECT_EQ(shortFile.PrimaryLanguage, -1);
    // With these files present the language menu is shown, unlike with none.
    EXPECT_TRUE(texts.LanguageMenuVisible());
}

TEST_F(LocalisationTest, LanguageCodes)
{
    // A two-letter part is lower-cased and a region after '-' is upper-cased. Any other shape (one
    // or three letters, an empty part, a leading '-' or no dots at all) gives "en".
    const struct
    {
        const char* file;
        const char* code;
    } cases[] = {
        {"ovctm.en.resources", "en"},
        {"ovctm.DE.resources", "de"},
        {"ovctm.zh-cn.resources", "zh-CN"},
        {"ovctm.e.resources", "en"},
        {"ovctm.deu.resources", "en"},
        {"ovctm..resources", "en"},
        {"ovctm.pt-br.resources", "pt-BR"},
        {"ovctm.-abc.resources", "en"},
        {"ovctm", "en"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LanguageCodeOf(QString::fromUtf8(c.file)), QString::fromUtf8(c.code)) << c.file;
}

TEST_F(LocalisationTest, HelpFileChoice)
{
    home.Write(QStringLiteral("ovctm.de.resources"), LanguageFile("Deutsch", 7, 1));
    TLanguageTexts texts;
    texts.Initialise(QStringLiteral("ovctm"), {7, 1});
    EXPECT_EQ(texts.HelpFile(), home.File(QStringLiteral("ovctm.html"))) << "no localised help file";
    home.Write(QStringLiteral("ovctm.de.html"), "<html/>");
    // ChooseHelpFile is called again so the newly written localised help file is considered.
    texts.ChooseHelpFile();
    EXPECT_EQ(texts.HelpFile(), home.File(QStringLiteral("ovctm.de.html")));
    // A HELP_FILE_NAME entry gives a path relative to the program folder and takes precedence over
    // the localised file found before. ReloadTexts rereads the resources file so the entry is
    // seen.
    home.Write(QStringLiteral("ovctm.de.resources"),
               LanguageFile("Deutsch", 7, 1, "HELP_FILE_NAME=hilfe/handbuch.html\r\n"));
    texts.ReloadTexts();
    texts.ChooseHelpFile();
    EXPECT_EQ(texts.HelpFile(), home.File(QStringLiteral("hilfe/handbuch.html")));
}

TEST_F(LocalisationTest, SelectLanguageRemembersTheFileInThePrivateSettingsFile)
{
    home.Write(QStringLiteral("ovctm.en.resources"), LanguageFile("English", 9, 1, "rsError=Error\r\n"));
    home.Write(QStringLiteral("ovctm.de.resources"), LanguageFile("Deutsch", 7, 1, "rsError=Fehler\r\n"));
    home.Write(QStringLiteral("ovctm.ini"), "[Main]\r\nPASSWORD=0123ABCD\r\n");
    // Making the file readable by group and others first lets the check below show that saving the
    // choice narrows the permissions.
    QFile::setPermissions(home.File(QStringLiteral("ovctm.ini")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    TLanguageTexts texts;
    texts.Initialise(QStringLiteral("ovctm"), {9, 1});
    // Selecting a missing file or one outside the folder fails and keeps the current language.
    EXPECT_FALSE(texts.SelectLanguage(QStringLiteral("ovctm.fr.resources")));
    EXPECT_FALSE(texts.SelectLanguage(QStringLiteral("../ovctm.de.resources")));
    EXPECT_EQ(texts.CurrentFileName(), QStringLiteral("ovctm.en.resources"));

    ASSERT_TRUE(texts.SelectLanguage(QStringLiteral("ovctm.de.resources")));
    EXPECT_EQ(texts.Lookup(QStringLiteral("rsError"), {}), QStringLiteral("Fehler"));
    EXPECT_EQ(texts.LanguageCode(), QStringLiteral("de"));
    // The choice is appended as a new section, with the existing lines left unchanged.
    EXPECT_EQ(
        ReadAll(home.File(QStringLiteral("ovctm.ini"))),
        QByteArray("[Main]\r\nPASSWORD=0123ABCD\r\n[Resource]\r\nRESOURCE_FILE=ovctm.de.resources\r\n"));
    EXPECT_TRUE(IsPrivateToSuite(home.File(QStringLiteral("ovctm.ini"))));

    // A fresh instance picks the saved file even though the locale passed in is the English one.
    TLanguageTexts restarted;
    restarted.Initialise(QStringLiteral("ovctm"), {9, 1});
    EXPECT_EQ(restarted.CurrentFileName(), QStringLiteral("ovctm.de.resources"));
}

TEST(LocaleIds, LinuxLocaleNamesToWindowsLanguageNumbers)
{
    // An encoding after '.' and a modifier after '@' do not change the result, except "@latin",
    // which picks another sub-language. A '-' works like '_', and a bare language or unlisted
    // country gets sub 1. C, POSIX, empty and unknown names give 9 and 1.
    const struct
    {
        const char* name;
        int primary;
        int sub;
    } cases[] = {
        {"de_DE.UTF-8", 7, 1},  {"de_AT", 7, 3},       {"de_CH.utf8", 7, 2},    {"de_BE", 7, 1},
        {"de", 7, 1},           {"C", 9, 1},           {"POSIX", 9, 1},         {"", 9, 1},
        {"C.UTF-8", 9, 1},      {"en_GB.UTF-8", 9, 2}, {"en_US", 9, 1},         {"fr_CA", 12, 3},
        {"fr-CA", 12, 3},       {"fr_FR@euro", 12, 1}, {"it_IT", 16, 1},        {"es_ES", 10, 3},
        {"es_MX", 10, 2},       {"pt_BR", 22, 1},      {"pt_PT", 22, 2},        {"nl_BE", 19, 2},
        {"sv_SE", 29, 1},       {"fi_FI", 11, 1},      {"da_DK", 6, 1},         {"nb_NO", 20, 1},
        {"pl_PL", 21, 1},       {"cs_CZ", 5, 1},       {"hu_HU", 14, 1},        {"ru_RU.KOI8-R", 25, 1},
        {"tr_TR", 31, 1},       {"el_GR", 8, 1},       {"sr_RS", 26, 3},        {"sr_RS@latin", 26, 2},
        {"ja_JP.eucJP", 17, 1}, {"ko_KR", 18, 1},      {"zh_CN.GB18030", 4, 2}, {"zh_TW.Big5", 4, 1},
        {"zh_HK", 4, 3},        {"th_TH", 30, 1},      {"vi_VN", 42, 1},        {"xx_YY", 9, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocaleIdFromName(QString::fromUtf8(c.name)), (TLocaleId{c.primary, c.sub})) << c.name;
}

TEST(LocaleIds, UserLocaleTakesLcAllThenLcMessagesThenLang)
{
    // The current values are saved so the environment can be restored at the end.
    const QByteArray saved[] = {qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG")};
    // An empty LC_ALL is skipped, so LC_MESSAGES wins over LANG until LC_ALL gets a value.
    qputenv("LC_ALL", "");
    qputenv("LC_MESSAGES", "fr_FR.UTF-8");
    qputenv("LANG", "de_DE.UTF-8");
    EXPECT_EQ(UserLocaleId(), (TLocaleId{12, 1}));
    qputenv("LC_ALL", "ja_JP.UTF-8");
    EXPECT_EQ(UserLocaleId(), (TLocaleId{17, 1}));
    qputenv("LC_ALL", saved[0]);
    qputenv("LC_MESSAGES", saved[1]);
    qputenv("LANG", saved[2]);
}
