/*
 * Builds a modal chooser on the stack, fills it with the given section names, and returns the text
 * of the current entry once the window is accepted. TranslateForm runs once the controls and
 * layout are in place, so it sees the final window.
 */
#include "foundation/ui/load_defaults_picker.h"

#include "foundation/localisation.h"
#include "foundation/text_keys.h"
#include "foundation/ui/translate_form.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace ov::foundation::ui {

QString PickLoadDefaultsSection(QWidget* parent, const QStringList& sections)
{
    // Returning here means no window is created for an empty list.
    if (sections.isEmpty())
        return {};
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("Form_LoadDefaults"));
    dialog.setModal(true);

    // The list and buttons are children of the dialog, so they are destroyed with it when the
    // function returns.
    auto* list = new QListWidget(&dialog);
    list->setObjectName(QStringLiteral("ListBox_Sources"));
    list->addItems(sections);
    list->setCurrentRow(0);
    list->setMinimumWidth(280);
    auto* ok = new QPushButton(OV_DESIGN_TEXT("Form_LoadDefaults_BitBtn_OK_Caption", "&OK"), &dialog);
    ok->setObjectName(QStringLiteral("BitBtn_OK"));
    ok->setDefault(true);
    auto* cancel =
        new QPushButton(OV_DESIGN_TEXT("Form_LoadDefaults_BitBtn_Cancel_Caption", "&Cancel"), &dialog);
    cancel->setObjectName(QStringLiteral("BitBtn_Cancel"));
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    // Enter in the list chooses as the default button does elsewhere.
    QObject::connect(list, &QListWidget::itemActivated, &dialog, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(list, 1);
    layout->addLayout(buttons);

    TranslateForm(&dialog);
    // The title is set after TranslateForm, so the rsLoadDefaultCaption text is its last value.
    dialog.setWindowTitle(OV_TR("rsLoadDefaultCaption", "Select Data Source to Load Defaults"));
    list->setFocus();
    // The null check covers an accepted window whose list has no current entry.
    if (dialog.exec() != QDialog::Accepted || !list->currentItem())
        return {};
    return list->currentItem()->text();
}

} // namespace ov::foundation::ui
