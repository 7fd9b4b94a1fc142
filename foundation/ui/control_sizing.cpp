/*
 * Works out the width that a control's caption needs and grows controls that no layout manages.
 * NeededWidth picks a rule by control type from font metrics. AutoSizeControls applies it to each
 * such child and then to the form itself, and only ever enlarges.
 */
#include "foundation/ui/control_sizing.h"

#include "foundation/ui/translate_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

namespace ov::foundation::ui {
namespace {

// Extra pixels around a caption.
constexpr int kPadding = 14;

// Drops the "&" that marks a mnemonic: "&OK" gives "OK" and "&&" gives "&"; a trailing "&" is
// kept.
QString ShownCaption(const QString& caption)
{
    QString shown;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        shown += caption[i];
    }
    return shown;
}

// Searches nested layouts too.
bool InLayout(const QLayout* layout, const QWidget* widget)
{
    if (!layout)
        return false;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget)
            return true;
        if (InLayout(item->layout(), widget))
            return true;
    }
    return false;
}

bool ManagedByLayout(const QWidget* widget)
{
    const QWidget* parent = widget->parentWidget();
    return parent && InLayout(parent->layout(), widget);
}

} // namespace

int NeededWidth(const QWidget* control)
{
    if (!control)
        return 0;
    const QFontMetrics fm = control->fontMetrics();
    if (const auto* group = qobject_cast<const QGroupBox*>(control)) {
        const int caption = fm.horizontalAdvance(ShownCaption(group->title()));
        if (!IsRadioGroup(group))
            return caption + fm.horizontalAdvance(QStringLiteral("WW"));
        int widest = 0;
        for (const QRadioButton* item : RadioGroupItems(group))
            widest = std::max(widest, item->fontMetrics().horizontalAdvance(ShownCaption(item->text())));
        // Each column holds the widest item plus two "w" and three paddings. With widest 60, "w" 8
        // and 2 columns: (60 + 16 + 42) * 2 = 236, compared against caption + 30.
        const int items =
            (widest + 2 * fm.horizontalAdvance(QLatin1Char('w')) + 3 * kPadding) * RadioGroupColumns(group);
        return std::max(items, caption + 2 * kPadding + 2);
    }
    if (qobject_cast<const QCheckBox*>(control) || qobject_cast<const QRadioButton*>(control)) {
        const auto* button = static_cast<const QAbstractButton*>(control);
        // The caption plus one and a half line heights for the indicator, plus 4. Text 50 with
        // height 14 gives 50 + 21 + 4 = 75.
        return fm.horizontalAdvance(ShownCaption(button->text())) + fm.height() * 3 / 2 + 4;
    }
    if (const auto* tool = qobject_cast<const QToolButton*>(control)) {
        const int text = fm.horizontalAdvance(ShownCaption(tool->text()));
        const bool glyphBeside =
            !tool->icon().isNull() && tool->toolButtonStyle() == Qt::ToolButtonTextBesideIcon;
        // Only a text-beside-icon style counts the icon; any other style gets the plain padding.
        return glyphBeside ? text + tool->iconSize().width() + 4 : text + kPadding;
    }
    if (const auto* push = qobject_cast<const QPushButton*>(control)) {
        const int text = fm.horizontalAdvance(ShownCaption(push->text()));
        return push->icon().isNull() ? text + kPadding : text + push->iconSize().width() + 8;
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
        int longest = 0;
        for (int i = 0; i < combo->count(); ++i)
            longest = std::max(longest, fm.horizontalAdvance(combo->itemText(i)));
        // Three "W" leave room for the drop-down arrow.
        return longest + fm.horizontalAdvance(QStringLiteral("WWW"));
    }
    if (control->isWindow()) {
        const QFontMetrics title(QFontDatabase::systemFont(QFontDatabase::TitleFont));
        // frame is the width of the window decoration, that is, the outer frame minus the client
        // area.
        const int frame = control->frameGeometry().width() - control->width();
        return title.horizontalAdvance(control->windowTitle()) + frame;
    }
    // Other controls need 0 and are never resized.
    return 0;
}

void AutoSizeControls(QWidget* form)
{
    if (!form)
        return;
    for (QWidget* control : form->findChildren<QWidget*>()) {
        // Widgets placed by a layout are sized by that layout.
        if (ManagedByLayout(control) || control->isWindow())
            continue;
        if (qobject_cast<QAbstractButton*>(control) && !qobject_cast<QCheckBox*>(control) &&
            !qobject_cast<QRadioButton*>(control) && Tag(control) == kTagNoTranslate)
            continue;
        // Radio buttons inside a radio group are covered by the group's own width.
        if (qobject_cast<QRadioButton*>(control) && IsRadioGroup(control->parentWidget()))
            continue;
        const int need = NeededWidth(control);
        // Grows only; a control already wide enough keeps its size.
        if (need > control->width())
            control->resize(need, control->height());
    }
    // The form is measured after its children, from its title font and frame.
    const int need = NeededWidth(form);
    if (need > form->width())
        form->resize(need, form->height());
}

} // namespace ov::foundation::ui
