#include "transformer/txml_document.h"

#include "foundation/code_page.h"
#include "foundation/file_io.h"
#include "foundation/zlib_container.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cstring>

namespace ov::transformer {
namespace {

using foundation::DecodeWindows1252;

// Declarations, comments, processing instructions and a DOCTYPE are kept so that a save writes
// back everything that was read.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                                 pugi::parse_pi | pugi::parse_doctype;

// The longest XML declaration looked at; real ones are well below.
constexpr qsizetype kMaxDeclaration = 512;

bool HasNonAscii(const QByteArray& bytes)
{
    for (char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    }
    return false;
}

QByteArray AsciiLower(QByteArray text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool IsUtf8Name(const QByteArray& name)
{
    const QByteArray n = AsciiLower(name);
    return n == "utf-8" || n == "utf8";
}

// Single-byte Western encodings, all read and written as Windows-1252 (a superset of ISO-8859-1
// apart from the C1 controls, which no document uses).
bool IsWesternName(const QByteArray& name)
{
    static const char* const kNames[] = {"windows-1252", "cp1252",     "x-cp1252", "iso-8859-1",
                                         "iso8859-1",    "iso_8859-1", "latin1",   "latin-1",
                                         "l1",           "ibm819",     "cp819",    "iso-ir-100"};
    const QByteArray n = AsciiLower(name);
    for (const char* known : kNames) {
        if (n == known)
            return true;
    }
    return false;
}

bool IsXmlBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The `encoding` pseudo-attribute of the XML declaration at the start of `content`, or empty. The
// declaration is read attribute by attribute, the way the parser reads it, so that the encoding
// decided here is the one the saved document's declaration names.
QByteArray DeclaredEncoding(const QByteArray& content)
{
    qsizetype at = 0;
    while (at < content.size() && IsXmlBlank(content[at]))
        ++at;
    if (content.mid(at, 5) != "<?xml" || at + 5 >= content.size() || !IsXmlBlank(content[at + 5]))
        return {};
    const qsizetype end = content.indexOf("?>", at);
    if (end < 0 || end - at > kMaxDeclaration)
        return {};
    at += 5;
    while (true) {
        while (at < end && IsXmlBlank(content[at]))
            ++at;
        const qsizetype nameStart = at;
        while (at < end && !IsXmlBlank(content[at]) && content[at] != '=')
            ++at;
        const QByteArray name = content.mid(nameStart, at - nameStart);
        while (at < end && IsXmlBlank(content[at]))
            ++at;
        if (name.isEmpty() || at >= end || content[at] != '=')
            return {};
        ++at;
        while (at < end && IsXmlBlank(content[at]))
            ++at;
        if (at >= end || (content[at] != '"' && content[at] != '\''))
            return {};
        const char quote = content[at++];
        const qsizetype close = content.indexOf(quote, at);
        if (close < 0 || close > end)
            return {};
        if (name == "encoding")
            return content.mid(at, close - at);
        at = close + 1;
    }
}

QByteArray Utf16ToUtf8(const QByteArray& bytes, QStringConverter::Encoding encoding)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return text.toUtf8();
}

class ByteArrayWriter : public pugi::xml_writer
{
public:
    void write(const void* data, size_t size) override
    {
        bytes.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    }
    QByteArray bytes;
};

QByteArray SerializeUtf8(const pugi::xml_document& xml)
{
    ByteArrayWriter writer;
    xml.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
    return writer.bytes;
}

pugi::xml_node Declaration(const pugi::xml_document& xml)
{
    for (pugi::xml_node child = xml.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_declaration)
            return child;
    }
    return {};
}

// Gives the owner write permission on an existing regular file: the program's own documents
// must stay saveable even when someone marked them read-only.
void MakeOwnerWritable(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return;
    const QFile::Permissions perms = info.permissions();
    if (!(perms & QFile::WriteOwner))
        QFile::setPermissions(path, perms | QFile::WriteOwner);
}

} // namespace

void TXmlDocument::Deactivate()
{
    xml_.reset();
    active_ = false;
}

pugi::xml_node TXmlDocument::Root() const
{
    return active_ ? xml_.document_element() : pugi::xml_node();
}

