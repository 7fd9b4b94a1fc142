#pragma once
// Helpers on controls: edit sanitising, keeping the focus across rebuilds, combo selection, date
// picker formats, the folder picker, file lists and the file viewer, and finding the program's
// own top-level windows by title.

#include <QString>

class QComboBox;
class QDateTimeEdit;
class QPlainTextEdit;
class QTreeWidget;
class QWidget;

namespace ov::foundation::ui {

// SanitiseField with trimming on the text of every line edit inside the container, recursively.
void SanitiseEdits(QWidget* container);

// The objectName of the focused control inside the container, or empty.
QString FocusedControlName(QWidget* container);
// Focuses the named control; a line edit gets its caret after the text. False when not found.
bool FocusControl(QWidget* container, const QString& name);

// Selects the last item equal to the text (exact comparison); none: no selection.
void SelectComboText(QComboBox* combo, const QString& text);

// Gives a date picker a display format; "4DIGIT" means the normalised short date format of the
// locale (four-digit years).
void SetPickerFormat(QDateTimeEdit* picker, const QString& format);
// A normalised short date format ("dd/mm/yyyy", "dd.MM.yyyy") in Qt's notation ("dd/MM/yyyy").
QString QtDateFormat(const QString& normalisedFormat);

// The desktop's folder picker (folders only) at the start folder (a trailing separator removed);
// empty when cancelled.
QString BrowseForFolder(QWidget* owner, const QString& startFolder, const QString& title);

// One row per matching file, oldest first (FileListRows); with time a second column holds the
// date-time.
void FillFileList(const QString& folder, const QString& mask, QTreeWidget* list, bool withTime);

// Shows a file (FileTextForDisplay) in a text viewer.
void ShowFileInMemo(const QString& path, QPlainTextEdit* memo, bool check);

// The first visible top-level window of this program whose title begins with the text (letter
// case ignored), and restoring or minimising it. False when there is none.
QWidget* FindWindowByTitle(const QString& text);
bool RestoreWindow(const QString& text);
bool MinimiseWindow(const QString& text);

} // namespace ov::foundation::ui
