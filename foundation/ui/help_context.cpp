/*
 * Attaches context help to a window's widgets and opens it. ApplyHelp reads the help map once,
 * stores each named control's F1 and pop-up topics as dynamic properties, and installs a
 * window-wide F1 shortcut and "What's This?" menu entries. F1 and those entries later read the
 * properties back and pass the topic to OpenHelpTopic, which goes through the replaceable opener.
 * Controls without their own action menu share one context menu, and the manager records which
 * control opened it last.
 */
#include "foundation/ui/help_context.h"

#include "foundation/help_map.h"
#include "foundation/localisation.h"
#include "foundation/ui/translate_form.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QShortcut>

namespace ov::foundation::ui {
namespace {

const char* const kHelpContextProperty = "HelpContext";
const char* const kWhatsThisProperty = "WhatsThisTopic";
const char* const kWhatsThisActionProperty = "ovWhatsThisAction";

// A function-local static, so the default opener is created on first use and every caller sees
// what SetHelpOpener last stored.
HelpOpener& Opener()
{
    static HelpOpener opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return opener;
}

// Only these widget kinds get a "What's This?" entry; a pop-up topic on any other control is
// ignored.
bool TakesWhatsThis(const QWidget* w)
{
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QComboBox*>(w) || IsRadioGroup(w) || qobject_cast<const QDateTimeEdit*>(w) ||
           qobject_cast<const QAbstractItemView*>(w);
}

} // namespace

void SetHelpOpener(HelpOpener opener)
{
    // An empty opener puts the browser default back instead of leaving an empty function that
    // would throw when called.
    Opener() = opener ? std::move(opener) : [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

bool OpenHelpTopic(const QString& helpFile, int topic)
{
    // An empty path or a path that is not an existing file returns false before the opener is
    // called, so a missing help file opens nothing.
    if (helpFile.isEmpty() || !QFileInfo(helpFile).isFile())
        return false;
    return Opener()(HelpTopicUrl(helpFile, topic));
}

int HelpContext(const QWidget* widget)
{
    // A widget without the property gives an invalid QVariant, and toInt turns that into 0, the
    // "no topic" value.
    return widget ? widget->property(kHelpContextProperty).toInt() : 0;
}

void SetHelpContext(QWidget* widget, int topic)
{
    if (widget)
        widget->setProperty(kHelpContextProperty, topic);
}

int WhatsThisTopic(const QWidget* widget)
{
    return widget ? widget->property(kWhatsThisProperty).toInt() : 0;
}

THelpContextManager::THelpContextManager(QObject* parent, HelpFileSource helpFile)
    : QObject(parent), helpFile_(std::move(helpFile))
{
}

THelpContextManager::~THelpContextManager()
{
    // The shared menu is created without a parent, so nothing else deletes it.
    delete sharedMenu_;
}

QString THelpContextManager::HelpFile() const
{
    // The source is called on each use, so a language switch after construction is followed.
    return helpFile_ ? helpFile_() : Texts().HelpFile();
}

bool THelpContextManager::ApplyHelp(QWidget* form, const QString& prefix, const QString& mapPath)
{
    // An empty map path falls back to the map's default location.
    THelpMap map(mapPath.isEmpty() ? THelpMap::DefaultPath() : mapPath);
    if (!form || !map.Exists())
        return false;
    map.Load();
    const QString formName = form->objectName();
    SetHelpContext(form, map.FormTopic(prefix, formName));
    for (QWidget* control : form->findChildren<QWidget*>()) {
        // Unnamed widgets cannot be looked up in the map, and names starting with "qt_" belong to
        // Qt's internal children.
        if (control->objectName().isEmpty() || control->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const THelpTopics topics = map.ControlTopics(prefix, formName, control->objectName());
        if (topics.F1 > 0)
            SetHelpContext(control, topics.F1);
        // Topics of 0 or below mean none, so the control's existing values are kept.
        if (topics.Popup > 0 && TakesWhatsThis(control)) {
            control->setProperty(kWhatsThisProperty, topics.Popup);
            AddWhatsThis(control);
        }
    }
    map.Unload();
    // WindowShortcut lets F1 fire from any focused control inside the window.
    auto* f1 = new QShortcut(QKeySequence(Qt::Key_F1), form);
    f1->setContext(Qt::WindowShortcut);
    // The guard lets the slot skip a window that has been destroyed while the shortcut is still
    // connected.
    QPointer<QWidget> guard(form);
    connect(f1, &QShortcut::activated, this, [this, guard] {
        if (guard)
            ShowHelpFor(guard);
    });
    return true;
}

bool THelpContextManager::ShowHelpFor(QWidget* form)
{
    if (!form)
        return false;
    int topic = 0;
    // Walks from the focused control up through its parents and stops at the first topic above 0;
    // the walk ends at the form itself, so it never reaches the form's own parents.
    for (QWidget* w = form->focusWidget(); w && topic <= 0; w = w == form ? nullptr : w->parentWidget())
        topic = HelpContext(w);
    // Also covers a form with no focused control. Topic 0 still opens the help file at its start.
    if (topic <= 0)
        topic = HelpContext(form);
    return OpenHelpTopic(HelpFile(), topic);
}

void THelpContextManager::AddWhatsThis(QWidget* control)
{
    const QString caption = OV_TR("rsWhatIsThis", "What's This?");
    // A control that already shows its actions as a context menu keeps that menu and gets the
    // entry appended.
    if (control->contextMenuPolicy() == Qt::ActionsContextMenu && !control->actions().isEmpty()) {
        // The control's own menu: a separator and the item at its end.
        auto* separator = new QAction(control);
        separator->setSeparator(true);
        auto* action = new QAction(caption, control);
        control->addAction(separator);
        control->addAction(action);
        control->setProperty(kWhatsThisActionProperty, QVariant::fromValue<QObject*>(action));
        QPointer<QWidget> guard(control);
        connect(action, &QAction::triggered, this, [this, guard] {
            if (guard)
                OpenHelpTopic(HelpFile(), WhatsThisTopic(guard));
        });
        return;
    }
    // One menu and one action serve every other control; menuTarget_ tells the action which
    // control it was opened for.
    if (!sharedMenu_) {
        sharedMenu_ = new QMenu();
        sharedAction_ = sharedMenu_->addAction(caption);
        connect(sharedAction_, &QAction::triggered, this, [this] {
            if (menuTarget_)
                OpenHelpTopic(HelpFile(), WhatsThisTopic(menuTarget_));
        });
    }
    // Replaces whatever context menu policy the control had, so its previous menu is no longer
    // shown.
    control->setContextMenuPolicy(Qt::CustomContextMenu);
    control->setProperty(kWhatsThisActionProperty, QVariant::fromValue<QObject*>(sharedAction_));
    QPointer<QWidget> guard(control);
    connect(control, &QWidget::customContextMenuRequested, this, [this, guard](const QPoint& at) {
        if (!guard)
            return;
        // Set just before the popup so the triggered action reads this control's pop-up topic.
        menuTarget_ = guard;
        sharedMenu_->popup(guard->mapToGlobal(at));
    });
}

QAction* THelpContextManager::WhatsThisAction(QWidget* control) const
{
    if (!control)
        return nullptr;
    // The property holds either the control's own action or the shared one; null when AddWhatsThis
    // never ran for the control.
    return qobject_cast<QAction*>(control->property(kWhatsThisActionProperty).value<QObject*>());
}

} // namespace ov::foundation::ui
