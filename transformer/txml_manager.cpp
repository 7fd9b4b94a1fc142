/*
 * Holds one TXML document opened from fileName_, node handles of its root and element children,
 * five key-to-codes lists filled from its mapping rows, and the Gen entries read from the
 * GENPLACER_GDB file beside it. OpenDocument must run before LoadMappings, since the rows are read
 * through root_; LoadGens needs only the file name. The Find methods look a key up in its list and
 * cut the stored codes text into the fields each result type takes. FindGen applies a lot section
 * and then an all-lots section, each by binary search over its sorted entries, so a later match
 * overwrites an earlier one.
 */
#include "transformer/txml_manager.h"

#include "foundation/code_page.h"
#include "foundation/file_io.h"
#include "foundation/ini_image.h"
#include "foundation/ini_values.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QTime>

#include <algorithm>
#include <cstring>

namespace ov::transformer {
namespace {

using foundation::TrimBlanks;

// The ";"-separated fields of a codes text, numbered from 1; missing fields are empty.
class Fields
{
public:
    // The views point into `text` rather than copying it, so a Fields must not outlive the string
    // it was built from.
    explicit Fields(const QString& text) : parts_(QStringView(text).split(u';')) {}
    QString operator()(qsizetype n) const
    {
        // n counts from 1: for "A;B", n = 1 gives "A", n = 2 gives "B" and n = 3 gives an empty
        // string; an empty text still splits into one empty field.
        return n <= parts_.size() ? parts_[n - 1].toString() : QString();
    }

private:
    QList<QStringView> parts_;
};

bool IsRow(pugi::xml_node node)
{
    // Nearly every row spells its type plainly; only the others need the integer rule.
    if (std::strcmp(node.attribute("control_type").value(), "8") == 0)
        return true;
    // The integer rule trims blanks first, so " 8 " also counts as a row; an absent or non-integer
    // control_type never does.
    const auto type = ControlType(node);
    return type && *type == 8;
}

// Both parts compare as text, so for equal stamps "10" sorts before "9", and ApplyGens then takes
// "9" as the later entry.
bool GenEntryLess(const QString& stampA, const QString& numberA, const QString& stampB,
                  const QString& numberB)
{
    const int byStamp = QString::compare(stampA, stampB, Qt::CaseSensitive);
    if (byStamp != 0)
        return byStamp < 0;
    return QString::compare(numberA, numberB, Qt::CaseSensitive) < 0;
}

} // namespace

std::optional<int> ControlType(pugi::xml_node node)
{
    // An absent attribute reads as an empty string, which is reported as nothing rather than
    // parsed.
    const char* text = node.attribute("control_type").value();
    if (*text == '\0')
        return std::nullopt;
    return foundation::ParseInteger(TrimBlanks(QString::fromUtf8(text)));
}

void TMappingList::Clear()
{
    // Both containers are cleared together because the index holds positions into entries_ and
    // would otherwise point past its end.
    entries_.clear();
    firstByKey_.clear();
}

void TMappingList::Add(const QString& key, const QString& codes)
{
    // Every row is kept in order, duplicates included, so Entries and Count show rows that Find
    // cannot reach.
    entries_.append({key, codes});
    // First match wins: a later row with the same key is listed but never found.
    if (!firstByKey_.contains(key))
        firstByKey_.insert(key, entries_.size() - 1);
}

// The returned pointer addresses an element of entries_ and may be invalidated by the next Add or
// Clear.
const QString* TMappingList::Find(const QString& key) const
{
    const auto it = firstByKey_.constFind(key);
    return it == firstByKey_.cend() ? nullptr : &entries_[*it].Codes;
}

TXMLManager::TXMLManager(const QString& fileName) : fileName_(fileName) {}

bool TXMLManager::OpenDocument(const QString& rootName)
{
    // Handles are dropped before loading so that a failed load leaves none pointing into the
    // replaced document.
    root_ = pugi::xml_node();
    children_.clear();
    if (!LoadDocument(document_, fileName_, rootName))
        return false;
    root_ = document_.Root();
    // Only element nodes are kept; comments, text and other node types are skipped.
    for (pugi::xml_node child = root_.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element)
            children_.push_back(child);
    }
    return true;
}

QString TXMLManager::ReadAttribute(pugi::xml_node node, const char* name, bool trim)
{
    // An absent node or attribute yields pugixml's empty string, so the result is then empty,
    // trimmed or not.
    const QString value = QString::fromUtf8(node.attribute(name).value());
    return trim ? TrimBlanks(value) : value;
}

