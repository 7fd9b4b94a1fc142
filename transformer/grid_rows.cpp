/*
 * Maps a Transformer document's tab grids between XML elements and in-memory rows.
 * ReadGridDefinition turns a definition element's semicolon-separated key, value, maxlen, checkbox
 * and width attributes into shown columns, plus hidden cells that hold codes and check-box states.
 * ReadRow and WriteRow convert one row element to and from that cell layout, and LoadRows groups a
 * tab's rows by the parent key at the front of their key. ValidateGrid checks and filters edited
 * rows through the prompter before SaveGrid writes them back over one parent's row elements.
 * FindOrphans and RemoveOrphans drop test and qualitative rows whose instrument or test row is
 * gone.
 */
#include "transformer/grid_rows.h"

#include "foundation/localisation.h"
#include "foundation/str_funcs.h"
#include "transformer/txml_manager.h"

#include <QHash>
#include <QSet>

namespace ov::transformer {

namespace {

QString Attr(pugi::xml_node node, const char* name)
{
    return TXMLManager::ReadAttribute(node, name);
}

// Reuses an existing attribute so the name never appears twice on one element, and stores the text
// as UTF-8.
void SetAttr(pugi::xml_node node, const char* name, const QString& value)
{
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute)
        attribute = node.append_attribute(name);
    attribute.set_value(value.toUtf8().constData());
}

QString NodeName(pugi::xml_node node)
{
    return QString::fromUtf8(node.name());
}

// A row element carries the tab's name as its element name and a control type of 8. SaveGrid finds
// the tab's definition element by type 7 instead.
bool IsRowOf(pugi::xml_node node, const QString& tab)
{
    return NodeName(node) == tab && ControlType(node) == 8;
}

// Gives how many leading value columns of a coded QC tab hold a code as well as text.
// ReadGridDefinition caps this at the number of value columns.
int CodedCountOf(const QString& tab, bool lotSource)
{
    if (tab == QLatin1String(kLotTab))
        return lotSource ? 3 : 2;
    if (tab == QLatin1String(kInstTab))
        return 3;
    if (tab == QLatin1String(kTestTab))
        return 6;
    if (tab == QLatin1String(kQualTab))
        return 1;
    return 0;
}

// Every '&' is doubled before cell text goes into an error message: "A&B" becomes "A&&B".
QString DoubledAmpersands(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The parts of `parts` from `from` on, the last cell taking what is left.
QString PartOrRest(const QStringList& parts, int index, int lastIndex, int offset)
{
    // Example with parts [p, a, b, c], offset 1 and lastIndex 1: index 0 gives a, index 1 gives
    // "b;c", and an index past the parts gives empty.
    const int at = offset + index;
    if (at >= parts.size())
        return {};
    if (index < lastIndex)
        return parts[at];
    return parts.mid(at).join(QLatin1Char(';'));
}

} // namespace

bool IsQcTab(const QString& tab)
{
    return tab == QLatin1String(kLotTab) || tab == QLatin1String(kInstTab) ||
           tab == QLatin1String(kTestTab) || tab == QLatin1String(kQualTab) || tab == QLatin1String(kGenTab);
}

bool IsCodedQcTab(const QString& tab)
{
    return IsQcTab(tab) && tab != QLatin1String(kGenTab);
}

// Test row keys begin with two parent parts, the instrument's first two codes. Qualitative row
// keys begin with seven parts, a test's two key parts and five codes, which is what FindOrphans
// compares.
int ParentPartCount(const QString& tab)
{
    if (tab == QLatin1String(kTestTab))
        return 2;
    if (tab == QLatin1String(kQualTab))
        return 7;
    return 0;
}

int TGridDefinition::EnabledColumn() const
{
    // The search runs from the right, so with several check boxes the last shown one decides
    // Enabled. It gives -1 when there is none.
    for (int c = ShownCount() - 1; c >= 0; --c) {
        if (Columns[c].Kind == TColumnKind::CheckBox)
            return c;
    }
    return -1;
}

TGridDefinition ReadGridDefinition(pugi::xml_node node, const QString& tab, const TGridOptions& options)
{
    TGridDefinition d;
    d.Tab = tab;
    // Without key columns the definition holds only its tab name and no columns.
    const QStringList keys = foundation::SplitAll(Attr(node, "key"), QStringLiteral(";"));
    if (keys.isEmpty())
        return d;
    QStringList values = foundation::SplitAll(Attr(node, "value"), QStringLiteral(";"));
    QStringList maxLens = foundation::SplitAll(Attr(node, "maxlen"), QStringLiteral(";"));
    QStringList checkBoxes = foundation::SplitAll(Attr(node, "checkbox"), QStringLiteral(";"));
    // maxlen lists key columns first and value columns after them. Padding both lists with blanks
    // keeps every later index in range; a blank means no limit, or no check box.
    while (maxLens.size() < keys.size() + values.size())
        maxLens.append(QString());
    while (checkBoxes.size() < values.size())
        checkBoxes.append(QString());

    d.QcTab = IsCodedQcTab(tab);
    d.ParentParts = ParentPartCount(tab);
    d.KeyToValue = Attr(node, "key_to_value") == QLatin1String("Y");
    d.ReadOnlyKey = Attr(node, "readonly_key") == QLatin1String("Y");

    // The qualitative tab, and the instrument tab of a Transformer with Gens, store a part before
    // the last one that the grid does not show.
    if ((tab == QLatin1String(kQualTab) || (tab == QLatin1String(kInstTab) && options.TransformerHasGens)) &&
        values.size() >= 2) {
        // Example: values [a, b, c] lose b at index 1, together with checkbox entry 1 and maxlen
        // entry keys.size() + 1. ReadRow and WriteRow take this part out of each row and put it
        // back.
        const int dropped = int(values.size()) - 2;
        values.removeAt(dropped);
        checkBoxes.removeAt(dropped);
        maxLens.removeAt(keys.size() + dropped);
        d.InsertedPart = true;
    }
    QList<bool> stored(values.size(), true);
    // The Get Lot From column goes before the last value, so [a, b, c] becomes [a, b, Get Lot
    // From, c]. It is marked not stored, so ReadRow and WriteRow skip it.
    if (tab == QLatin1String(kLotTab) && options.LotSource && !values.isEmpty()) {
        const int at = int(values.size()) - 1;
        values.insert(at, foundation::Lookup(OV_TEXT("rsGetLotFrom", "Get Lot From")));
        checkBoxes.insert(at, QString());
        maxLens.insert(keys.size() + at, QString());
        stored.insert(at, false);
    }

    d.KeyCount = int(keys.size());
    for (int i = 0; i < keys.size(); ++i)
        d.Columns.append({keys[i], std::max(0, maxLens[i].trimmed().toInt()), TColumnKind::Key, -1, true});
    d.CodedCount = d.QcTab ? std::min(CodedCountOf(tab, options.LotSource), int(values.size())) : 0;
    for (int i = 0; i < values.size(); ++i) {
        TGridHeadElement column{values[i], std::max(0, maxLens[keys.size() + i].trimmed().toInt()),
                                TColumnKind::Text, -1, stored[i]};
        // A coded column stays coded even when its checkbox entry is Y.
        if (i < d.CodedCount)
            column.Kind = TColumnKind::Coded;
        else if (checkBoxes[i] == QLatin1String("Y"))
            column.Kind = TColumnKind::CheckBox;
        d.Columns.append(column);
    }
    // Hidden cells are numbered from ShownCount() upward: first the code cell of each coded
    // column, then the state cell of each check box, each group in column order.
    int next = d.ShownCount();
    for (TGridHeadElement& column : d.Columns) {
        if (column.Kind == TColumnKind::Coded)
            column.HiddenColumn = next++;
    }
    for (TGridHeadElement& column : d.Columns) {
        if (column.Kind == TColumnKind::CheckBox) {
            column.HiddenColumn = next++;
            ++d.CheckBoxCount;
        }
    }
    // The option column is one coded column: the third value on the instrument and lot tabs, the
    // sixth on the test tab. ValidateGrid ignores it when deciding whether a row is blank.
    if (d.QcTab) {
        if (tab == QLatin1String(kInstTab) && d.CodedCount >= 3)
            d.OptionColumn = d.KeyCount + 2;
        else if (tab == QLatin1String(kTestTab) && d.CodedCount >= 6)
            d.OptionColumn = d.KeyCount + 5;
        else if (tab == QLatin1String(kLotTab) && options.LotSource && d.CodedCount >= 3)
            d.OptionColumn = d.KeyCount + 2;
    }
    const QStringList widths = foundation::SplitAll(Attr(node, "column_widths"), QStringLiteral(";"));
    for (int i = 0; i < d.ShownCount(); ++i) {
        bool ok = false;
        const double width = i < widths.size() ? widths[i].trimmed().toDouble(&ok) : 0;
        // A width that is missing, not a number or not positive becomes 1.0, so Widths always has
        // ShownCount() entries.
        d.Widths.append(ok && width > 0 ? width : 1.0);
    }
    return d;
}

const QString& TGridRow::Cell(int column) const
{
    static const QString empty;
    // An index outside the row, such as the -1 HiddenColumn of a plain column, yields a static
    // empty string.
    return column >= 0 && column < Cells.size() ? Cells[column] : empty;
}

bool TGridRow::Enabled(const TGridDefinition& definition) const
{
    const int column = definition.EnabledColumn();
    // Without a check-box column every row is enabled. Otherwise only the exact state "N" disables
    // a row, so an empty state counts as enabled.
    return column < 0 || Cell(definition.Columns[column].HiddenColumn) != QLatin1String("N");
}

QString TGridRow::Stored(const TGridDefinition& definition, int shownColumn, bool code) const
{
    const TGridHeadElement& column = definition.Columns[shownColumn];
    // A check box gives its state cell both as value and as code. A coded column gives its code
    // cell only when a code is asked for; every other case gives the shown text.
    if (column.Kind == TColumnKind::CheckBox || (code && column.Kind == TColumnKind::Coded))
        return Cell(column.HiddenColumn);
    return Cell(shownColumn);
}

const TGridRowList* TMappingRows::Find(const QString& parentKey) const
{
    for (const TGridRowList& list : Parents) {
        if (list.ParentKey == parentKey)
            return &list;
    }
    return nullptr;
}

TGridRowList& TMappingRows::Ensure(const QString& parentKey)
{
    for (TGridRowList& list : Parents) {
        if (list.ParentKey == parentKey)
            return list;
    }
    // A new parent goes to the end, so Parents keeps the order in which parents are first met. The
    // returned reference lives in Parents, and a later append may move it.
    Parents.append(TGridRowList{parentKey, {}, {}});
    return Parents.last();
}

int TMappingRows::RowCount() const
{
    int count = 0;
    for (const TGridRowList& list : Parents)
        count += int(list.Rows.size());
    return count;
}

TGridRow NewRow(const TGridDefinition& definition)
{
    TGridRow row;
    for (int i = 0; i < definition.ColumnCount(); ++i)
        row.Cells.append(QString());
    // The instrument tab's Gen check box, when it is the next-to-last shown column, starts unset.
    const int nextToLast = definition.ShownCount() - 2;
    if (definition.Tab == QLatin1String(kInstTab) && nextToLast >= 0 &&
        definition.Columns[nextToLast].Kind == TColumnKind::CheckBox)
        row.Cells[definition.Columns[nextToLast].HiddenColumn] = QStringLiteral("N");
    return row;
}

// Example with one key column and KeyToValue set: "A;B" puts "A;B" in the key cell and A and B in
// the first two stored, non-check-box value columns.
TGridRow RowFromKeyText(const TGridDefinition& definition, const QString& keyText)
{
    TGridRow row = NewRow(definition);
    const QStringList parts = foundation::SplitAll(keyText, QStringLiteral(";"));
    for (int i = 0; i < definition.KeyCount; ++i)
        row.Cells[i] = PartOrRest(parts, i, definition.KeyCount - 1, 0);
    if (definition.KeyToValue) {
        int part = 0;
        for (int c = definition.KeyCount; c < definition.ShownCount() && part < parts.size(); ++c) {
            if (definition.Columns[c].Kind == TColumnKind::CheckBox || !definition.Columns[c].Stored)
                continue;
            row.Cells[c] = parts[part++];
        }
    }
    return row;
}

QString KeyTextOfLogLine(const QString& line, int parentParts)
{
    // Drops the first three characters, then the first field, then the parent parts. With
    // parentParts 2, "xyzF;p1;p2;k1;k2" gives "k1;k2".
    QStringList fields = foundation::SplitAll(line.mid(3), QStringLiteral(";"));
    return fields.mid(1 + parentParts).join(QLatin1Char(';'));
}

TGridRow ReadRow(pugi::xml_node node, const TGridDefinition& d, QString* parentKey)
{
    TGridRow row = NewRow(d);
    row.FromDocument = true;
    const QStringList keyParts = foundation::SplitAll(Attr(node, "key"), QStringLiteral(";"));
    // The leading ParentParts key parts form the parent key, and the key cells start after them.
    if (parentKey)
        *parentKey = keyParts.mid(0, d.ParentParts).join(QLatin1Char(';'));
    for (int i = 0; i < d.KeyCount; ++i)
        row.Cells[i] = PartOrRest(keyParts, i, d.KeyCount - 1, d.ParentParts);

    QStringList values = foundation::SplitAll(Attr(node, "value"), QStringLiteral(";"));
    QStringList codes = foundation::SplitAll(Attr(node, "code_value"), QStringLiteral(";"));
    // The hidden part, second to last in both the value and code lists, is kept on the row from
    // the values and dropped from the codes.
    if (d.InsertedPart) {
        if (values.size() >= 2)
            row.InsertedPart = values.takeAt(values.size() - 2);
        if (codes.size() >= 2)
            codes.takeAt(codes.size() - 2);
    }
    int part = 0;
    // Each stored shown value column takes the next value and code in turn, and missing ones read
    // as empty. The not-stored Get Lot From column consumes none.
    for (int c = d.KeyCount; c < d.ShownCount(); ++c) {
        const TGridHeadElement& column = d.Columns[c];
        if (!column.Stored)
            continue;
        const QString value = part < values.size() ? values[part] : QString();
        const QString code = part < codes.size() ? codes[part] : QString();
        ++part;
        switch (column.Kind) {
        case TColumnKind::CheckBox:
            row.Cells[column.HiddenColumn] = value;
            break;
        case TColumnKind::Coded:
            row.Cells[c] = value;
            row.Cells[column.HiddenColumn] = code;
            break;
        default:
            row.Cells[c] = value;
            break;
        }
    }
    if (d.Tab == QLatin1String(kTestTab))
        row.IsQual = Attr(node, "is_qual");
    return row;
}

void WriteRow(pugi::xml_node node, const TGridDefinition& d, const QString& parentKey, const TGridRow& row)
{
    QStringList keyCells;
    for (int i = 0; i < d.KeyCount; ++i)
        keyCells.append(row.Cell(i));
    // Only tabs with parent parts put the parent key in front, rebuilding the key that ReadRow
    // split.
    const QString prefix = d.ParentParts > 0 ? parentKey + QLatin1Char(';') : QString();
    SetAttr(node, "key", prefix + keyCells.join(QLatin1Char(';')));

    QStringList values;
    QStringList codes;
    for (int c = d.KeyCount; c < d.ShownCount(); ++c) {
        if (!d.Columns[c].Stored)
            continue;
        values.append(row.Stored(d, c, false));
        codes.append(row.Stored(d, c, true));
    }
    // The hidden part goes back before the last value and code, so values [a, c] with part G give
    // a;G;c. The qualitative tab always writes N; other tabs write N when the row has no part.
    if (d.InsertedPart && !values.isEmpty()) {
        const QString inserted = d.Tab == QLatin1String(kQualTab) || row.InsertedPart.isEmpty()
                                     ? QStringLiteral("N")
                                     : row.InsertedPart;
        values.insert(values.size() - 1, inserted);
        codes.insert(codes.size() - 1, inserted);
    }
    SetAttr(node, "value", values.join(QLatin1Char(';')));
    // code_value is written on coded QC tabs only. Plain text columns repeat their text there.
    if (d.QcTab)
        SetAttr(node, "code_value", codes.join(QLatin1Char(';')));
    if (d.Tab == QLatin1String(kTestTab))
        SetAttr(node, "is_qual", row.IsQual.isEmpty() ? QStringLiteral("N") : row.IsQual);
}

// Only element nodes are kept, so a position used by LoadRows, FindOrphans and RemoveOrphans
// counts elements, not other nodes.
std::vector<pugi::xml_node> ElementChildren(pugi::xml_node root)
{
    std::vector<pugi::xml_node> children;
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element)
            children.push_back(child);
    }
    return children;
}

