/*
 * Builds the modal dialog that copies or edits a listed Transformer, fills it from the registry
 * record and the TXML document's dialog info, and checks the typed name against the registry
 * before it accepts. The Execute functions run the dialog and then call the registry's copy or
 * edit with the trimmed name; delete calls the registry directly with no dialog. PrompterScope
 * lends the registry a message-dialog prompter for the length of one registry call when it has
 * none, and takes it back afterwards so the registry keeps no pointer to the destroyed prompter.
 */
#include "transformer/ui/conduit_dialog.h"

#include "foundation/localisation.h"
#include "foundation/str_funcs.h"
#include "foundation/ui/message_dialog.h"
#include "foundation/ui/translate_form.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace ov::transformer::ui {
namespace {

using foundation::ui::kTagNoTranslate;
using foundation::ui::SetTag;

constexpr int kMaxNameLength = 100;

// Gives the registry a prompter for the length of one command when its owner set none.
class PrompterScope
{
public:
    // The scope owns dialog_, so the registry's pointer to it is cleared in the destructor; set_
    // records whether this scope installed it, so a prompter the owner set is never replaced or
    // cleared.
    PrompterScope(TTransformerRegistry& registry, QWidget* parent) : registry_(registry), dialog_(parent)
    {
        if (!registry_.Prompter) {
            registry_.Prompter = &dialog_;
            set_ = true;
        }
    }
    ~PrompterScope()
    {
        if (set_)
            registry_.Prompter = nullptr;
    }
    PrompterScope(const PrompterScope&) = delete;
    PrompterScope& operator=(const PrompterScope&) = delete;

private:
    TTransformerRegistry& registry_;
    foundation::ui::TDialogPrompter dialog_;
    bool set_ = false;
};

} // namespace

TForm_CONDUIT_DIALOG::TForm_CONDUIT_DIALOG(Mode mode, QWidget* parent) : QDialog(parent), mode_(mode)
{
    setObjectName(QStringLiteral("Form_CONDUIT_DIALOG"));
    setModal(true);

    auto* nameLabel = new QLabel(OV_DESIGN_TEXT("Form_CONDUIT_DIALOG_Label_Name_Caption", "&Name:"), this);
    nameLabel->setObjectName(QStringLiteral("Label_Name"));
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("Edit_Name"));
    name_->setMaxLength(kMaxNameLength);
    name_->setMinimumWidth(320);
    nameLabel->setBuddy(name_);

    details_ = new QGroupBox(OV_DESIGN_TEXT("Form_CONDUIT_DIALOG_GroupBox_details_Caption", "Details"), this);
    details_->setObjectName(QStringLiteral("GroupBox_details"));
    type_ = new QLabel(details_);
    type_->setObjectName(QStringLiteral("Label_Type"));
    version_ = new QLabel(details_);
    version_->setObjectName(QStringLiteral("Label_Version"));
    // Filled from the document after translation.
    SetTag(type_, kTagNoTranslate);
    SetTag(version_, kTagNoTranslate);
    auto* detailsLayout = new QVBoxLayout(details_);
    detailsLayout->addWidget(type_);
    detailsLayout->addWidget(version_);

    inputMode_ = foundation::ui::MakeRadioGroup(
        this, QStringLiteral("RadioGroup_InputFiles"),
        OV_DESIGN_TEXT("Form_CONDUIT_DIALOG_RadioGroup_InputFiles_Caption", "Input file(s)"),
        {OV_DESIGN_TEXT("Form_CONDUIT_DIALOG_RadioGroup_InputFiles_0", "Process one file at a time"),
         OV_DESIGN_TEXT("Form_CONDUIT_DIALOG_RadioGroup_InputFiles_1", "Process a directory at a time")});
    const auto items = foundation::ui::RadioGroupItems(inputMode_);
    fileItem_ = items.value(0);
    directoryItem_ = items.value(1);
    // File starts checked, so InputMode reports File until Prepare picks the document's mode.
    fileItem_->setChecked(true);
    // Hidden until Prepare shows it for an edit whose document allows the mode to change.
    inputMode_->setVisible(false);

    ok_ = new QPushButton(OV_DESIGN_TEXT("Form_CONDUIT_DIALOG_BitBtn_OK_Caption", "&OK"), this);
    ok_->setObjectName(QStringLiteral("BitBtn_OK"));
    ok_->setDefault(true);
    cancel_ = new QPushButton(OV_DESIGN_TEXT("Form_CONDUIT_DIALOG_BitBtn_Cancel_Caption", "&Cancel"), this);
    cancel_->setObjectName(QStringLiteral("BitBtn_Cancel"));
    connect(ok_, &QPushButton::clicked, this, &TForm_CONDUIT_DIALOG::accept);
    connect(cancel_, &QPushButton::clicked, this, &TForm_CONDUIT_DIALOG::reject);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(name_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(nameRow);
    layout->addWidget(details_);
    layout->addWidget(inputMode_);
    layout->addLayout(buttons);

    setWindowTitle(
        OV_DESIGN_TEXT("Form_CONDUIT_DIALOG_Form_CONDUIT_DIALOG_Caption", "Edit Data Transformer"));
    // TranslateForm runs once every caption exists, and the Copy title is set after it so the
    // translated Edit title does not overwrite it.
    foundation::ui::TranslateForm(this);
    if (mode_ == Mode::Copy)
        setWindowTitle(OV_TR("rsCopyDataTransformer", "Copy Data Transformer"));
}

