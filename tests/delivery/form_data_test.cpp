// The bodies of the online client's requests, byte for byte.

#include "delivery/form_data.h"
#include "delivery/online_settings.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace ov::delivery;

namespace {

// L turns a UTF-8 literal into a QString, so characters such as "é", "€" and "Ω" reach the
// encoders as those characters and not as single Latin-1 bytes.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST(FormData, ValuesAreEncodedInWindows1252WithUpperCaseHex)
{
    EXPECT_EQ(EncodeFormValue(L("a b&c")), QByteArray("a%20b%26c"));
    EXPECT_EQ(EncodeFormValue(L("é")), QByteArray("%E9"));
    EXPECT_EQ(EncodeFormValue(L("AZaz09")), QByteArray("AZaz09"));
    // Only ASCII letters and digits pass unescaped. Punctuation that URL encoders often leave
    // alone ("-", "_", ".", "~") is escaped here too, and so are "+" and "%" themselves.
    EXPECT_EQ(EncodeFormValue(L("-_.~+=%/")), QByteArray("%2D%5F%2E%7E%2B%3D%25%2F"));
    // "€" is the single Windows-1252 byte 0x80, so it becomes one escape. It is not a three-byte
    // UTF-8 sequence.
    EXPECT_EQ(EncodeFormValue(L("€")), QByteArray("%80"));
    // Characters Windows-1252 lacks become "?".
    EXPECT_EQ(EncodeFormValue(L("Ωx")), QByteArray("%3Fx"));
    EXPECT_EQ(EncodeFormValue(QString()), QByteArray());
}

TEST(FormData, FieldsAreJoinedInOrderWithNamesAsTheyStand)
{
    // Only the text after the first "=" is treated as the value. So in "TempFile=x=y" the second
    // "=" becomes %3D, and "Empty=" keeps its "=" with nothing after it.
    EXPECT_EQ(FormBody({L("Server=a b"), L("Action=Check"), L("Empty="), L("TempFile=x=y")}),
              QByteArray("Server=a%20b&Action=Check&Empty=&TempFile=x%3Dy"));
    EXPECT_EQ(FormBody({}), QByteArray());
}

TEST(FormData, MultipartBodyIsExactlyTheOneTheServerReads)
{
    const QByteArray body =
        MultipartBody(L("S|D|sa|P1|op|P2|N|StandardFile|12|XQabcXQ"), L("/lab/out/run 1.txt"), "Point|1\r\n");
    EXPECT_EQ(body, QByteArray(
                        "--01234567890DEADBEEF09876543210\r\n"
                        "Content-Disposition: form-data; name=\"S|D|sa|P1|op|P2|N|StandardFile|12|XQabcXQ\"; "
                        "filename=\"/lab/out/run 1.txt\"\r\n"
                        "Content-Type: text/plain\r\n"
                        "\r\n"
                        "Point|1\r\n"
                        "\r\n--01234567890DEADBEEF09876543210--\r\n"));
    EXPECT_EQ(MultipartContentType(),
              QByteArray("multipart/form-data; boundary=01234567890DEADBEEF09876543210"));
}

TEST(FormData, QuotesAndLineBreaksCannotEndThePartHeader)
{
    // Quotes, CR and LF in the field name and filename are percent-escaped, so neither can close
    // the quoted value or start a new header line.
    const QByteArray body = MultipartBody(L("a\"b\r\nc"), L("/x/we\"ird\nname.txt"), "");
    EXPECT_TRUE(body.contains("name=\"a%22b%0D%0Ac\"; filename=\"/x/we%22ird%0Aname.txt\"\r\n"))
        << body.constData();
    // With empty content the six CRLFs are: the opening boundary, the disposition header, the type
    // header, the blank line, the break before the closing boundary, and the break after it.
    EXPECT_EQ(body.count("\r\n"), 6);
}

TEST(FormData, ContentHoldingTheBoundaryIsRecognised)
{
    EXPECT_TRUE(ContentHoldsBoundary("x\r\n--01234567890DEADBEEF09876543210--\r\n"));
    // The bare boundary text alone is not a match. The boundary counts once it is preceded by a
    // line break and two dashes.
    EXPECT_FALSE(ContentHoldsBoundary("01234567890DEADBEEF09876543210"));
}

TEST(FormData, LoopbackHosts)
{
    // Any 127.x.y.z address, "localhost" in any letter case, and [::1] count as loopback.
    for (const char* url : {"http://127.0.0.1:8780/", "http://localhost/", "http://LOCALHOST:1/",
                            "http://127.8.9.1/", "http://[::1]:80/"})
        EXPECT_TRUE(IsLoopbackHost(QUrl(L(url)))) << url;
    for (const char* url :
         {"http://192.0.2.1/", "http://example.org/", "http://127.0.0.1.example.org/", "http://[::2]/"})
        EXPECT_FALSE(IsLoopbackHost(QUrl(L(url)))) << url;
}

TEST(OnlineSettings, ProxyPortAndCompleteness)
{
    EXPECT_EQ(ProxyPort(L("3128")), 3128);
    EXPECT_EQ(ProxyPort(L(" 80 ")), 80);
    // Text that is not a number, has trailing letters, is empty, is 0, is above 65535 or is
    // negative falls back to 8080. Surrounding spaces alone are accepted, as " 80 " shows.
    for (const char* bad : {"abc", "80a", "", "0", "65536", "-1"})
        EXPECT_EQ(ProxyPort(L(bad)), 8080) << bad;

    // BaseUrl appends a "/" only when the URL lacks one, so a URL that already ends in "/" is
    // returned unchanged.
    EXPECT_EQ(BaseUrl(L("http://h/x")), L("http://h/x/"));
    EXPECT_EQ(BaseUrl(L("http://h/x/")), L("http://h/x/"));

    TOnlineSettings s;
    s.Url = L("http://127.0.0.1/");
    s.ServerName = L("S");
    s.DatabaseName = L("D");
    s.UserName = L("op");
    s.UserPassword = L("pw");
    s.ServerId = L("sa");
    s.ServerPassword = L("apw");
    EXPECT_TRUE(OnlineSettingsComplete(s));
    // A password made only of spaces counts as blank, so the settings stop being complete.
    s.ServerPassword = L("  ");
    EXPECT_FALSE(OnlineSettingsComplete(s));
    s.UseWindowsAuthentication = true; // the account and its password may be blank
    s.ServerId.clear();
    EXPECT_TRUE(OnlineSettingsComplete(s));
    // Windows authentication exempts only the server account. The user password is still required.
    s.UserPassword.clear();
    EXPECT_FALSE(OnlineSettingsComplete(s));
}
