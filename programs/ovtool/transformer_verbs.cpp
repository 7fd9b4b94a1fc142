// ovtool verbs on the Transformer registry of the program folder: transformers list, transformers
// merge. Listing only reads: it neither creates the folders of bidirectional Transformers nor
// touches the device records, and it never shows a password.

#include "programs/ovtool/ovtool.h"

#include "foundation/ini_manager.h"
#include "foundation/program_folder.h"
#include "transformer/definition_file.h"
#include "transformer/main_settings.h"
#include "transformer/transformer_registry.h"

#include <QFileInfo>

namespace ov::tool {
namespace {

namespace tr = ov::transformer;

// Unquoted JSON true or false for the boolean fields.
QString JsonBool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

int TransformersList(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    const bool json = TakeFlag(args, QStringLiteral("--json"));
    if (!args.isEmpty())
        return UsageError(ctx, QStringLiteral("transformers list [--json]"));
    const QString folder = foundation::ProgramFolder();
    const QString registryFile = tr::RegistryFile(folder);
    // A missing registry file is not an error and the listing goes on; only an existing file that
    // cannot be read exits with kUsage.
    if (QFileInfo::exists(registryFile) && !tr::TDefinitionFile::Read(registryFile).Readable()) {
        ctx.err << "ovtool: " << registryFile << ": cannot be read\n";
        return kUsage;
    }

    tr::TTransformerRegistry registry;
    registry.CreateBidirectionalFolders = false;
    registry.Hooks.SyncDevices = [](const QList<tr::TConduitRec>&) {};
    // LastTransformer is given before LoadTransformerList; the JSON "Selected" field then marks
    // the one entry whose index equals SelectedIndex().
    registry.LastTransformer = foundation::TINIManager(tr::MainSettingsFile(folder))
                                   .ReadString(QStringLiteral("MAIN"), QStringLiteral("LAST_TRANSFORMER"));
    registry.LoadTransformerList();
    const QList<tr::TConduitRec>& list = registry.Transformers();

    if (!json) {
        // Plain output has six tab-separated columns per Transformer; the JSON form adds the
        // definition file, the section and the flags.
        for (const tr::TConduitRec& r : list)
            ctx.out << r.DisplayName << '\t' << r.Title << '\t' << r.Version << '\t' << r.TxmlFile << '\t'
                    << r.WatchedFolderPath << '\t' << r.OutputPath << '\n';
        return kOk;
    }
    ctx.out << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        const tr::TConduitRec& r = list[i];
        // Separators are written before each entry: two entries give "[\n  {…},\n  {…}\n]\n", and
        // an empty list gives "[]\n".
        ctx.out << (i ? ",\n  {" : "\n  {") << "\"DisplayName\": " << JsonString(r.DisplayName)
                << ", \"Title\": " << JsonString(r.Title) << ", \"Version\": " << JsonString(r.Version)
                << ", \"TXMLFile\": " << JsonString(r.TxmlFile)
                << ", \"WatchedFolder\": " << JsonString(r.WatchedFolderPath)
                << ", \"OutputFolder\": " << JsonString(r.OutputPath)
                << ", \"DefinitionFile\": " << JsonString(r.DefinitionFile)
                << ", \"Section\": " << JsonString(r.SectionName)
                << ", \"WatchedFolderEnabled\": " << JsonBool(r.WatchedFolderEnabled)
                << ", \"BDMode\": " << JsonString(r.BDMode) << ", \"AutoPost\": " << JsonBool(r.AutoPost)
                << ", \"DoNotUseQCHarborDatabase\": " << JsonBool(r.DoNotUseQCHarborDatabase)
                << ", \"ProductionTool\": " << JsonBool(r.IsProductionTool)
                << ", \"Selected\": " << JsonBool(i == registry.SelectedIndex()) << '}';
    }
    ctx.out << (list.isEmpty() ? "]\n" : "\n]\n");
    return kOk;
}

int TransformersMerge(const QStringList& args, Context& ctx)
{
    if (!args.isEmpty())
        return UsageError(ctx, QStringLiteral("transformers merge"));
    // Merged and set-aside lines go to standard output and problems to standard error. The exit
    // code follows only Written, so a written result with problems still exits kOk.
    const tr::TMergeResult result = tr::MergeOldRegistries(foundation::ProgramFolder());
    for (const QString& line : result.Merged)
        ctx.out << "merged\t" << line << '\n';
    for (const QString& line : result.SetAside)
        ctx.out << "set aside\t" << line << '\n';
    for (const QString& line : result.Problems)
        ctx.err << "ovtool: " << line << '\n';
    return result.Written ? kOk : kUsage;
}

} // namespace

QList<VerbInfo> TransformerVerbs()
{
    return {
        {QStringLiteral("transformers list"), QStringLiteral("transformers list [--json]"),
         QStringLiteral("listed Transformers in selector order: name, title, version, TXML, Watched Folder, "
                        "output folder"),
         &TransformersList},
        {QStringLiteral("transformers merge"), QStringLiteral("transformers merge"),
         QStringLiteral("merges legacy/XQTRANS.INI and legacy/VIZIZIDE.INI into LKTRANS.INI"),
         &TransformersMerge},
    };
}

} // namespace ov::tool
