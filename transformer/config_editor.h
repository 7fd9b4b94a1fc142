#pragma once
// TConfigEditor: the configuration editor of one Transformer's TXML document, without windows.
// The window (transformer/ui/config_form.h) and `ovtool config` drive it.
//
// Open checks the file (a file the user owns is made writable for its owner), loads the document,
// translates it (a translated document is saved through the document's lock and loaded again),
// removes orphan mapping rows (through the lock) and walks the root's children:
//   "x_..."            advances the help numbering only
//   PHRASETYPEZERO     `editable` "Y": the phrases of type 0 may be edited in the condition dialog
//   PHRASE type "0"    its trimmed `key` is a phrase code
//   "_" + T            declares tab T: one page, captioned `tab_name`, help context 100 + the number
//                      of tab definitions and "x_" nodes before it; a QC tab of a Transformer that
//                      does not use the QC database makes the document invalid; the Gen tab is
//                      left out when `is_VE` is "N"
//   T (declared)       an element of T's page (control_type 0-7; a type that is not a number skips
//                      the element, a second element with the same key on a tab is ignored);
//                      rows (type 8) belong to the page's grid
// A document without pages, or with the QC tabs out of order (instrument before test, instrument,
// test, qualitative in this order), is invalid.
//
// Saving works on the document as it is on disk, under its lock (transformer/txml_writer.h): only
// the values the user changed are written to it (a grid page writes its rows for the shown
// parent), so the run parameters and other writers' changes made since the editor opened stay.
// A value that did not change is not written, and a save that changes nothing leaves the file as
// it is. A failed save shows "Cannot save file." and the page stays modified.
//
// Passwords (`is_password` "Y") are never sanitised silently: a ";" or a leading or trailing blank
// in a password is refused with a message.

#include "foundation/prompter.h"
#include "transformer/grid_rows.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ov::transformer {

struct TConduitRec;
class TXmlDocument;

// A QC condition element's data: the condition, its summary and its named sub-conditions
// (QCConditionA, B, ...).
struct TConditionData
{
    QString Condition;
    QString Summary;
    QStringList SubConditions;
    int DialogHelp = 0;
    bool operator==(const TConditionData&) const = default;
};

struct TDataElement
{
    QString DisplayName; // trimmed
    QString Key;
    QString Value;       // as edited
    QString LoadedValue; // as loaded (or last saved)
    bool IsPassword = false;
    bool IsRequired = false;
    int MaxLen = 0;
    int ControlType = 0;
    QString TemplateType;
    QString TabNodeId;
    int Node = -1;          // position among the root's element children at load
    bool Condition = false; // the page's QC condition element
};

struct TConfigPage
{
    QString Tab;
    QString Caption;
    int HelpContext = 0;
    QList<TDataElement> Elements; // control types 0-6 in document order
    bool Mapping = false;         // has a grid definition (type 7)
    bool Coded = false;           // has a type 6 element
    QString CodedKey;
    QString CodedValue;
    bool Gen = false;
    int ConditionElement = -1;
    TConditionData Condition;
    TConditionData LoadedCondition;
    bool HasTabNodeIds = false;
    // Mapping pages: the rows as loaded, the parent shown and the grid's working rows.
    TMappingRows Rows;
    QString ShownParent;
    QList<TGridRow> Grid;
    bool GridFilled = false;
    bool LayoutChanged = false;
};

// A missing key of the last run for this Transformer (engine/missing_config.h keeps the list).
struct TEditorMissingKey
{
    QString Tab;
    QString Key; // the parent's parts on the test and qualitative tabs, else empty
    QString Message;
    QStringList Details; // the TV; lines (empty texts for EM; lines)
};

struct TConfigEditorHooks
{
    // The missing keys of this Transformer, in list order.
    std::function<QList<TEditorMissingKey>()> MissingKeys;
    // Removes this Transformer's missing keys of a tab (of one parent when given).
    std::function<void(const QString& tab, const std::optional<QString>& parentKey)> RemoveMissingKeys;
    // After a saved change: the backup rule.
    std::function<void()> AfterSettingsSaved;
    // After a saved change of a bidirectional Transformer: tell the service to reload the device's
    // document. Must not wait for the service.
    std::function<void()> ReloadBidirectionalDevice;
};

struct TConfigEditorOptions
{
    QString LanguageCode;  // empty: the current language
    QString ProgramFolder; // empty: the program folder
    bool LotSource = false;
    // Look only: a translation is not saved and orphan rows stay (`ovtool config show`).
    bool ReadOnly = false;
};