TForm_CONDUIT_DIALOG::~TForm_CONDUIT_DIALOG() = default;

bool TForm_CONDUIT_DIALOG::Prepare(const TTransformerRegistry& registry, int index)
{
    // Returns before registry_ or index_ are set, so after a failed Prepare accept skips the name
    // check.
    if (index < 0 || index >= registry.Transformers().size())
        return false;
    const TConduitRec& r = registry.Transformers()[index];
    const std::optional<TConduitDialogInfo> info = ReadConduitDialogInfo(r.TxmlFile);
    if (!info)
        return false;
    registry_ = &registry;
    index_ = index;
    type_->setText(foundation::FormatArgs(OV_TR("rsConduitType", "Type: %s"), {info->Title}));
    version_->setText(foundation::FormatArgs(OV_TR("rsConduitVersion", "Version: %s"), {info->Version}));
    // A copy never offers the input mode; CopyTransformer receives only the new name.
    if (mode_ == Mode::Copy) {
        name_->setText(foundation::FormatArgs(OV_TR("rsCopyOf", "Copy of %s"), {r.DisplayName}));
        inputMode_->setVisible(false);
    } else {
        name_->setText(r.DisplayName);
        details_->setToolTip(foundation::FormatArgs(OV_TR("rsInstallDirectory", "Install Directory: %s"),
                                                    {QFileInfo(r.TxmlFile).absolutePath()}));
        // The radio buttons reflect the document's current mode even when the group stays hidden,
        // so InputMode then returns that mode unchanged.
        inputMode_->setVisible(info->CanChangeInputMode);
        (info->DirectoryInput ? directoryItem_ : fileItem_)->setChecked(true);
    }
    name_->selectAll();
    name_->setFocus();
    adjustSize();
    return true;
}

QString TForm_CONDUIT_DIALOG::Name() const
{
    // Both the name check and the registry call use the trimmed text, e.g. "  Sales " is checked
    // and passed on as "Sales".
    return name_->text().trimmed();
}

bool TForm_CONDUIT_DIALOG::InputModeOffered() const
{
    // isHidden, unlike isVisible, does not depend on whether the dialog itself is on screen yet,
    // so it gives the right answer before exec.
    return !inputMode_->isHidden();
}

TInputMode TForm_CONDUIT_DIALOG::InputMode() const
{
    return directoryItem_->isChecked() ? TInputMode::Directory : TInputMode::File;
}

void TForm_CONDUIT_DIALOG::accept()
{
    if (registry_) {
        // An edit passes its own index and a copy passes -1 to NameProblem; an empty message means
        // the name is accepted.
        const QString problem = registry_->NameProblem(Name(), mode_ == Mode::Edit ? index_ : -1);
        if (!problem.isEmpty()) {
            // The fallback prompter is built on each failed check; it is used only when
            // SetPrompter was given no prompter.
            foundation::ui::TDialogPrompter dialogs(this);
            (prompter_ ? *prompter_ : static_cast<foundation::TPrompter&>(dialogs)).ShowError(problem);
            name_->setFocus();
            name_->selectAll();
            return;
        }
    }
    QDialog::accept();
}

bool ExecuteCopyTransformer(TTransformerRegistry& registry, int index, QWidget* parent)
{
    TForm_CONDUIT_DIALOG dialog(TForm_CONDUIT_DIALOG::Mode::Copy, parent);
    // The registry's prompter may be null, in which case the dialog reports name problems through
    // its own message dialog.
    dialog.SetPrompter(registry.Prompter);
    if (!dialog.Prepare(registry, index) || dialog.exec() != QDialog::Accepted)
        return false;
    // The scope is created only after the dialog has closed, so the registry's messages during the
    // copy go to a prompter parented to the main window.
    PrompterScope scope(registry, parent);
    return registry.CopyTransformer(index, dialog.Name());
}

bool ExecuteEditTransformer(TTransformerRegistry& registry, int index, QWidget* parent)
{
    TForm_CONDUIT_DIALOG dialog(TForm_CONDUIT_DIALOG::Mode::Edit, parent);
    dialog.SetPrompter(registry.Prompter);
    if (!dialog.Prepare(registry, index) || dialog.exec() != QDialog::Accepted)
        return false;
    PrompterScope scope(registry, parent);
    return registry.EditTransformer(index, dialog.Name(), dialog.InputMode());
}

bool ExecuteDeleteTransformer(TTransformerRegistry& registry, int index, QWidget* parent)
{
    // Delete opens no form of its own; only the scope's prompter is lent for whatever the registry
    // reports or asks.
    PrompterScope scope(registry, parent);
    return registry.DeleteTransformer(index);
}

} // namespace ov::transformer::ui
