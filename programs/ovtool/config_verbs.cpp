// ovtool verbs on a Transformer's settings, through the configuration editor's model:
//   config show NAME [TAB]            TAB<TAB>KEY<TAB>VALUE per setting (types 0-3 with a key) of
//                                     the settings tabs, or of TAB (any letter case); passwords as
//                                     ********, condition fields as the expanded condition
//   config set NAME TAB KEY VALUE     Save's rules for that one setting; only a changed value is
//                                     written (through the document's lock), then the setting's
//                                     show line
// Neither saves anything at open (no translation, no orphan removal), so `show` never writes and
// `set` changes the one value only. Exit codes: 1 for an unknown Transformer, tab or key, a
// refused document or a refused value; 2 for usage errors and check boxes given neither Y nor N;
// 3 when the document cannot be saved.

#include "programs/ovtool/ovtool.h"

#include "devices/qc_condition.h"
#include "foundation/ini_manager.h"
#include "foundation/program_folder.h"
#include "foundation/prompter.h"
#include "foundation/str_funcs.h"
#include "transformer/config_editor.h"
#include "transformer/device_reload.h"
#include "transformer/main_settings.h"
#include "transformer/transformer_registry.h"

namespace ov::tool {
namespace {

namespace tr = ov::transformer;

// Messages of the editor go to standard error; questions take the safe answer.
class TErrPrompter : public foundation::TPrompter
{
public:
    explicit TErrPrompter(QTextStream& err) : err_(err) {}
    foundation::DialogAnswer Ask(const foundation::TPrompt& prompt) override
    {
        err_ << prompt.Text << '\n';
        return foundation::SafeAnswer(prompt.Kind);
    }

private:
    QTextStream& err_;
};

struct TOpened
{
    tr::TTransformerRegistry Registry;
    int Index = -1;
    std::unique_ptr<tr::TConfigEditor> Editor;
};

// Finds the Transformer by its display name (letter case ignored) and opens its document.
int OpenTransformer(const QString& name, Context& ctx, foundation::TPrompter& prompter, TOpened& opened)
{
    const QString folder = foundation::ProgramFolder();
    opened.Registry.CreateBidirectionalFolders = false;
    opened.Registry.Hooks.SyncDevices = [](const QList<tr::TConduitRec>&) {};
    opened.Registry.LoadTransformerList();
    const QList<tr::TConduitRec>& list = opened.Registry.Transformers();
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].DisplayName.compare(name, Qt::CaseInsensitive) == 0)
            opened.Index = i;
    }
    if (opened.Index < 0) {
        ctx.err << "ovtool: no Transformer named " << name << '\n';
        return kNotFound;
    }
    opened.Editor = std::make_unique<tr::TConfigEditor>(prompter);
    tr::TConfigEditorOptions options;
    options.ReadOnly = true;
    if (opened.Editor->Open(list[opened.Index], options) != tr::TOpenResult::Opened)
        return kNotFound; // the prompter printed the message
    return kOk;
}

bool SettingsPage(const tr::TConfigPage& page)
{
    return !page.Mapping && !page.Gen;
}

QString ShownValue(const tr::TDataElement& element)
{
    return element.IsPassword && !element.Condition ? tr::PasswordMask() : element.Value;
}

void PrintElement(Context& ctx, const tr::TConfigPage& page, const tr::TDataElement& element)
{
    ctx.out << page.Tab << '\t' << element.Key << '\t' << ShownValue(element) << '\n';
}

int ConfigShow(const QStringList& args, Context& ctx)
{
    if (args.size() < 1 || args.size() > 2)
        return UsageError(ctx, QStringLiteral("config show NAME [TAB]"));
    TErrPrompter prompter(ctx.err);
    TOpened opened;
    if (const int code = OpenTransformer(args[0], ctx, prompter, opened); code != kOk)
        return code;
    const tr::TConfigEditor& editor = *opened.Editor;
    int only = -1;
    if (args.size() == 2) {
        only = editor.FindPage(args[1]);
        if (only < 0) {
            ctx.err << "ovtool: no tab " << args[1] << '\n';
            return kNotFound;
        }
    }
    for (int p = 0; p < editor.Pages().size(); ++p) {
        const tr::TConfigPage& page = editor.Pages()[p];
        if (only >= 0 ? p != only : !SettingsPage(page))
            continue;
        for (const tr::TDataElement& element : page.Elements) {
            if (element.ControlType <= 3 && !element.Key.isEmpty())
                PrintElement(ctx, page, element);
        }
    }
    return kOk;
}

