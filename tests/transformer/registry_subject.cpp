// Runs one registry operation on the program folder of OVCTM_HOME, answering every question with
// Yes, and prints each message it was given. The permission tests run it as an unprivileged user.
//
//   registry_subject delete INDEX | copy INDEX NAME | edit INDEX NAME file|directory
// Exit code 0 when the operation reports a change, 1 when not, 2 for bad arguments.

#include "foundation/prompter.h"
#include "transformer/transformer_registry.h"

#include <QCoreApplication>
#include <QTextStream>

using namespace ov::transformer;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QTextStream out(stdout);
    if (args.size() < 2)
        return 2;
    ov::foundation::TScriptedPrompter prompts;
    prompts.Answers = {ov::foundation::DialogAnswer::Yes, ov::foundation::DialogAnswer::Yes};
    TTransformerRegistry registry;
    registry.Prompter = &prompts;
    registry.Hooks.SyncDevices = [](const QList<TConduitRec>&) {};
    registry.LoadTransformerList();
    const int index = args[1].toInt();
    bool changed = false;
    if (args[0] == QLatin1String("delete"))
        changed = registry.DeleteTransformer(index);
    else if (args[0] == QLatin1String("copy") && args.size() == 3)
        changed = registry.CopyTransformer(index, args[2]);
    else if (args[0] == QLatin1String("edit") && args.size() == 4)
        changed = registry.EditTransformer(
            index, args[2], args[3] == QLatin1String("directory") ? TInputMode::Directory : TInputMode::File);
    else
        return 2;
    for (const auto& prompt : prompts.Asked)
        out << prompt.Text << '\n';
    return changed ? 0 : 1;
}
