/*
 * Runs the built ovtool program as a child process and checks its checksum and devices verbs by
 * exit code, standard output and standard error. Each test builds argument lists with Args and
 * hands them to Ovtool, which starts the OVTOOL_PATH binary through RunProcess. Output bytes are
 * compared exactly, trailing newline included. The devices tests write a Deflate-compressed DevCfg
 * into a TempProgramFolder and expect the tool to read it from there.
 */
#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace ov::test;

namespace {

// Every call starts a fresh ovtool process, so nothing carries over between calls except files in
// the program folder.
ProcessResult Ovtool(const QStringList& args)
{
    return RunProcess(QStringLiteral(OVTOOL_PATH), args);
}

// Converts UTF-8 literals into a QString list in the given order; an empty initializer gives an
// empty list.
QStringList Args(std::initializer_list<const char*> words)
{
    QStringList out;
    for (const char* w : words)
        out.append(QString::fromUtf8(w));
    return out;
}

} // namespace

// The algorithm is chosen either by its index or by its exact display name, and the expected
// digest is uppercase hex plus a newline; the digest width differs by algorithm, with two, three
// and four digits all appearing below.
TEST(OvtoolChecksumTest, ComputesByIndexOrName)
{
    struct Case
    {
        QStringList args;
        QByteArray out;
    };
    // Named control bytes are written in angle brackets inside the argument text, and an empty
    // text under algorithm 2 still yields a nonzero digest.
    const QList<Case> cases = {
        {Args({"checksum", "0", "1H|\\^&<CR><ETX>"}), "E5\n"},
        {Args({"checksum", "Add Mod 256", "5L|1|N<CR><ETX>"}), "08\n"},
        {Args({"checksum", "1", "abc"}), "294\n"}, // letters keep their case
        {Args({"checksum", "CRC 16", "123456789"}), "D64E\n"},
        {Args({"checksum", "2", ""}), "64\n"},
        {Args({"checksum", "XOR Each or 64", "abc"}), "60\n"},
    };
    for (const Case& c : cases) {
        const auto r = Ovtool(c.args);
        // Failures print the joined arguments and standard error, so the failing row can be
        // identified.
        EXPECT_EQ(r.exitCode, 0) << c.args.join(QLatin1Char(' ')).toStdString() << r.err.toStdString();
        EXPECT_EQ(r.out, c.out) << c.args.join(QLatin1Char(' ')).toStdString();
    }
}

// --verify takes a whole frame followed by two numbers, and it answers valid or invalid on
// standard output with exit code 0 in both cases, so a failed check is not an error exit.
TEST(OvtoolChecksumTest, VerifiesWholeFrames)
{
    struct Case
    {
        QStringList args;
        QByteArray out;
    };
    // The third row differs from the first only in lowercase e5, so the checksum digits are
    // compared case-sensitively; a bare <STX> with nothing to check is invalid rather than a usage
    // error.
    const QList<Case> cases = {
        {Args({"checksum", "--verify", "0", "<STX>1H|\\^&<CR><ETX>E5<CR><LF>", "1", "2"}), "valid\n"},
        {Args({"checksum", "--verify", "Add Mod 256", "<STX>2P|1<ETB>46<CR><LF>", "1", "2"}), "valid\n"},
        {Args({"checksum", "--verify", "0", "<STX>1H|\\^&<CR><ETX>e5<CR><LF>", "1", "2"}), "invalid\n"},
        {Args({"checksum", "--verify", "0", "<STX>", "1", "2"}), "invalid\n"},
        // a diagnostic capture with bytes above 125 pasted as it is: 0x80 + 0x01 = 0x81
        {Args({"checksum", "--verify", "6", "<STX><128><SOH>81<ETX>", "1", "1"}), "valid\n"},
    };
    for (const Case& c : cases) {
        const auto r = Ovtool(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.out, c.out) << c.args.join(QLatin1Char(' ')).toStdString();
    }
}

