/*
 * Tests TXmlDocument loading and saving, and WriteDecompressedCopy, through files written into a
 * TempProgramFolder. LoadDocument takes plain or zlib-packed files, checks the root name, and
 * leaves the document inactive with a null root on any failure. SaveDocument with an empty path
 * writes back to the document's own FileName, either plain or packed, and keeps attribute order,
 * node order and a declared single-byte encoding. Failed saves must leave the existing target
 * bytes untouched.
 */
#include "transformer/txml_document.h"

#include "foundation/zlib_container.h"
#include "tests/support/test_support.h"
#include "transformer/txml_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace ov::transformer;
using ov::foundation::Deflate;
using ov::foundation::Inflate;
using ov::test::ReadAll;
using ov::test::TempProgramFolder;

namespace {

// The root attributes are deliberately not alphabetical, and "mid" holds escaped entities, so
// saves can be checked for order and for a clean entity round trip.
const QByteArray kDoc =
    "<?xml version=\"1.0\"?>\n"
    "<CONFIG title=\"Analyser\" zeta=\"1\" alpha=\"2\" mid=\"a &amp; &lt;b&gt; &quot;q&quot;\">\n"
    "  <!-- kept -->\n"
    "  <_TAB tab_name=\"Tab\"/>\n"
    "  <TAB control_type=\"0\" key=\"k\" value=\"v\" display_name=\"Name\"/>\n"
    "  <SPECIALCASE control_type=\"8\" key=\"a\" value=\"b\"/>\n"
    "</CONFIG>\n";

// A null node reads as an empty string, as the manager test checks.
QString Attr(pugi::xml_node node, const char* name)
{
    return TXMLManager::ReadAttribute(node, name);
}

// Names come in document order, which is the order the save tests compare against.
QStringList AttributeNames(pugi::xml_node node)
{
    QStringList names;
    for (pugi::xml_attribute a : node.attributes())
        names.append(QString::fromUtf8(a.name()));
    return names;
}

// Comment nodes have no name in pugixml, so they are labelled "#comment" to keep their position
// visible in the list.
QStringList ChildNames(pugi::xml_node node)
{
    QStringList names;
    for (pugi::xml_node c : node.children())
        names.append(c.type() == pugi::node_comment ? QStringLiteral("#comment")
                                                    : QString::fromUtf8(c.name()));
    return names;
}

} // namespace

TEST(TxmlDocumentTest, PlainFileIsReadAndIsCompressedAfterSave)
{
    TempProgramFolder home;
    const QString path = home.Write(QStringLiteral("a.txml"), kDoc);
    TXmlDocument doc;
    ASSERT_TRUE(LoadDocument(doc, path, QStringLiteral("CONFIG")));
    EXPECT_TRUE(doc.Active());
    EXPECT_EQ(doc.FileName(), path);
    EXPECT_EQ(Attr(doc.Root(), "title"), QStringLiteral("Analyser"));

    // The empty path makes the save go to doc.FileName(), which is why the original path is read
    // back afterwards.
    ASSERT_TRUE(SaveDocument(doc, QString(), true));
    const auto inflated = Inflate(ReadAll(path));
    ASSERT_TRUE(inflated.has_value()) << "a program save writes the zlib form";
    EXPECT_TRUE(inflated->contains("<CONFIG"));
    // QDir::Hidden is included so that a leftover hidden temporary file would also be counted.
    EXPECT_EQ(QDir(home.Path()).entryList(QDir::Files | QDir::Hidden).size(), 1)
        << "no temporary file is left";

    TXmlDocument again;
    ASSERT_TRUE(LoadDocument(again, path, QStringLiteral("CONFIG")));
    EXPECT_EQ(Attr(again.Root(), "mid"), QStringLiteral("a & <b> \"q\""));
}