QList<TMappingRows> LoadRows(pugi::xml_node root, const QList<TGridDefinition>& definitions,
                             const QList<int>& definitionNodes)
{
    QList<TMappingRows> tabs;
    QHash<QString, int> byTab;
    // Builds one TMappingRows per definition, in the same order, and a missing node index becomes
    // -1. When two definitions share a tab name, the later one receives the rows.
    for (int i = 0; i < definitions.size(); ++i) {
        tabs.append(TMappingRows{definitions[i], definitionNodes.value(i, -1), {}});
        byTab.insert(definitions[i].Tab, i);
    }
    const auto children = ElementChildren(root);
    for (int position = 0; position < int(children.size()); ++position) {
        const pugi::xml_node node = children[position];
        const auto found = byTab.constFind(NodeName(node));
        if (found == byTab.constEnd() || ControlType(node) != 8)
            continue;
        TMappingRows& tab = tabs[*found];
        QString parent;
        TGridRow row = ReadRow(node, tab.Definition, &parent);
        // Rows are grouped by parent key in document order, and Nodes keeps each row's element
        // position in step with Rows.
        TGridRowList& list = tab.Ensure(parent);
        list.Rows.append(std::move(row));
        list.Nodes.append(position);
    }
    return tabs;
}

QList<int> FindOrphans(pugi::xml_node root)
{
    const auto children = ElementChildren(root);
    QSet<QString> declared;
    for (const pugi::xml_node node : children) {
        const QString name = NodeName(node);
        // A tab is declared by an element named after it with a leading underscore; a bare "_"
        // declares nothing.
        if (name.size() > 1 && name.startsWith(QLatin1Char('_')))
            declared.insert(name.mid(1));
    }
    const auto parts = [](pugi::xml_node node, const char* name) {
        return foundation::SplitAll(Attr(node, name), QStringLiteral(";"));
    };
    QList<int> orphans;
    // Without a declared instrument tab, no row counts as orphaned.
    if (!declared.contains(QLatin1String(kInstTab)))
        return orphans;
    QSet<QString> instruments;
    for (const pugi::xml_node node : children) {
        if (IsRowOf(node, QLatin1String(kInstTab))) {
            QStringList codes = parts(node, "code_value");
            while (codes.size() < 2)
                codes.append(QString());
            // An instrument is identified by its first two codes, and missing codes read as empty.
            instruments.insert(codes[0] + QLatin1Char(';') + codes[1]);
        }
    }
    QSet<QString> tests;
    for (int i = 0; i < int(children.size()); ++i) {
        if (!IsRowOf(children[i], QLatin1String(kTestTab)))
            continue;
        QStringList key = parts(children[i], "key");
        while (key.size() < 2)
            key.append(QString());
        // A test row is orphaned when its first two key parts match no instrument. Only the
        // remaining test rows can be parents of qualitative rows.
        if (!instruments.contains(key[0] + QLatin1Char(';') + key[1])) {
            orphans.append(i);
            continue;
        }
        QStringList codes = parts(children[i], "code_value");
        while (codes.size() < 5)
            codes.append(QString());
        // Example: key I;S;x and codes c1 to c5 give I;S;c1;c2;c3;c4;c5, the seven parts a
        // qualitative row key must begin with. Qualitative rows are checked only when the test tab
        // is declared.
        tests.insert((key.mid(0, 2) + codes.mid(0, 5)).join(QLatin1Char(';')));
    }
    if (declared.contains(QLatin1String(kTestTab))) {
        for (int i = 0; i < int(children.size()); ++i) {
            if (!IsRowOf(children[i], QLatin1String(kQualTab)))
                continue;
            QStringList key = parts(children[i], "key");
            while (key.size() < 7)
                key.append(QString());
            if (!tests.contains(key.mid(0, 7).join(QLatin1Char(';'))))
                orphans.append(i);
        }
    }
    // Test and qualitative positions come from separate passes, so sorting gives one ascending
    // list.
    std::sort(orphans.begin(), orphans.end());
    return orphans;
}

