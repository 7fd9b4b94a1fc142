#include "delivery/ui/user_settings.h"

#include "foundation/localisation.h"
#include "foundation/ui/message_dialog.h"
#include "foundation/ui/translate_form.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace ov::delivery::ui {

TForm_Settings::TForm_Settings(TSettingsContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context))
{
    setObjectName(QStringLiteral("Form_Settings"));
    setModal(true);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl_Settings"));
    internetOptions_ = new TForm_InternetOptions(context_, pages_);
    auto* page = new QWidget(pages_);
    page->setObjectName(QStringLiteral("TabSheet_InternetOptions"));
    (new QVBoxLayout(page))->addWidget(internetOptions_);
    pages_->addTab(page,
                   OV_DESIGN_TEXT("Form_Settings_TabSheet_InternetOptions_Caption", "Internet Options"));

    ok_ = new QPushButton(OV_DESIGN_TEXT("Form_Settings_BitBtn_OK_Caption", "&OK"), this);
    ok_->setObjectName(QStringLiteral("BitBtn_OK"));
    ok_->setDefault(true);
    cancel_ = new QPushButton(OV_DESIGN_TEXT("Form_Settings_BitBtn_Cancel_Caption", "&Cancel"), this);
    cancel_->setObjectName(QStringLiteral("BitBtn_Cancel"));
    apply_ = new QPushButton(OV_DESIGN_TEXT("Form_Settings_BitBtn_Apply_Caption", "&Apply"), this);
    apply_->setObjectName(QStringLiteral("BitBtn_Apply"));
    apply_->setEnabled(false);
    connect(ok_, &QPushButton::clicked, this, &TForm_Settings::accept);
    connect(cancel_, &QPushButton::clicked, this, &TForm_Settings::reject);
    connect(apply_, &QPushButton::clicked, this, [this] { ApplyCurrentPage(); });
    connect(internetOptions_, &TForm_InternetOptions::ChangedChanged, apply_, &QPushButton::setEnabled);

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
    if (!context_.Settings->UseWithZentiqOnline)
        pages_->setTabText(0, OV_TR("rsImportOptions", "Import Options"));
    internetOptions_->Load();
    resize(560, 640);
}

TForm_Settings::~TForm_Settings() = default;

bool TForm_Settings::HasPages(const TSettingsContext& context)
{
    return context.Login && !context.Login->Registry().Transformers().isEmpty();
}

foundation::TPrompter& TForm_Settings::Prompt()
{
    if (context_.Prompter)
        return *context_.Prompter;
    if (!dialogPrompter_)
        dialogPrompter_ = std::make_unique<foundation::ui::TDialogPrompter>(this);
    return *dialogPrompter_;
}

bool TForm_Settings::ApplyCurrentPage()
{
    if (!internetOptions_->Changed())
        return true;
    if (!internetOptions_->Apply())
        return false;
    if (AfterSaved)
        AfterSaved();
    return true;
}

void TForm_Settings::accept()
{
    if (ApplyCurrentPage())
        QDialog::accept();
}

void TForm_Settings::closeEvent(QCloseEvent* event)
{
    if (internetOptions_->Changed()) {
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