TEST(TxmlDocumentTest, SizeRuleAndExactRootName)
{
    struct Case
    {
        QByteArray bytes;
        const char* root;
        bool loads;
    };
    // Files shorter than 10 bytes fail without being parsed: "<CONFIG/>" is 9 bytes, and the added
    // newline makes it 10. The packed form passes because the rule measures the stored bytes.
    const Case cases[] = {
        {"<CONFIG/>", "CONFIG", false},   // 9 bytes: rejected before parsing
        {"<CONFIG/>\n", "CONFIG", true},  // 10 bytes: attempted
        {"<config/>\n", "CONFIG", false}, // the root name is compared exactly
        {"<config/>\n", "", true},        // no root name asked for
        {"<OTHER>text</OTHER>", "CONFIG", false},
        {Deflate("<CONFIG/>"), "CONFIG", true}, // the size rule applies to the file, not the XML
    };
    TempProgramFolder home;
    for (const Case& c : cases) {
        const QString path = home.Write(QStringLiteral("doc"), c.bytes);
        TXmlDocument doc;
        // Every case also checks that Active() and Root() agree with the load result, so a failed
        // load must not leave a half-built document.
        EXPECT_EQ(LoadDocument(doc, path, QString::fromLatin1(c.root)), c.loads) << c.bytes.toStdString();
        EXPECT_EQ(doc.Active(), c.loads);
        EXPECT_EQ(bool(doc.Root()), c.loads);
    }
}

TEST(TxmlDocumentTest, BadInputGivesNoDocument)
{
    TempProgramFolder home;
    QDir(home.Path()).mkdir(QStringLiteral("folder"));
    // The generator has a fixed seed, so the 64 KiB of noise is the same on every run.
    QByteArray garbage(64 * 1024, '\0');
    QRandomGenerator random(7);
    for (char& c : garbage)
        c = static_cast<char>(random.bounded(256));
    const QByteArray packed = Deflate(kDoc);
    // Each entry is one way a file can be unreadable, such as truncated zlib, zlib wrapping noise,
    // XML with no element, bad nesting and 8 MiB inputs (8 << 20 bytes). Each must load as false.
    const QList<std::pair<const char*, QByteArray>> files = {
        {"empty", {}},
        {"truncated zlib", packed.left(packed.size() - 6)},
        {"garbage", garbage},
        {"compressed garbage", Deflate(garbage)},
        {"declaration only", "<?xml version=\"1.0\"?>\n\n"},
        {"comment only", "<!-- nothing here -->\n"},
        {"unclosed element", "<CONFIG><TAB></CONFIG>\n"},
        {"huge line", QByteArray(8 << 20, 'x')},
        {"huge unterminated attribute", "<CONFIG title=\"" + QByteArray(8 << 20, 'y')},
        {"NUL inside", QByteArray("<CONFIG a=\"1\">\0</CONFIG>", 24)},
    };
    for (const auto& [what, bytes] : files) {
        const QString path = home.Write(QString::fromLatin1(what), bytes);
        TXmlDocument doc;
        EXPECT_FALSE(LoadDocument(doc, path, QStringLiteral("CONFIG"))) << what;
        EXPECT_FALSE(doc.Active()) << what;
    }
    // A missing path and a directory path must both fail, without the folder first being written.
    for (const QString& path : {home.File(QStringLiteral("missing")), home.File(QStringLiteral("folder"))}) {
        TXmlDocument doc;
        EXPECT_FALSE(LoadDocument(doc, path, QStringLiteral("CONFIG"))) << path.toStdString();
    }

    // A failed load also drops what the document held before.
    TXmlDocument doc;
    ASSERT_TRUE(LoadDocument(doc, home.Write(QStringLiteral("good"), kDoc), QStringLiteral("CONFIG")));
    EXPECT_FALSE(LoadDocument(doc, home.File(QStringLiteral("garbage")), QStringLiteral("CONFIG")));
    EXPECT_FALSE(doc.Root());
}

