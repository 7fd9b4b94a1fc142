/*
 * Builds the settings window from tab pages, each a TPage holding its number, its sheet and Load,
 * Apply and Changed callbacks. Pages are appended to list_ in tab order, so a tab index is also an
 * index into list_. Every page is loaded once in the constructor. Switching tabs goes through
 * PageChosen and MayLeave, which ask before a changed page is left. OK, Apply and closing the
 * window go through ApplyCurrentPage, and each successful apply runs AfterSaved.
 */
#include "delivery/ui/user_settings.h"

#include "delivery/ui/proxy_settings_page.h"
#include "foundation/localisation.h"
#include "foundation/ui/message_dialog.h"
#include "foundation/ui/translate_form.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ov::delivery::ui {

namespace {

// These are page numbers, not tab indexes; ShowPage goes to the first listed page whose number is
// at least the one asked for.
constexpr int kInternetOptionsPage = 2;
constexpr int kProxySettingsPage = 7;

} // namespace

TForm_Settings::TForm_Settings(TSettingsContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context))
{
    setObjectName(QStringLiteral("Form_Settings"));
    setModal(true);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl_Settings"));

    // Without a login, or with no Transformers in its registry, internetOptions_ stays null and
    // the proxy page becomes tab 0.
    if (context_.Login && !context_.Login->Registry().Transformers().isEmpty()) {
        internetOptions_ = new TForm_InternetOptions(context_, pages_);
        auto* sheet = new QWidget(pages_);
        sheet->setObjectName(QStringLiteral("TabSheet_InternetOptions"));
        (new QVBoxLayout(sheet))->addWidget(internetOptions_);
        connect(internetOptions_, &TForm_InternetOptions::ChangedChanged, this, [this] { UpdateApply(); });
        AddPage({kInternetOptionsPage, sheet, [this] { internetOptions_->Load(); },
                 [this] { return internetOptions_->Apply(); },
                 [this] { return internetOptions_->Changed(); }},
                OV_DESIGN_TEXT("Form_Settings_TabSheet_InternetOptions_Caption", "Internet Options"));
    }

    proxy_ = new TProxySettingsPage(pages_);
    proxy_->SetProgramFolder(context_.ProgramFolder);
    proxy_->SetPrompter(context_.Prompter);
    connect(proxy_, &TProxySettingsPage::ChangedStateChanged, this, [this] { UpdateApply(); });
    AddPage({kProxySettingsPage, proxy_, [this] { proxy_->Load(); },
             [this] {
                 if (!proxy_->Apply())
                     return false;
                 // The online client of the main program reads the proxy from these settings.
                 if (context_.Settings) {
                     // The stored settings are read back after the proxy page has saved them, and
                     // only the five proxy fields are copied, so every other field of the caller's
                     // settings keeps its in-memory value.
                     const transformer::TMainSettings stored = transformer::ReadMainSettings(
                         context_.ProgramFolder, transformer::TSwitches{}, foundation::UserLocaleId());
                     context_.Settings->AuthenticatedProxy = stored.AuthenticatedProxy;
                     context_.Settings->ProxyServerName = stored.ProxyServerName;
                     context_.Settings->ProxyServerPort = stored.ProxyServerPort;
                     context_.Settings->ProxyUserName = stored.ProxyUserName;
                     context_.Settings->ProxyPassword = stored.ProxyPassword;
                 }
                 return true;
             },
             [this] { return proxy_->Changed(); }},
            TProxySettingsPage::Caption());

    ok_ = new QPushButton(OV_DESIGN_TEXT("Form_Settings_BitBtn_OK_Caption", "&OK"), this);
    ok_->setObjectName(QStringLiteral("BitBtn_OK"));
    ok_->setDefault(true);
    cancel_ = new QPushButton(OV_DESIGN_TEXT("Form_Settings_BitBtn_Cancel_Caption", "&Cancel"), this);
    cancel_->setObjectName(QStringLiteral("BitBtn_Cancel"));
    apply_ = new QPushButton(OV_DESIGN_TEXT("Form_Settings_BitBtn_Apply_Caption", "&Apply"), this);
    apply_->setObjectName(QStringLiteral("BitBtn_Apply"));
    // UpdateApply enables Apply only while the current page reports Changed.
    apply_->setEnabled(false);
    connect(ok_, &QPushButton::clicked, this, &TForm_Settings::accept);
    connect(cancel_, &QPushButton::clicked, this, &TForm_Settings::reject);
    connect(apply_, &QPushButton::clicked, this, [this] { ApplyCurrentPage(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    buttons->addWidget(apply_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_, 1);
    layout->addLayout(buttons);

    setWindowTitle(OV_DESIGN_TEXT("Form_Settings_Form_Settings_Caption", "Settings"));
    foundation::ui::TranslateForm(this);
    // The Internet Options page, when it exists, was added first and is therefore tab 0.
    if (internetOptions_ && !context_.Settings->UseWithZentiqOnline)
        pages_->setTabText(0, OV_TR("rsImportOptions", "Import Options"));
    // Pages are loaded and shown_ is set before currentChanged is connected, so the tab changes
    // from the addTab calls never reach PageChosen.
    for (TPage& page : list_)
        page.Load();
    shown_ = 0;
    connect(pages_, &QTabWidget::currentChanged, this, &TForm_Settings::PageChosen);
    resize(560, 640);
}

TForm_Settings::~TForm_Settings() = default;

void TForm_Settings::AddPage(TPage page, const QString& caption)
{
    pages_->addTab(page.Sheet, caption);
    list_.push_back(std::move(page));
}

TForm_Settings::TPage* TForm_Settings::Current()
{
    const int index = pages_->currentIndex();
    // Null when no tab is current (index -1) or the index has no matching page.
    return index >= 0 && index < int(list_.size()) ? &list_[std::size_t(index)] : nullptr;
}

void TForm_Settings::ShowPage(int number)
{
    // This defaults to the last page. For example, with pages numbered 2 and 7, asking for 5 picks
    // index 1, 9 falls back to index 1, and 0 picks index 0.
    int index = int(list_.size()) - 1;
    for (std::size_t i = 0; i < list_.size(); ++i) {
        if (list_[i].Number >= number) {
            index = int(i);
            break;
        }
    }
    pages_->setCurrentIndex(index);
}

int TForm_Settings::CurrentPageNumber() const
{
    const int index = pages_->currentIndex();
    return index >= 0 && index < int(list_.size()) ? list_[std::size_t(index)].Number : -1;
}

void TForm_Settings::UpdateApply()
{
    const TPage* page = Current();
    apply_->setEnabled(page && page->Changed());
}

foundation::TPrompter& TForm_Settings::Prompt()
{
    if (context_.Prompter)
        return *context_.Prompter;
    if (!dialogPrompter_)
        dialogPrompter_ = std::make_unique<foundation::ui::TDialogPrompter>(this);
    return *dialogPrompter_;
}

bool TForm_Settings::MayLeave(TPage& page)
{
    // An unchanged page may always be left without asking.
    if (!page.Changed())
        return true;
    switch (Prompt().ConfirmYesNoCancel(
        OV_TR("rsSaveModified", "You have made changes.  Would you like to save your changes?"))) {
    case 6: // Yes
        if (!page.Apply())
            return false;
        if (AfterSaved)
            AfterSaved();
        return true;
    case 7: // No
        // Loading again throws away the edits, so the page shows its stored values when it is next
        // shown.
        page.Load();
        return true;
    // Cancel, or any other answer, keeps the page.
    default:
        return false;
    }
}

void TForm_Settings::PageChosen(int index)
{
    // This guard ignores the currentChanged signal sent by the setCurrentIndex below, which would
    // otherwise ask the question a second time.
    if (switching_)
        return;
    // shown_ is the last page that was accepted. For example, if page 0 has changes and tab 1 is
    // clicked, Cancel moves back to tab 0 and shown_ stays 0.
    if (shown_ >= 0 && shown_ < int(list_.size()) && shown_ != index &&
        !MayLeave(list_[std::size_t(shown_)])) {
        switching_ = true;
        pages_->setCurrentIndex(shown_);
        switching_ = false;
        UpdateApply();
        return;
    }
    shown_ = index;
    UpdateApply();
}

bool TForm_Settings::ApplyCurrentPage()
{
    TPage* page = Current();
    // Having nothing to apply counts as success, so OK can close the window.
    if (!page || !page->Changed())
        return true;
    // After a failed apply the page keeps its changes, and Apply stays enabled as long as Changed
    // says so.
    if (!page->Apply()) {
        UpdateApply();
        return false;
    }
    UpdateApply();
    if (AfterSaved)
        AfterSaved();
    return true;
}

void TForm_Settings::accept()
{
    // Only the current page is applied, because any earlier page was settled by MayLeave when it
    // was left.
    if (ApplyCurrentPage())
        QDialog::accept();
}

void TForm_Settings::closeEvent(QCloseEvent* event)
{
    TPage* page = Current();
    // Ignoring the event keeps the window open; that happens on Cancel and when the Yes apply
    // fails. No closes without saving.
    if (page && page->Changed()) {
        switch (Prompt().ConfirmYesNoCancel(
            OV_TR("rsSaveModified", "You have made changes.  Would you like to save your changes?"))) {
        case 6: // Yes
            if (!ApplyCurrentPage()) {
                event->ignore();
                return;
            }
            break;
        case 7: // No
            break;
        default:
            event->ignore();
            return;
        }
    }
    QDialog::closeEvent(event);
}

} // namespace ov::delivery::ui