int RemoveOrphans(pugi::xml_node root)
{
    const QList<int> orphans = FindOrphans(root);
    // The children list is taken over the same unchanged root that FindOrphans scanned, so each
    // position names the intended element. Removal goes by node, so earlier removals do not shift
    // later ones.
    const auto children = ElementChildren(root);
    for (const int position : orphans)
        root.remove_child(children[position]);
    return int(orphans.size());
}

std::optional<QList<TGridRow>> ValidateGrid(const TGridDefinition& d, QList<TGridRow>& rows,
                                            foundation::TPrompter& prompter, TGridFocus* focus)
{
    const auto setFocus = [&](int row, int column) {
        if (focus)
            *focus = {row, column};
    };
    // A row is blank when every shown cell except the option column and check boxes is empty after
    // trimming. For coded columns, the code cell must be empty too.
    const auto blank = [&](const TGridRow& row) {
        for (int c = 0; c < d.ShownCount(); ++c) {
            const TGridHeadElement& column = d.Columns[c];
            if (c == d.OptionColumn || column.Kind == TColumnKind::CheckBox)
                continue;
            if (!row.Cell(c).trimmed().isEmpty())
                return false;
            if (column.Kind == TColumnKind::Coded && !row.Cell(column.HiddenColumn).trimmed().isEmpty())
                return false;
        }
        return true;
    };
    // No rows, or a single blank row, give an empty list. Two or more rows always go on to the
    // checks below.
    if (rows.isEmpty() || (rows.size() == 1 && blank(rows[0])))
        return QList<TGridRow>();

    for (int r = 0; r < rows.size(); ++r) {
        TGridRow& row = rows[r];
        bool anyKey = false;
        for (int c = 0; c < d.ShownCount(); ++c) {
            const bool keyCell = c < d.KeyCount;
            // Key cells are always sanitised. Value cells are sanitised only on grids with no
            // coded columns, and only in plain text columns. The changes stay in rows even when
            // validation later fails.
            if (!keyCell && (d.CodedCount > 0 || d.Columns[c].Kind != TColumnKind::Text))
                continue;
            row.Cells[c] = foundation::SanitiseField(row.Cells[c], true);
            if (keyCell && !row.Cells[c].isEmpty())
                anyKey = true;
        }
        // A row needs at least one non-empty key cell after sanitising.
        if (!anyKey) {
            prompter.ShowError(
                OV_TR("rsItsNULL", "This key is empty; it is not valid to have an empty key."));
            setFocus(r, -1);
            return std::nullopt;
        }
        for (int c = 0; c < d.ShownCount(); ++c) {
            const int maxLen = d.Columns[c].MaxLen;
            // The length check covers the same cells as the sanitising above. The first cell
            // longer than its maxlen stops validation with focus on it.
            if (maxLen <= 0 || row.Cells[c].size() <= maxLen)
                continue;
            if (c >= d.KeyCount && (d.CodedCount > 0 || d.Columns[c].Kind != TColumnKind::Text))
                continue;
            prompter.ShowError(foundation::Lookup(
                OV_TEXT("rsValueTooLong", "[%s] has more characters that the max length %s"),
                {DoubledAmpersands(row.Cells[c]), QString::number(maxLen)}));
            setFocus(r, c);
            return std::nullopt;
        }
    }

    QList<bool> leaveOut(rows.size(), false);
    if (d.QcTab) {
        bool asked = false;
        for (int r = 0; r < rows.size(); ++r) {
            if (!rows[r].Enabled(d))
                continue;
            for (int c = d.KeyCount; c < d.ShownCount(); ++c) {
                const TGridHeadElement& column = d.Columns[c];
                if (column.Kind != TColumnKind::Coded || !column.Stored ||
                    !rows[r].Cell(column.HiddenColumn).trimmed().isEmpty())
                    continue;
                // The question is asked once, at the first enabled row with a stored coded column
                // that lacks its code. Yes stops with focus there; No leaves out that row and
                // every later row like it, without asking again.
                if (!asked) {
                    asked = true;
                    const QString question =
                        OV_TR("rsCodeValueRequired",
                              "You must fill in all required fields for enabled records.  "
                              "Do you want to configure these required fields?") +
                        QStringLiteral("\n\n") +
                        OV_TR("rsClickYesToCodeValueRequired",
                              "Click \"Yes\" to continue filling in required fields.") +
                        QStringLiteral("\n\n") +
                        OV_TR("rsClickNoToCodeValueRequired", "Click \"No\" to save only the defined records "
                                                              "and remove the undefined records.");
                    if (prompter.ConfirmYesNo(question)) {
                        setFocus(r, c);
                        return std::nullopt;
                    }
                }
                leaveOut[r] = true;
                break;
            }
        }
    }

    QList<TGridRow> kept;
    QHash<QString, int> keys;
    for (int r = 0; r < rows.size(); ++r) {
        if (leaveOut[r])
            continue;
        QStringList cells;
        for (int c = 0; c < d.KeyCount; ++c)
            cells.append(rows[r].Cells[c]);
        const QString key = cells.join(QChar(0x1F));
        // Duplicates are found among kept rows by their joined key cells, and the later row of a
        // pair gets the focus.
        if (keys.contains(key)) {
            prompter.ShowError(foundation::Lookup(
                OV_TEXT("rsKeyViolation", "The key [%s] is not unique.  Keys must be unique."),
                {DoubledAmpersands(cells.join(QStringLiteral(", ")))}));
            setFocus(r, -1);
            return std::nullopt;
        }
        keys.insert(key, r);
        kept.append(rows[r]);
    }
    return kept;
}

