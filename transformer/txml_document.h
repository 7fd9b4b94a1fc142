#pragma once
// TXML documents: the XML configuration document of a Transformer, whose document element is
// CONFIG. On disk it is a zlib stream (deflate at level 1) of the XML text; hand-made files may be
// the plain XML text, which reads the same. Every reader and writer in the programs goes through
// LoadDocument and SaveDocument.
//
// The DOM is pugixml, which keeps the order of nodes and attributes. pugixml works on UTF-8 only,
// so the text is converted on the way in and out:
//  - a byte-order mark (UTF-8, UTF-16) decides first; UTF-16 without a mark is recognised by the
//    zero bytes around its leading "<";
//  - an XML declaration naming a single-byte Western encoding (windows-1252, iso-8859-1 and their
//    aliases) is decoded as Windows-1252, a superset of ISO-8859-1;
//  - anything else follows the system code page rule: UTF-8 when the bytes are valid UTF-8, else
//    Windows-1252.
// Saving writes the encoding the declaration names when it is a single-byte Western one and every
// character fits; otherwise the document is written as UTF-8 and its declaration is changed to say
// so. A document without a declaration is written as UTF-8 with the default declaration.

#include <QByteArray>
#include <QString>

#include <pugixml.hpp>

namespace ov::transformer {

// The file-backed document: the DOM, the file it belongs to, and whether it holds a document.
class TXmlDocument
{
public:
    TXmlDocument() = default;
    TXmlDocument(const TXmlDocument&) = delete;
    TXmlDocument& operator=(const TXmlDocument&) = delete;

    // True after a successful LoadDocument, until the next load or Deactivate.
    bool Active() const { return active_; }
    const QString& FileName() const { return fileName_; }
    void SetFileName(const QString& fileName) { fileName_ = fileName; }
    // Drops the content; the document stays inactive until the next successful load.
    void Deactivate();

    pugi::xml_document& Xml() { return xml_; }
    const pugi::xml_document& Xml() const { return xml_; }
    // The document element; a null node while inactive.
    pugi::xml_node Root() const;

private:
    friend bool LoadDocument(TXmlDocument& document, const QString& fileName, const QString& rootName);

    pugi::xml_document xml_;
    QString fileName_;
    bool active_ = false;
};

// Loads `fileName` (or, when empty, the document's own file) into the document. Fails, leaving the
// document inactive, when the file cannot be read, is 9 bytes or shorter, does not parse, holds no
// document element, or when `rootName` is given and the document element is not named exactly so.
// A file that does not inflate as a zlib stream is parsed as plain XML.
bool LoadDocument(TXmlDocument& document, const QString& fileName, const QString& rootName);

// Saves an active document to `fileName` (or, when empty, its own file), compressed or as plain
// XML. The new content goes to a temporary file in the same folder that replaces the target only
// when it is completely on disk, so a failed save leaves the previous document as it was. A target
// without write permission for its owner gets it (the document belongs to the program that saves
// it). False when the document is inactive or anything fails.
bool SaveDocument(TXmlDocument& document, const QString& fileName, bool compressed);

// The document's XML text in the bytes that SaveDocument writes uncompressed. May change the
// declaration's encoding to UTF-8 (see above).
QByteArray SerializeDocument(TXmlDocument& document);

// The XML bytes of a file's content (already inflated) converted to UTF-8 by the rules above; the
// content itself when it already is UTF-8.
QByteArray XmlBytesToUtf8(const QByteArray& content);

// Writes the plain XML of `source` to `target`: inflated when it is a zlib stream, else the bytes
// as they are (nothing to write when the plain source is the target itself). The target is
// replaced atomically and is left writable for its owner. False when the source cannot be read or
// the target cannot be written.
bool WriteDecompressedCopy(const QString& source, const QString& target);

} // namespace ov::transformer
