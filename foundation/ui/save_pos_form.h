#pragma once
// TSavePosForm: window position memory for the main program's resizable windows. Attached to a
// window, it keeps the window's place in the main settings file (ovctm.ini), section = the
// window's class name ("T" + objectName, as in TForm_Settings):
//   WindowState  0 normal, 1 minimised, 2 maximised
//   Left, Top    the window's place;  Width, Height  its client size
//   <ListView>_Width<i>  the width of column i of every named list view (tree or table view)
//
// Restore (after the window is built): a normal state, a maximised one (allowed by default) or a
// minimised one (not allowed by default) restores the saved place, with a negative Left or Top
// made 0 and a client size larger than the screen made the screen's size; a state that is not
// allowed gives the default place: the window's design size centred on the screen (the whole
// screen when it was designed maximised). Column widths are clamped to 10..500.
//
// Save (when the window closes, or when asked): always WindowState; for a normal window its place
// and client size; for a maximised one the normal place it had when the user last maximised or
// minimised it (the default place when it never had one); column widths.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

namespace ov::foundation::ui {

class TSavePosForm : public QObject
{
public:
    // `settingsFile` empty: the main settings file. `section` empty: "T" + the window's objectName.
    explicit TSavePosForm(QWidget* window, const QString& section = {}, const QString& settingsFile = {});

    bool AllowMaximised = true;
    bool AllowMinimised = false;

    void Restore();
    void Save();

    QString Section() const { return section_; }
    // The default place: design size centred on the available screen area.
    QRect DefaultPlace() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    QString section_;
    QString file_;
    QRect lastNormal_; // place while in the normal state, followed as the window moves
    QRect remembered_; // the normal place taken when the window was maximised or minimised
    QSize designSize_;
    bool designedMaximised_ = false;
};

} // namespace ov::foundation::ui