enum class TOpenResult { Opened, NoFile, Invalid };
enum class TSaveResult { Saved, Unchanged, Invalid, Failed };

class TConfigEditor
{
public:
    TConfigEditor(foundation::TPrompter& prompter, TConfigEditorHooks hooks = {});

    // Opens the Transformer's document. A failure shows its message through the prompter (and
    // keeps it in OpenError()).
    TOpenResult Open(const TConduitRec& transformer, const TConfigEditorOptions& options = {});
    const QString& OpenError() const { return openError_; }
    const QString& TxmlFile() const { return txmlFile_; }
    const QString& DisplayName() const { return displayName_; }

    QList<TConfigPage>& Pages() { return pages_; }
    const QList<TConfigPage>& Pages() const { return pages_; }
    int FindPage(const QString& tab) const; // letter case ignored; -1 when none
    const QStringList& PhraseCodes() const { return phraseCodes_; }
    bool PhrasesEditable() const { return phrasesEditable_; }
    bool HasGens() const { return hasGens_; }

    bool Modified() const { return modified_; }
    void SetModified() { modified_ = true; }

    // Edits (they mark the editor modified when the value changes).
    void SetValue(int page, int element, const QString& value);
    // Takes a condition from the condition dialog; the element's text becomes the condition.
    void SetCondition(int page, const TConditionData& condition);

    // Saves the page: validates it, writes its changed values through the lock, removes the
    // missing keys of its tab, runs the hooks after a saved change. `focusElement` (settings) or
    // `focus` (grid) names where validation stopped.
    TSaveResult Save(int page, int* focusElement = nullptr, TGridFocus* focus = nullptr);
    // Restores the page as loaded (a grid page is filled again).
    void Cancel(int page);

    // Load Defaults: the sections of "default_config" beside the document that hold values of the
    // page's tab (sorted); empty when the button does not apply to the page.
    QStringList DefaultSections(int page) const;
    // Applies a section's defaults to the page (nothing is saved); false when nothing could be read.
    bool LoadDefaults(int page, const QString& section);

    // Mapping pages: fills the grid with the rows of `parentKey` and the missing keys of this tab
    // and parent as new rows (the editor becomes modified when there are any).
    void ShowRows(int page, const QString& parentKey = {});
    // The parents a page's grid can show: the enabled instruments (test tab) or enabled
    // qualitative tests (qualitative tab), as parent keys; empty for tabs without parents.
    QStringList ParentKeys(int page) const;
    void AddRow(int page, const QString& keyText = {});
    void DeleteRow(int page, int row);
    void SetAllEnabled(int page, bool enabled);
    void SetCell(int page, int row, int column, const QString& text);
    // The relative widths of the page's grid columns; the layout is written when the editor closes.
    void SetColumnWidths(int page, const QList<double>& widths);

    // The missing-key flow: the page of the first missing key (-1 when none), its parent and
    // message. A missing key whose tab has no page shows "There are missing values that require
    // configuration but cannot be added to the Configuration screen." and gives -1.
    struct TMissingStart
    {
        int Page = -1;
        QString Parent;
        QString Message;
    };
    TMissingStart FirstMissingPage();
    // The page of a tab that still has missing keys, -1 when none.
    int PageWithRemainingKeys() const;

    // Writes the layout (column widths) of pages whose layout changed, through the lock. True when
    // nothing had to be written or the write succeeded.
    bool StoreLayout();

    // The document's text, decompressed (for View).
    QString DocumentText() const;

private:
    bool Walk(TXmlDocument& document);
    bool ApplySettings(pugi::xml_node root, int page) const;
    void AfterSave(int page);
    void ReloadRows(int page);
    QString RefuseReason(const TDataElement& element, const QString& value) const;

    foundation::TPrompter& prompter_;
    TConfigEditorHooks hooks_;
    TConfigEditorOptions options_;
    QString txmlFile_;
    QString displayName_;
    QString openError_;
    bool doNotUseQc_ = false;
    bool bidirectional_ = false;
    bool hasGens_ = false;
    QList<TConfigPage> pages_;
    QStringList phraseCodes_;
    bool phrasesEditable_ = false;
    bool modified_ = false;
};

// What a password shows instead of its value.
QString PasswordMask();

} // namespace ov::transformer
