#pragma once
// The "Copy Data Transformer" / "Edit Data Transformer" dialog (window Form_CONDUIT_DIALOG) and the
// three commands of the main window that use it or the message dialog.
//
// The dialog shows the Transformer's name (at most 100 characters; for a copy preset to
// "Copy of <name>"), its type and version from the TXML document and, for an edit whose document
// allows it (`can_change_infile_ask` "Y"), the choice "Input file(s)": one file or a directory at a
// time. OK checks the name rules of the registry (TTransformerRegistry::NameProblem); a name that
// breaks them is reported and the dialog stays open. A Transformer whose TXML document cannot be
// read as a CONFIG document gets no dialog.

#include "foundation/prompter.h"
#include "transformer/transformer_registry.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace ov::transformer::ui {

class TForm_CONDUIT_DIALOG : public QDialog
{
public:
    enum class Mode { Copy, Edit };

    explicit TForm_CONDUIT_DIALOG(Mode mode, QWidget* parent = nullptr);
    ~TForm_CONDUIT_DIALOG() override;

    // Fills the dialog for listed Transformer `index`. False when its TXML document cannot be read
    // as a CONFIG document (the dialog must not be shown then).
    bool Prepare(const TTransformerRegistry& registry, int index);

    // Where the name-rule messages go; the message dialog when not set.
    void SetPrompter(foundation::TPrompter* prompter) { prompter_ = prompter; }

    QString Name() const;
    TInputMode InputMode() const;
    bool InputModeOffered() const;

    QLineEdit* NameEdit() const { return name_; }
    QGroupBox* DetailsBox() const { return details_; }
    QGroupBox* InputModeGroup() const { return inputMode_; }
    QRadioButton* FileItem() const { return fileItem_; }
    QRadioButton* DirectoryItem() const { return directoryItem_; }
    QLabel* TypeLabel() const { return type_; }
    QLabel* VersionLabel() const { return version_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

    void accept() override;

private:
    Mode mode_;
    const TTransformerRegistry* registry_ = nullptr;
    int index_ = -1;
    foundation::TPrompter* prompter_ = nullptr;
    QLineEdit* name_ = nullptr;
    QGroupBox* details_ = nullptr;
    QLabel* type_ = nullptr;
    QLabel* version_ = nullptr;
    QGroupBox* inputMode_ = nullptr;
    QRadioButton* fileItem_ = nullptr;
    QRadioButton* directoryItem_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// The main window's commands on the selected Transformer. Each returns true when the registry
// changed (the list is then rebuilt). Messages and questions go to the registry's prompter, or to
// the message dialog when it has none.
bool ExecuteCopyTransformer(TTransformerRegistry& registry, int index, QWidget* parent = nullptr);
bool ExecuteEditTransformer(TTransformerRegistry& registry, int index, QWidget* parent = nullptr);
bool ExecuteDeleteTransformer(TTransformerRegistry& registry, int index, QWidget* parent = nullptr);

} // namespace ov::transformer::ui
