#pragma once
// The tray icon's hint window: a borderless, topmost window with a light yellow background that
// shows the program's name, whether folders are watched and one line per acquisition device. It
// stands at the cursor's horizontal position (kept on screen) just above the taskbar, checks the
// cursor every 500 ms and closes as soon as the cursor has moved, or after 20 checks.

#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace ov::engine::ui {

class THintWindow : public QWidget
{
public:
    explicit THintWindow(QWidget* parent = nullptr);

    // "Orvane Lumilink(TM)", "Watching Folders - On/Off", then `deviceLines` ("name - status").
    static QStringList HintLines(bool watching, const QStringList& deviceLines);

    // Shows the lines at the cursor position `cursor`.
    void ShowAt(const QPoint& cursor, bool watching, const QStringList& deviceLines);

    // Where a window of `size` goes for a cursor at `cursor` on a screen: horizontally at the
    // cursor, kept on screen; vertically just above the taskbar, whose height is the difference
    // between the screen and its available area (limited to 20..60, 30 when there is none).
    static QPoint Placement(const QPoint& cursor, const QSize& size, const QRect& screen,
                            const QRect& available);

    int Checks() const { return checks_; }

private:
    void Check();

    QLabel* text_ = nullptr;
    QTimer timer_;
    QPoint cursorAtShow_;
    int checks_ = 0;
};

} // namespace ov::engine::ui
