#pragma once
// The messages and questions that engines put to the user, behind one small interface, so that
// unattended work never waits on a dialog. The desktop program gives an engine a prompter that
// shows the message dialog (foundation/ui/message_dialog.h); Watched Folders, automatic delivery
// and tests give it one that writes a line to their notes or log and takes the safe answer, which
// is the answer Esc gives in the dialog (Cancel, or No for a yes/no question).
//
// The seven kinds are those of the message dialog:
//   0 ShowInformation   1 ShowError   2 ConfirmWithHelp   3 Confirm   4 ConfirmYesNo
//   5 ConfirmYesNoCancel (6 Yes, 7 No, 2 otherwise)        6 ShowWarning (OK or Cancel)

#include "foundation/text_keys.h"

#include <QList>
#include <QString>

#include <functional>

namespace ov::foundation {

enum class MessageKind {
    Information = 0,
    Error = 1,
    ConfirmWithHelp = 2,
    Confirm = 3,
    ConfirmYesNo = 4,
    ConfirmYesNoCancel = 5,
    Warning = 6,
};

// The dialog's answers, with the numbers the Windows dialog results carry.
enum class DialogAnswer {
    None = 0,
    Ok = 1,
    Cancel = 2,
    Yes = 6,
    No = 7,
};

struct TPrompt
{
    MessageKind Kind = MessageKind::Information;
    QString Text;
    int HelpContext = 0;
    QString HelpFile;
};

// The title of a kind, looked up in the current language (rsInformation, rsError,
// rsConfirmation, rsWarning).
QString MessageTitle(MessageKind kind);

// The answer Esc gives for a kind: what unattended work takes.
DialogAnswer SafeAnswer(MessageKind kind);

class TPrompter
{
public:
    virtual ~TPrompter();

    // Shows the prompt and returns the button pressed (None for kinds 0 and 1).
    virtual DialogAnswer Ask(const TPrompt& prompt) = 0;

    void ShowInformation(const QString& text);
    void ShowError(const QString& text);
    bool ConfirmWithHelp(const QString& text, int helpContext, const QString& helpFile);
    bool Confirm(const QString& text);
    bool ConfirmYesNo(const QString& text);
    // 6 for Yes, 7 for No, 2 otherwise.
    int ConfirmYesNoCancel(const QString& text);
    bool ShowWarning(const QString& text);
};

// Unattended work: every prompt becomes one line for the notes box or log ("Title: text", plus the
// answer taken for questions), and the safe answer is returned at once.
class TUnattendedPrompter : public TPrompter
{
public:
    using LineSink = std::function<void(const QString& line)>;
    // Without a sink the line goes to the Qt message log as a warning.
    explicit TUnattendedPrompter(LineSink sink = {});

    DialogAnswer Ask(const TPrompt& prompt) override;

    // The line written for a prompt.
    static QString LineFor(const TPrompt& prompt);

private:
    LineSink sink_;
};

// For tests: answers from a queue (the safe answer when it runs dry) and records every prompt.
class TScriptedPrompter : public TPrompter
{
public:
    DialogAnswer Ask(const TPrompt& prompt) override;

    QList<DialogAnswer> Answers;
    QList<TPrompt> Asked;
};

} // namespace ov::foundation
