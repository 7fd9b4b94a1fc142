/*
 * Walks a window's named objects and hands each translatable text to a visitor as a key, the
 * current text and a setter that writes a new text back. VisitForm drives the walk, VisitObject
 * picks one object's texts by its kind and VisitColumns covers list view headers. FormTexts only
 * collects the pairs, while TranslateFormWith and both TranslateForm variants call a lookup and
 * set what changed. Dynamic properties carry the markers the walk relies on: the Tag that skips a
 * control, the flag that fences off an embedded window, and the radio group flag with its column
 * count.
 */
#include "foundation/ui/translate_form.h"

#include "foundation/localisation.h"
#include "foundation/text_keys.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTreeView>
#include <QTreeWidget>

#include <QHash>

namespace ov::foundation::ui {
namespace {

// Dynamic property names; each marker is set and read through these same strings.
const char* const kTagProperty = "Tag";
const char* const kRadioGroupProperty = "ovRadioGroup";
const char* const kEmbeddedFormProperty = "ovEmbeddedForm";
const char* const kColumnsProperty = "ovColumns";

using Setter = std::function<void(const QString&)>;
using Visitor = std::function<void(const QString& key, const QString& text, const Setter& set)>;

// An unnamed object would give a key without a component name, so it is never visited.
bool Skipped(const QObject* object)
{
    const QString name = object->objectName();
    return name.isEmpty() || name.startsWith(QLatin1String("qt_")) || Tag(object) == kTagNoTranslate;
}

// The header captions of a list view: tree and table widgets, or any view whose model takes them.
void VisitColumns(QAbstractItemView* view, const QString& prefix, const Visitor& visit)
{
    // A tree widget keeps its captions in a header item; without one it yields no keys.
    if (auto* tree = qobject_cast<QTreeWidget*>(view)) {
        QTreeWidgetItem* header = tree->headerItem();
        for (int i = 0; header && i < tree->columnCount(); ++i)
            visit(prefix + QString::number(i), header->text(i),
                  [header, i](const QString& t) { header->setText(i, t); });
        return;
    }
    // A column without a header item is passed over, so its index has no key.
    if (auto* table = qobject_cast<QTableWidget*>(view)) {
        for (int i = 0; i < table->columnCount(); ++i) {
            QTableWidgetItem* item = table->horizontalHeaderItem(i);
            if (item)
                visit(prefix + QString::number(i), item->text(),
                      [item](const QString& t) { item->setText(t); });
        }
        return;
    }
    // Other tree and table views go through the model, and the setter only takes effect when the
    // model accepts setHeaderData; views of other kinds have no column captions here.
    QAbstractItemModel* model = view->model();
    if (!model || !(qobject_cast<QTreeView*>(view) || qobject_cast<QTableView*>(view)))
        return;
    for (int i = 0; i < model->columnCount(); ++i) {
        const QString text = model->headerData(i, Qt::Horizontal).toString();
        visit(prefix + QString::number(i), text,
              [model, i](const QString& t) { model->setHeaderData(i, Qt::Horizontal, t); });
    }
}

void VisitObject(QObject* object, const QString& formName, const Visitor& visit)
{
    if (Skipped(object))
        return;
    // Example: form TForm_Settings and object OkButton give the prefix TForm_Settings_OkButton_
    // and the key TForm_Settings_OkButton_Caption.
    const QString prefix = formName + QLatin1Char('_') + object->objectName() + QLatin1Char('_');
    const QString caption = prefix + QStringLiteral("Caption");

    // Actions are not widgets: the status tip is their Hint and the text their Caption, except
    // separators and actions whose text is "-".
    if (auto* action = qobject_cast<QAction*>(object)) {
        if (!action->statusTip().isEmpty())
            visit(prefix + QStringLiteral("Hint"), action->statusTip(),
                  [action](const QString& t) { action->setStatusTip(t); });
        if (!action->isSeparator() && action->text() != QLatin1String("-"))
            visit(caption, action->text(), [action](const QString& t) { action->setText(t); });
        return;
    }
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return;
    if (!widget->toolTip().isEmpty())
        visit(prefix + QStringLiteral("Hint"), widget->toolTip(),
              [widget](const QString& t) { widget->setToolTip(t); });

    // A tab page: the caption is its tab's text.
    if (auto* stack = qobject_cast<QStackedWidget*>(widget->parentWidget())) {
        // A tab page's parent is the tab widget's inner stacked widget; the page's key carries the
        // tab's text.
        if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget())) {
            const int index = tabs->indexOf(widget);
            if (index >= 0) {
                // The index is looked up again when setting, so the text reaches the right tab
                // even if tabs moved since the walk.
                visit(caption, tabs->tabText(index), [tabs, widget](const QString& t) {
                    const int at = tabs->indexOf(widget);
                    if (at >= 0)
                        tabs->setTabText(at, t);
                });
                // A tab page is not looked at further, so a page of any kind gets only its hint
                // and tab text.
                return;
            }
        }
    }
    // Each widget takes at most one of these branches, tried in this order.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        if (!label->text().isEmpty())
            visit(caption, label->text(), [label](const QString& t) { label->setText(t); });
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        // The radio buttons of a radio group are its items, translated by index.
        if (!(qobject_cast<QRadioButton*>(button) && IsRadioGroup(button->parentWidget())))
            visit(caption, button->text(), [button](const QString& t) { button->setText(t); });
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
        visit(caption, group->title(), [group](const QString& t) { group->setTitle(t); });
        // Items are keyed by prefix and index, e.g. TForm_Settings_Mode_0, in the order of the
        // group's direct radio buttons.
        if (IsRadioGroup(group)) {
            const auto items = RadioGroupItems(group);
            for (int i = 0; i < items.size(); ++i) {
                QRadioButton* item = items[i];
                visit(prefix + QString::number(i), item->text(),
                      [item](const QString& t) { item->setText(t); });
            }
        }
    } else if (auto* menu = qobject_cast<QMenu*>(widget)) {
        visit(caption, menu->title(), [menu](const QString& t) { menu->setTitle(t); });
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
        // Items are keyed by index only, so reordering them changes which key each text has.
        for (int i = 0; i < combo->count(); ++i)
            visit(prefix + QString::number(i), combo->itemText(i),
                  [combo, i](const QString& t) { combo->setItemText(i, t); });
    } else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
        VisitColumns(view, prefix, visit);
    }
}