QString TXMLManager::ReadAttribute(pugi::xml_node node, const QString& name, bool trim)
{
    // The UTF-8 bytes live until the end of this full expression, which covers the call that reads
    // them.
    return ReadAttribute(node, name.toUtf8().constData(), trim);
}

QString TXMLManager::ReadRootAttribute(const QString& name, bool trim) const
{
    return ReadAttribute(root_, name, trim);
}

bool TXMLManager::SaveToFile(bool compressed)
{
    return SaveDocument(document_, QString(), compressed);
}

void TXMLManager::LoadMappings()
{
    // The lists are emptied before the Active check so that an unopened document leaves them empty
    // instead of holding rows of an earlier one.
    lots_.Clear();
    instruments_.Clear();
    tests_.Clear();
    quals_.Clear();
    specialCases_.Clear();
    if (document_.Active()) {
        for (pugi::xml_node node = root_.first_child(); node; node = node.next_sibling()) {
            if (node.type() != pugi::node_element)
                continue;
            const char* name = node.name();
            TMappingList* list = nullptr;
            if (std::strcmp(name, "QCHARBORLOT") == 0)
                list = &lots_;
            else if (std::strcmp(name, "QCHARBORINST") == 0)
                list = &instruments_;
            else if (std::strcmp(name, "QCHARBORTEST") == 0)
                list = &tests_;
            else if (std::strcmp(name, "QCHARBORQUAL") == 0)
                list = &quals_;
            else if (std::strcmp(name, "SPECIALCASE") == 0)
                list = &specialCases_;
            // Elements with any other name, and rows of these names whose control_type is not 8,
            // are skipped.
            if (!list || !IsRow(node))
                continue;
            const QString key = ReadAttribute(node, "key", true);
            if (list == &specialCases_) {
                list->Add(key, ReadAttribute(node, "value", true));
            } else if (list == &tests_) {
                // is_qual is appended untrimmed after a ";", so its fields follow those of
                // code_value in the same text.
                list->Add(key, ReadAttribute(node, "code_value", true) + QLatin1Char(';') +
                                   ReadAttribute(node, "is_qual", false));
            } else {
                list->Add(key, ReadAttribute(node, "code_value", true));
            }
        }
    }
    // Gens are reloaded even when no document is open, since LoadGens needs only the file name.
    LoadGens();
}

std::optional<TLotCodes> TXMLManager::FindLot(const QString& key) const
{
    const QString* codes = lots_.Find(key);
    if (!codes)
        return std::nullopt;
    const Fields f(*codes);
    // Fields beyond those present come back empty, so a short code_value still yields a result,
    // with empty members.
    return TLotCodes{f(1), f(2), f(3)};
}

std::optional<TInstrumentCodes> TXMLManager::FindInstrument(const QString& key) const
{
    const QString* codes = instruments_.Find(key);
    if (!codes)
        return std::nullopt;
    const Fields f(*codes);
    return TInstrumentCodes{f(1), f(2), f(4), f(5)};
}

std::optional<TTestCodes> TXMLManager::FindTest(const QString& key) const
{
    const QString* codes = tests_.Find(key);
    if (!codes)
        return std::nullopt;
    const Fields f(*codes);
    return TTestCodes{{f(1), f(2), f(3), f(4), f(5)}, f(7), f(8)};
}

std::optional<TQualCodes> TXMLManager::FindQual(const QString& key) const
{
    const QString* codes = quals_.Find(key);
    if (!codes)
        return std::nullopt;
    const Fields f(*codes);
    return TQualCodes{f(1), f(3)};
}

std::optional<QString> TXMLManager::FindSpecialCase(const QString& key) const
{
    const QString* value = specialCases_.Find(key);
    if (!value)
        return std::nullopt;
    // The value is copied out, so the result stays valid after the list is reloaded.
    return *value;
}

bool IsGenTimestamp(const QString& text)
{
    // Length and digit checks come first so that the slicing below always reads all-digit parts.
    if (text.size() != 14)
        return false;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    const auto num = [&](qsizetype at, qsizetype len) { return QStringView(text).mid(at, len).toInt(); };
    // For "20240230120000" the digits pass but February 30 fails QDate::isValid; an hour of 24
    // fails QTime::isValid.
    return QDate::isValid(num(0, 4), num(4, 2), num(6, 2)) &&
           QTime::isValid(num(8, 2), num(10, 2), num(12, 2));
}

