/*
 * Remembers a window's state, its place and the column widths of its named tree and table views in
 * one INI section, and puts them back. The constructor records the design size and installs an
 * event filter on the window. Restore is called once the window is built; Save runs on the
 * window's Close event or when called. Meanwhile the filter keeps lastNormal_ following the window
 * while it is normal and copies it to remembered_ when the window leaves that state, so Save can
 * write a normal place for a maximised window.
 */
#include "foundation/ui/save_pos_form.h"

#include "foundation/ini_manager.h"
#include "foundation/program_folder.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTableView>
#include <QTreeView>
#include <QWindowStateChangeEvent>

namespace ov::foundation::ui {
namespace {

// The available area of the window's screen, else of the primary screen; with no screen at all, a
// fixed 1024x768 area at the origin still gives callers a valid rectangle.
QRect ScreenArea(const QWidget* window)
{
    const QScreen* screen = window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QHeaderView* ColumnHeader(QWidget* w)
{
    if (auto* tree = qobject_cast<QTreeView*>(w))
        return tree->header();
    if (auto* table = qobject_cast<QTableView*>(w))
        return table->horizontalHeader();
    return nullptr;
}

// Only named views that are not Qt's own parts ("qt_...") and that have a column header are kept,
// because the object name is part of every column key. findChildren searches all descendants.
QList<QAbstractItemView*> ListViews(QWidget* window)
{
    QList<QAbstractItemView*> views;
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
        if (!view->objectName().isEmpty() && !view->objectName().startsWith(QLatin1String("qt_")) &&
            ColumnHeader(view))
            views.append(view);
    }
    return views;
}

} // namespace

// The object is a child of the window and goes with it; window_ is a QPointer that turns null if
// the window is destroyed, which Restore and Save check. A window resized before this keeps that
// size as its design size, else its size hint is used.
TSavePosForm::TSavePosForm(QWidget* window, const QString& section, const QString& settingsFile)
    : QObject(window), window_(window), section_(section), file_(settingsFile)
{
    if (section_.isEmpty() && window)
        section_ = QLatin1Char('T') + window->objectName();
    if (file_.isEmpty())
        file_ = MainSettingsPath();
    if (window) {
        designSize_ = window->testAttribute(Qt::WA_Resized) ? window->size() : window->sizeHint();
        designedMaximised_ = window->windowState().testFlag(Qt::WindowMaximized);
        window->installEventFilter(this);
    }
}

// Example: area (0,0,1920,1040) and design size 800x600 give (560,220,800,600); a design size
// larger than the area is first cut to it.
QRect TSavePosForm::DefaultPlace() const
{
    const QRect area = ScreenArea(window_);
    if (designedMaximised_)
        return area;
    const QSize size = designSize_.boundedTo(area.size());
    return QRect(area.left() + (area.width() - size.width()) / 2,
                 area.top() + (area.height() - size.height()) / 2, size.width(), size.height());
}

void TSavePosForm::Restore()
{
    if (!window_)
        return;
    const TINIManager ini(file_);
    int state = ini.ReadInteger(section_, QStringLiteral("WindowState"), 0, 0, 2);
    const QRect area = ScreenArea(window_);
    const QRect def = DefaultPlace();
    QRect place = def;
    // A state that is not allowed is treated as normal and gets the default place, not the stored
    // one.
    const bool allowed = state == 0 || (state == 2 && AllowMaximised) || (state == 1 && AllowMinimised);
    if (allowed) {
        const int left = ini.ReadInteger(section_, QStringLiteral("Left"), def.left());
        const int top = ini.ReadInteger(section_, QStringLiteral("Top"), def.top());
        const int width = ini.ReadInteger(section_, QStringLiteral("Width"), def.width());
        const int height = ini.ReadInteger(section_, QStringLiteral("Height"), def.height());
        // Example on a 1920x1040 area: Left -8 becomes 0, Width 3000 becomes 1920, Height 0
        // becomes 1.
        place = QRect(std::max(left, 0), std::max(top, 0), std::min(std::max(width, 1), area.width()),
                      std::min(std::max(height, 1), area.height()));
    } else {
        state = 0;
    }
    window_->move(place.topLeft());
    window_->resize(place.size());
    // Seeding both gives Save a normal place for a window restored straight into the maximised
    // state.
    lastNormal_ = place;
    remembered_ = place;
    if (state == 2)
        window_->setWindowState(window_->windowState() | Qt::WindowMaximized);
    else if (state == 1)
        window_->setWindowState(window_->windowState() | Qt::WindowMinimized);
    else
        window_->setWindowState(window_->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));

    for (QAbstractItemView* view : ListViews(window_)) {
        QHeaderView* header = ColumnHeader(view);
        // Keys look like List_Width0; a missing key keeps the current width, and 4 becomes 10, 800
        // becomes 500.
        for (int i = 0; i < header->count(); ++i) {
            const QString key = view->objectName() + QStringLiteral("_Width") + QString::number(i);
            const int width = ini.ReadInteger(section_, key, header->sectionSize(i));
            header->resizeSection(i, std::clamp(width, 10, 500));
        }
    }
}

void TSavePosForm::Save()
{
    if (!window_)
        return;
    TINIManager ini(file_);
    ini.Access = FileAccess::Secret; // the main settings file holds passwords
    const Qt::WindowStates states = window_->windowState();
    const int state = states.testFlag(Qt::WindowMinimized) ? 1 : states.testFlag(Qt::WindowMaximized) ? 2 : 0;
    ini.WriteInteger(section_, QStringLiteral("WindowState"), state);
    // A minimised window leaves this rectangle invalid, so no place is written and the stored one
    // stays.
    QRect place;
    if (state == 0)
        place = QRect(window_->pos(), window_->size());
    else if (state == 2)
        place = remembered_.isValid() ? remembered_ : DefaultPlace();
    if (place.isValid()) {
        ini.WriteInteger(section_, QStringLiteral("Left"), place.left());
        ini.WriteInteger(section_, QStringLiteral("Top"), place.top());
        ini.WriteInteger(section_, QStringLiteral("Width"), place.width());
        ini.WriteInteger(section_, QStringLiteral("Height"), place.height());
    }
    for (QAbstractItemView* view : ListViews(window_)) {
        QHeaderView* header = ColumnHeader(view);
        for (int i = 0; i < header->count(); ++i)
            ini.WriteInteger(section_, view->objectName() + QStringLiteral("_Width") + QString::number(i),
                             header->sectionSize(i));
    }
}

bool TSavePosForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            // Only normal-state geometry is tracked, so maximised or minimised sizes never reach
            // lastNormal_.
            if (!(window_->windowState() &
                  (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)))
                lastNormal_ = QRect(window_->pos(), window_->size());
            break;
        case QEvent::WindowStateChange: {
            const auto* change = static_cast<QWindowStateChangeEvent*>(event);
            const bool wasNormal =
                !(change->oldState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
            // Leaving the normal state freezes the last normal place, which Save writes for a
            // maximised window.
            if (wasNormal && lastNormal_.isValid())
                remembered_ = lastNormal_;
            break;
        }
        case QEvent::Close:
            Save();
            break;
        default:
            break;
        }
    }
    // The base filter does not stop the event, so Save runs before the window itself handles
    // Close.
    return QObject::eventFilter(watched, event);
}

} // namespace ov::foundation::ui
