#pragma once
// The rows of the mapping tabs of a TXML document, without windows: grid definitions and their
// columns, the rows per parent, their storage in the document, orphans, validation and saving.
// The configuration editor's grids (and the coded mapping grids built on them) show and edit
// these rows.
//
// Columns. A grid shows k key columns, then the value columns of its definition (control_type 7).
// Behind the shown columns lie hidden ones, in this order: one code column per coded column, then
// one Y/N column per check-box column. A TGridRow holds one text per column, hidden ones included.
// A check-box column's value lives in its Y/N column (its shown cell stays empty); a coded cell
// shows a name and its code lives in its code column. On the QC tabs the coded columns are the
// first value columns (lot 2, instrument 3, test 6, qualitative 1) and the last Y/N column is the
// row's enabled flag.
//
// Storage. A row is an element named after its tab with control_type 8:
//   key         the parent's parts, each followed by ";" (test rows: instrument and lab code;
//               qualitative rows: the seven codes of their test row), then the key cells
//               joined by ";"
//   value       the stored value cells joined by ";" (coded cells by name, check boxes Y/N); on
//               the instrument tab of a Transformer with Gens and on the qualitative tab a part
//               is inserted before the last one, which the definition's captions also have and
//               the grid does not show; it is kept per row as loaded ("N" for new rows)
//   code_value  (QC tabs) the same parts with codes in place of names
//   is_qual     (test tab) kept per row as loaded ("N" for new rows)
// Saving reuses the parent's row nodes in order (their other attributes stay), inserts further
// rows after the tab's last row node (else after the grid definition) and removes nodes left over.

#include "foundation/prompter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <pugixml.hpp>

#include <optional>

namespace ov::transformer {

inline constexpr char kLotTab[] = "QCHARBORLOT";
inline constexpr char kInstTab[] = "QCHARBORINST";
inline constexpr char kTestTab[] = "QCHARBORTEST";
inline constexpr char kQualTab[] = "QCHARBORQUAL";
inline constexpr char kGenTab[] = "QCHARBORGEN";

// The five QC tabs (lot, instrument, test, qualitative, Gen).
bool IsQcTab(const QString& tab);
// The four QC mapping tabs with coded columns.
bool IsCodedQcTab(const QString& tab);
// The number of parent parts that prefix a row key: 2 on the test tab, 7 on the qualitative tab.
int ParentPartCount(const QString& tab);

enum class TColumnKind { Key, Text, Coded, CheckBox };

struct TGridHeadElement
{
    QString Caption;
    int MaxLen = 0; // 0: no limit
    TColumnKind Kind = TColumnKind::Text;
    int HiddenColumn = -1; // the code column (coded) or Y/N column (check box)
    bool Stored = true;    // false for the lot tab's Get Lot From column
};

struct TGridDefinition
{
    QString Tab;
    int KeyCount = 0;
    QList<TGridHeadElement> Columns; // shown columns: key columns, then value columns
    QList<double> Widths;            // relative widths, one per shown column
    bool KeyToValue = false;
    bool ReadOnlyKey = false;
    bool QcTab = false;
    int CodedCount = 0;
    int CheckBoxCount = 0;
    int ParentParts = 0;
    bool InsertedPart = false; // a hidden part before the last stored part
    int OptionColumn = -1;     // shown column of the option, -1 when none

    bool Valid() const { return KeyCount > 0; }
    int ShownCount() const { return int(Columns.size()); }
    int ColumnCount() const { return ShownCount() + CodedCount + CheckBoxCount; }
    // The shown column of the row's enabled flag (the last check-box column), -1 when none.
    int EnabledColumn() const;
};

struct TGridOptions
{
    bool TransformerHasGens = false; // `is_VE` is not "N"
    bool LotSource = false;          // the login's lot-source flag: the Get Lot From column
};

// The definition of a tab's grid from its control_type 7 element. Invalid (KeyCount 0) when the
// element lists no key caption.
TGridDefinition ReadGridDefinition(pugi::xml_node node, const QString& tab, const TGridOptions& options);

struct TGridRow
{
    QStringList Cells;    // one per column, hidden columns included
    QString InsertedPart; // see Storage
    QString IsQual;       // test tab: as stored, "N" for new rows
    bool FromDocument = false;

