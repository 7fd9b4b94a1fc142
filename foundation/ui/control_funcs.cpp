/*
 * Widget helpers built on Qt's recursive child lookup, focus tracking and top-level window list.
 * FocusedControlName and FocusControl pair up by objectName, so a caller can record the focus
 * before rebuilding a form and restore it afterwards. FillFileList and ShowFileInMemo fill
 * controls from the file_related helpers. FindWindowByTitle is the lookup behind both
 * RestoreWindow and MinimiseWindow.
 */
#include "foundation/ui/control_funcs.h"

#include "foundation/date_funcs.h"
#include "foundation/file_related.h"
#include "foundation/str_funcs.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTreeWidget>

namespace ov::foundation::ui {

void SanitiseEdits(QWidget* container)
{
    if (!container)
        return;
    for (QLineEdit* edit : container->findChildren<QLineEdit*>()) {
        // Line edits inside spin boxes, date pickers and combo boxes belong to those controls.
        if (edit->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QString clean = SanitiseField(edit->text(), true);
        // Only edits whose text actually changes are written back.
        if (clean != edit->text())
            edit->setText(clean);
    }
}

QString FocusedControlName(QWidget* container)
{
    if (!container)
        return {};
    // The application's focus widget is tried first. When there is none, the container's
    // remembered focus child is used, and the result counts only if it is the container or lies
    // inside it.
    QWidget* focus = QApplication::focusWidget();
    if (!focus)
        focus = container->focusWidget();
    return focus && (focus == container || container->isAncestorOf(focus)) ? focus->objectName() : QString();
}

bool FocusControl(QWidget* container, const QString& name)
{
    if (!container || name.isEmpty())
        return false;
    auto* control = container->findChild<QWidget*>(name);
    if (!control)
        return false;
    control->setFocus(Qt::OtherFocusReason);
    // end(false) places the caret after the text without selecting it.
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->end(false);
    return true;
}

void SelectComboText(QComboBox* combo, const QString& text)
{
    if (!combo)
        return;
    int found = -1;
    // The loop does not stop at a match, so the last equal item wins. With no match, index -1
    // clears the selection.
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i) == text)
            found = i;
    }
    combo->setCurrentIndex(found);
}

QString QtDateFormat(const QString& normalisedFormat)
{
    QString out;
    for (QChar c : normalisedFormat) {
        // Both "m" and "M" become Qt's month letter "M", since Qt reads "m" as minutes.
        // "dd/mm/yyyy" gives "dd/MM/yyyy"; "D" becomes "d" and "Y" becomes "y".
        if (c == QLatin1Char('m') || c == QLatin1Char('M'))
            out += QLatin1Char('M');
        else if (c == QLatin1Char('D'))
            out += QLatin1Char('d');
        else if (c == QLatin1Char('Y'))
            out += QLatin1Char('y');
        else
            out += c;
    }
    return out;
}

void SetPickerFormat(QDateTimeEdit* picker, const QString& format)
{
    if (!picker)
        return;
    // Any other text is handed to Qt as a display format as it stands.
    if (format == QLatin1String("4DIGIT"))
        picker->setDisplayFormat(QtDateFormat(NormalisedShortDateFormat(LocaleShortDateFormat())));
    else
        picker->setDisplayFormat(format);
}

QString BrowseForFolder(QWidget* owner, const QString& startFolder, const QString& title)
{
    QString start = startFolder;
    // The size test keeps a lone "/" intact.
    if (start.size() > 1 && start.endsWith(QLatin1Char('/')))
        start.chop(1);
    return QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
}

void FillFileList(const QString& folder, const QString& mask, QTreeWidget* list, bool withTime)
{
    if (!list)
        return;
    list->clear();
    for (const TFileTime& row : FileListRows(folder, mask)) {
        // Each item is appended as a top-level row owned by the list. Column 0 shows the file
        // name, and the full path is kept under Qt::UserRole for later use.
        auto* item = new QTreeWidgetItem(list);
        item->setText(0, QFileInfo(row.Path).fileName());
        item->setData(0, Qt::UserRole, row.Path);
        if (withTime)
            item->setText(1, FormatLocaleDate(row.Time, true));
    }
}

void ShowFileInMemo(const QString& path, QPlainTextEdit* memo, bool check)
{
    if (memo)
        memo->setPlainText(FileTextForDisplay(path, check));
}

QWidget* FindWindowByTitle(const QString& text)
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // The first match in Qt's top-level list wins; hidden windows and windows with a parent
        // are skipped.
        if (w->isVisible() && !w->parentWidget() && w->windowTitle().startsWith(text, Qt::CaseInsensitive))
            return w;
    }
    return nullptr;
}

bool RestoreWindow(const QString& text)
{
    QWidget* w = FindWindowByTitle(text);
    if (!w)
        return false;
    // Clears only the minimised bit, so a maximised window comes back maximised.
    w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    w->raise();
    w->activateWindow();
    return true;
}

bool MinimiseWindow(const QString& text)
{
    QWidget* w = FindWindowByTitle(text);
    if (!w)
        return false;
    w->setWindowState(w->windowState() | Qt::WindowMinimized);
    return true;
}

} // namespace ov::foundation::ui
