/*
 * Builds the prompt helpers on top of the single Ask call. Each Show or Confirm wrapper fills a
 * TPrompt and maps the answer to a bool or a dialog number. MessageTitle and SafeAnswer map each
 * kind to its title and its Esc answer. The unattended prompter turns a prompt into one line and
 * returns the safe answer at once, and the scripted prompter records every prompt and answers from
 * its queue.
 */
#include "foundation/prompter.h"

#include "foundation/localisation.h"

#include <QtDebug>

namespace ov::foundation {
namespace {

// None gives empty text, but LineFor only calls this for answers other than None.
QString AnswerText(DialogAnswer answer)
{
    switch (answer) {
    case DialogAnswer::Ok:
        return OV_TR("rsAnswerOk", "OK");
    case DialogAnswer::Cancel:
        return OV_TR("rsAnswerCancel", "Cancel");
    case DialogAnswer::Yes:
        return OV_TR("rsAnswerYes", "Yes");
    case DialogAnswer::No:
        return OV_TR("rsAnswerNo", "No");
    case DialogAnswer::None:
        break;
    }
    return {};
}

} // namespace

QString MessageTitle(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Information:
        return OV_TR("rsInformation", "Information");
    case MessageKind::Error:
        return OV_TR("rsError", "Error");
    case MessageKind::Warning:
        return OV_TR("rsWarning", "Warning");
    case MessageKind::ConfirmWithHelp:
    case MessageKind::Confirm:
    case MessageKind::ConfirmYesNo:
    case MessageKind::ConfirmYesNoCancel:
        break;
    }
    // All four question kinds share the one title rsConfirmation.
    return OV_TR("rsConfirmation", "Confirmation");
}

DialogAnswer SafeAnswer(MessageKind kind)
{
    switch (kind) {
    case MessageKind::Information:
    case MessageKind::Error:
        // Kinds without a choice answer None, so their unattended line has no answer suffix;
        // Warning falls through to Cancel like a question.
        return DialogAnswer::None;
    case MessageKind::ConfirmYesNo:
        return DialogAnswer::No;
    case MessageKind::ConfirmWithHelp:
    case MessageKind::Confirm:
    case MessageKind::ConfirmYesNoCancel:
    case MessageKind::Warning:
        break;
    }
    return DialogAnswer::Cancel;
}

TPrompter::~TPrompter() = default;

void TPrompter::ShowInformation(const QString& text)
{
    Ask({MessageKind::Information, text});
}

void TPrompter::ShowError(const QString& text)
{
    Ask({MessageKind::Error, text});
}

bool TPrompter::ConfirmWithHelp(const QString& text, int helpContext, const QString& helpFile)
{
    // True only for Ok; Cancel or None counts as false.
    return Ask({MessageKind::ConfirmWithHelp, text, helpContext, helpFile}) == DialogAnswer::Ok;
}

bool TPrompter::Confirm(const QString& text)
{
    return Ask({MessageKind::Confirm, text}) == DialogAnswer::Ok;
}

bool TPrompter::ConfirmYesNo(const QString& text)
{
    return Ask({MessageKind::ConfirmYesNo, text}) == DialogAnswer::Yes;
}

int TPrompter::ConfirmYesNoCancel(const QString& text)
{
    const DialogAnswer answer = Ask({MessageKind::ConfirmYesNoCancel, text});
    // Any other answer, such as Ok from a scripted queue, is reported as Cancel (2).
    return answer == DialogAnswer::Yes || answer == DialogAnswer::No ? int(answer)
                                                                     : int(DialogAnswer::Cancel);
}

bool TPrompter::ShowWarning(const QString& text)
{
    return Ask({MessageKind::Warning, text}) == DialogAnswer::Ok;
}

TUnattendedPrompter::TUnattendedPrompter(LineSink sink) : sink_(std::move(sink)) {}

QString TUnattendedPrompter::LineFor(const TPrompt& prompt)
{
    // One line per prompt, whatever line breaks the message holds.
    QString text = prompt.Text;
    // "\r\n" is replaced before the single characters, so a Windows line break becomes one space,
    // not two.
    text.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    QString line = MessageTitle(prompt.Kind) + QStringLiteral(": ") + text;
    const DialogAnswer answer = SafeAnswer(prompt.Kind);
    if (answer != DialogAnswer::None) {
        // For example, ConfirmYesNo with "Delete?" gives "Confirmation: Delete? [unattended: No]".
        line +=
            QLatin1Char(' ') +
            OV_TR("rsUnattendedAnswer", "[unattended: %s]").replace(QStringLiteral("%s"), AnswerText(answer));
    }
    return line;
}

DialogAnswer TUnattendedPrompter::Ask(const TPrompt& prompt)
{
    const QString line = LineFor(prompt);
    if (sink_)
        sink_(line);
    else
        qWarning().noquote() << line;
    return SafeAnswer(prompt.Kind);
}

DialogAnswer TScriptedPrompter::Ask(const TPrompt& prompt)
{
    Asked.append(prompt);
    // Kinds whose safe answer is None never take a queued answer, so queued answers are used only
    // by questions.
    if (Answers.isEmpty() || SafeAnswer(prompt.Kind) == DialogAnswer::None)
        return SafeAnswer(prompt.Kind);
    return Answers.takeFirst();
}

} // namespace ov::foundation
