#pragma once
// TForm_Settings: the settings window (window Form_Settings, caption "Settings") with the pages of
// this subsystem, each known by its page number: 2, Internet Options ("Import Options" when not in
// online mode; shown while Transformers are listed) and 7, Proxy Settings (always shown).
//
// A change on the current page enables "&Apply"; Apply applies the current page. Leaving a page
// with changes, or closing the window with changes, asks "You have made changes.  Would you like to
// save your changes?": Yes applies (and stays when that fails), No drops the changes (the page left
// shows its stored values again), Cancel stays. "&OK" applies first and closes only when nothing
// is left unapplied; "&Cancel" closes without saving. After a successful Apply the AfterSaved hook
// runs (the backup rule).

#include "delivery/ui/internet_options.h"

#include <QDialog>

#include <functional>
#include <vector>

class QPushButton;
class QTabWidget;

namespace ov::delivery::ui {

class TProxySettingsPage;

class TForm_Settings : public QDialog
{
public:
    explicit TForm_Settings(TSettingsContext context, QWidget* parent = nullptr);
    ~TForm_Settings() override;

    // Runs after every successful Apply (the backup rule of the main program).
    std::function<void()> AfterSaved;

    // Shows the page with this number; a number past the last page shows the last page, a page
    // not shown now the next one shown.
    void ShowPage(int number);
    // The number of the page shown.
    int CurrentPageNumber() const;

    // Null when the page is not shown.
    TForm_InternetOptions* InternetOptionsPage() const { return internetOptions_; }
    TProxySettingsPage* ProxyPage() const { return proxy_; }
    QTabWidget* Pages() const { return pages_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* ApplyButton() const { return apply_; }

    bool ApplyCurrentPage();

    void accept() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct TPage
    {
        int Number = 0;
        QWidget* Sheet = nullptr;
        std::function<void()> Load;
        std::function<bool()> Apply;
        std::function<bool()> Changed;
    };

    void AddPage(TPage page, const QString& caption);
    TPage* Current();
    // The question about unsaved changes on `page`; true when the window may leave it.
    bool MayLeave(TPage& page);
    void PageChosen(int index);
    void UpdateApply();
    foundation::TPrompter& Prompt();

    TSettingsContext context_;
    std::unique_ptr<foundation::TPrompter> dialogPrompter_;
    std::vector<TPage> list_;
    int shown_ = -1;
    bool switching_ = false;
    QTabWidget* pages_ = nullptr;
    TForm_InternetOptions* internetOptions_ = nullptr;
    TProxySettingsPage* proxy_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
};

} // namespace ov::delivery::ui
