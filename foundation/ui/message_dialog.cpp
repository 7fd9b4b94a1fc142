/*
 * Builds the message dialog and lays it out by hand with fixed geometry instead of a layout
 * manager. The constructor creates every button once, from either the data monitor's or the main
 * program's texts. Prepare then picks the title, icon, visible buttons and default button for a
 * prompt and calls Layout, which computes sizes and position. Finish, reject and the F1 key
 * handler end the dialog or open help. The free functions wrap ShowMessageDialog for each kind.
 */
#include "foundation/ui/message_dialog.h"

#include "foundation/localisation.h"
#include "foundation/ui/help_context.h"
#include "foundation/ui/translate_form.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace ov::foundation::ui {
namespace {

constexpr int kMargin = 16;
constexpr int kIconSize = 32;
// The message starts right of the icon: 16 + 32 + 16 = 64 pixels from the left edge.
constexpr int kMessageLeft = kMargin + kIconSize + kMargin;
constexpr int kDesignedButtonWidth = 75;
constexpr int kButtonGap = 8;

// A QPointer becomes null when the Find dialog is destroyed, so Layout never reads a deleted
// window.
QPointer<QWidget>& FindDialog()
{
    static QPointer<QWidget> find;
    return find;
}

// The caption as it shows: "&" markers removed, "&&" kept as one "&".
QString ShownCaption(const QString& caption)
{
    // Example: "&Yes" gives "Yes" and "A&&B" gives "A&B"; an "&" at the very end is kept because
    // there is nothing after it to skip to.
    QString shown;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        shown += caption[i];
    }
    return shown;
}

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption,
                        QStyle::StandardPixmap glyph)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // The style's standard icon gives each button its glyph, which Layout adds to the button's
    // needed width.
    button->setIcon(parent->style()->standardIcon(glyph, nullptr, parent));
    button->setAutoDefault(true);
    return button;
}

// The data monitor's titles are looked up in its own text table. Every confirmation kind falls
// through to rsConfirmation.
QString DmTitle(TResManager& texts, MessageKind kind)
{
    switch (kind) {
    case MessageKind::Information:
        return texts.Lookup(OV_DM_TEXT("rsInformation", "Information"));
    case MessageKind::Error:
        return texts.Lookup(OV_DM_TEXT("rsError", "Error"));
    case MessageKind::Warning:
        return texts.Lookup(OV_DM_TEXT("rsWarning", "Warning"));
    case MessageKind::ConfirmWithHelp:
    case MessageKind::Confirm:
    case MessageKind::ConfirmYesNo:
    case MessageKind::ConfirmYesNoCancel:
        break;
    }
    return texts.Lookup(OV_DM_TEXT("rsConfirmation", "Confirmation"));
}

} // namespace

