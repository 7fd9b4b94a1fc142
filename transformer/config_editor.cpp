/*
 * Holds one Transformer's TXML configuration in memory as pages built by walking the document,
 * lets a front end edit element values, QC conditions and mapping grids, and writes the changes
 * back. Open checks and prepares the file, then Walk fills pages_; the edit methods change only
 * that in-memory state and modified_. The open-time translation and orphan removal, Save and
 * StoreLayout all write through WriteTxmlLocked, passing a change function that edits the document
 * as freshly read from disk and reports whether its serialized bytes changed. Element nodes are
 * found again on that fresh content by position, tab, control type and key, so every page index
 * used here assumes a successful Open.
 */
#include "transformer/config_editor.h"

#include "foundation/ini_manager2.h"
#include "foundation/localisation.h"
#include "foundation/program_folder.h"
#include "foundation/str_funcs.h"
#include "transformer/conduit_rec.h"
#include "transformer/txml_document.h"
#include "transformer/txml_manager.h"
#include "transformer/txml_translate.h"
#include "transformer/txml_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace ov::transformer {

namespace {

// Upper bound on sub-condition attributes, one per letter A to Z.
constexpr int kConditionLetters = 26;

QString Attr(pugi::xml_node node, const char* name, bool trim = false)
{
    return TXMLManager::ReadAttribute(node, name, trim);
}

// Overwrites the attribute when present, else appends it, so an element never carries two
// attributes of one name.
void SetAttr(pugi::xml_node node, const char* name, const QString& value)
{
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute)
        attribute = node.append_attribute(name);
    attribute.set_value(value.toUtf8().constData());
}

// Builds a sub-condition attribute name: letter 0 gives "QCConditionA", letter 25 gives
// "QCConditionZ".
QByteArray LetterAttribute(int letter)
{
    return QByteArray("QCCondition") + char('A' + letter);
}

// Doubles every '&'. Only the display name in the missing-file message goes through it.
QString Doubled(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Reads sub-conditions in letter order and stops at the first empty one, so after A, B and an
// empty C, a non-empty D is never read.
TConditionData ReadCondition(pugi::xml_node node)
{
    TConditionData data;
    data.Condition = Attr(node, "value");
    data.Summary = Attr(node, "QCConditionSummary");
    for (int letter = 0; letter < kConditionLetters; ++letter) {
        const QString text = Attr(node, LetterAttribute(letter).constData());
        if (text.isEmpty())
            break;
        data.SubConditions.append(text);
    }
    data.DialogHelp = Attr(node, "dialog_help", true).toInt();
    return data;
}

// The element node of `element` in a (fresh) document: at its position when the node there is
// still the same element, else the first element of the tab with its key.
pugi::xml_node LocateElement(const std::vector<pugi::xml_node>& children, const QString& tab,
                             const TDataElement& element)
{
    // A node matches only when its tag is the tab name, its control type parses and equals the
    // element's, and its key is the same.
    const auto same = [&](pugi::xml_node node) {
        const auto type = ControlType(node);
        return QString::fromUtf8(node.name()) == tab && type && *type == element.ControlType &&
               Attr(node, "key") == element.Key;
    };
    // The stored position is tried first. It stays right when nothing was inserted before the
    // element since the editor loaded.
    if (element.Node >= 0 && size_t(element.Node) < children.size() && same(children[element.Node]))
        return children[element.Node];
    for (const pugi::xml_node node : children) {
        if (same(node))
            return node;
    }
    // An empty node makes ApplySettings fail, and the whole save is reported as failed.
    return {};
}

// Change functions serialize before and after editing and compare the bytes, so an edit that
// leaves the text identical reports Unchanged.
bool SerializedEqual(TXmlDocument& document, const QByteArray& before)
{
    return SerializeDocument(document) == before;
}

} // namespace

QString PasswordMask()
{
    return QStringLiteral("********");
}

// The prompter is kept by reference and must outlive the editor.
TConfigEditor::TConfigEditor(foundation::TPrompter& prompter, TConfigEditorHooks hooks)
    : prompter_(prompter), hooks_(std::move(hooks))
{
}