bool SaveGrid(pugi::xml_node root, const TGridDefinition& d, const QString& parentKey,
              const QList<TGridRow>& rows)
{
    // Finds the tab's first definition element, its last row element across all parents, and this
    // parent's row elements in document order. With no parent parts the parent is empty, so it
    // matches only an empty parentKey.
    pugi::xml_node definitionNode;
    pugi::xml_node lastRow;
    std::vector<pugi::xml_node> parentRows;
    for (pugi::xml_node node : ElementChildren(root)) {
        if (NodeName(node) != d.Tab)
            continue;
        const auto type = ControlType(node);
        if (type == 7 && !definitionNode)
            definitionNode = node;
        if (type != 8)
            continue;
        lastRow = node;
        QString parent;
        if (d.ParentParts > 0)
            parent = foundation::SplitAll(Attr(node, "key"), QStringLiteral(";"))
                         .mid(0, d.ParentParts)
                         .join(QLatin1Char(';'));
        if (parent == parentKey)
            parentRows.push_back(node);
    }
    // Without a definition element nothing is written.
    if (!definitionNode)
        return false;
    pugi::xml_node anchor = lastRow ? lastRow : definitionNode;
    const QByteArray name = d.Tab.toUtf8();
    // Existing rows of the parent are rewritten in order. Extra rows become new elements placed
    // after the tab's last row, or after its definition element, each after the previous one so
    // their order holds. Example: 3 elements and 5 rows rewrite 3 and add 2, while 5 elements and
    // 3 rows rewrite 3 and remove 2.
    for (int i = 0; i < rows.size(); ++i) {
        pugi::xml_node node;
        if (size_t(i) < parentRows.size()) {
            node = parentRows[i];
        } else {
            node = root.insert_child_after(name.constData(), anchor);
            node.append_attribute("control_type").set_value("8");
            anchor = node;
        }
        WriteRow(node, d, parentKey, rows[i]);
    }
    for (size_t i = rows.size(); i < parentRows.size(); ++i)
        root.remove_child(parentRows[i]);

    // enable_gens is recomputed over the instrument rows of every parent: Y when any enabled row
    // has the hidden part Y, otherwise N.
    if (d.Tab == QLatin1String(kInstTab) && d.InsertedPart) {
        bool gens = false;
        for (pugi::xml_node node : ElementChildren(root)) {
            if (!IsRowOf(node, d.Tab))
                continue;
            const TGridRow row = ReadRow(node, d, nullptr);
            if (row.Enabled(d) && row.InsertedPart == QLatin1String("Y"))
                gens = true;
        }
        SetAttr(definitionNode, "enable_gens", gens ? QStringLiteral("Y") : QStringLiteral("N"));
    }
    return true;
}

} // namespace ov::transformer
