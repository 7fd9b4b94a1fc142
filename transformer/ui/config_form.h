#pragma once
// The configuration editor's window (Form_Configuration) over the GUI-free model TConfigEditor
// (transformer/config_editor.h): one page per declared tab and a column of buttons on the right.
//
// Settings pages lay their elements out by control_type at a running position from the top:
//   0, 1, 2  caption label, then a text field (width from `maxlen` 1-30, else 30 units of a third
//            of "OWR"; masked for passwords); a condition field is read-only with a "..." button
//   3        check box;  4 caption label;  5 a gap of 27 pixels;  6 nothing
// Mapping pages show a plain grid over the model's rows (key and text cells edited in place,
// check-box cells as check boxes, coded cells of the QC tabs as their stored names, read-only),
// with a parent choice on the test and qualitative tabs and Add, Delete, and (on the QC tabs)
// Enable All / Disable All in the grid's menu. The Gen page has no content yet and no buttons.
//
// Buttons: Add and Delete on mapping pages; Load Defaults on settings pages for which the defaults
// file has data (and a picker was given); View with /VIEW_CONFIG; Save and Cancel while modified;
// Help when the Transformer has a help file; Close. Leaving a modified page, choosing another
// parent and closing ask "You have made changes.  Would you like to save your changes?"; Cancel
// stays. Closing with missing keys left asks whether to go on; the column layout is written when
// it changed.

#include "foundation/prompter.h"
#include "transformer/config_editor.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QVBoxLayout;

namespace ov::transformer::ui {

struct TConfigurationFormOptions
{
    TConfigEditorOptions Editor;
    bool ViewConfig = false; // /VIEW_CONFIG
    QString HelpFile;        // empty: no Help
    // The Load Defaults picker (returns the chosen section, empty on Cancel); without one the
    // button stays hidden.
    std::function<QString(QWidget* parent, const QStringList& sections)> PickDefaults;
    // Whether missing Gens remain unconfigured (the Gen question at close).
    std::function<bool()> MissingGensRemain;
    // Messages and questions; the message dialog when not set.
    foundation::TPrompter* Prompter = nullptr;
};

class TForm_Configuration : public QDialog
{
public:
    TForm_Configuration(TConfigEditorHooks hooks, TConfigurationFormOptions options,
                        QWidget* parent = nullptr);
    ~TForm_Configuration() override;

    // Opens the Transformer's document and builds the pages; false (after the message) when it
    // cannot be opened. Goes to the first tab with missing keys when there are any.
    bool Open(const TConduitRec& transformer);

    TConfigEditor& Editor() { return editor_; }
    QTabWidget* Pages() const { return pages_; }
    int CurrentPage() const { return current_; }
    // The grid of a mapping page (nullptr for other pages).
    QTableWidget* Grid(int page) const;

    // Called once the window has closed.
    std::function<void()> Closed;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    struct PageWidgets;

    void BuildPages();
    void BuildSettingsPage(int page, QWidget* host);
    void BuildMappingPage(int page, QWidget* host);
    void FillGrid(int page);
    void ChooseParent(int page, int index);
    void OnPageChanged(int index);
    void OnGridItemChanged(int page, int row, int column);
    void UpdateButtons();
    // The save question; false when the user chose Cancel or the save failed.
    bool AskSave(int page);
    bool SavePage(int page);
    void CancelPage(int page);
    void RefreshSettings(int page);
    void DefineCondition(int page);
    void LoadDefaults();
    void ShowView();
    void ShowHelp();
    bool MayClose();
    foundation::TPrompter& Prompt();
    void OnColumnResized(int page);

    TConfigurationFormOptions options_;
    std::unique_ptr<foundation::TPrompter> ownPrompter_;
    TConfigEditor editor_;
    QString caption_;
    bool helpExists_ = false;
    QTabWidget* pages_ = nullptr;
    QVBoxLayout* buttonColumn_ = nullptr;
    QWidget* buttonPanel_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* view_ = nullptr;
    QPushButton* loadDefaults_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* help_ = nullptr;
    QPushButton* close_ = nullptr;
    std::vector<std::unique_ptr<PageWidgets>> widgets_;
    int current_ = -1;
    bool switching_ = false;
    bool filling_ = false;
    bool closed_ = false;
};

} // namespace ov::transformer::ui
