// ovtool verbs on TXML documents: txml dump, txml summary, txml find, txml gen.

#include "programs/ovtool/ovtool.h"

#include "foundation/file_io.h"
#include "foundation/zlib_container.h"
#include "transformer/txml_document.h"
#include "transformer/txml_manager.h"
#include "transformer/txml_summary.h"


#include <algorithm>
#include <optional>
#include <utility>

namespace ov::tool {
namespace {

using transformer::TXMLManager;

// Opens a TXML document; prints why not (and the caller exits with kUsage) when it fails.
bool OpenTxml(Context& ctx, const QString& path, TXMLManager& manager)
{
    // CheckReadable reports its own message, so only the CONFIG test prints here; OpenDocument is
    // given the required document element name.
    if (!CheckReadable(ctx, path))
        return false;
    manager.SetFileName(path);
    if (!manager.OpenDocument(QStringLiteral("CONFIG"))) {
        ctx.err << "ovtool: " << path << ": not a TXML document (not XML, or no CONFIG document element)\n";
        return false;
    }
    return true;
}

int TxmlDump(const QStringList& args, Context& ctx)
{
    if (args.size() != 1)
        return UsageError(ctx, QStringLiteral("txml dump FILE"));
    TXMLManager manager;
    if (!OpenTxml(ctx, args[0], manager))
        return kUsage;
    // The manager only validated the document. The text comes from a second, raw read of the file,
    // which is unpacked from its container and converted to UTF-8.
    const QByteArray content = foundation::UnpackContainer(*foundation::ReadWholeFile(args[0]));
    const QString text = QString::fromUtf8(transformer::XmlBytesToUtf8(content));
    ctx.out << text;
    // A final newline is added only when the text lacks one, so the output always ends a line.
    if (!text.endsWith(QLatin1Char('\n')))
        ctx.out << '\n';
    return kOk;
}

// Rows (control_type 8) per node name, in the order the names first occur.
QList<std::pair<QString, int>> RowCounts(const TXMLManager& manager)
{
    QList<std::pair<QString, int>> counts;
    // Names keep their first-seen order through a linear search: nodes A, B, A of type 8 give
    // (A,2), (B,1). Other control types are skipped.
    for (const pugi::xml_node node : manager.Children()) {
        if (transformer::ControlType(node) != 8)
            continue;
        const QString name = QString::fromUtf8(node.name());
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == name; });
        if (it == counts.end())
            counts.append({name, 1});
        else
            ++it->second;
    }
    return counts;
}

int TxmlSummary(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    const bool json = TakeFlag(args, QStringLiteral("--json"));
    if (args.size() != 1)
        return UsageError(ctx, QStringLiteral("txml summary FILE [--json]"));
    TXMLManager manager;
    if (!OpenTxml(ctx, args[0], manager))
        return kUsage;
    // The manager opened above only validates the file and feeds RowCounts; every other value
    // comes from ReadTxmlSummary, which is given the path.
    const transformer::TTxmlSummary s = transformer::ReadTxmlSummary(args[0]);
    const QList<std::pair<QString, QString>> texts = {
        {QStringLiteral("title"), s.Title},
        {QStringLiteral("version"), s.Version},
        {QStringLiteral("short_title"), s.ShortTitle},
        {QStringLiteral("can_migrate"), s.CanMigrate},
        {QStringLiteral("is_VE"), s.IsVE},
        {QStringLiteral("infile_ask"), s.InfileAsk},
        {QStringLiteral("write_ND"), s.WriteND},
        {QStringLiteral("BDMode"), s.BDMode},
    };
    const QList<std::pair<QString, bool>> flags = {
        {QStringLiteral("local_log"), s.LocalLog},
        {QStringLiteral("utf8_to_ansi"), s.Utf8ToAnsi},
        {QStringLiteral("silent_mode"), s.SilentMode},
        {QStringLiteral("allow_watch_folder"), s.AllowWatchFolder},
        {QStringLiteral("start_end_include_time"), s.StartEndIncludeTime},
        {QStringLiteral("LKEncSrcCapture"), s.LKEncSrcCapture},
        {QStringLiteral("can_enc"), s.CanEnc},
    };
    const QList<std::pair<QString, int>> rows = RowCounts(manager);
    // Only the JSON form uses these lists. removeLast drops the last piece, which for "A;B;" is
    // the empty one after the final ';'. An empty TabNames gives no tabs.
    QStringList tabs = s.TabNames.split(QLatin1Char(';'));
    QStringList captions = s.TabCaptions.split(QLatin1Char(';'));
    tabs.removeLast();
    captions.removeLast();

    if (!json) {
        for (const auto& [name, value] : texts)
            ctx.out << name << '=' << value << '\n';
        for (const auto& [name, value] : flags)
            ctx.out << name << '=' << (value ? "true" : "false") << '\n';
        // The plain form prints TabNames and TabCaptions unsplit, as they are stored.
        ctx.out << "tabs=" << s.TabNames << '\n';
        ctx.out << "tab_captions=" << s.TabCaptions << '\n';
        for (const auto& [name, count] : rows)
            ctx.out << "rows." << name << '=' << count << '\n';
        ctx.out << "instrument_mappings=" << s.InstrumentMappings.size() << '\n';
        return kOk;
    }
    ctx.out << "{\n";
    // Each text and flag line ends in a comma because the tabs entry always follows.
    for (const auto& [name, value] : texts)
        ctx.out << "  " << JsonString(name) << ": " << JsonString(value) << ",\n";
    for (const auto& [name, value] : flags)
        ctx.out << "  " << JsonString(name) << ": " << (value ? "true" : "false") << ",\n";
    ctx.out << "  \"tabs\": [";
    // Tabs pair with captions by position; value(i) yields an empty caption when there are fewer
    // captions than tabs.
    for (qsizetype i = 0; i < tabs.size(); ++i) {
        ctx.out << (i ? ", " : "") << "{\"name\": " << JsonString(tabs[i])
                << ", \"caption\": " << JsonString(captions.value(i)) << '}';
    }
    ctx.out << "],\n  \"rows\": {";
    // Row names are unique here because RowCounts merges repeats, so the JSON object has no
    // duplicate keys.
    for (qsizetype i = 0; i < rows.size(); ++i)
        ctx.out << (i ? ", " : "") << JsonString(rows[i].first) << ": " << rows[i].second;
    ctx.out << "},\n  \"instrument_mappings\": [";
    for (qsizetype i = 0; i < s.InstrumentMappings.size(); ++i)
        ctx.out << (i ? ", " : "") << JsonString(s.InstrumentMappings[i]);
    ctx.out << "]\n}\n";
    return kOk;
}

