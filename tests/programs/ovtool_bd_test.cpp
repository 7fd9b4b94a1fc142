// ovtool bd process: a message file answered with real imports through ovimport-host and the
// reference component into a SQLite QC database.

#include "tests/support/test_support.h"
#include "tests/tools/import_component/import_component_fixture.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace ov::test;

namespace {

// Shorthand for turning a UTF-8 literal into a QString.
QString L(const char* text)
{
    return QString::fromUtf8(text);
}

// Each test gets a fresh program folder holding a copy of the import component, a registry file
// mapping the component's class name to that copy, a SQLite QC database, a txml mapping and a
// message file.
class OvtoolBdTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EnsureCoreApplication();
        install = home.File(L("qc"));
        // The folder and the copied library are then set to mode 0755 so the host process can
        // enter and load them whatever mode the copy received.
        ASSERT_TRUE(QDir().mkpath(install));
        ::chmod(QFile::encodeName(install).constData(), 0755);
        library = install + L("/ComponentForImport.so");
        ASSERT_TRUE(QFile::copy(L(OV_IMPORT_COMPONENT), library));
        ::chmod(QFile::encodeName(library).constData(), 0755);
        // The entry maps ComponentForImport.ImportComponent to the absolute library path, so the
        // component is found through this file rather than a system registry.
        home.Write(L("registry.ini"),
                   ("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\ComponentForImport.ImportComponent]\r\n"
                    "Library=" +
                    library + "\r\n")
                       .toUtf8());
        db = home.File(L("QCDAO.MDB"));
        ASSERT_TRUE(CreateBidirectionalImportDatabase(db));
        txml = home.File(L("bd.txml"));
        // The lot, instrument and test keys here match LOT123 in the O record and INST01 and GLU
        // in the R record, so the single result can be tied to one QC row.
        home.Write(
            L("bd.txml"),
            "<?xml version=\"1.0\"?>\n<CONFIG BDMode=\"VIZUZO_1\">\n"
            " <QCHARBORLOT control_type=\"8\" key=\"LOT123\" code_value=\"45001;1;Y\"/>\n"
            " <QCHARBORINST control_type=\"8\" key=\"INST01\" code_value=\"310;12;0;N;Y\"/>\n"
            " <QCHARBORTEST control_type=\"8\" key=\"310;12;GLU -- mg/dL\" code_value=\"1001;27;15;6;5;0;Y\" "
            "is_qual=\"N\"/>\n</CONFIG>\n");
        // Records split at LF here.
        home.Write(L("message.txt"), "H|\\^&|||ANALYZER^1.0|||||||P|1|20240315103500\n"
                                     "O|1|LOT123||^^^GLU|R\n"
                                     "R|1|^^^GLU|98.5|mg/dL||N||F||OPER1||20240315103000|INST01\n"
                                     "C|1|I|^Lot ok|G\n"
                                     "L|1|N\n");
        // The expected frame lines in the test are checked with this setting at 1.
        home.Write(L("ovctm.ini"), "[MasterComm]\r\nTransformerBDFrameForEachRecord=1\r\n");
        // The connection string is passed on standard input through --connection-stdin rather than
        // on the command line; its Data Source is the test database.
        connection = ("Initial Catalog=;Data Source=" + db + ";Integrated Security=true;\n").toUtf8();
    }

    // Waits up to 90000 ms and writes input to the process's standard input.
    ProcessResult Ovtool(const QStringList& args, const QByteArray& input)
    {
        return RunProcess(L(OVTOOL_PATH), args, {}, 90000, input);
    }

    TempProgramFolder home;
    QString install, library, db, txml;
    QByteArray connection;
};

TEST_F(OvtoolBdTest, ProcessAnswersImportsAndFrames)
{
    const QStringList args{
        L("bd"), L("process"), txml, home.File(L("message.txt")), L("--connection-stdin"), L("--frames")};
    // A successful run echoes each answered record with an answer: prefix, including an S record
    // the message did not contain, followed by frame: lines because of --frames.
    ProcessResult r = Ovtool(args, connection);
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QByteArray answer = "answer: H|\\^&|||ANALYZER^1.0|||||||P|1|20240315103500\n"
                              "answer: O|1|LOT123||^^^GLU|R\n"
                              "answer: R|1|^^^GLU|98.5|mg/dL||N||F||OPER1||20240315103000|INST01\n"
                              "answer: C|1|I|^Lot ok|G\n"
                              "answer: S|1|||||I^\n"
                              "answer: L|1|N\n";
    EXPECT_TRUE(r.out.startsWith(answer)) << r.out.toStdString();
    EXPECT_TRUE(
        r.out.contains("frame: <STX>1H|\\^&|||ANALYZER^1.0|||||||P|1|20240315103500<CR><ETB>57<CR><LF>\n"))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("frame: <STX>6L|1|N<CR><ETX>09<CR><LF>\n"));
    // Without a capture option no capture: lines may appear.
    EXPECT_FALSE(r.out.contains("capture:"));
    EXPECT_EQ(SqliteValue(db, L("select count(*) from QCResult")).toInt(), 1);
    // Again: the same answer, no second row.
    r = Ovtool(args, connection);
    EXPECT_TRUE(r.out.startsWith(answer));
    EXPECT_EQ(SqliteValue(db, L("select count(*) from QCResult")).toInt(), 1);

    // A component that is not there: not ready, the reason on standard error.
    r = Ovtool({L("bd"), L("process"), txml, home.File(L("message.txt")), L("--connection-stdin"),
                L("--component"), home.File(L("none.so"))},
               connection);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("not ready: ImportDLLNotReady-ImportDLLError:")) << r.err.toStdString();
    // A message file argument is required; leaving it out is a usage error with exit 2.
    EXPECT_EQ(Ovtool({L("bd"), L("process"), txml}, {}).exitCode, 2);
}

} // namespace