TForm_MessageDialog::TForm_MessageDialog(QWidget* parent, TResManager* dataMonitorTexts)
    : QDialog(parent), dmTexts_(dataMonitorTexts)
{
    setObjectName(QStringLiteral("Form_MessageDialog"));
    setModal(true);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("Image_Icon"));
    SetTag(icon_, kTagNoTranslate);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("Label_Message"));
    message_->setTextFormat(Qt::PlainText);
    message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SetTag(message_, kTagNoTranslate); // holds the message, not a designed text

    // The data monitor's copy creates no Help button, so help_ stays null and every later use
    // checks it.
    if (dmTexts_) {
        ok_ = MakeButton(this, QStringLiteral("BitBtn_OK"),
                         OV_DM_DESIGN_TEXT("Form_MessageDialog_BitBtn_OK_Caption", "&Ok"),
                         QStyle::SP_DialogOkButton);
        cancel_ = MakeButton(this, QStringLiteral("BitBtn_Cancel"),
                             OV_DM_DESIGN_TEXT("Form_MessageDialog_BitBtn_Cancel_Caption", "&Cancel"),
                             QStyle::SP_DialogCancelButton);
        yes_ = MakeButton(this, QStringLiteral("BitBtn_Yes"),
                          OV_DM_DESIGN_TEXT("Form_MessageDialog_BitBtn_Yes_Caption", "&Yes"),
                          QStyle::SP_DialogYesButton);
        no_ = MakeButton(this, QStringLiteral("BitBtn_No"),
                         OV_DM_DESIGN_TEXT("Form_MessageDialog_BitBtn_No_Caption", "&No"),
                         QStyle::SP_DialogNoButton);
        TranslateForm(this, *dmTexts_);
    } else {
        ok_ = MakeButton(this, QStringLiteral("BitBtn_OK"),
                         OV_DESIGN_TEXT("Form_MessageDialog_BitBtn_OK_Caption", "&OK"),
                         QStyle::SP_DialogOkButton);
        cancel_ = MakeButton(this, QStringLiteral("BitBtn_Cancel"),
                             OV_DESIGN_TEXT("Form_MessageDialog_BitBtn_Cancel_Caption", "&Cancel"),
                             QStyle::SP_DialogCancelButton);
        yes_ = MakeButton(this, QStringLiteral("BitBtn_Yes"),
                          OV_DESIGN_TEXT("Form_MessageDialog_BitBtn_Yes_Caption", "&Yes"),
                          QStyle::SP_DialogYesButton);
        no_ = MakeButton(this, QStringLiteral("BitBtn_No"),
                         OV_DESIGN_TEXT("Form_MessageDialog_BitBtn_No_Caption", "&No"),
                         QStyle::SP_DialogNoButton);
        help_ = MakeButton(this, QStringLiteral("BitBtn_Help"),
                           OV_DESIGN_TEXT("Form_MessageDialog_BitBtn_Help_Caption", "&Help"),
                           QStyle::SP_DialogHelpButton);
        // Without auto-default, Enter on a focused Help button does not open help.
        help_->setAutoDefault(false);
        TranslateForm(this);
    }
    connect(ok_, &QPushButton::clicked, this, [this] { Finish(DialogAnswer::Ok); });
    connect(cancel_, &QPushButton::clicked, this, [this] { Finish(DialogAnswer::Cancel); });
    connect(yes_, &QPushButton::clicked, this, [this] { Finish(DialogAnswer::Yes); });
    connect(no_, &QPushButton::clicked, this, [this] { Finish(DialogAnswer::No); });
    if (help_) {
        connect(help_, &QPushButton::clicked, this,
                [this] { OpenHelpTopic(prompt_.HelpFile, prompt_.HelpContext); });
    }
}

QPushButton* TForm_MessageDialog::Button(DialogAnswer answer) const
{
    switch (answer) {
    case DialogAnswer::Ok:
        return ok_;
    case DialogAnswer::Cancel:
        return cancel_;
    case DialogAnswer::Yes:
        return yes_;
    case DialogAnswer::No:
        return no_;
    case DialogAnswer::None:
        break;
    }
    return nullptr;
}

void TForm_MessageDialog::Prepare(const TPrompt& prompt)
{
    prompt_ = prompt;
    // The answer starts as the kind's Esc answer, so closing without a button press already has
    // the right result.
    answer_ = SafeAnswer(prompt.Kind);
    setWindowTitle(dmTexts_ ? DmTitle(*dmTexts_, prompt.Kind) : MessageTitle(prompt.Kind));
    message_->setText(prompt.Text);

    QStyle::StandardPixmap icon = QStyle::SP_MessageBoxQuestion;
    QList<QPushButton*> shown;
    // Cancel is the default focus; Confirm, ConfirmYesNoCancel and Warning keep it.
    QPushButton* focus = cancel_;
    switch (prompt.Kind) {
    case MessageKind::Information:
    case MessageKind::Error:
        icon = prompt.Kind == MessageKind::Information ? QStyle::SP_MessageBoxInformation
                                                       : QStyle::SP_MessageBoxCritical;
        shown = {ok_};
        focus = ok_;
        break;
    case MessageKind::ConfirmWithHelp:
        shown = {ok_, cancel_};
        // Help appears only with a topic above 0 and an existing help file, and never in the data
        // monitor's copy.
        if (help_ && prompt.HelpContext > 0 && QFileInfo(prompt.HelpFile).isFile())
            shown.append(help_);
        focus = ok_;
        break;
    case MessageKind::Confirm:
        shown = {ok_, cancel_};
        break;
    case MessageKind::ConfirmYesNo:
        shown = {yes_, no_};
        focus = yes_;
        break;
    case MessageKind::ConfirmYesNoCancel:
        shown = {yes_, no_, cancel_};
        break;
    case MessageKind::Warning:
        icon = QStyle::SP_MessageBoxWarning;
        shown = {ok_, cancel_};
        break;
    }
    icon_->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(kIconSize, kIconSize));
    // Default flags are cleared first because a previous Prepare or auto-default could have left
    // another button as the default.
    for (QPushButton* b : {ok_, cancel_, yes_, no_, help_}) {
        if (b) {
            b->setVisible(shown.contains(b));
            b->setDefault(false);
        }
    }
    focus->setDefault(true);
    focus->setFocus();
    if (help_)
        SetHelpContext(help_, prompt.HelpContext);
    Layout();
}

