/*
 * Builds and places the tray icon's hint window. ShowAt fills the label from HintLines, sizes the
 * window, moves it to where Placement says and starts the timer. Check then runs on each tick and
 * hides the window. ShowAt resets the tick count, so showing again restarts the countdown.
 */
#include "engine/ui/tray_hint.h"

#include "foundation/localisation.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace ov::engine::ui {
namespace {

// 500 ms times 20 checks keeps the hint up for at most about ten seconds.
constexpr int kCheckMs = 500;
constexpr int kMaxChecks = 20;

} // namespace

THintWindow::THintWindow(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("HintWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xE1));
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#HintWindow { background: #FFFFE1; border: 1px solid #767676; }"));
    text_ = new QLabel(this);
    // Plain text, so device names and statuses are never read as rich text.
    text_->setTextFormat(Qt::PlainText);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->addWidget(text_);
    timer_.setInterval(kCheckMs);
    connect(&timer_, &QTimer::timeout, this, &THintWindow::Check);
}

QStringList THintWindow::HintLines(bool watching, const QStringList& deviceLines)
{
    QStringList lines{OV_TR("rsTransformationManager", "Orvane Lumilink(TM)"),
                      watching ? OV_TR("rsWatchingOn", "Watching Folders - On")
                               : OV_TR("rsWatchingOff", "Watching Folders - Off")};
    lines += deviceLines;
    return lines;
}

QPoint THintWindow::Placement(const QPoint& cursor, const QSize& size, const QRect& screen,
                              const QRect& available)
{
    // A gap of 0 or less becomes 30, 10 becomes 20, and 80 becomes 60.
    int taskbar = screen.bottom() - available.bottom();
    taskbar = taskbar <= 0 ? 30 : std::clamp(taskbar, 20, 60);
    // For a screen 0..1919, width 200 and cursor x 1850, x is 1720. The max keeps the left edge
    // for a window wider than the screen.
    const int x =
        std::clamp(cursor.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - size.width()));
    const int y = screen.bottom() + 1 - taskbar - size.height();
    // Kept at or below the screen's top when the window is taller than the space above the
    // taskbar.
    return {x, std::max(screen.top(), y)};
}

void THintWindow::ShowAt(const QPoint& cursor, bool watching, const QStringList& deviceLines)
{
    text_->setText(HintLines(watching, deviceLines).join(QLatin1Char('\n')));
    adjustSize();
    QScreen* screen = QGuiApplication::screenAt(cursor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, the window shows unmoved.
    if (screen)
        move(Placement(cursor, size(), screen->geometry(), screen->availableGeometry()));
    cursorAtShow_ = cursor;
    checks_ = 0;
    show();
    raise();
    timer_.start();
}

void THintWindow::Check()
{
    ++checks_;
    if (QCursor::pos() != cursorAtShow_ || checks_ >= kMaxChecks) {
        timer_.stop();
        hide();
    }
}

} // namespace ov::engine::ui