int TxmlFind(const QStringList& args, Context& ctx)
{
    const QString usage = QStringLiteral("txml find FILE lot|inst|test|qual|special KEY");
    if (args.size() != 3)
        return UsageError(ctx, usage);
    const QString& kind = args[1];
    const QString& key = args[2];
    const QStringList kinds = {QStringLiteral("lot"), QStringLiteral("inst"), QStringLiteral("test"),
                               QStringLiteral("qual"), QStringLiteral("special")};
    // The kind is checked before the file is opened, so an unknown kind is a usage error even for
    // a missing file.
    if (!kinds.contains(kind))
        return UsageError(ctx, usage, QStringLiteral("unknown mapping kind '%1'").arg(kind));
    TXMLManager manager;
    if (!OpenTxml(ctx, args[0], manager))
        return kUsage;
    // LoadMappings runs before any Find call, both here and in TxmlGen.
    manager.LoadMappings();

    std::optional<QStringList> fields;
    if (kind == QLatin1String("lot")) {
        if (const auto f = manager.FindLot(key))
            fields = QStringList{f->LotCode, f->Field2, f->Enabled};
    } else if (kind == QLatin1String("inst")) {
        if (const auto f = manager.FindInstrument(key))
            fields = QStringList{f->Code1, f->Code2, f->UsesGens, f->Enabled};
    } else if (kind == QLatin1String("test")) {
        // A test mapping prints seven fields: five codes, then Enabled and Qualitative.
        if (const auto f = manager.FindTest(key))
            fields = QStringList{f->Codes[0], f->Codes[1], f->Codes[2],   f->Codes[3],
                                 f->Codes[4], f->Enabled,  f->Qualitative};
    } else if (kind == QLatin1String("qual")) {
        if (const auto f = manager.FindQual(key))
            fields = QStringList{f->Code, f->Enabled};
    } else if (const auto value = manager.FindSpecialCase(key)) {
        fields = QStringList{*value};
    }
    if (!fields) {
        ctx.err << "ovtool: no " << kind << " mapping with the key '" << key << "'\n";
        return kNotFound;
    }
    // Fields are joined with ';'; for example, a qual mapping prints "Code;Enabled".
    ctx.out << fields->join(QLatin1Char(';')) << '\n';
    return kOk;
}

int TxmlGen(const QStringList& args, Context& ctx)
{
    const QString usage = QStringLiteral("txml gen FILE C1 C2 LOT TEST YYYYMMDDHHMMSS");
    if (args.size() != 6)
        return UsageError(ctx, usage);
    // The timestamp is validated before the document is opened, so a malformed stamp never reaches
    // FindGen.
    if (!transformer::IsGenTimestamp(args[5]))
        return UsageError(ctx, usage,
                          QStringLiteral("'%1' is not a date and time YYYYMMDDHHMMSS").arg(args[5]));
    TXMLManager manager;
    if (!OpenTxml(ctx, args[0], manager))
        return kUsage;
    manager.LoadMappings();
    const auto gen = manager.FindGen(args[1], args[2], args[3], args[4], args[5]);
    if (!gen) {
        // The message names the codes as C1_C2_TEST with the lot apart, an order that differs from
        // the arguments.
        ctx.err << "ovtool: no Gen for " << args[1] << '_' << args[2] << '_' << args[4] << " (lot " << args[3]
                << ") at " << args[5] << '\n';
        return kNotFound;
    }
    ctx.out << *gen << '\n';
    return kOk;
}

} // namespace

// Each entry pairs the verb words with its usage, its help text and its handler.
QList<VerbInfo> TxmlVerbs()
{
    return {
        {QStringLiteral("txml dump"), QStringLiteral("txml dump FILE"),
         QStringLiteral("prints a TXML document's XML text, decompressed"), &TxmlDump},
        {QStringLiteral("txml summary"), QStringLiteral("txml summary FILE [--json]"),
         QStringLiteral("prints the registry's view of a document: root attributes, tabs, rows per tab"),
         &TxmlSummary},
        {QStringLiteral("txml find"), QStringLiteral("txml find FILE lot|inst|test|qual|special KEY"),
         QStringLiteral("prints the code fields mapped to a key (exit 1 when none)"), &TxmlFind},
        {QStringLiteral("txml gen"), QStringLiteral("txml gen FILE C1 C2 LOT TEST YYYYMMDDHHMMSS"),
         QStringLiteral("prints the Gen number from GENPLACER_GDB beside FILE (exit 1 when none)"), &TxmlGen},
    };
}

} // namespace ov::tool