void TForm_MessageDialog::Layout()
{
    QList<QPushButton*> shown;
    for (QPushButton* b : {ok_, yes_, no_, cancel_, help_}) {
        // isHidden is used because the dialog is not shown yet, and isVisible would report false
        // for every button.
        if (b && !b->isHidden())
            shown.append(b);
    }
    // Button order: OK, Cancel, Help / Yes, No, Cancel.
    std::stable_sort(shown.begin(), shown.end(), [this](QPushButton* a, QPushButton* b) {
        const auto rank = [this](QPushButton* p) {
            return p == ok_ ? 0 : p == yes_ ? 1 : p == no_ ? 2 : p == cancel_ ? 3 : 4;
        };
        return rank(a) < rank(b);
    });

    // Example: a 40-pixel caption with a 16-pixel icon needs 40 + 16 + 8 = 64, so the 75-pixel
    // floor wins unless the style's size hint is wider.
    int buttonWidth = kDesignedButtonWidth;
    int buttonHeight = 25;
    for (QPushButton* b : shown) {
        const int textWidth = b->fontMetrics().horizontalAdvance(ShownCaption(b->text()));
        const int need = b->icon().isNull() ? textWidth + 14 : textWidth + b->iconSize().width() + 8;
        // NOTE: the style's own minimum keeps captions from being clipped by wider button frames.
        buttonWidth = std::max({buttonWidth, need, b->sizeHint().width()});
        buttonHeight = std::max(buttonHeight, b->sizeHint().height());
    }

    const bool threeButtons = shown.size() >= 3;
    // With 75-pixel buttons, two need 2 × 75 + 32 = 182 and three need 3 × 75 + 40 = 265.
    const int buttonsNeed = threeButtons ? 3 * buttonWidth + 40 : 2 * buttonWidth + 32;
    const QFontMetrics titleMetrics(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    const int titleNeed = titleMetrics.horizontalAdvance(windowTitle());

    // Wrapping is turned off first so the size hint gives the message's one-line width.
    message_->setWordWrap(false);
    QSize label = message_->sizeHint();
    int width = std::max({buttonsNeed, titleNeed, label.width() + kMessageLeft + 14});
    // Example: a 600-pixel message needs 600 + 64 + 14 = 678 > 560, so it wraps at 546 - 64 = 482
    // and the width becomes 560, unless the buttons or title need more.
    if (width > 560) {
        const int wrapWidth = 546 - kMessageLeft;
        message_->setWordWrap(true);
        label = QSize(wrapWidth, message_->heightForWidth(wrapWidth));
        width = std::max({buttonsNeed, titleNeed, 560});
    }
    icon_->setGeometry(kMargin, kMargin, kIconSize, kIconSize);
    message_->setGeometry(kMessageLeft, kMargin, label.width(), label.height());

    // The buttons sit 16 pixels below whichever is taller, the 32-pixel icon or the message.
    const int buttonsTop = kMargin + std::max(kIconSize, label.height()) + 16;
    const int row = int(shown.size()) * buttonWidth + int(shown.size() - 1) * kButtonGap;
    // Example: two 75-pixel buttons in a 560 width form a row of 158, starting at x = (560 - 158)
    // / 2 = 201.
    int x = (width - row) / 2;
    for (QPushButton* b : shown) {
        b->setGeometry(x, buttonsTop, buttonWidth, buttonHeight);
        x += buttonWidth + kButtonGap;
    }
    setFixedSize(width, buttonsTop + buttonHeight + kMargin);

    // Without a parent the primary screen is used; with no screen at all the dialog keeps its
    // position.
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QRect place(area.left() + (area.width() - this->width()) / 2,
                area.top() + (area.height() - height()) / 2 - 10, this->width(), height());
    if (const QWidget* find = FindDialog(); find && find->isVisible())
        place = AvoidFindDialog(place, find->frameGeometry(), area);
    move(place.topLeft());
}

QRect TForm_MessageDialog::AvoidFindDialog(const QRect& dialog, const QRect& find, const QRect& screen)
{
    // Growing the dialog by 5 on each side makes rectangles closer than 5 pixels count as
    // overlapping.
    if (!dialog.adjusted(-5, -5, 5, 5).intersects(find))
        return dialog;
    QRect moved = dialog;
    // QRect's bottom is top + height - 1, so moving the bottom to find.top() - 6 leaves exactly 5
    // free pixel rows; the move below does the same.
    if (find.center().y() > screen.center().y() - 20)
        moved.moveBottom(find.top() - 5 - 1);
    else
        moved.moveTop(find.bottom() + 5 + 1);
    return moved;
}

void TForm_MessageDialog::SetFindDialog(QWidget* findDialog)
{
    FindDialog() = findDialog;
}

DialogAnswer TForm_MessageDialog::Answer() const
{
    return answer_;
}

void TForm_MessageDialog::Finish(DialogAnswer answer)
{
    // Kinds whose Esc answer is None report None for any button.
    answer_ = SafeAnswer(prompt_.Kind) == DialogAnswer::None ? DialogAnswer::None : answer;
    done(int(answer));
}

void TForm_MessageDialog::reject()
{
    // Esc and the window's close button give the kind's Esc answer.
    const DialogAnswer escAnswer = SafeAnswer(prompt_.Kind);
    answer_ = escAnswer;
    // done gets Ok when the Esc answer is None, while Answer() still reports None.
    QDialog::done(int(escAnswer == DialogAnswer::None ? DialogAnswer::Ok : escAnswer));
}

void TForm_MessageDialog::keyPressEvent(QKeyEvent* event)
{
    // F1 opens help only while the Help button is visible; otherwise Esc and the other keys keep
    // QDialog's handling.
    if (event->key() == Qt::Key_F1 && help_ && help_->isVisible()) {
        OpenHelpTopic(prompt_.HelpFile, prompt_.HelpContext);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

DialogAnswer ShowMessageDialog(const TPrompt& prompt, QWidget* parent, TResManager* dataMonitorTexts)
{
    // Override cursors stack, so each one is restored until none is left and a wait cursor does
    // not stay over the dialog.
    while (QApplication::overrideCursor())
        QApplication::restoreOverrideCursor();
    // Without a parent the active window is used, so the dialog opens over the window the user is
    // working in.
    TForm_MessageDialog dialog(parent ? parent : QApplication::activeWindow(), dataMonitorTexts);
    dialog.Prepare(prompt);
    dialog.exec();
    return dialog.Answer();
}

void ShowInformation(const QString& text)
{
    ShowMessageDialog({MessageKind::Information, text});
}

void ShowError(const QString& text)
{
    ShowMessageDialog({MessageKind::Error, text});
}

bool ConfirmWithHelp(const QString& text, int helpContext, const QString& helpFile)
{
    return ShowMessageDialog({MessageKind::ConfirmWithHelp, text, helpContext, helpFile}) == DialogAnswer::Ok;
}

bool Confirm(const QString& text)
{
    return ShowMessageDialog({MessageKind::Confirm, text}) == DialogAnswer::Ok;
}

bool ConfirmYesNo(const QString& text)
{
    return ShowMessageDialog({MessageKind::ConfirmYesNo, text}) == DialogAnswer::Yes;
}

int ConfirmYesNoCancel(const QString& text)
{
    // Returns the DialogAnswer itself as an int, so callers compare it with the Yes, No and Cancel
    // values.
    return int(ShowMessageDialog({MessageKind::ConfirmYesNoCancel, text}));
}

bool ShowWarning(const QString& text)
{
    return ShowMessageDialog({MessageKind::Warning, text}) == DialogAnswer::Ok;
}

DialogAnswer TDialogPrompter::Ask(const TPrompt& prompt)
{
    // parent_ is a QPointer, so a destroyed parent becomes null and ShowMessageDialog falls back
    // to the active window.
    return ShowMessageDialog(prompt, parent_);
}

} // namespace ov::foundation::ui
