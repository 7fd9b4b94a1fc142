#pragma once
// Translation of whole windows. Every window and control carries its name as objectName; its
// texts have the keys FormName_ComponentName_Property, Property being "Caption", "Hint" or the
// zero-based index of an item (drop-down list items, radio group items, list view column
// captions). A window's own caption has the key FormName_FormName_Caption.
//
// What is translated, in the order of the window's children (depth first):
//   - the hint (tool tip) of every named widget when not empty; for menu actions the status tip;
//   - the caption of labels (with text), buttons of every kind, check boxes, radio buttons, group
//     boxes, tab pages (the tab's text), menus (their title) and menu actions other than separators;
//   - the items of drop-down lists by index; a radio group's caption, then its items by index;
//   - the column captions of list views (tree and table widgets, and views over a model that
//     accepts header changes) by index.
// A control whose Tag (the dynamic property "Tag") is 999 is skipped, and so are unnamed ones and
// Qt's internal parts ("qt_..."). A window embedded into another one (a settings page, a login
// panel) and marked with MarkEmbeddedForm keeps its own keys: it and its controls are left to its
// own translation. Texts whose key is missing stay as designed.

#include "foundation/res_manager.h"

#include <QGroupBox>
#include <QList>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace ov::foundation::ui {

inline constexpr int kTagNoTranslate = 999;

int Tag(const QObject* object);

// Marks a window that is shown inside another window; see above.
void MarkEmbeddedForm(QWidget* form);
bool IsEmbeddedForm(const QObject* object);
void SetTag(QObject* object, int tag);

// A radio group is a group box marked as one; its radio buttons, in order, are its items.
QGroupBox* MakeRadioGroup(QWidget* parent, const QString& name, const QString& caption,
                          const QStringList& items, int columns = 1);
bool IsRadioGroup(const QObject* object);
QList<QRadioButton*> RadioGroupItems(const QGroupBox* group);
int RadioGroupColumns(const QGroupBox* group);

using TextLookup = std::function<QString(const QString& key, const QString& designed)>;

struct TFormText
{
    QString Key;
    QString Text;
};

// The translatable texts of a window as they are now, in translation order.
QList<TFormText> FormTexts(QWidget* form);

// Replaces every translatable text by lookup(key, current text).
void TranslateFormWith(QWidget* form, const TextLookup& lookup);

// The main program: texts of the current language (localisation.h).
void TranslateForm(QWidget* form);

// The language menu's action: switches the program's language (TLanguageTexts::SelectLanguage)
// and translates the main window again. The main window then refreshes the captions it builds
// itself. False when the file is not a language file of the program folder.
bool SelectLanguage(const QString& fileName, QWidget* mainWindow);

// The data monitor: texts of its language file, and the window font of rsAppFont.
void TranslateForm(QWidget* form, TResManager& resources);

// For tests of windows: "key: reason" for each designed (non-empty) text of the window that the key
// registry does not hold with the same default (see text_keys.h, OV_DESIGN_TEXT).
QStringList UnregisteredFormTexts(QWidget* form);

} // namespace ov::foundation::ui
