#pragma once
// TXMLManager: a reader of one Transformer's TXML document, used by the Transformation Manager
// (attributes, saving) and the acquisition service (code mapping lookups and Gen numbers for
// bidirectional answering).
//
// Code mapping lookups. LoadMappings reads the rows (control_type 8) of the nodes QCHARBORLOT,
// QCHARBORINST, QCHARBORTEST, QCHARBORQUAL and SPECIALCASE. Each row becomes an entry of its list:
// the trimmed `key` and the trimmed `code_value` (SPECIALCASE: the trimmed `value`; test rows get
// ";" plus their `is_qual` appended). When several rows share a key, the first one in document
// order is the one found. Keys are compared exactly. The Find methods cut the entry's text at ";"
// and return the fields they name; missing fields are empty.
//
// Gen numbers. LoadMappings also reads the Gen database GENPLACER_GDB in the document's folder:
// sections named instrument code "_" lab code "_" analyte code, optionally followed by "_" lot
// code, with lines "YYYYMMDDHHMMSS=N" (a valid date-time and a number 0-99; anything else is
// ignored, as are lines shorter than 5 characters). The entries "section|timestamp_number" form one
// sorted list; FindGen walks the entries of the analyte's all-lots section and of its lot section
// in that sorted order and answers with the number of the last one whose start is not after the
// run date. Because "_" sorts before "|", every entry of the lot section comes before every entry
// of the all-lots section, so an all-lots Gen that has started wins over a lot Gen.

#include "transformer/txml_document.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace ov::transformer {

struct TLotCodes
{
    QString LotCode; // field 1
    QString Field2;  // field 2
    QString Enabled; // field 3, "Y" when enabled
};

struct TInstrumentCodes
{
    QString Code1;    // field 1, instrument code
    QString Code2;    // field 2, lab code
    QString UsesGens; // field 4, "Y" when the instrument uses Gens
    QString Enabled;  // field 5
};

struct TTestCodes
{
    std::array<QString, 5> Codes; // fields 1-5
    QString Enabled;              // field 7
    QString Qualitative;          // field 8
};

struct TQualCodes
{
    QString Code;    // field 1
    QString Enabled; // field 3
};

// One mapping list in document order, with the first entry of every key indexed.
class TMappingList
{
public:
    struct Entry
    {
        QString Key;
        QString Codes;
    };

    void Clear();
    void Add(const QString& key, const QString& codes);
    // The codes text of the first entry with exactly this key, or null.
    const QString* Find(const QString& key) const;
    const QList<Entry>& Entries() const { return entries_; }
    qsizetype Count() const { return entries_.size(); }

private:
    QList<Entry> entries_;
    QHash<QString, qsizetype> firstByKey_;
};

class TXMLManager
{
public:
    // Nothing is read until OpenDocument.
    explicit TXMLManager(const QString& fileName = {});

    const QString& FileName() const { return fileName_; }
    // Takes effect at the next OpenDocument.
    void SetFileName(const QString& fileName) { fileName_ = fileName; }

    // Loads the file with LoadDocument; on success keeps the root and its element children.
    bool OpenDocument(const QString& rootName = QStringLiteral("CONFIG"));
    bool Active() const { return document_.Active(); }
    TXmlDocument& Document() { return document_; }
    pugi::xml_node Root() const { return root_; }
    // The root's element children in document order (valid until the next OpenDocument).
    const std::vector<pugi::xml_node>& Children() const { return children_; }

    // The attribute's text; empty when the node or attribute is absent; trimmed of blanks and
    // control characters when asked.
    static QString ReadAttribute(pugi::xml_node node, const char* name, bool trim = false);
    static QString ReadAttribute(pugi::xml_node node, const QString& name, bool trim = false);
    QString ReadRootAttribute(const QString& name, bool trim = false) const;

    // Saves the document to its own file; see SaveDocument.
    bool SaveToFile(bool compressed);

    // Refills the five mapping lists from the open document and the Gen list from the Gen
    // database; lists stay empty for what cannot be read.
    void LoadMappings();

    std::optional<TLotCodes> FindLot(const QString& key) const;
    std::optional<TInstrumentCodes> FindInstrument(const QString& key) const;
    std::optional<TTestCodes> FindTest(const QString& key) const;
    std::optional<TQualCodes> FindQual(const QString& key) const;
    std::optional<QString> FindSpecialCase(const QString& key) const;

    // The Gen number (0-99) for the analyte at `runDate` (YYYYMMDDHHMMSS), or nothing.
    std::optional<int> FindGen(const QString& instrumentCode1, const QString& instrumentCode2,
                               const QString& lotCode, const QString& testCode, const QString& runDate) const;

    const TMappingList& Lots() const { return lots_; }
    const TMappingList& Instruments() const { return instruments_; }
    const TMappingList& Tests() const { return tests_; }
    const TMappingList& Quals() const { return quals_; }
    const TMappingList& SpecialCases() const { return specialCases_; }
    // The Gen list as "section|timestamp_number" entries in sorted order.
    QStringList GenEntries() const;

private:
    struct GenEntry
    {
        QString Stamp;  // YYYYMMDDHHMMSS
        QString Number; // as written, trimmed
        int Value = 0;
    };

    void LoadGens();
    // Applies the section's entries in sorted order to `answer`.
    void ApplyGens(const QString& section, const QString& runDate, std::optional<int>& answer) const;

    QString fileName_;
    TXmlDocument document_;
    pugi::xml_node root_;
    std::vector<pugi::xml_node> children_;

    TMappingList lots_;
    TMappingList instruments_;
    TMappingList tests_;
    TMappingList quals_;
    TMappingList specialCases_;
    // Gen entries grouped by section, each group sorted by (timestamp, number text).
    QHash<QString, QList<GenEntry>> gens_;
};

// The element's `control_type` as an integer; nothing when absent or not an integer.
std::optional<int> ControlType(pugi::xml_node node);

// True when `text` is 14 digits forming a valid date and time YYYYMMDDHHMMSS.
bool IsGenTimestamp(const QString& text);

} // namespace ov::transformer
