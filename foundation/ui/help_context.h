#pragma once
// Context help: F1 opens the help topic of the focused control (or of its window), "What's This?"
// opens a control's pop-up topic. Topics come from the help map (foundation/help_map.h); the help
// file is the program's HTML help file (TLanguageTexts::HelpFile), opened in the desktop browser
// at the topic's anchor.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QAction;
class QMenu;

namespace ov::foundation::ui {

// How help is shown; the default opens the URL with the desktop's browser. Tests replace it.
using HelpOpener = std::function<bool(const QUrl& url)>;
void SetHelpOpener(HelpOpener opener);

// Opens the topic (0: the file's start) when the help file exists; false otherwise.
bool OpenHelpTopic(const QString& helpFile, int topic);

// The topics ApplyHelp stores on widgets (dynamic properties), 0 when none.
int HelpContext(const QWidget* widget);
void SetHelpContext(QWidget* widget, int topic);
int WhatsThisTopic(const QWidget* widget);

class THelpContextManager : public QObject
{
public:
    using HelpFileSource = std::function<QString()>;
    // By default the help file is the current language's (Texts().HelpFile()).
    explicit THelpContextManager(QObject* parent = nullptr, HelpFileSource helpFile = {});
    ~THelpContextManager() override;

    // When the help map exists: gives the window and its named controls their F1 topics, installs
    // F1 on the window and "What's This?" on the controls that have a pop-up topic (labels,
    // buttons, radio buttons, drop-down lists, check boxes, radio groups, date pickers, list views).
    // False when there is no help map.
    bool ApplyHelp(QWidget* form, const QString& prefix = {}, const QString& mapPath = {});

    // What F1 on the window does: the topic of the focused control, else of the nearest parent
    // with one, else of the window.
    bool ShowHelpFor(QWidget* form);

    // The "What's This?" action that ApplyHelp added to a control's own menu, or the shared menu's.
    QAction* WhatsThisAction(QWidget* control) const;
    QMenu* SharedMenu() const { return sharedMenu_; }

private:
    void AddWhatsThis(QWidget* control);
    QString HelpFile() const;

    HelpFileSource helpFile_;
    QMenu* sharedMenu_ = nullptr;
    QAction* sharedAction_ = nullptr;
    QPointer<QWidget> menuTarget_;
};

} // namespace ov::foundation::ui