// Whether the object lies inside a window embedded into `form` (which has its own texts).
bool InsideEmbeddedForm(const QObject* object, const QWidget* form)
{
    // The object itself counts, so a marked window is excluded along with its controls; the loop
    // stops at form, so a marked window can still be translated as a form of its own.
    for (const QObject* o = object; o && o != form; o = o->parent()) {
        if (IsEmbeddedForm(o))
            return true;
    }
    return false;
}

void VisitForm(QWidget* form, const Visitor& visit)
{
    if (!form)
        return;
    const QString formName = form->objectName();
    if (formName.isEmpty())
        return;
    // The window's own caption comes first.
    visit(formName + QLatin1Char('_') + formName + QStringLiteral("_Caption"), form->windowTitle(),
          [form](const QString& t) { form->setWindowTitle(t); });
    // findChildren returns every descendant; each is tested on its own rather than pruned by
    // subtree.
    for (QObject* child : form->findChildren<QObject*>()) {
        if (!InsideEmbeddedForm(child, form))
            VisitObject(child, formName, visit);
    }
}

} // namespace

void MarkEmbeddedForm(QWidget* form)
{
    if (form)
        form->setProperty(kEmbeddedFormProperty, true);
}

bool IsEmbeddedForm(const QObject* object)
{
    return object && object->property(kEmbeddedFormProperty).toBool();
}

int Tag(const QObject* object)
{
    // A missing property reads as 0.
    return object ? object->property(kTagProperty).toInt() : 0;
}

void SetTag(QObject* object, int tag)
{
    if (object)
        object->setProperty(kTagProperty, tag);
}