// Every malformed command must exit with 2, print nothing on standard output and show the checksum
// usage text on standard error.
TEST(OvtoolChecksumTest, UsageErrors)
{
    // The rows cover missing text, index 8 beyond the known range, a display name in the wrong
    // case, a negative index, --verify with one number missing, a non-numeric number and a
    // negative number.
    const QList<QStringList> cases = {
        Args({"checksum"}),
        Args({"checksum", "0"}),
        Args({"checksum", "8", "abc"}),
        Args({"checksum", "add mod 256", "abc"}),
        Args({"checksum", "-1", "abc"}),
        Args({"checksum", "--verify", "0", "<STX>"}),
        Args({"checksum", "--verify", "0", "<STX>", "one", "2"}),
        Args({"checksum", "--verify", "0", "<STX>", "1", "-2"}),
    };
    for (const QStringList& args : cases) {
        const auto r = Ovtool(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(r.out.isEmpty());
        EXPECT_TRUE(r.err.contains("usage: ovtool checksum")) << r.err.toStdString();
    }
}

TEST(OvtoolDevicesTest, ListsAndShowsDevicesAsTheServiceReadsThem)
{
    TempProgramFolder home;
    // With no DevCfg in the folder the text list is empty and the JSON form is an empty array,
    // with exit code not checked here.
    EXPECT_EQ(Ovtool(Args({"devices", "list"})).out, QByteArray()) << "no DevCfg: no devices";
    EXPECT_EQ(Ovtool(Args({"devices", "list", "--json"})).out, QByteArray("[]\n"));

    // Only numbered sections become devices, so [Notes] is skipped; section 5 sets only a port, so
    // its other fields come out as defaults, such as the name Dev and type 0.
    home.Write(QStringLiteral("DevCfg"), ov::foundation::Deflate("[2]\r\n"
                                                                 "DeviceName=Chem \"A\" 1\r\n"
                                                                 "DeviceType=1\r\n"
                                                                 "BlockingMode=2\r\n"
                                                                 "InTCPHost=not read for serial\r\n"
                                                                 "[Notes]\r\n"
                                                                 "x=1\r\n"
                                                                 "[5]\r\n"
                                                                 "InTCPPort=4001\r\n"));
    auto r = Ovtool(Args({"devices", "list"}));
    EXPECT_EQ(r.exitCode, 0);
    // The text list has one tab-separated line per device, ordered by number: number, name, then
    // two numbers that match DeviceType and BlockingMode for device 2.
    EXPECT_EQ(r.out, QByteArray("2\tChem \"A\" 1\t1\t2\n5\tDev\t0\t0\n"));

    r = Ovtool(Args({"devices", "list", "--json"}));
    EXPECT_EQ(r.exitCode, 0);
    QJsonParseError error;
    // The JSON form carries more fields than the text list: defaults such as InStopBits and a
    // CaptureDirectory under the program folder appear, while InTCPHost, though present in the
    // file, and RawTimeout are absent.
    const QJsonDocument doc = QJsonDocument::fromJson(r.out, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << r.out.toStdString();
    const QJsonArray list = doc.array();
    ASSERT_EQ(list.size(), 2);
    const QJsonObject chem = list[0].toObject();
    EXPECT_EQ(chem.value(QStringLiteral("Number")).toInt(), 2);
    EXPECT_EQ(chem.value(QStringLiteral("DeviceName")).toString(), QStringLiteral("Chem \"A\" 1"));
    EXPECT_EQ(chem.value(QStringLiteral("InStopBits")).toInt(), 2);
    EXPECT_EQ(chem.value(QStringLiteral("CaptureDirectory")).toString(),
              home.Path() + QStringLiteral("/Captures"));
    EXPECT_FALSE(chem.contains(QStringLiteral("InTCPHost")));
    EXPECT_FALSE(chem.contains(QStringLiteral("RawTimeout")));
    EXPECT_EQ(list[1].toObject().value(QStringLiteral("InTCPPort")).toInt(), 4001);

    // show prints key=value lines starting with DeviceName and DeviceType; CheckSumAlgorithm comes
    // out as -1 when the section does not set it.
    r = Ovtool(Args({"devices", "show", "5"}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith("DeviceName=Dev\nDeviceType=0\n")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("\nInTCPPort=4001\n"));
    EXPECT_TRUE(r.out.contains("\nCheckSumAlgorithm=-1\n"));

    // An unknown device number exits 1 with a message, while a missing or non-numeric number, or
    // an extra argument to list, is a usage error with exit 2.
    r = Ovtool(Args({"devices", "show", "3"}));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.isEmpty());
    for (const QStringList& args :
         {Args({"devices", "show"}), Args({"devices", "show", "x"}), Args({"devices", "list", "extra"})})
        EXPECT_EQ(Ovtool(args).exitCode, 2) << args.join(QLatin1Char(' ')).toStdString();
}

// A DevCfg whose compressed stream is cut short counts as having no devices: the command still
// succeeds, prints nothing and warns on standard error.
TEST(OvtoolDevicesTest, DamagedFileIsAnEmptyTableWithAWarning)
{
    TempProgramFolder home;
    QByteArray damaged = ov::foundation::Deflate(QByteArray("[1]\r\nDeviceName=x\r\n").repeated(50));
    // Dropping the last 10 bytes leaves the compressed stream incomplete.
    damaged.chop(10);
    home.Write(QStringLiteral("DevCfg"), damaged);
    const auto r = Ovtool(Args({"devices", "list"}));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_TRUE(r.err.contains("damaged")) << r.err.toStdString();
}
