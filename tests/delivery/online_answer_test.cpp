// The online server's answer table, the request language and the executable check of downloads.

#include "delivery/ie_communicate.h"

#include <gtest/gtest.h>

using namespace ov::delivery;

namespace {

QString L(const char* text)
{
    return QString::fromUtf8(text);
}

const char* const kUnknown = "Unknown Response from Zentiq Online. The server may be temporarily "
                             "unavailable... please try again later.";
const char* const kCannotConnect = "Unable to connect to the Server. Please verify the URL.";

} // namespace

// Each row feeds one purpose and one raw answer to InterpretOnlineAnswer and fixes all three
// results: success, the message shown and the kind. NoUsableAnswer covers answers the client
// cannot read. Refused covers answers the server sent on purpose.
TEST(OnlineAnswer, TheAnswerTable)
{
    struct Case
    {
        const char* purpose;
        const char* answer;
        bool success;
        const char* message;
        TAnswerKind kind;
    };
    using K = TAnswerKind;
    // The purpose changes what "MC;OK" yields. Check gives a fixed text. StandardFile gives the
    // third field, or empty when it is absent or blank. DownloadTransformer gives everything after
    // "OK;". CodeList gives nothing. "MC;OKAY" still counts as OK for Check. MM splits only at its
    // first semicolon, so "Hello; world" survives. NotExist and NotDone are successes for
    // DownloadTransformer. An FN with no name is refused.
    const Case cases[] = {
        {"Check", "User canceled", false, "User Canceled.", K::NoUsableAnswer},
        {"Check", "", false, kUnknown, K::NoUsableAnswer},
        {"Check", "Cannot connect to the server", false, kCannotConnect, K::NoUsableAnswer},
        {"Check", "EE;Database is locked", false, "Database is locked", K::Refused},
        {"Check", "EE", false, "", K::Refused},
        {"Check", "MM;Hello; world", true, "Hello; world", K::Success},
        {"LabSetup", "FN;abc.xml", true, "abc.xml", K::Success},
        {"LabSetup", "FN;", false, "", K::Refused},
        {"Check", "XX;text", false, kCannotConnect, K::NoUsableAnswer},
        {"Check", "<html>Server Error</html>", false, kCannotConnect, K::NoUsableAnswer},
        {"Check", "MC;OK", true, "Connection is successful.", K::Success},
        {"StandardFile", "MC;OK;12345", true, "12345", K::Success},
        {"StandardFile", "MC;OK", true, "", K::Success},
        {"StandardFile", "MC;OK;", true, "", K::Success},
        {"DownloadTransformer", "MC;OK;SampleASTM;Files/x.txt", true, "SampleASTM;Files/x.txt", K::Success},
        {"CodeList", "MC;OK;12345", true, "", K::Success},
        {"Check", "MC;OKAY", true, "Connection is successful.", K::Success},
        {"Check", "MC;Maintenance", false,
         "Zentiq Online is currently in maintenance. Please try again later.", K::Refused},
        {"Check", "MC;InvalidConnection", false,
         "Unable to connect to database. Please verify the Zentiq Online Server Database configuration.",
         K::Refused},
        {"Check", "MC;NotAuthorized", false, "Invalid Operator User Name or Password.", K::Refused},
        {"Check", "MC;DatabaseError", false,
         "Cannot access database. The server may be temporarily unavailable... please try again later.",
         K::Refused},
        {"Check", "MC;QueryError", false,
         "Cannot access database. The server may be temporarily unavailable... please try again later.",
         K::Refused},
        {"StandardFile", "MC;FileError", false,
         "An error occurred while processing file. The server may be temporarily unavailable... please try "
         "again "
         "later.",
         K::Refused},
        {"Check", "MC;UnknownLanguage", false, "Unknown language.", K::Refused},
        {"DownloadTransformer", "MC;NotExist", true, "NotExist", K::Success},
        {"DownloadTransformer", "MC;NotDone", true, "NotDone", K::Success},
        {"Check", "MC;Whatever", false, kUnknown, K::NoUsableAnswer},
        {"Check", "MC;", false, kUnknown, K::NoUsableAnswer},
        {"Check", "mc;OK", false, kCannotConnect, K::NoUsableAnswer},
    };
    // Each expectation streams the raw answer, so a failure names its row.
    for (const Case& c : cases) {
        const TAnswer a = InterpretOnlineAnswer(L(c.purpose), L(c.answer));
        EXPECT_EQ(a.Success, c.success) << c.answer;
        EXPECT_EQ(a.Message, L(c.message)) << c.answer;
        EXPECT_EQ(a.Kind, c.kind) << c.answer;
    }
}

// Only an FN answer announces a file and carries its name; an MC;OK answer does not.
TEST(OnlineAnswer, FnAnnouncesItsFileName)
{
    const TAnswer a = InterpretOnlineAnswer(L("LabSetup"), L("FN;abc.xml"));
    EXPECT_TRUE(a.AnnouncesFile);
    EXPECT_EQ(a.FileName, L("abc.xml"));
    EXPECT_FALSE(InterpretOnlineAnswer(L("LabSetup"), L("MC;OK")).AnnouncesFile);
}

TEST(OnlineAnswer, RequestLanguageFromTheLanguageFileName)
{
    struct Case
    {
        const char* file;
        const char* code;
    };
    // Two-letter codes come out lower case. A region or script after the hyphen comes out upper
    // case, so "de-de" gives "de-DE". A three-letter or one-letter code, no code, an empty name or
    // a leading hyphen all fall back to "en".
    const Case cases[] = {{"ovctm.DE.resources", "de"},
                          {"ovctm.de-de.resources", "de-DE"},
                          {"ovctm.zh-hant.resources", "zh-HANT"},
                          {"ovctm.deu.resources", "en"},
                          {"ovctm.d.resources", "en"},
                          {"ovctm.resources", "en"},
                          {"", "en"},
                          {"ovctm.-de.resources", "en"}};
    // The streamed file name identifies the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(RequestLanguageOf(L(c.file)), L(c.code)) << c.file;
}

TEST(OnlineAnswer, Windows32ExecutablesAreRecognised)
{
    // Builds the smallest image the check accepts, 0x200 bytes. It starts with "MZ". Offset 0x3C
    // points to 0x80, where the "PE\0\0" signature sits. The optional-header magic 0x10B is stored
    // little-endian 24 bytes after the signature.
    QByteArray pe(0x200, '\0');
    pe[0] = 'M';
    pe[1] = 'Z';
    pe[0x3C] = char(0x80);
    pe.replace(0x80, 4, QByteArray("PE\0\0", 4));
    pe[0x80 + 24] = char(0x0B);
    pe[0x80 + 25] = char(0x01);
    EXPECT_TRUE(IsWindows32Executable(pe));
    // The same image with magic 0x20B (PE32+) must be rejected, so only 32-bit images pass.
    QByteArray pe64 = pe;
    pe64[0x80 + 25] = char(0x02); // PE32+
    EXPECT_FALSE(IsWindows32Executable(pe64));
    QByteArray outside = pe;
    // The header offset becomes 0x1F0. Signature plus headers cannot fit before 0x200, so the
    // check must refuse rather than read past the end.
    outside[0x3C] = char(0xF0);
    outside[0x3D] = char(0x01); // 0x1F0: the header would run past the end
    EXPECT_FALSE(IsWindows32Executable(outside));
    // Two bytes are too short even to hold the header offset.
    EXPECT_FALSE(IsWindows32Executable(QByteArray("MZ")));
    // A large file without "MZ" is refused whatever its size.
    EXPECT_FALSE(IsWindows32Executable(QByteArray(409601, 'x')));
}
