#pragma once
// TForm_Settings: the settings window (window Form_Settings, caption "Settings") with the pages of
// this subsystem; for now the Internet Options page ("Import Options" when not in online mode).
//
// Any change on a page enables "&Apply"; Apply applies the current page. "&OK" applies first and
// closes only when nothing is left unapplied; "&Cancel" closes without saving. Closing the window
// otherwise with changes asks "You have made changes.  Would you like to save your changes?": Yes
// applies (and stays open when that fails), No closes, Cancel stays. After a successful Apply the
// AfterSaved hook runs (the backup rule).

#include "delivery/ui/internet_options.h"

#include <QDialog>

class QPushButton;
class QTabWidget;

namespace ov::delivery::ui {

class TForm_Settings : public QDialog
{
public:
    explicit TForm_Settings(TSettingsContext context, QWidget* parent = nullptr);
    ~TForm_Settings() override;

    // Runs after every successful Apply (the backup rule of the main program).
    std::function<void()> AfterSaved;

    // Whether the window has any page for the current settings: Transformers are listed.
    static bool HasPages(const TSettingsContext& context);

    TForm_InternetOptions* InternetOptionsPage() const { return internetOptions_; }
    QTabWidget* Pages() const { return pages_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* ApplyButton() const { return apply_; }

    bool ApplyCurrentPage();

    void accept() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    foundation::TPrompter& Prompt();

    TSettingsContext context_;
    std::unique_ptr<foundation::TPrompter> dialogPrompter_;
    QTabWidget* pages_ = nullptr;
    TForm_InternetOptions* internetOptions_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
};

} // namespace ov::delivery::ui