QByteArray XmlBytesToUtf8(const QByteArray& content)
{
    if (content.startsWith("\xEF\xBB\xBF")) {
        // The mark settles the encoding; bytes that are not UTF-8 after it become U+FFFD so that
        // the DOM only ever holds UTF-8.
        const QByteArray rest = content.mid(3);
        return foundation::IsValidUtf8(rest) ? rest : QString::fromUtf8(rest).toUtf8();
    }
    if (content.startsWith("\xFF\xFE"))
        return Utf16ToUtf8(content.mid(2), QStringConverter::Utf16LE);
    if (content.startsWith("\xFE\xFF"))
        return Utf16ToUtf8(content.mid(2), QStringConverter::Utf16BE);
    if (content.size() >= 4 && content[0] == '<' && content[1] == '\0' && content[2] != '\0' &&
        content[3] == '\0')
        return Utf16ToUtf8(content, QStringConverter::Utf16LE);
    if (content.size() >= 4 && content[0] == '\0' && content[1] == '<' && content[2] == '\0' &&
        content[3] != '\0')
        return Utf16ToUtf8(content, QStringConverter::Utf16BE);
    if (!HasNonAscii(content))
        return content;
    if (IsWesternName(DeclaredEncoding(content)))
        return DecodeWindows1252(content).toUtf8();
    if (foundation::IsValidUtf8(content))
        return content;
    return DecodeWindows1252(content).toUtf8();
}

bool LoadDocument(TXmlDocument& document, const QString& fileName, const QString& rootName)
{
    document.Deactivate();
    if (!fileName.isEmpty())
        document.SetFileName(fileName);
    const auto bytes = foundation::ReadWholeFile(document.FileName());
    // Nothing of 9 bytes or fewer can be a TXML document; such files are left-overs of failed
    // writes and are rejected before any parsing.
    if (!bytes || bytes->size() <= 9)
        return false;
    const QByteArray text = XmlBytesToUtf8(foundation::UnpackContainer(*bytes));
    const pugi::xml_parse_result result = document.xml_.load_buffer(
        text.constData(), static_cast<size_t>(text.size()), kParseFlags, pugi::encoding_utf8);
    const pugi::xml_node root = document.xml_.document_element();
    if (!result || !root) {
        document.Deactivate();
        return false;
    }
    if (!rootName.isEmpty() && std::strcmp(root.name(), rootName.toUtf8().constData()) != 0) {
        document.Deactivate();
        return false;
    }
    document.active_ = true;
    return true;
}

QByteArray SerializeDocument(TXmlDocument& document)
{
    QByteArray utf8 = SerializeUtf8(document.Xml());
    pugi::xml_attribute encoding = Declaration(document.Xml()).attribute("encoding");
    if (!encoding)
        return utf8;
    const QByteArray name(encoding.value());
    if (IsUtf8Name(name))
        return utf8;
    if (IsWesternName(name)) {
        if (!HasNonAscii(utf8))
            return utf8;
        bool ok = false;
        QByteArray single = foundation::EncodeWindows1252(QString::fromUtf8(utf8), &ok);
        if (ok)
            return single;
    }
    // The declared encoding cannot hold the text (or is one this writer does not produce): write
    // UTF-8 and say so, so that every reader decodes the file as written.
    encoding.set_value("UTF-8");
    return SerializeUtf8(document.Xml());
}

bool SaveDocument(TXmlDocument& document, const QString& fileName, bool compressed)
{
    if (!document.Active())
        return false;
    const QString target = fileName.isEmpty() ? document.FileName() : fileName;
    if (target.isEmpty())
        return false;
    QByteArray data = SerializeDocument(document);
    if (compressed) {
        data = foundation::Deflate(data, 1);
        if (data.isEmpty())
            return false;
    }
    MakeOwnerWritable(target);
    return foundation::WriteFileAtomically(target, data);
}

bool WriteDecompressedCopy(const QString& source, const QString& target)
{
    const auto bytes = foundation::ReadWholeFile(source);
    if (!bytes)
        return false;
    bool wasCompressed = false;
    const QByteArray content = foundation::UnpackContainer(*bytes, &wasCompressed);
    const QString canonicalSource = QFileInfo(source).canonicalFilePath();
    if (!wasCompressed && canonicalSource == QFileInfo(target).canonicalFilePath()) {
        MakeOwnerWritable(target);
        return true;
    }
    MakeOwnerWritable(target);
    if (!foundation::WriteFileAtomically(target, content))
        return false;
    MakeOwnerWritable(target);
    return true;
}

} // namespace ov::transformer
