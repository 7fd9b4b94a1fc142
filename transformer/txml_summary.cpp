/*
 * Reads a TXML file's root attributes into a TTxmlSummary, collects its tab declarations from the
 * root's children, and builds the instrument mapping list that LookupInstrumentMapping searches.
 * ReadTxmlSummary loads a document of its own, so nothing stays open after it returns.
 */
#include "transformer/txml_summary.h"

#include "transformer/txml_document.h"
#include "transformer/txml_manager.h"

#include <QFileInfo>

#include <cstring>

namespace ov::transformer {
namespace {

QString Attr(pugi::xml_node node, const char* name, bool trim = false)
{
    return TXMLManager::ReadAttribute(node, name, trim);
}

QString FirstField(const QString& text)
{
    // For "A;B;C" this gives "A"; text without ";" is returned whole.
    const qsizetype semicolon = text.indexOf(QLatin1Char(';'));
    return semicolon < 0 ? text : text.left(semicolon);
}

} // namespace

TTxmlSummary ReadTxmlSummary(const QString& fileName)
{
    TTxmlSummary s;
    // Loaded stays false on both early returns, and every other member keeps its default.
    if (!QFileInfo::exists(fileName))
        return s;
    TXmlDocument document;
    if (!LoadDocument(document, fileName, QStringLiteral("CONFIG")))
        return s;
    const pugi::xml_node root = document.Root();
    s.Loaded = true;
    s.IsVE = Attr(root, "is_VE");
    // An attribute that is present but empty also becomes "N".
    if (s.IsVE.isEmpty())
        s.IsVE = QStringLiteral("N");
    s.LocalLog = Attr(root, "local_log") == QLatin1String("Y");
    s.InfileAsk = Attr(root, "infile_ask").toUpper();
    s.Utf8ToAnsi = Attr(root, "utf8_to_ansi") == QLatin1String("Y");
    s.WriteND = Attr(root, "write_ND", true);
    // Presence alone sets the flag, so silent_mode="N" counts too.
    s.SilentMode = !root.attribute("silent_mode").empty();
    s.Title = Attr(root, "title");
    s.Version = Attr(root, "version");
    s.CanMigrate = Attr(root, "can_migrate");
    s.ShortTitle = Attr(root, "short_title");
    // Absent or empty reads as allowed; only the exact text "N" turns it off.
    s.AllowWatchFolder = Attr(root, "allow_watch_folder") != QLatin1String("N");
    s.StartEndIncludeTime = !root.attribute("start_end_include_time").empty();
    s.LKEncSrcCapture = Attr(root, "LKEncSrcCapture") == QLatin1String("Y");
    s.BDMode = Attr(root, "BDMode");
    s.CanEnc = Attr(root, "can_enc") == QLatin1String("Y");

    for (pugi::xml_node node = root.first_child(); node; node = node.next_sibling()) {
        if (node.type() != pugi::node_element)
            continue;
        const QString name = QString::fromUtf8(node.name());
        if (name.startsWith(QLatin1Char('_'))) {
            // A node named just "_" declares nothing.
            if (name.size() > 1) {
                s.TabNames += name.mid(1) + QLatin1Char(';');
                s.TabCaptions += Attr(node, "tab_name") + QLatin1Char(';');
            }
        } else if (s.TabNames.contains(name)) {
            break;
        }
    }
    s.InstrumentMappings = BuildInstrumentMappings(root);
    return s;
}

QStringList BuildInstrumentMappings(pugi::xml_node root)
{
    QStringList mappings;
    for (pugi::xml_node node = root.child("QCHARBORINST"); node; node = node.next_sibling("QCHARBORINST")) {
        // Comparing the optional with 8 is false when control_type is absent or not an integer, so
        // such nodes are left out.
        if (ControlType(node) == 8)
            mappings.append(FirstField(Attr(node, "code_value")) + QLatin1Char(';') +
                            FirstField(Attr(node, "value")));
    }
    return mappings;
}

QString LookupInstrumentMapping(const QStringList& mappings, const QString& code)
{
    for (const QString& entry : mappings) {
        const qsizetype semicolon = entry.indexOf(QLatin1Char(';'));
        // Entries are searched in order and the first equal code wins; later entries with the same
        // code are never returned.
        if (QStringView(entry).left(semicolon) == code)
            return entry.mid(semicolon + 1);
    }
    return code;
}

} // namespace ov::transformer