QGroupBox* MakeRadioGroup(QWidget* parent, const QString& name, const QString& caption,
                          const QStringList& items, int columns)
{
    auto* group = new QGroupBox(caption, parent);
    group->setObjectName(name);
    group->setProperty(kRadioGroupProperty, true);
    // The column count is kept at least 1 and stored for RadioGroupColumns.
    group->setProperty(kColumnsProperty, qMax(1, columns));
    auto* grid = new QGridLayout(group);
    // Rows per column, rounded up: 5 items in 2 columns give 3, so items 0 to 2 fill the first
    // column and 3 and 4 the second; no items give 0 and no buttons.
    const int perColumn = (int(items.size()) + qMax(1, columns) - 1) / qMax(1, columns);
    for (int i = 0; i < items.size(); ++i) {
        auto* radio = new QRadioButton(items[i], group);
        grid->addWidget(radio, perColumn ? i % perColumn : 0, perColumn ? i / perColumn : 0);
    }
    return group;
}

bool IsRadioGroup(const QObject* object)
{
    return object && object->property(kRadioGroupProperty).toBool();
}

QList<QRadioButton*> RadioGroupItems(const QGroupBox* group)
{
    // Direct radio button children in child order, which is the order MakeRadioGroup adds them.
    return group ? group->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly) : QList<QRadioButton*>();
}

int RadioGroupColumns(const QGroupBox* group)
{
    return group ? qMax(1, group->property(kColumnsProperty).toInt()) : 1;
}

QList<TFormText> FormTexts(QWidget* form)
{
    QList<TFormText> texts;
    // The setter is ignored; only key and current text are collected.
    VisitForm(form, [&texts](const QString& key, const QString& text, const Setter&) {
        texts.append({key, text});
    });
    return texts;
}

void TranslateFormWith(QWidget* form, const TextLookup& lookup)
{
    VisitForm(form, [&lookup](const QString& key, const QString& text, const Setter& set) {
        const QString translated = lookup(key, text);
        // A lookup that returns the text unchanged leaves the widget untouched.
        if (translated != text)
            set(translated);
    });
}

void TranslateForm(QWidget* form)
{
    TranslateFormWith(form, [](const QString& key, const QString& text) { return Lookup(key, text); });
}

bool SelectLanguage(const QString& fileName, QWidget* mainWindow)
{
    // On failure the windows keep the old language.
    if (!Texts().SelectLanguage(fileName))
        return false;
    TranslateForm(mainWindow);
    return true;
}

void TranslateForm(QWidget* form, TResManager& resources)
{
    if (!form)
        return;
    // The form name is set before any lookup runs.
    resources.CurrentFormName = form->objectName();
    TranslateFormWith(
        form, [&resources](const QString& key, const QString& text) { return resources.Lookup(key, text); });
    const TAppFont font = resources.AppFont();
    // Only family and point size are replaced; the rest of the window font is kept.
    QFont windowFont = form->font();
    windowFont.setFamily(font.Name);
    windowFont.setPointSize(font.Size);
    form->setFont(windowFont);
}

QStringList UnregisteredFormTexts(QWidget* form)
{
    QHash<QString, QString> registered;
    // A key registered twice keeps its last default.
    for (const TTextKey& key : RegisteredTextKeys(TextDomain::MainProgram))
        registered.insert(key.Key, key.Default);
    QStringList problems;
    for (const TFormText& text : FormTexts(form)) {
        if (text.Text.isEmpty()) // nothing designed, nothing to translate
            continue;
        const auto it = registered.constFind(text.Key);
        // Two kinds of problems: a key missing from the registry, and a key whose default differs
        // from the designed text.
        if (it == registered.cend())
            problems.append(text.Key + QStringLiteral(": not registered"));
        else if (*it != text.Text)
            problems.append(text.Key + QStringLiteral(": registered as '") + *it +
                            QStringLiteral("', designed as '") + text.Text + QLatin1Char('\''));
    }
    return problems;
}

} // namespace ov::foundation::ui