    const QString& Cell(int column) const;
    bool Enabled(const TGridDefinition& definition) const;
    // The value of a check-box column or the code of a coded column, else the cell itself.
    QString Stored(const TGridDefinition& definition, int shownColumn, bool code) const;
};

// The rows of one parent (all rows of a tab without parents) and the positions of their nodes
// among the root's children, in row order.
struct TGridRowList
{
    QString ParentKey;
    QList<TGridRow> Rows;
    QList<int> Nodes;
};

// One mapping tab's rows.
struct TMappingRows
{
    TGridDefinition Definition;
    int DefinitionNode = -1;
    QList<TGridRowList> Parents; // in the order parents first occur

    const TGridRowList* Find(const QString& parentKey) const;
    TGridRowList& Ensure(const QString& parentKey);
    int RowCount() const;
};

// An empty row of the definition (check boxes "N").
TGridRow NewRow(const TGridDefinition& definition);
// A row filled from a missing key's text: its ";"-parts fill the key cells and, with
// `key_to_value`, the value cells in order.
TGridRow RowFromKeyText(const TGridDefinition& definition, const QString& keyText);
// The key text of a new row from a TV; line: its fields after the tab and the parent's parts.
QString KeyTextOfLogLine(const QString& line, int parentParts);

// Reads a row node into a row of the definition; `parentKey` receives the parent's parts.
TGridRow ReadRow(pugi::xml_node node, const TGridDefinition& definition, QString* parentKey);
// Writes a row into a node (key, value, code_value on QC tabs, is_qual on the test tab).
void WriteRow(pugi::xml_node node, const TGridDefinition& definition, const QString& parentKey,
              const TGridRow& row);

// The root's element children in order.
std::vector<pugi::xml_node> ElementChildren(pugi::xml_node root);

// Rows of the mapping tabs of a document: `definitions` names each tab's grid (as read by the
// walk). Rows of tabs without a definition are ignored.
QList<TMappingRows> LoadRows(pugi::xml_node root, const QList<TGridDefinition>& definitions,
                             const QList<int>& definitionNodes);

// Test rows whose instrument has no instrument row, and qualitative rows whose test has no test
// row (only when the parent tab is declared). Their positions among the root's children.
QList<int> FindOrphans(pugi::xml_node root);
// Removes FindOrphans' rows; the number removed.
int RemoveOrphans(pugi::xml_node root);

// Where validation stopped: the row and shown column to focus (column -1: the row).
struct TGridFocus
{
    int Row = -1;
    int Column = -1;
};

// Validates the rows of a grid before saving: key cells (and the value cells of tabs without
// coded columns) are trimmed and ";" becomes "_"; an empty key, a cell longer than its maximum and
// a repeated key are errors; on the QC tabs an enabled row without every code asks whether to go
// on filling them (yes: stop there) or to save without such rows. Returns the rows to save, or
// nothing when the save must stop (`focus` names the place, the message has been shown).
std::optional<QList<TGridRow>> ValidateGrid(const TGridDefinition& definition, QList<TGridRow>& rows,
                                            foundation::TPrompter& prompter, TGridFocus* focus);

// Writes the rows of one parent into a document (the editor applies it to the document as it is
// on disk): the parent's row nodes are reused in order, further rows are inserted after the tab's
// last row node (else after its grid definition), nodes left over are removed. On the instrument
// tab of a Transformer with Gens the definition gets `enable_gens`. False when the tab has no grid
// definition in the document.
bool SaveGrid(pugi::xml_node root, const TGridDefinition& definition, const QString& parentKey,
              const QList<TGridRow>& rows);

} // namespace ov::transformer