// The loop runs once for a plain save and once for a packed one. The appended attribute must land
// last, and the new node must sit right after _TAB, with the comment and the later siblings
// unmoved.
TEST(TxmlDocumentTest, SaveKeepsAttributeAndNodeOrder)
{
    TempProgramFolder home;
    const QString path = home.Write(QStringLiteral("a.txml"), kDoc);
    for (const bool compressed : {false, true}) {
        TXmlDocument doc;
        ASSERT_TRUE(LoadDocument(doc, path, QStringLiteral("CONFIG")));
        doc.Root().append_attribute("added").set_value("3");
        doc.Root().insert_child_after("NEWNODE", doc.Root().child("_TAB"));
        ASSERT_TRUE(SaveDocument(doc, QString(), compressed));

        TXmlDocument back;
        ASSERT_TRUE(LoadDocument(back, path, QStringLiteral("CONFIG")));
        const QStringList attributes = AttributeNames(back.Root());
        EXPECT_EQ(attributes.mid(0, 4), (QStringList{QStringLiteral("title"), QStringLiteral("zeta"),
                                                     QStringLiteral("alpha"), QStringLiteral("mid")}));
        EXPECT_EQ(attributes.last(), QStringLiteral("added"));
        EXPECT_EQ(AttributeNames(back.Root().child("TAB")),
                  (QStringList{QStringLiteral("control_type"), QStringLiteral("key"), QStringLiteral("value"),
                               QStringLiteral("display_name")}));
        EXPECT_EQ(Attr(back.Root(), "mid"), QStringLiteral("a & <b> \"q\""));
        const QStringList children = ChildNames(back.Root());
        EXPECT_EQ(children.mid(0, 3), (QStringList{QStringLiteral("#comment"), QStringLiteral("_TAB"),
                                                   QStringLiteral("NEWNODE")}));
        EXPECT_EQ(children.mid(children.size() - 2),
                  (QStringList{QStringLiteral("TAB"), QStringLiteral("SPECIALCASE")}));
        // Inflate succeeds only on zlib data, so this also proves that a plain save stays plain.
        EXPECT_EQ(Inflate(ReadAll(path)).has_value(), compressed);
    }
}

TEST(TxmlDocumentTest, DeclaredAndDetectedEncodings)
{
    struct Case
    {
        const char* what;
        QByteArray bytes;
    };
    // Each case below encodes the same title text in a different way. The test expects every one
    // of them to decode to these UTF-8 bytes.
    const QByteArray body = "<CONFIG title=\"Caf\xC3\xA9 \xE2\x82\xAC\"/>\n";
    QByteArray utf16 = "\xFF\xFE";
    const QString text = QString::fromUtf8(body);
    // The QString's UTF-16 code units are copied raw in host byte order after the FF FE byte-order
    // mark.
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    const Case cases[] = {
        {"windows-1252",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<CONFIG title=\"Caf\xE9 \x80\"/>\n"},
        {"iso-8859-1, single quotes",
         "<?xml version='1.0' encoding='ISO-8859-1'?><CONFIG title=\"Caf\xE9 \x80\"/>\n"},
        {"undeclared UTF-8", body},
        {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body},
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + body},
        {"UTF-16 with BOM", utf16},
        {"undeclared single-byte", "<CONFIG title=\"Caf\xE9 \x80\"/>\n"},
        {"only a pseudo-attribute named encoding counts",
         "<?xml version=\"1.0\" code_encoding=\"windows-1252\"?>" + body},
    };
    TempProgramFolder home;
    for (const Case& c : cases) {
        TXmlDocument doc;
        ASSERT_TRUE(LoadDocument(doc, home.Write(QStringLiteral("doc"), c.bytes), QStringLiteral("CONFIG")))
            << c.what;
        EXPECT_EQ(Attr(doc.Root(), "title"), QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC")) << c.what;
    }
}

