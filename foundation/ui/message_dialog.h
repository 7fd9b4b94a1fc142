#pragma once
// The message dialog of both desktop programs: window Form_MessageDialog with an icon, the message
// and the buttons of its kind (see foundation/prompter.h for the kinds and their answers).
//
//   kind                  title           icon         buttons (focus; Esc answers)
//   0 ShowInformation     rsInformation   information  OK (OK; OK)
//   1 ShowError           rsError         error        OK (OK; OK)
//   2 ConfirmWithHelp     rsConfirmation  question     OK, Cancel, Help when the help file exists
//                                                      and the topic is above 0 (OK; Cancel)
//   3 Confirm             rsConfirmation  question     OK, Cancel (Cancel; Cancel)
//   4 ConfirmYesNo        rsConfirmation  question     Yes, No (Yes; No)
//   5 ConfirmYesNoCancel  rsConfirmation  question     Yes, No, Cancel (Cancel; Cancel)
//   6 ShowWarning         rsWarning       warning      OK, Cancel (Cancel; Cancel)
//
// Layout: all buttons share one width, the largest need (caption width plus 14, or plus glyph
// width plus 8 with a glyph; never less than the designed 75 pixels nor than the style needs);
// the client width is at least two buttons plus 32 (three plus 40 with Help or for kind 5), the
// title's width in the caption font, and the message's width plus its left offset plus 14; beyond
// 560 pixels the message wraps at 546 minus its left offset. The buttons sit 16 pixels below the
// taller of icon and message. The dialog is centred horizontally, 10 pixels above the vertical
// centre, and kept clear of a visible Find dialog.
//
// The message is shown as plain text, never interpreted as markup.

#include "foundation/prompter.h"
#include "foundation/res_manager.h"

#include <QDialog>
#include <QPointer>
#include <QRect>

class QLabel;
class QPushButton;

namespace ov::foundation::ui {

class TForm_MessageDialog : public QDialog
{
public:
    // `dataMonitorTexts`: the data monitor's copy (buttons "&Ok", "&Cancel", "&Yes", "&No", no
    // Help), translated from its language file; otherwise the main program's.
    explicit TForm_MessageDialog(QWidget* parent = nullptr, TResManager* dataMonitorTexts = nullptr);

    // Sets title, icon, text and buttons for the prompt and lays the dialog out.
    void Prepare(const TPrompt& prompt);

    // The button pressed (Esc and closing give the kind's Esc answer); None for kinds 0 and 1.
    DialogAnswer Answer() const;

    QPushButton* Button(DialogAnswer answer) const;
    QPushButton* HelpButton() const { return help_; }
    QLabel* MessageLabel() const { return message_; }

    // The Find dialog of the main program, which the message dialog keeps clear of.
    static void SetFindDialog(QWidget* findDialog);

    // Where a dialog at `dialog` goes so as not to cover the Find dialog: unchanged when they are
    // more than 5 pixels apart; else 5 pixels above it when the Find dialog's centre is below the
    // screen's vertical centre minus 20, otherwise 5 pixels below it.
    static QRect AvoidFindDialog(const QRect& dialog, const QRect& find, const QRect& screen);

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Layout();
    void Finish(DialogAnswer answer);

    TResManager* dmTexts_ = nullptr;
    TPrompt prompt_;
    DialogAnswer answer_ = DialogAnswer::None;
    QLabel* icon_ = nullptr;
    QLabel* message_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* yes_ = nullptr;
    QPushButton* no_ = nullptr;
    QPushButton* help_ = nullptr;
};

// Shows the dialog modally and returns the answer; with `dataMonitorTexts` the data monitor's copy
// (which offers kinds 0, 1, 3 and 5).
DialogAnswer ShowMessageDialog(const TPrompt& prompt, QWidget* parent = nullptr,
                               TResManager* dataMonitorTexts = nullptr);

void ShowInformation(const QString& text);
void ShowError(const QString& text);
bool ConfirmWithHelp(const QString& text, int helpContext, const QString& helpFile);
bool Confirm(const QString& text);
bool ConfirmYesNo(const QString& text);
int ConfirmYesNoCancel(const QString& text);
bool ShowWarning(const QString& text);

// The desktop prompter: every prompt is the message dialog.
class TDialogPrompter : public TPrompter
{
public:
    explicit TDialogPrompter(QWidget* parent = nullptr) : parent_(parent) {}
    DialogAnswer Ask(const TPrompt& prompt) override;

private:
    QPointer<QWidget> parent_;
};

} // namespace ov::foundation::ui