int ConfigSet(const QStringList& args, Context& ctx)
{
    const QString usage = QStringLiteral("config set NAME TAB KEY VALUE");
    if (args.size() != 4)
        return UsageError(ctx, usage);
    TErrPrompter prompter(ctx.err);
    TOpened opened;
    if (const int code = OpenTransformer(args[0], ctx, prompter, opened); code != kOk)
        return code;
    tr::TConfigEditor& editor = *opened.Editor;
    const int p = editor.FindPage(args[1]);
    if (p < 0) {
        ctx.err << "ovtool: no tab " << args[1] << '\n';
        return kNotFound;
    }
    const tr::TConfigPage& page = editor.Pages()[p];
    if (!SettingsPage(page)) {
        ctx.err << "ovtool: " << page.Tab
                << " is a mapping tab; its rows are edited in the configuration editor\n";
        return kNotFound;
    }
    int e = -1;
    for (int i = 0; i < page.Elements.size() && e < 0; ++i) {
        if (page.Elements[i].ControlType <= 3 && page.Elements[i].Key == args[2])
            e = i;
    }
    if (e < 0) {
        ctx.err << "ovtool: no setting " << args[2] << " on tab " << page.Tab << '\n';
        return kNotFound;
    }
    const tr::TDataElement& element = page.Elements[e];
    QString value = args[3];
    if (element.ControlType == 3) {
        if (value != QLatin1String("Y") && value != QLatin1String("N"))
            return UsageError(ctx, usage, QStringLiteral("a check box takes Y or N"));
        editor.SetValue(p, e, value);
    } else if (element.Condition) {
        // The expanded condition, as the condition compiler reads it; the summary and the named
        // rows cannot be kept with a hand-written condition.
        if (!value.trimmed().isEmpty()) {
            const devices::TQCCondition condition = devices::TQCCondition::Create(value);
            if (condition.Error()) {
                ctx.err << "ovtool: the condition does not compile: " << condition.Error()->Text() << '\n';
                return kNotFound;
            }
        }
        if (value != element.Value) {
            if (!page.Condition.Summary.isEmpty() || !page.Condition.SubConditions.isEmpty())
                ctx.err << "ovtool: warning: the condition's summary and named rows are removed\n";
            editor.SetCondition(p, {value, QString(), {}, 0});
        }
    } else {
        if (!element.IsPassword)
            value = foundation::SanitiseField(value, true);
        if (element.MaxLen > 0 && value.size() > element.MaxLen) {
            ctx.err << "ovtool: the value is longer than " << element.MaxLen << " characters\n";
            return kNotFound;
        }
        editor.SetValue(p, e, value);
    }

    int focus = -1;
    const tr::TSaveResult result = editor.Save(p, &focus);
    if (result == tr::TSaveResult::Invalid)
        return kNotFound;
    if (result == tr::TSaveResult::Failed)
        return kFailed;
    if (result == tr::TSaveResult::Saved && opened.Registry.Transformers()[opened.Index].IsBidirectional()) {
        if (const auto device = tr::BidirectionalDeviceOf(opened.Registry, opened.Index);
            device && !tr::SendReloadTxml(*device))
            ctx.err << "ovtool: " << tr::ReloadTxmlFailedNote(*device) << '\n';
    }
    PrintElement(ctx, page, page.Elements[e]);
    return kOk;
}

} // namespace

QList<VerbInfo> ConfigVerbs()
{
    return {
        {QStringLiteral("config show"), QStringLiteral("config show NAME [TAB]"),
         QStringLiteral("a Transformer's settings: tab, key and value per line (passwords masked)"),
         &ConfigShow},
        {QStringLiteral("config set"), QStringLiteral("config set NAME TAB KEY VALUE"),
         QStringLiteral("changes one setting of a Transformer as the configuration editor saves it"),
         &ConfigSet},
    };
}

} // namespace ov::tool