void TXMLManager::LoadGens()
{
    gens_.clear();
    // Without a file name there is no folder to find the Gen database in, so the list stays empty.
    if (fileName_.isEmpty())
        return;
    // For a document "/data/t/x.txml" this reads "/data/t/GENPLACER_GDB".
    const QString path = QFileInfo(fileName_).absoluteDir().filePath(QStringLiteral("GENPLACER_GDB"));
    const auto bytes = foundation::ReadWholeFile(path);
    if (!bytes)
        return;
    QString section;
    bool inSection = false;
    for (const QString& raw : foundation::SplitLines(foundation::DecodeSystemCodePage(*bytes))) {
        const QString line = TrimBlanks(raw);
        // The length test runs before the header test, so a header shorter than 5 characters such
        // as "[ab]" is skipped and its lines stay with the previous section, or are dropped before
        // any.
        if (line.size() < 5)
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // Repeated headers with the same name add to one group.
            section = TrimBlanks(line.mid(1, line.size() - 2));
            inSection = true;
            continue;
        }
        // Lines before the first header belong to no section and are ignored.
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString stamp = TrimBlanks(line.left(eq));
        const QString number = TrimBlanks(line.mid(eq + 1));
        if (!IsGenTimestamp(stamp))
            continue;
        const auto value = foundation::ParseInteger(number);
        // The number text is kept as written beside its value, so "07" and "7" are distinct
        // entries.
        if (!value || *value < 0 || *value > 99)
            continue;
        gens_[section].append({stamp, number, *value});
    }
    // Sorting each group lets ApplyGens search it with upper_bound.
    for (auto& list : gens_) {
        std::sort(list.begin(), list.end(), [](const GenEntry& a, const GenEntry& b) {
            return GenEntryLess(a.Stamp, a.Number, b.Stamp, b.Number);
        });
    }
}

QStringList TXMLManager::GenEntries() const
{
    QStringList entries;
    for (auto it = gens_.cbegin(); it != gens_.cend(); ++it) {
        for (const GenEntry& e : it.value())
            entries.append(it.key() + QLatin1Char('|') + e.Stamp + QLatin1Char('_') + e.Number);
    }
    // The QHash yields groups in no fixed order, so the combined strings are sorted; identical
    // database lines become one entry here, though each stays in gens_.
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    return entries;
}

void TXMLManager::ApplyGens(const QString& section, const QString& runDate, std::optional<int>& answer) const
{
    // A section with no entries leaves `answer` as it was.
    const auto it = gens_.constFind(section);
    if (it == gens_.cend())
        return;
    const QList<GenEntry>& list = it.value();
    // The entries are sorted by start; the last one that has started overrides all before it.
    const auto after =
        std::upper_bound(list.cbegin(), list.cend(), runDate, [](const QString& date, const GenEntry& e) {
            // The comparison is textual, which follows time order only when runDate is 14 digits
            // like the stamps; upper_bound finds the first entry that starts after runDate.
            return QString::compare(date, e.Stamp, Qt::CaseSensitive) < 0;
        });
    // With stamps 20240101000000 and 20240601000000 and runDate 20240315000000, the entry before
    // `after` is the January one, so its value is written; a runDate before every stamp writes
    // nothing.
    if (after != list.cbegin() && !std::prev(after)->Number.isEmpty())
        answer = std::prev(after)->Value;
}

std::optional<int> TXMLManager::FindGen(const QString& instrumentCode1, const QString& instrumentCode2,
                                        const QString& lotCode, const QString& testCode,
                                        const QString& runDate) const
{
    const QString allLots =
        instrumentCode1 + QLatin1Char('_') + instrumentCode2 + QLatin1Char('_') + testCode;
    const QString oneLot = allLots + QLatin1Char('_') + lotCode;
    // The two sections' entries are applied in the order of the sorted "section|..." list, which
    // puts the whole of one section before the other.
    const bool oneLotFirst = QString::compare(oneLot + QLatin1Char('|'), allLots + QLatin1Char('|')) < 0;
    std::optional<int> answer;
    ApplyGens(oneLotFirst ? oneLot : allLots, runDate, answer);
    ApplyGens(oneLotFirst ? allLots : oneLot, runDate, answer);
    // A match in neither section leaves `answer` empty, giving nothing.
    if (!answer || *answer < 0 || *answer > 99)
        return std::nullopt;
    return answer;
}

} // namespace ov::transformer