// Linear search that returns the first page whose tab matches, ignoring letter case.
int TConfigEditor::FindPage(const QString& tab) const
{
    for (int i = 0; i < pages_.size(); ++i) {
        if (pages_[i].Tab.compare(tab, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Resets all per-document state first, so a failed Open leaves no pages from an earlier document.
TOpenResult TConfigEditor::Open(const TConduitRec& transformer, const TConfigEditorOptions& options)
{
    options_ = options;
    txmlFile_ = transformer.TxmlFile;
    displayName_ = transformer.DisplayName;
    doNotUseQc_ = transformer.DoNotUseQCHarborDatabase;
    bidirectional_ = transformer.IsBidirectional();
    pages_.clear();
    phraseCodes_.clear();
    phrasesEditable_ = false;
    modified_ = false;
    openError_.clear();

    // Every failure clears pages_, stores the message in openError_ and shows it before returning
    // the given result.
    const auto fail = [&](TOpenResult result) {
        openError_ =
            result == TOpenResult::NoFile
                ? foundation::Lookup(OV_TEXT("rsNoFile", "Could not locate Configuration Information for "
                                                         "this Data Transformer: %s"),
                                     {Doubled(displayName_)})
                : foundation::Lookup(OV_TEXT("rsInvalidFile", "Corrupted TXML Configuration File for this "
                                                              "Data Transformer: %s"),
                                     {displayName_});
        pages_.clear();
        prompter_.ShowError(openError_);
        return result;
    };

    const QFileInfo info(txmlFile_);
    if (txmlFile_.isEmpty() || !info.isFile())
        return fail(TOpenResult::NoFile);
    // A writable file is needed for editing. After a permission change attempt, writability is
    // checked again because the change may not take effect.
    if (!options.ReadOnly && !info.isWritable()) {
        // A document the user owns is made writable for its owner; anyone else's stays as it is.
        if (info.ownerId() == ::geteuid())
            QFile::setPermissions(txmlFile_, QFile::permissions(txmlFile_) | QFileDevice::WriteOwner);
        if (!QFileInfo(txmlFile_).isWritable())
            return fail(TOpenResult::NoFile);
    }

    const QString language =
        options.LanguageCode.isEmpty() ? foundation::Texts().LanguageCode() : options.LanguageCode;
    const QString programFolder =
        options.ProgramFolder.isEmpty() ? foundation::ProgramFolder() : options.ProgramFolder;
    // Translation uses the Transformer's own txmlr file and the common ovctm.txmlr in the program
    // folder.
    const QString ownTxmlr = TransformerTxmlrPath(transformer.FormatterPath);
    const QString commonTxmlr = QDir(programFolder).filePath(QStringLiteral("ovctm.txmlr"));
    // A true result means the translation changed the document, which leads to a locked rewrite.
    const auto translate = [&](pugi::xml_node root) {
        TTxmlTranslator translator;
        TTranslatedTabs tabs;
        return translator.TranslateDocument(root, language, ownTxmlr, commonTxmlr, tabs);
    };

    TXmlDocument document;
    if (!LoadDocument(document, txmlFile_, QStringLiteral("CONFIG")))
        return fail(TOpenResult::Invalid);
    // The in-memory translation only detects the need. Under the lock the translation is run again
    // on the file's current content, and the saved result is reloaded. In read-only mode the
    // translated document is used as it is, without saving.
    if (translate(document.Root()) && !options.ReadOnly) {
        const auto written = WriteTxmlLocked(txmlFile_, [&](TXmlDocument& fresh) {
            return translate(fresh.Root()) ? TTxmlChange::Changed : TTxmlChange::Unchanged;
        });
        if (!WriteSucceeded(written) || !LoadDocument(document, txmlFile_, QStringLiteral("CONFIG")))
            return fail(TOpenResult::Invalid);
    }
    // Rows whose parent row is gone leave the document (under the lock, on its current content).
    if (!options.ReadOnly && !FindOrphans(document.Root()).isEmpty()) {
        const auto written = WriteTxmlLocked(txmlFile_, [](TXmlDocument& fresh) {
            return RemoveOrphans(fresh.Root()) > 0 ? TTxmlChange::Changed : TTxmlChange::Unchanged;
        });
        if (WriteSucceeded(written) && !LoadDocument(document, txmlFile_, QStringLiteral("CONFIG")))
            return fail(TOpenResult::Invalid);
    }
    if (!Walk(document))
        return fail(TOpenResult::Invalid);
    // The freshly loaded state counts as unmodified.
    modified_ = false;
    return TOpenResult::Opened;
}

bool TConfigEditor::Walk(TXmlDocument& document)
{
    const pugi::xml_node root = document.Root();
    // Gens count as present only when is_VE is non-empty and not "N". A missing attribute
    // therefore also hides the Gen tab.
    QString isVE = Attr(root, "is_VE");
    hasGens_ = !isVE.isEmpty() && isVE != QLatin1String("N");

    QStringList declared;
    int helpNumber = 0;
    // These three lists run in parallel: entry i holds a grid definition, its node position and
    // the index of its page.
    QList<TGridDefinition> definitions;
    QList<int> definitionNodes;
    QList<int> definitionPages;
    const auto children = ElementChildren(root);
    for (int position = 0; position < int(children.size()); ++position) {
        const pugi::xml_node node = children[position];
        const QString name = QString::fromUtf8(node.name());
        if (name.startsWith(QLatin1String("x_"))) {
            ++helpNumber;
            continue;
        }
        if (name == QLatin1String("PHRASETYPEZERO")) {
            phrasesEditable_ = Attr(node, "editable") == QLatin1String("Y");
            continue;
        }
        if (name == QLatin1String("PHRASE")) {
            if (Attr(node, "type") == QLatin1String("0"))
                phraseCodes_.append(Attr(node, "key", true));
            continue;
        }
        // A tab declaration takes the next help number even when it is skipped as empty or
        // repeated. For example, x_a, _Inst, x_b, _Test gives Inst 101 and Test 103.
        if (name.startsWith(QLatin1Char('_'))) {
            const QString tab = name.mid(1);
            const int helpContext = 100 + helpNumber++;
            if (tab.isEmpty() || declared.contains(tab))
                continue;
            declared.append(tab);
            // Returning false makes Open report the document as invalid.
            if (doNotUseQc_ && IsQcTab(tab))
                return false;
            if (tab == QLatin1String(kGenTab) && !hasGens_)
                continue;
            TConfigPage page;
            page.Tab = tab;
            page.Caption = Attr(node, "tab_name");
            page.HelpContext = helpContext;
            page.Gen = tab == QLatin1String(kGenTab);
            pages_.append(page);
            continue;
        }
        // FindPage ignores case, but an element must use the tab name exactly. A node tagged
        // "inst" does not join page "Inst".
        const int pageIndex = declared.contains(name) ? FindPage(name) : -1;
        if (pageIndex < 0 || pages_[pageIndex].Tab != name)
            continue;
        TConfigPage& page = pages_[pageIndex];
        const auto type = ControlType(node);
        // Types outside 0 to 7 (grid rows among them) and every element of the Gen page are left
        // to other code or ignored.
        if (!type || *type < 0 || *type > 7 || page.Gen)
            continue;
        // Only the first valid grid definition of a page counts. Later type 7 nodes and invalid
        // definitions are skipped.
        if (*type == 7) {
            if (page.Mapping)
                continue;
            TGridDefinition definition =
                ReadGridDefinition(node, name, TGridOptions{hasGens_, options_.LotSource});
            if (!definition.Valid())
                continue;
            page.Mapping = true;
            definitions.append(definition);
            definitionNodes.append(position);
            definitionPages.append(pageIndex);
            continue;
        }
        // A type 6 node sets the page's coded fields and is not added to Elements.
        if (*type == 6) {
            page.Coded = true;
            page.CodedKey = Attr(node, "key");
            page.CodedValue = Attr(node, "value");
            continue;
        }
        TDataElement element;
        element.Key = Attr(node, "key");
        // For types 0 to 3 with a non-empty key, a later element repeating a key already on the
        // page is dropped. Elements without a key are never treated as repeats.
        if (!element.Key.isEmpty() && *type <= 3 &&
            std::any_of(page.Elements.cbegin(), page.Elements.cend(),
                        [&](const TDataElement& e) { return e.ControlType <= 3 && e.Key == element.Key; }))
            continue; // a repeated key: the first element counts
        element.DisplayName = Attr(node, "display_name", true);
        element.Value = element.LoadedValue = Attr(node, "value");
        element.IsPassword = Attr(node, "is_password") == QLatin1String("Y");
        element.IsRequired = Attr(node, "is_required") == QLatin1String("Y");
        // A negative or non-numeric maxlen becomes 0.
        element.MaxLen = std::max(0, Attr(node, "maxlen", true).toInt());
        element.ControlType = *type;
        element.TemplateType = Attr(node, "template_type");
        element.TabNodeId = Attr(node, "tab_node_id");
        // The position is recorded so that LocateElement can find this node again on later
        // content.
        element.Node = position;
        if (!element.TabNodeId.isEmpty())
            page.HasTabNodeIds = true;
        // Only the first element of types 0 to 2 with UseQCCondition "Y" becomes the page's
        // condition element. Its index is the one it gets in Elements.
        if (*type <= 2 && page.ConditionElement < 0 && Attr(node, "UseQCCondition") == QLatin1String("Y")) {
            element.Condition = true;
            page.ConditionElement = int(page.Elements.size());
            page.Condition = page.LoadedCondition = ReadCondition(node);
        }
        page.Elements.append(element);
    }
    if (pages_.isEmpty())
        return false;

    const int inst = FindPage(QLatin1String(kInstTab));
    const int test = FindPage(QLatin1String(kTestTab));
    const int qual = FindPage(QLatin1String(kQualTab));
    // Page indices follow declaration order. Inst, Test, Qual in that order passes. Test without
    // Inst, or Test before Inst, fails. Qual needs both Inst and Test before it.
    if (test >= 0 && (inst < 0 || inst > test))
        return false;
    if (qual >= 0 && (inst < 0 || test < 0 || !(inst < test && test < qual)))
        return false;

    // Each row set is attached to the page that owns its definition through the parallel index
    // list.
    const QList<TMappingRows> rows = LoadRows(root, definitions, definitionNodes);
    for (int i = 0; i < rows.size(); ++i)
        pages_[definitionPages[i]].Rows = rows[i];
    return true;
}

// Both indices must be valid. An unchanged value leaves modified_ as it is.
void TConfigEditor::SetValue(int page, int element, const QString& value)
{
    TDataElement& e = pages_[page].Elements[element];
    if (e.Value == value)
        return;
    e.Value = value;
    modified_ = true;
}

// The dialog's help number is not taken over, so the page keeps the one read from the document.
// The editor is marked modified even when the condition is unchanged.
void TConfigEditor::SetCondition(int page, const TConditionData& condition)
{
    TConfigPage& p = pages_[page];
    if (p.ConditionElement < 0)
        return;
    const int help = p.Condition.DialogHelp;
    p.Condition = condition;
    p.Condition.DialogHelp = help;
    p.Elements[p.ConditionElement].Value = condition.Condition;
    modified_ = true;
}

// Only password elements that are not the condition element are checked. For example, "abc " or
// "a;b" is refused, while "abc" is accepted.
QString TConfigEditor::RefuseReason(const TDataElement& element, const QString& value) const
{
    if (!element.IsPassword || element.Condition)
        return {};
    if (value.contains(QLatin1Char(';')) || value != value.trimmed())
        return OV_TR("rsPasswordCharactersRefused",
                     "A password cannot contain \";\" or begin or end with a blank.  Please enter it again.");
    return {};
}

// Runs inside the locked write on fresh content. Only types 0 to 3 whose value changed, or the
// condition element whose condition changed, are written.
bool TConfigEditor::ApplySettings(pugi::xml_node root, int page) const
{
    const TConfigPage& p = pages_[page];
    const auto children = ElementChildren(root);
    for (const TDataElement& e : p.Elements) {
        if (e.ControlType > 3)
            continue;
        const bool conditionChanged = e.Condition && !(p.Condition == p.LoadedCondition);
        if (e.Value == e.LoadedValue && !conditionChanged)
            continue;
        pugi::xml_node node = LocateElement(children, p.Tab, e);
        if (!node)
            return false;
        SetAttr(node, "value", e.Value);
        if (!conditionChanged)
            continue;
        // Letters beyond the new sub-condition count are removed. With two sub-conditions, A and B
        // are set, and C to Z are deleted if present.
        SetAttr(node, "QCConditionSummary", p.Condition.Summary);
        for (int letter = 0; letter < kConditionLetters; ++letter) {
            const QByteArray name = LetterAttribute(letter);
            if (letter < p.Condition.SubConditions.size())
                SetAttr(node, name.constData(), p.Condition.SubConditions[letter]);
            else
                node.remove_attribute(name.constData()); // later letters would be read back
        }
    }
    return true;
}

TSaveResult TConfigEditor::Save(int page, int* focusElement, TGridFocus* focus)
{
    TConfigPage& p = pages_[page];
    // Gen pages are never written.
    if (p.Gen)
        return TSaveResult::Unchanged;
    TTxmlChangeFunction change;
    QList<TGridRow> gridRows;
    if (!p.Mapping) {
        // Texts are trimmed and ";" becomes "_" (";" separates values in the settings files), except
        // in passwords, which are refused instead of silently changed.
        for (int i = 0; i < p.Elements.size(); ++i) {
            TDataElement& e = p.Elements[i];
            // Only types 0 to 2 are validated and sanitised here. Checkbox values of type 3 go to
            // ApplySettings unchanged.
            if (e.ControlType > 2)
                continue;
            // Only a typed password is refused: one stored with such characters stays as it is.
            const QString refused = e.Value != e.LoadedValue ? RefuseReason(e, e.Value) : QString();
            if (!refused.isEmpty()) {
                prompter_.ShowError(refused);
                if (focusElement)
                    *focusElement = i;
                return TSaveResult::Invalid;
            }
            // The sanitised text replaces the edited value, so the page shows what will be stored.
            if (!e.IsPassword && !e.Condition)
                e.Value = foundation::SanitiseField(e.Value, true);
            if (e.IsRequired && e.Value.isEmpty()) {
                prompter_.ShowError(
                    OV_TR("rsValueRequired", "A value is required for this element.  Please enter a value."));
                if (focusElement)
                    *focusElement = i;
                return TSaveResult::Invalid;
            }
        }
        // Captures the page by reference and runs against the document as it is read under the
        // lock.
        change = [&](TXmlDocument& document) {
            const QByteArray before = SerializeDocument(document);
            if (!ApplySettings(document.Root(), page))
                return TTxmlChange::Failed;
            return SerializedEqual(document, before) ? TTxmlChange::Unchanged : TTxmlChange::Changed;
        };
    } else {
        // A grid page that was never shown gets its working rows first, so validation has rows to
        // check.
        if (!p.GridFilled)
            ShowRows(page, p.ShownParent);
        // Validation shows its own message and sets the focus. A valid result carries the rows to
        // store.
        const auto valid = ValidateGrid(p.Rows.Definition, p.Grid, prompter_, focus);
        if (!valid)
            return TSaveResult::Invalid;
        gridRows = *valid;
        change = [&](TXmlDocument& document) {
            const QByteArray before = SerializeDocument(document);
            if (!SaveGrid(document.Root(), p.Rows.Definition, p.ShownParent, gridRows))
                return TTxmlChange::Failed;
            return SerializedEqual(document, before) ? TTxmlChange::Unchanged : TTxmlChange::Changed;
        };
    }

    const TTxmlWriteResult written = WriteTxmlLocked(txmlFile_, change);
    if (!WriteSucceeded(written)) {
        prompter_.ShowError(OV_TR("rsCannotSaveFile", "Cannot save file."));
        return TSaveResult::Failed;
    }
    // Missing keys of the tab (of the shown parent when the grid has parent parts) are removed
    // after any successful write, even one that changed nothing.
    if (hooks_.RemoveMissingKeys)
        hooks_.RemoveMissingKeys(
            p.Tab, p.Rows.Definition.ParentParts > 0 ? std::optional<QString>(p.ShownParent) : std::nullopt);
    // Runs after RemoveMissingKeys, so the ShowRows inside AfterSave does not add back the keys
    // just removed.
    AfterSave(page);
    modified_ = false;
    // The backup and reload hooks run only when the file actually changed.
    if (written == TTxmlWriteResult::Saved) {
        if (hooks_.AfterSettingsSaved)
            hooks_.AfterSettingsSaved();
        if (bidirectional_ && hooks_.ReloadBidirectionalDevice)
            hooks_.ReloadBidirectionalDevice();
        return TSaveResult::Saved;
    }
    return TSaveResult::Unchanged;
}

// The saved values become the new baseline that later comparisons and Cancel use. A grid page
// reloads its rows from disk and refills the grid.
void TConfigEditor::AfterSave(int page)
{
    TConfigPage& p = pages_[page];
    for (TDataElement& e : p.Elements)
        e.LoadedValue = e.Value;
    p.LoadedCondition = p.Condition;
    if (p.Mapping) {
        ReloadRows(page);
        ShowRows(page, p.ShownParent);
    }
}

// When the document cannot be loaded, the page keeps its previous rows.
void TConfigEditor::ReloadRows(int page)
{
    TConfigPage& p = pages_[page];
    TXmlDocument document;
    if (!LoadDocument(document, txmlFile_, QStringLiteral("CONFIG")))
        return;
    // Positions may have moved: find the definition again.
    int definitionNode = -1;
    const auto children = ElementChildren(document.Root());
    for (int i = 0; i < int(children.size()); ++i) {
        const auto type = ControlType(children[i]);
        if (QString::fromUtf8(children[i].name()) == p.Tab && type && *type == 7) {
            definitionNode = i;
            break;
        }
    }
    const QList<TMappingRows> rows = LoadRows(document.Root(), {p.Rows.Definition}, {definitionNode});
    if (!rows.isEmpty())
        p.Rows = rows.first();
}

// modified_ is editor-wide, so cancelling one page clears it for all pages.
void TConfigEditor::Cancel(int page)
{
    TConfigPage& p = pages_[page];
    for (TDataElement& e : p.Elements)
        e.Value = e.LoadedValue;
    p.Condition = p.LoadedCondition;
    modified_ = false;
    // The grid is refilled from Rows as last loaded or saved, which drops any unsaved row edits.
    if (p.Mapping)
        ShowRows(page, p.ShownParent);
}

QStringList TConfigEditor::DefaultSections(int page) const
{
    const TConfigPage& p = pages_[page];
    // Defaults apply only to settings pages that have at least one tab_node_id.
    if (p.Mapping || p.Gen || !p.HasTabNodeIds)
        return {};
    const QString path = QFileInfo(txmlFile_).dir().filePath(QStringLiteral("default_config"));
    if (!QFileInfo(path).isFile())
        return {};
    foundation::TINIManager2 store(path);
    QStringList sections;
    // A section qualifies when any line's key, taken before its first ';', matches the tab
    // ignoring case. For example, "Inst;3=x" qualifies a section for tab "INST".
    for (const QString& section : store.ReadSections()) {
        for (const QString& line : store.ReadSectionLines(section)) {
            const QString key = line.section(QLatin1Char('='), 0, 0);
            if (key.section(QLatin1Char(';'), 0, 0).trimmed().toUpper() == p.Tab.toUpper()) {
                sections.append(section);
                break;
            }
        }
    }
    sections.sort(Qt::CaseInsensitive);
    return sections;
}

// Reads the same default_config file that DefaultSections lists. A missing section returns false
// and leaves the page untouched.
bool TConfigEditor::LoadDefaults(int page, const QString& section)
{
    TConfigPage& p = pages_[page];
    const QString path = QFileInfo(txmlFile_).dir().filePath(QStringLiteral("default_config"));
    foundation::TINIManager2 store(path);
    if (!store.SectionExists(section))
        return false;
    // Protected identifiers are wrapped in '|' and upper-cased for a whole-entry match. For
    // example, "inst;3|inst;4" becomes "|INST;3|INST;4|", so element "Inst;3" is skipped.
    const QString fixed = QLatin1Char('|') +
                          store.ReadString(section, QStringLiteral("DO_NOT_MODIFY_THIS_VALUE")).toUpper() +
                          QLatin1Char('|');
    bool changed = false;
    for (TDataElement& e : p.Elements) {
        if (e.TabNodeId.isEmpty() || e.ControlType > 3)
            continue;
        const QString id = p.Tab + QLatin1Char(';') + e.TabNodeId;
        if (fixed.contains(QLatin1Char('|') + id.toUpper() + QLatin1Char('|')))
            continue;
        // The condition element takes the section's QCCondition text. The full condition data is
        // replaced only when UseQcCondition is true, and it keeps the page's dialog help.
        if (e.Condition) {
            e.Value = store.ReadString(section, QStringLiteral("QCCondition"));
            if (store.ReadBool(section, QStringLiteral("UseQcCondition"), false)) {
                TConditionData data;
                data.Condition = e.Value;
                data.Summary = store.ReadString(section, QStringLiteral("QCConditionSummary"));
                for (int letter = 0; letter < kConditionLetters; ++letter) {
                    const QString text =
                        store.ReadString(section, QString::fromLatin1(LetterAttribute(letter)));
                    if (text.isEmpty())
                        break;
                    data.SubConditions.append(text);
                }
                data.DialogHelp = p.Condition.DialogHelp;
                p.Condition = data;
            }
            changed = true;
            continue;
        }
        // Only identifiers the section names: a default set that lacks one leaves the field alone.
        if (!store.ValueExists(section, id))
            continue;
        const QString value = store.ReadString(section, id);
        // A checkbox becomes "Y" only for exactly "Y". Any other text becomes "N".
        e.Value = e.ControlType == 3
                      ? (value == QLatin1String("Y") ? QStringLiteral("Y") : QStringLiteral("N"))
                      : value;
        changed = true;
    }
    // The editor is marked modified even when no field changed.
    modified_ = true;
    return changed;
}

void TConfigEditor::ShowRows(int page, const QString& parentKey)
{
    TConfigPage& p = pages_[page];
    if (!p.Mapping)
        return;
    const TGridDefinition& d = p.Rows.Definition;
    // The parent key is ignored when the grid has no parent parts, so only one row list exists.
    p.ShownParent = d.ParentParts > 0 ? parentKey : QString();
    const TGridRowList* list = p.Rows.Find(p.ShownParent);
    p.Grid = list ? list->Rows : QList<TGridRow>();
    p.GridFilled = true;
    bool added = false;
    // Each non-empty detail of a missing key for this tab (and this parent, when there are parent
    // parts) becomes a new row.
    if (hooks_.MissingKeys) {
        for (const TEditorMissingKey& missing : hooks_.MissingKeys()) {
            if (missing.Tab.compare(p.Tab, Qt::CaseInsensitive) != 0)
                continue;
            if (d.ParentParts > 0 && missing.Key.compare(p.ShownParent, Qt::CaseInsensitive) != 0)
                continue;
            for (const QString& detail : missing.Details) {
                if (detail.isEmpty())
                    continue;
                AddRow(page, KeyTextOfLogLine(detail, d.ParentParts));
                added = true;
            }
        }
    }
    // The grid is never left empty. One blank row is added, and AddRow may later replace it.
    if (p.Grid.isEmpty())
        p.Grid.append(NewRow(d));
    if (added)
        modified_ = true;
}

QStringList TConfigEditor::ParentKeys(int page) const
{
    const TConfigPage& p = pages_[page];
    QStringList keys;
    // The Test tab's parents come from the Inst page and the Qual tab's parents from the Test
    // page. Other tabs get none.
    const int parentPage = p.Tab == QLatin1String(kTestTab)   ? FindPage(QLatin1String(kInstTab))
                           : p.Tab == QLatin1String(kQualTab) ? FindPage(QLatin1String(kTestTab))
                                                              : -1;
    if (!p.Mapping || parentPage < 0 || !pages_[parentPage].Mapping)
        return keys;
    const TMappingRows& parents = pages_[parentPage].Rows;
    const TGridDefinition& d = parents.Definition;
    for (const TGridRowList& list : parents.Parents) {
        for (const TGridRow& row : list.Rows) {
            if (!row.Enabled(d))
                continue;
            // On the Qual tab only parent rows marked as qualitative are offered.
            if (p.Tab == QLatin1String(kQualTab) && row.IsQual != QLatin1String("Y"))
                continue;
            QStringList codes;
            if (!list.ParentKey.isEmpty())
                codes.append(list.ParentKey);
            // A key is the parent list's key (if any) followed by the codes just after the key
            // columns: 2 on the Test tab, 5 on the Qual tab. Columns beyond the shown ones give
            // empty codes. For example, codes "A" and "B" give "A;B".
            const int count = p.Tab == QLatin1String(kTestTab) ? 2 : 5;
            for (int c = 0; c < count; ++c)
                codes.append(d.KeyCount + c < d.ShownCount() ? row.Stored(d, d.KeyCount + c, true)
                                                             : QString());
            const QString key = codes.join(QLatin1Char(';'));
            // Repeated keys are offered once, in first-seen order.
            if (!keys.contains(key))
                keys.append(key);
        }
    }
    // A parent named by a missing key is offered even when it is not among them.
    if (hooks_.MissingKeys) {
        for (const TEditorMissingKey& missing : hooks_.MissingKeys()) {
            if (missing.Tab.compare(p.Tab, Qt::CaseInsensitive) == 0 && !keys.contains(missing.Key))
                keys.append(missing.Key);
        }
    }
    return keys;
}

void TConfigEditor::AddRow(int page, const QString& keyText)
{
    TConfigPage& p = pages_[page];
    const TGridDefinition& d = p.Rows.Definition;
    TGridRow row = keyText.isEmpty() ? NewRow(d) : RowFromKeyText(d, keyText);
    // A single row whose cells are all blank or "N", and which did not come from the document,
    // counts as a placeholder. It is replaced instead of being kept beside the new row.
    const bool onlyEmpty =
        p.Grid.size() == 1 &&
        std::all_of(p.Grid[0].Cells.cbegin(), p.Grid[0].Cells.cend(), [](const QString& cell) {
            return cell.trimmed().isEmpty() || cell == QLatin1String("N");
        });
    if (onlyEmpty && !p.Grid[0].FromDocument)
        p.Grid[0] = row;
    else
        p.Grid.append(row);
    modified_ = true;
}

void TConfigEditor::DeleteRow(int page, int row)
{
    TConfigPage& p = pages_[page];
    if (row < 0 || row >= p.Grid.size())
        return;
    // Deleting the last row leaves one blank row, so the grid is never empty.
    if (p.Grid.size() == 1)
        p.Grid[0] = NewRow(p.Rows.Definition);
    else
        p.Grid.removeAt(row);
    modified_ = true;
}

// Writes "Y" or "N" into the hidden cell behind the enabled column of every row. It does nothing
// when the grid has no enabled column.
void TConfigEditor::SetAllEnabled(int page, bool enabled)
{
    TConfigPage& p = pages_[page];
    const int column = p.Rows.Definition.EnabledColumn();
    if (column < 0)
        return;
    const int hidden = p.Rows.Definition.Columns[column].HiddenColumn;
    for (TGridRow& row : p.Grid)
        row.Cells[hidden] = enabled ? QStringLiteral("Y") : QStringLiteral("N");
    modified_ = true;
}

void TConfigEditor::SetCell(int page, int row, int column, const QString& text)
{
    TConfigPage& p = pages_[page];
    // Out-of-range row or column indices are ignored.
    if (row < 0 || row >= p.Grid.size() || column < 0 || column >= p.Grid[row].Cells.size())
        return;
    if (p.Grid[row].Cells[column] == text)
        return;
    p.Grid[row].Cells[column] = text;
    modified_ = true;
}

// A list of a different length is ignored. Any one width differing by more than 0.005 replaces the
// whole list. Only LayoutChanged is set, not modified_, because StoreLayout writes widths
// separately.
void TConfigEditor::SetColumnWidths(int page, const QList<double>& widths)
{
    TConfigPage& p = pages_[page];
    QList<double>& current = p.Rows.Definition.Widths;
    if (widths.size() != current.size())
        return;
    for (int i = 0; i < widths.size(); ++i) {
        if (std::abs(widths[i] - current[i]) > 0.005) {
            current = widths;
            p.LayoutChanged = true;
            return;
        }
    }
}

TConfigEditor::TMissingStart TConfigEditor::FirstMissingPage()
{
    if (!hooks_.MissingKeys)
        return {};
    const QList<TEditorMissingKey> keys = hooks_.MissingKeys();
    if (keys.isEmpty())
        return {};
    // Only the first missing key is examined. A tab without a mapping page shows the error and
    // gives Page -1.
    const TEditorMissingKey& first = keys.first();
    const int page = FindPage(first.Tab);
    if (page < 0 || !pages_[page].Mapping) {
        prompter_.ShowError(OV_TR("rsCannotBeAddedToConfig",
                                  "There are missing values that require configuration "
                                  "but cannot be added to the Configuration screen."));
        return {};
    }
    return {page, pages_[page].Rows.Definition.ParentParts > 0 ? first.Key : QString(), first.Message};
}

// Unlike FirstMissingPage, keys whose tab has no mapping page are passed over silently.
int TConfigEditor::PageWithRemainingKeys() const
{
    if (!hooks_.MissingKeys)
        return -1;
    for (const TEditorMissingKey& missing : hooks_.MissingKeys()) {
        const int page = FindPage(missing.Tab);
        if (page >= 0 && pages_[page].Mapping)
            return page;
    }
    return -1;
}

// Widths go to the first type 7 node of each changed page's tab, formatted to 4 significant digits
// and joined with ';'. For example, 0.123456 becomes "0.1235".
bool TConfigEditor::StoreLayout()
{
    QList<int> changed;
    for (int i = 0; i < pages_.size(); ++i) {
        if (pages_[i].Mapping && pages_[i].LayoutChanged)
            changed.append(i);
    }
    if (changed.isEmpty())
        return true;
    const auto written = WriteTxmlLocked(txmlFile_, [&](TXmlDocument& document) {
        const QByteArray before = SerializeDocument(document);
        for (const int page : changed) {
            const TConfigPage& p = pages_[page];
            QStringList widths;
            for (const double width : p.Rows.Definition.Widths)
                widths.append(QString::number(width, 'g', 4));
            for (pugi::xml_node node : ElementChildren(document.Root())) {
                const auto type = ControlType(node);
                if (QString::fromUtf8(node.name()) == p.Tab && type && *type == 7) {
                    SetAttr(node, "column_widths", widths.join(QLatin1Char(';')));
                    break;
                }
            }
        }
        return SerializedEqual(document, before) ? TTxmlChange::Unchanged : TTxmlChange::Changed;
    });
    // When the write fails, the flags stay set, so a later call writes the widths again.
    if (!WriteSucceeded(written))
        return false;
    for (const int page : changed)
        pages_[page].LayoutChanged = false;
    return true;
}

// Reads the file on disk, not the edited state, and masks the value of every password node that
// has one. A load failure gives an empty string.
QString TConfigEditor::DocumentText() const
{
    TXmlDocument document;
    if (!LoadDocument(document, txmlFile_, QStringLiteral("CONFIG")))
        return {};
    for (pugi::xml_node node : ElementChildren(document.Root())) {
        if (Attr(node, "is_password") == QLatin1String("Y") && node.attribute("value"))
            SetAttr(node, "value", PasswordMask());
    }
    return QString::fromUtf8(SerializeDocument(document));
}

} // namespace ov::transformer