TEST(TxmlDocumentTest, SaveKeepsADeclaredSingleByteEncodingWhileTheTextFits)
{
    TempProgramFolder home;
    const QString path =
        home.Write(QStringLiteral("a.txml"),
                   "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<CONFIG title=\"Caf\xE9\"/>\n");
    TXmlDocument doc;
    ASSERT_TRUE(LoadDocument(doc, path, QStringLiteral("CONFIG")));
    // A plain save is used here so that the saved bytes can be searched directly for the
    // single-byte text and the kept declaration.
    ASSERT_TRUE(SaveDocument(doc, QString(), false));
    QByteArray saved = ReadAll(path);
    EXPECT_TRUE(saved.contains("encoding=\"windows-1252\""));
    EXPECT_TRUE(saved.contains("Caf\xE9\""));

    // A character outside Windows-1252 switches the file to UTF-8, declaration included.
    doc.Root().attribute("title").set_value("\xCE\xA9 Caf\xC3\xA9");
    ASSERT_TRUE(SaveDocument(doc, QString(), true));
    // Dereferencing is safe only because the save above was packed, so Inflate yields a value.
    saved = *Inflate(ReadAll(path));
    EXPECT_TRUE(saved.contains("encoding=\"UTF-8\""));
    EXPECT_TRUE(saved.contains("\xCE\xA9 Caf\xC3\xA9"));
    TXmlDocument back;
    ASSERT_TRUE(LoadDocument(back, path, QStringLiteral("CONFIG")));
    EXPECT_EQ(Attr(back.Root(), "title"), QString::fromUtf8("\xCE\xA9 Caf\xC3\xA9"));
}

TEST(TxmlDocumentTest, FailedSavesLeaveTheTargetAlone)
{
    TempProgramFolder home;
    const QString path = home.Write(QStringLiteral("a.txml"), kDoc);
    QDir(home.Path()).mkdir(QStringLiteral("folder"));

    TXmlDocument inactive;
    // The document gets a target but is never loaded, so the save must refuse and leave kDoc on
    // disk byte for byte.
    inactive.SetFileName(path);
    EXPECT_FALSE(SaveDocument(inactive, QString(), true));
    EXPECT_EQ(ReadAll(path), kDoc);

    TXmlDocument doc;
    ASSERT_TRUE(LoadDocument(doc, path, QStringLiteral("CONFIG")));
    // A directory target must fail and must still be a directory afterwards, not replaced by a
    // file.
    EXPECT_FALSE(SaveDocument(doc, home.File(QStringLiteral("folder")), true));
    EXPECT_TRUE(QFileInfo(home.File(QStringLiteral("folder"))).isDir());
    EXPECT_FALSE(SaveDocument(doc, home.File(QStringLiteral("missing/a.txml")), true));
    EXPECT_EQ(ReadAll(path), kDoc);

    // A read-only document of the program is still saved, and stays writable.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup);
    EXPECT_TRUE(SaveDocument(doc, QString(), true));
    EXPECT_TRUE(QFileInfo(path).permissions() & QFile::WriteOwner);
    EXPECT_TRUE(Inflate(ReadAll(path)).has_value());
}

TEST(TxmlDocumentTest, WriteDecompressedCopy)
{
    TempProgramFolder home;
    const QString packed = home.Write(QStringLiteral("packed.txml"), Deflate(kDoc));
    const QString plain = home.Write(QStringLiteral("plain.txml"), kDoc);
    const QString copy = home.File(QStringLiteral("decompressed_packed.txml"));

    // The packed source becomes a plain copy that equals kDoc.
    EXPECT_TRUE(WriteDecompressedCopy(packed, copy));
    EXPECT_EQ(ReadAll(copy), kDoc);
    QFile::setPermissions(copy, QFile::ReadOwner);
    EXPECT_TRUE(WriteDecompressedCopy(plain, copy)) << "an existing read-only copy is replaced";
    EXPECT_EQ(ReadAll(copy), kDoc);
    EXPECT_TRUE(QFileInfo(copy).permissions() & QFile::WriteOwner);
    // A plain source given as its own target succeeds and its bytes stay unchanged.
    EXPECT_TRUE(WriteDecompressedCopy(plain, plain)) << "a plain file is its own copy";
    EXPECT_EQ(ReadAll(plain), kDoc);
    EXPECT_FALSE(WriteDecompressedCopy(home.File(QStringLiteral("missing")), copy));
    EXPECT_FALSE(WriteDecompressedCopy(packed, home.File(QStringLiteral("no/such/folder/copy"))));
}
