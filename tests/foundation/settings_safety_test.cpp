// What every settings store refuses, whoever calls it: texts that would break a line (CR, LF,
// NUL), replacing files it could not read (damaged compressed files, files beyond the settings
// bound), and leaving the files that hold passwords readable by others.

#include "foundation/file_io.h"
#include "foundation/ini_manager.h"
#include "foundation/ini_manager2.h"
#include "foundation/wide_ini_manager.h"
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QFileInfo>

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace ov::foundation;
using ov::test::ReadAll;
using ov::test::TempProgramFolder;

namespace {

// One writer of settings files: writes one value and saves; true when it says it succeeded.
struct Writer
{
    const char* name;
    // Takes the path, section, key and value. Each entry builds a fresh store on the path, so no
    // state carries over between calls.
    std::function<bool(const QString& path, const QString& section, const QString& key, const QString& value)>
        write;
};

// Covers both TINIManager methods plus the two stores that hold changes until Save.
const Writer kWriters[] = {
    {"TINIManager::WriteString", [](const QString& path, const QString& s, const QString& k,
                                    const QString& v) { return TINIManager(path).WriteString(s, k, v); }},
    {"TINIManager::WriteChanges",
     [](const QString& path, const QString& s, const QString& k, const QString& v) {
         // A harmless pair goes in the same batch, so a refused pair must fail the whole batch and
         // leave the file untouched rather than be skipped.
         return TINIManager(path).WriteChanges(
             {{QStringLiteral("S"), QStringLiteral("other"), QStringLiteral("1")}, {s, k, v}});
     }},
    {"TINIManager2",
     [](const QString& path, const QString& s, const QString& k, const QString& v) {
         TINIManager2 ini(path);
         // Compression is off so the saved file stays plain text that TINIManager can read back.
         ini.Compressed = false;
         const bool written = ini.WriteString(s, k, v);
         // This second write is valid, so a false result can only come from the first write.
         ini.WriteString(QStringLiteral("S"), QStringLiteral("other"), QStringLiteral("1"));
         // Save is evaluated before written, so it runs even after a refusal; the unchanged file
         // checked later shows the refused value never reached disk.
         return ini.Save() && written;
     }},
    {"wide::TINIManager",
     [](const QString& path, const QString& s, const QString& k, const QString& v) {
         wide::TINIManager ini(path);
         // Save is called even after a refused write; the test then requires the file bytes to be
         // unchanged.
         const bool written = ini.WriteString(s, k, v);
         return ini.Save() && written;
     }},
};

// Returns only the permission bits; a failed stat gives 0.
mode_t ModeOf(const QString& path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

} // namespace

TEST(SettingsSafety, LineBreaksAndNulAreRefusedByEveryWriter)
{
    const struct
    {
        QString section, key, value;
    } refused[] = {
        {QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v\r\n[Injected]\r\nEvil=1")},
        {QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v\nEvil=1")},
        {QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v\rEvil=1")},
        {QStringLiteral("S"), QStringLiteral("k"), QString(QStringLiteral("v\0w").data(), 3)},
        {QStringLiteral("S"), QStringLiteral("Evil=1\r\nk"), QStringLiteral("v")},
        {QStringLiteral("Injected]\r\n[S"), QStringLiteral("k"), QStringLiteral("v")},
        {QString(QStringLiteral("S\0T").data(), 3), QStringLiteral("k"), QStringLiteral("v")},
    };
    const QByteArray original("[S]\r\nk=old\r\n");
    TempProgramFolder home;
    for (const Writer& writer : kWriters) {
        for (const auto& c : refused) {
            // The file is rewritten before every case, so each writer and case starts from the
            // same bytes.
            const QString path = home.Write(QStringLiteral("settings.ini"), original);
            // Each case puts CR, LF or NUL into the value, the key or the section name; every
            // writer must refuse it.
            EXPECT_FALSE(writer.write(path, c.section, c.key, c.value))
                << writer.name << " " << c.section.toStdString() << "/" << c.key.toStdString();
            EXPECT_EQ(ReadAll(path), original) << writer.name << " left the file as it was";
            // TINIManager2 serves as a separate reader to confirm that no [Injected] section
            // slipped into the file.
            EXPECT_FALSE(TINIManager2(path).SectionExists(QStringLiteral("Injected"))) << writer.name;
        }
        // Anything else is stored and reads back.
        const QString path = home.Write(QStringLiteral("settings.ini"), original);
        // These characters look like INI syntax but must still be stored and read back unchanged.
        const QString value = QStringLiteral("a=b; [c] \t\"d\"e");
        EXPECT_TRUE(writer.write(path, QStringLiteral("S"), QStringLiteral("k"), value)) << writer.name;
        EXPECT_EQ(TINIManager(path).ReadString(QStringLiteral("S"), QStringLiteral("k")), value)
            << writer.name;
    }
    // Tab and other control characters such as 0x01 and 0x7F still count as storable text.
    EXPECT_TRUE(IsStorableIniText(QStringLiteral("\t\x01\x7f")));
}

TEST(SettingsSafety, FilesThatCannotBeReadAreNeverReplaced)
{
    // 2000 repeats give 20000 bytes of text, and half of its deflated form is a cut-off stream.
    const QByteArray text = QByteArray("[S]\r\nk=1\r\n").repeated(2000);
    const QByteArray packed = Deflate(text);
    const struct
    {
        const char* name;
        QByteArray bytes;
        // Damaged is expected for bytes that look compressed but do not inflate within the bound;
        // Unreadable is expected for a file too large to read at all.
        SettingsFileState state;
    } cases[] = {
        {"truncated zlib", packed.left(packed.size() / 2), SettingsFileState::Damaged},
        {"header without a stream", QByteArray("\x78\x01[S]\r\nk=1\r\n"), SettingsFileState::Damaged},
        {"inflates beyond the bound", Deflate(QByteArray(kMaxSettingsFileBytes + 1, 'a')),
         SettingsFileState::Damaged},
        {"larger than the bound", QByteArray("[S]\r\nk=1\r\n"), SettingsFileState::Unreadable},
    };
    TempProgramFolder home;
    for (const auto& c : cases) {
        const QString path = home.Write(QStringLiteral("DevCfg"), c.bytes);
        if (c.state == SettingsFileState::Unreadable) { // made large without writing it (sparse)
            // kMaxSettingsFileBytes + 1 is the smallest size over the bound; the short bytes
            // written before stay at the start.
            ASSERT_TRUE(QFile(path).resize(kMaxSettingsFileBytes + 1));
        }
        EXPECT_EQ(ReadSettingsFile(path).State, c.state) << c.name;
        TINIManager2 store(path);
        // Neither a damaged nor an oversized file may be read as text, so no sections appear.
        EXPECT_TRUE(store.ReadSections().isEmpty()) << c.name << ": nothing is read as text";
        SettingsFileState state = SettingsFileState::Readable;
        // The state starts as Readable, so ReadFileText must overwrite it through the pointer for
        // the check below to pass.
        EXPECT_TRUE(TINIManager2::ReadFileText(path, nullptr, &state).isEmpty()) << c.name;
        EXPECT_EQ(state, c.state) << c.name;
        for (const Writer& writer : kWriters) {
            EXPECT_FALSE(writer.write(path, QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("2")))
                << writer.name << " on " << c.name;
            // Size is checked for every case; for the oversized file it is the only check, since
            // its content is not compared.
            EXPECT_EQ(QFileInfo(path).size(),
                      c.state == SettingsFileState::Unreadable ? kMaxSettingsFileBytes + 1 : c.bytes.size())
                << writer.name << " replaced " << c.name;
            if (c.state != SettingsFileState::Unreadable) {
                EXPECT_TRUE(ReadAll(path) == c.bytes) << writer.name << " replaced " << c.name;
            }
        }
    }
    // A profile file is plain text: a whole zlib stream or NUL bytes are not one either.
    for (const QByteArray& bytes : {packed, QByteArray("[S]\r\nk=1\r\n\0\x01", 12)}) {
        // The explicit length 12 keeps the NUL and the 0x01 after it, which the plain C-string
        // constructor would cut off.
        const QString path = home.Write(QStringLiteral("ovctm.ini"), bytes);
        // A profile file holding a zlib stream or NUL bytes is refused for writing and must keep
        // its bytes exactly.
        EXPECT_FALSE(
            TINIManager(path).WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("2")));
        EXPECT_TRUE(ReadAll(path) == bytes);
    }
}

TEST(SettingsSafety, FilesThatHoldPasswordsAreWrittenPrivateByEveryWriter)
{
    TempProgramFolder home;
    for (const char* name :
         {"ovctm.ini", "DevCfg", "LKTRANS.INI", "lktrans.ini", "XQTRANS.INI", "VIZIZIDE.INI"}) {
        // HoldsPasswords decides by file name, and both spellings of LKTRANS.INI count.
        EXPECT_TRUE(HoldsPasswords(home.File(QString::fromLatin1(name)))) << name;
        for (const Writer& writer : kWriters) {
            const QString path = home.Write(QString::fromLatin1(name), "[S]\r\nk=old\r\n");
            ::chmod(QFile::encodeName(path).constData(), 0644);
            // The file is 0644 first, so the write has to remove the read bit for others that is
            // already there.
            ASSERT_TRUE(writer.write(path, QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new")))
                << writer.name << " " << name;
            // Only the bits for others must be zero; the group bits are not pinned here.
            EXPECT_EQ(ModeOf(path) & 0007, mode_t(0))
                << writer.name << " left " << name << " readable by others";
            EXPECT_TRUE(IsPrivateToSuite(path)) << writer.name << " " << name;
            // After the file is removed, the next write creates it fresh, and that path must also
            // leave it closed to others.
            QFile::remove(path);
            ASSERT_TRUE(writer.write(path, QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("new")))
                << writer.name << " " << name;
            EXPECT_EQ(ModeOf(path) & 0007, mode_t(0))
                << writer.name << " created " << name << " readable by others";
        }
    }
    // Other files keep their mode.
    EXPECT_FALSE(HoldsPasswords(home.File(QStringLiteral("ovdamgrsvc_status"))));
    const QString other = home.Write(QStringLiteral("other.ini"), "[S]\r\n");
    ::chmod(QFile::encodeName(other).constData(), 0644);
    ASSERT_TRUE(
        TINIManager(other).WriteString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("v")));
    // A file that is not a password file keeps exactly 0644 after a write.
    EXPECT_EQ(ModeOf(other), mode_t(0644));
}
