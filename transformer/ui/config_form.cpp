/*
 * Builds the configuration window for one Transformer from the pages its TConfigEditor reads.
 * Settings pages become absolutely placed labels, line edits and check boxes inside a scroll area,
 * mapping pages become a table with an optional parent chooser, and Gen pages are left empty with
 * the button column hidden. All data stays in the editor: widgets only mirror it, user edits are
 * pushed back through SetValue or SetCell, and FillGrid and RefreshSettings redraw from it.
 * current_ is the page the buttons act on. Changing page, choosing another parent or closing first
 * asks to save a modified page, and the filling_ and switching_ flags mute handlers while the code
 * itself changes widgets.
 */
#include "transformer/ui/config_form.h"

#include "devices/qc_condition.h"
#include "foundation/localisation.h"
#include "foundation/ui/help_context.h"
#include "foundation/ui/message_dialog.h"
#include "foundation/ui/translate_form.h"
#include "transformer/conduit_rec.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace ov::transformer::ui {

using foundation::ui::kTagNoTranslate;
using foundation::ui::SetTag;

// Widgets of one page, kept in widgets_ at the same index as editor_.Pages(), so an element index
// reported by the editor also indexes Fields.
struct TForm_Configuration::PageWidgets
{
    QList<QWidget*> Fields; // per element: the text field or check box (nullptr for 4-6)
    QLineEdit* ConditionField = nullptr;
    QTableWidget* Grid = nullptr;
    QComboBox* Parent = nullptr;
    QStringList ParentKeys;
    // Set once the user drags a column; from then on FillGrid keeps the user's widths instead of
    // applying the stored relative widths.
    bool UserResized = false;
};

namespace {

// Left margin of settings fields, also added as the right margin of the scrolled content.
constexpr int kLeft = 12;

// Replaces each character that is not a letter, digit or underscore with an underscore, e.g. "Tab
// 1/A" becomes "Tab_1_A".
QString SafeObjectName(const QString& text)
{
    QString name;
    for (const QChar c : text)
        name.append(c.isLetterOrNumber() || c == QLatin1Char('_') ? c : QLatin1Char('_'));
    return name;
}

} // namespace

// editor_ dereferences ownPrompter_ in its initialiser, so ownPrompter_ has to stay declared
// before editor_ in the class; it exists only when the options bring no prompter.
TForm_Configuration::TForm_Configuration(TConfigEditorHooks hooks, TConfigurationFormOptions options,
                                         QWidget* parent)
    : QDialog(parent), options_(std::move(options)),
      ownPrompter_(options_.Prompter ? nullptr : std::make_unique<foundation::ui::TDialogPrompter>(this)),
      editor_(options_.Prompter ? *options_.Prompter : *ownPrompter_, std::move(hooks))
{
    setObjectName(QStringLiteral("Form_Configuration"));
    setWindowFlags(Qt::Window);
    // The window is not deleted when it closes; its owner keeps it and learns of the close through
    // Closed.
    setAttribute(Qt::WA_DeleteOnClose, false);

    auto* layout = new QHBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl_Config"));
    layout->addWidget(pages_, 1);

    buttonPanel_ = new QWidget(this);
    buttonPanel_->setObjectName(QStringLiteral("Panel_Buttons"));
    buttonColumn_ = new QVBoxLayout(buttonPanel_);
    buttonColumn_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(buttonPanel_);

    const auto makeButton = [&](const char* name, const QString& caption) {
        auto* button = new QPushButton(caption, buttonPanel_);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoDefault(false);
        buttonColumn_->addWidget(button);
        return button;
    };
    add_ = makeButton("BitBtn_Add", OV_DESIGN_TEXT("Form_Configuration_BitBtn_Add_Caption", "&Add"));
    delete_ =
        makeButton("BitBtn_Delete", OV_DESIGN_TEXT("Form_Configuration_BitBtn_Delete_Caption", "&Delete"));
    view_ = makeButton("BitBtn_View", OV_DESIGN_TEXT("Form_Configuration_BitBtn_View_Caption", "&View"));
    loadDefaults_ =
        makeButton("BitBtn_LoadDefaults",
                   OV_DESIGN_TEXT("Form_Configuration_BitBtn_LoadDefaults_Caption", "Load Defaults"));
    buttonColumn_->addSpacing(12);
    save_ = makeButton("BitBtn_Save", OV_DESIGN_TEXT("Form_Configuration_BitBtn_Save_Caption", "&Save"));
    cancel_ =
        makeButton("BitBtn_Cancel", OV_DESIGN_TEXT("Form_Configuration_BitBtn_Cancel_Caption", "&Cancel"));
    help_ = makeButton("BitBtn_Help", OV_DESIGN_TEXT("Form_Configuration_BitBtn_Help_Caption", "Help"));
    close_ = makeButton("BitBtn_Close", OV_DESIGN_TEXT("Form_Configuration_BitBtn_Close_Caption", "C&lose"));
    buttonColumn_->addStretch(1);

    // After the editor adds the row, the grid is redrawn from it and its last row is selected.
    connect(add_, &QPushButton::clicked, this, [this] {
        editor_.AddRow(current_);
        FillGrid(current_);
        if (QTableWidget* grid = Grid(current_))
            grid->setCurrentCell(grid->rowCount() - 1, 0);
        UpdateButtons();
    });
    connect(delete_, &QPushButton::clicked, this, [this] {
        QTableWidget* grid = Grid(current_);
        if (!grid)
            return;
        // With no current row (-1) the first row is deleted.
        editor_.DeleteRow(current_, std::max(0, grid->currentRow()));
        FillGrid(current_);
        UpdateButtons();
    });
    connect(view_, &QPushButton::clicked, this, &TForm_Configuration::ShowView);
    connect(loadDefaults_, &QPushButton::clicked, this, &TForm_Configuration::LoadDefaults);
    connect(save_, &QPushButton::clicked, this, [this] { SavePage(current_); });
    connect(cancel_, &QPushButton::clicked, this, [this] { CancelPage(current_); });
    connect(help_, &QPushButton::clicked, this, &TForm_Configuration::ShowHelp);
    // Close goes through closeEvent, and therefore through MayClose's questions.
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    connect(pages_, &QTabWidget::currentChanged, this, &TForm_Configuration::OnPageChanged);

    setWindowTitle(OV_DESIGN_TEXT("Form_Configuration_Form_Configuration_Caption", "Configuration"));
    foundation::ui::TranslateForm(this);
    // All buttons share the width of the widest caption.
    int width = 0;
    // Measured after TranslateForm so translated captions count; the mnemonic ampersand is removed
    // and 14 px of padding added, and no button is narrower than 75 px, e.g. a widest caption of
    // 50 px gives every button 75 px.
    for (QPushButton* button : buttonPanel_->findChildren<QPushButton*>())
        width = std::max(
            width, button->fontMetrics().horizontalAdvance(button->text().remove(QLatin1Char('&'))) + 14);
    for (QPushButton* button : buttonPanel_->findChildren<QPushButton*>())
        button->setFixedWidth(std::max(width, 75));
}

TForm_Configuration::~TForm_Configuration() = default;

foundation::TPrompter& TForm_Configuration::Prompt()
{
    return options_.Prompter ? *options_.Prompter : *ownPrompter_;
}

QTableWidget* TForm_Configuration::Grid(int page) const
{
    // Null for an index out of range and for pages without a grid, so callers must check.
    return page >= 0 && size_t(page) < widgets_.size() ? widgets_[page]->Grid : nullptr;
}

bool TForm_Configuration::Open(const TConduitRec& transformer)
{
    // For any result other than Opened, nothing is built and the caller must not show the window.
    if (editor_.Open(transformer, options_.Editor) != TOpenResult::Opened)
        return false;
    caption_ = foundation::Lookup(OV_TEXT("rsConfigurationCaption", "Configuration - %s"),
                                  {transformer.DisplayName});
    setWindowTitle(caption_);
    helpExists_ = !options_.HelpFile.isEmpty();
    BuildPages();
    current_ = 0;
    // switching_ keeps OnPageChanged from treating this programmatic tab change as a user switch
    // and asking to save.
    switching_ = true;
    pages_->setCurrentIndex(0);
    switching_ = false;

    const TConfigEditor::TMissingStart start = editor_.FirstMissingPage();
    // When the editor reports a page with missing keys, the window opens on that page at the
    // parent it names; a parent missing from the chooser is appended so it can be selected.
    if (start.Page >= 0) {
        switching_ = true;
        pages_->setCurrentIndex(start.Page);
        switching_ = false;
        current_ = start.Page;
        PageWidgets& w = *widgets_[start.Page];
        if (w.Parent) {
            int index = w.ParentKeys.indexOf(start.Parent);
            if (index < 0) {
                w.ParentKeys.append(start.Parent);
                w.Parent->addItem(start.Parent);
                index = int(w.ParentKeys.size()) - 1;
            }
            w.Parent->blockSignals(true);
            w.Parent->setCurrentIndex(index);
            w.Parent->blockSignals(false);
        }
        editor_.ShowRows(start.Page, start.Parent);
        FillGrid(start.Page);
        if (!start.Message.isEmpty()) {
            const QString message = start.Message;
            // Deferred to the event loop so Open returns before the message is shown.
            QTimer::singleShot(0, this, [this, message] { Prompt().ShowInformation(message); });
        }
    } else if (editor_.Pages()[0].Mapping) {
        editor_.ShowRows(0, widgets_[0]->ParentKeys.value(0));
        FillGrid(0);
    }
    UpdateButtons();
    return true;
}

void TForm_Configuration::BuildPages()
{
    // widgets_ and the tabs are rebuilt together so their indexes stay equal.
    widgets_.clear();
    pages_->clear();
    for (int p = 0; p < editor_.Pages().size(); ++p) {
        const TConfigPage& page = editor_.Pages()[p];
        widgets_.push_back(std::make_unique<PageWidgets>());
        auto* host = new QWidget;
        host->setObjectName(QStringLiteral("TabSheet_") + SafeObjectName(page.Tab));
        // Page hosts and their fields carry document texts, and the tag keeps form translation
        // from changing them.
        SetTag(host, kTagNoTranslate);
        if (helpExists_)
            foundation::ui::SetHelpContext(host, page.HelpContext);
        // A Gen page gets neither builder and stays an empty tab.
        if (page.Mapping)
            BuildMappingPage(p, host);
        else if (!page.Gen)
            BuildSettingsPage(p, host);
        pages_->addTab(host, page.Caption);
    }
}

void TForm_Configuration::BuildSettingsPage(int p, QWidget* host)
{
    auto* outer = new QVBoxLayout(host);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(host);
    scroll->setWidgetResizable(false);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* content = new QWidget;
    const TConfigPage& page = editor_.Pages()[p];
    PageWidgets& w = *widgets_[p];
    const QFontMetrics metrics(content->font());
    // One character unit: the width of "OWR" divided by 3, and never less than 1 px.
    const int unit = std::max(1, metrics.horizontalAdvance(QStringLiteral("OWR")) / 3);
    int top = 12;
    int right = 0;
    for (int e = 0; e < page.Elements.size(); ++e) {
        const TDataElement& element = page.Elements[e];
        const QString name = SafeObjectName(element.Key.isEmpty() ? QString::number(e) : element.Key);
        QWidget* field = nullptr;
        switch (element.ControlType) {
        case 0:
        case 1:
        case 2: {
            auto* label = new QLabel(element.DisplayName, content);
            label->setObjectName(QStringLiteral("Label_") + name);
            SetTag(label, kTagNoTranslate);
            label->adjustSize();
            label->move(kLeft, top);
            top += label->height() + 2;
            auto* edit = new QLineEdit(element.Value, content);
            edit->setObjectName(QStringLiteral("Edit_") + name);
            SetTag(edit, kTagNoTranslate);
            // The field is MaxLen + 1 units wide when MaxLen is 1 to 30, otherwise 31 units; e.g.
            // MaxLen 8 with a 7 px unit gives 63 px.
            const int units = element.MaxLen >= 1 && element.MaxLen <= 30 ? element.MaxLen : 30;
            edit->setGeometry(kLeft, top, units * unit + unit, edit->sizeHint().height());
            if (element.MaxLen > 0)
                edit->setMaxLength(element.MaxLen);
            // A condition field is never masked, since it shows the condition text read-only.
            if (element.IsPassword && !element.Condition)
                edit->setEchoMode(QLineEdit::Password);
            // The condition is changed only through the "..." button and DefineCondition; a page
            // keeps just one ConditionField, the last one built.
            if (element.Condition) {
                edit->setReadOnly(true);
                w.ConditionField = edit;
                auto* dots = new QPushButton(QStringLiteral("..."), content);
                dots->setObjectName(QStringLiteral("Button_Condition"));
                SetTag(dots, kTagNoTranslate);
                dots->setToolTip(foundation::Lookup(
                    OV_TEXT("Form_DAMgr_BitBtn_ConfigQCCondition_Hint", "Define QC Condition")));
                dots->setGeometry(edit->geometry().right() + 1, top, 25, edit->height());
                connect(dots, &QPushButton::clicked, this, [this, p] { DefineCondition(p); });
                right = std::max(right, dots->geometry().right());
            } else {
                // textEdited, unlike textChanged, is not emitted by setText, so RefreshSettings
                // redrawing a field neither writes back nor marks the page modified.
                connect(edit, &QLineEdit::textEdited, this, [this, p, e](const QString& text) {
                    editor_.SetValue(p, e, text);
                    UpdateButtons();
                });
            }
            right = std::max(right, edit->geometry().right());
            top += edit->height() + 12;
            field = edit;
            break;
        }
        case 3: {
            auto* box = new QCheckBox(element.DisplayName, content);
            box->setObjectName(QStringLiteral("CheckBox_") + name);
            SetTag(box, kTagNoTranslate);
            // Only "Y" checks the box; toggling writes "Y" or "N".
            box->setChecked(element.Value == QLatin1String("Y"));
            const int height = box->sizeHint().height();
            // The width allows the caption plus three times the box height for the indicator and
            // spacing.
            box->setGeometry(kLeft, top,
                             box->fontMetrics().horizontalAdvance(element.DisplayName) + 3 * height, height);
            connect(box, &QCheckBox::toggled, this, [this, p, e](bool checked) {
                editor_.SetValue(p, e, checked ? QStringLiteral("Y") : QStringLiteral("N"));
                UpdateButtons();
            });
            right = std::max(right, box->geometry().right());
            top += height + 12;
            field = box;
            break;
        }
        case 4: {
            auto* label = new QLabel(element.DisplayName, content);
            label->setObjectName(QStringLiteral("Label_") + name);
            SetTag(label, kTagNoTranslate);
            label->adjustSize();
            label->move(kLeft, top);
            right = std::max(right, label->geometry().right());
            top += label->height() + 12;
            break;
        }
        // This type only adds 27 px of vertical space and no widget.
        case 5:
            top += 27;
            break;
        default:
            break;
        }
        // A null entry is kept for widget-less elements so Fields stays indexed by element.
        w.Fields.append(field);
    }
    // The scroll area does not resize its widget, so content larger than the tab scrolls.
    content->resize(right + kLeft, top);
    scroll->setWidget(content);
}

void TForm_Configuration::BuildMappingPage(int p, QWidget* host)
{
    auto* layout = new QVBoxLayout(host);
    PageWidgets& w = *widgets_[p];
    const TConfigPage& page = editor_.Pages()[p];
    const TGridDefinition& d = page.Rows.Definition;
    // The parent chooser exists only when the grid definition has parent parts; its keys come from
    // the editor.
    if (d.ParentParts > 0) {
        w.Parent = new QComboBox(host);
        w.Parent->setObjectName(QStringLiteral("ComboBox_Parent"));
        SetTag(w.Parent, kTagNoTranslate);
        w.ParentKeys = editor_.ParentKeys(p);
        w.Parent->addItems(w.ParentKeys);
        layout->addWidget(w.Parent);
        // activated is emitted only by user choice, so setCurrentIndex in Open and ChooseParent
        // does not call ChooseParent again.
        connect(w.Parent, &QComboBox::activated, this, [this, p](int index) { ChooseParent(p, index); });
    }
    w.Grid = new QTableWidget(host);
    w.Grid->setObjectName(QStringLiteral("Grid_") + SafeObjectName(page.Tab));
    SetTag(w.Grid, kTagNoTranslate);
    w.Grid->setColumnCount(d.ShownCount());
    QStringList captions;
    for (const TGridHeadElement& column : d.Columns)
        captions.append(column.Caption);
    w.Grid->setHorizontalHeaderLabels(captions);
    w.Grid->verticalHeader()->setDefaultSectionSize(19);
    w.Grid->verticalHeader()->setVisible(false);
    layout->addWidget(w.Grid, 1);
    connect(w.Grid, &QTableWidget::itemChanged, this,
            [this, p](QTableWidgetItem* item) { OnGridItemChanged(p, item->row(), item->column()); });
    // Resizes made by FillGrid while filling_ is set are not counted as the user's.
    connect(w.Grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this, p] {
        if (!filling_)
            OnColumnResized(p);
    });
    // The Enable All and Disable All menu is offered only on a QC tab whose definition has an
    // enabled column.
    if (d.QcTab && d.EnabledColumn() >= 0) {
        w.Grid->setContextMenuPolicy(Qt::ActionsContextMenu);
        auto* enable =
            new QAction(OV_DESIGN_TEXT("Form_Configuration_Action_EnableAll_Caption", "&Enable All"), w.Grid);
        enable->setObjectName(QStringLiteral("Action_EnableAll"));
        auto* disable = new QAction(
            OV_DESIGN_TEXT("Form_Configuration_Action_DisableAll_Caption", "&Disable All"), w.Grid);
        disable->setObjectName(QStringLiteral("Action_DisableAll"));
        w.Grid->addAction(enable);
        w.Grid->addAction(disable);
        connect(enable, &QAction::triggered, this, [this, p] {
            editor_.SetAllEnabled(p, true);
            FillGrid(p);
            UpdateButtons();
        });
        connect(disable, &QAction::triggered, this, [this, p] {
            editor_.SetAllEnabled(p, false);
            FillGrid(p);
            UpdateButtons();
        });
    }
}

void TForm_Configuration::FillGrid(int p)
{
    QTableWidget* grid = Grid(p);
    if (!grid)
        return;
    const TConfigPage& page = editor_.Pages()[p];
    const TGridDefinition& d = page.Rows.Definition;
    filling_ = true;
    grid->setRowCount(int(page.Grid.size()));
    // Key cells of rows that came from the document get the button colour, setting them apart from
    // rows added in the window.
    const QBrush keyFromDocument = palette().button();
    for (int r = 0; r < page.Grid.size(); ++r) {
        const TGridRow& row = page.Grid[r];
        // Only shown columns get items; check box and coded columns also read the hidden column
        // they name.
        for (int c = 0; c < d.ShownCount(); ++c) {
            const TGridHeadElement& column = d.Columns[c];
            auto* item = new QTableWidgetItem;
            Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
            switch (column.Kind) {
            case TColumnKind::CheckBox:
                flags |= Qt::ItemIsUserCheckable;
                // A check box cell takes its state from its hidden column, checked only for "Y".
                item->setCheckState(row.Cell(column.HiddenColumn) == QLatin1String("Y") ? Qt::Checked
                                                                                        : Qt::Unchecked);
                break;
            case TColumnKind::Coded:
                // The coded mapping grids choose these from the QC database's code lists.
                item->setText(row.Cell(c));
                item->setToolTip(row.Cell(column.HiddenColumn));
                break;
            case TColumnKind::Key:
                item->setText(row.Cell(c));
                // Keys are editable unless the definition marks them read-only.
                if (!d.ReadOnlyKey)
                    flags |= Qt::ItemIsEditable;
                if (row.FromDocument)
                    item->setBackground(keyFromDocument);
                break;
            case TColumnKind::Text:
                item->setText(row.Cell(c));
                flags |= Qt::ItemIsEditable;
                break;
            }
            item->setFlags(flags);
            grid->setItem(r, c, item);
        }
    }
    // Relative widths over the grid's width.
    double sum = 0;
    for (const double width : d.Widths)
        sum += width;
    // Space is the viewport width, or 600 px while the grid is not laid out (100 px or less). Each
    // column gets its share of Widths, a missing entry counting as 1, and at least 30 px; e.g.
    // widths 1, 2, 1 over 600 px give 150, 300 and 150 px.
    const int space = grid->viewport()->width() > 100 ? grid->viewport()->width() : 600;
    if (!widgets_[p]->UserResized && sum > 0) {
        for (int c = 0; c < d.ShownCount(); ++c)
            grid->setColumnWidth(c, std::max(30, int(std::lround(space * d.Widths.value(c, 1) / sum))));
    }
    filling_ = false;
}

void TForm_Configuration::OnColumnResized(int p)
{
    QTableWidget* grid = Grid(p);
    // A hidden grid is ignored, so resizes during layout before it is shown do not count as the
    // user's.
    if (!grid || !grid->isVisible())
        return;
    widgets_[p]->UserResized = true;
    QList<double> widths;
    int total = 0;
    for (int c = 0; c < grid->columnCount(); ++c)
        total += grid->columnWidth(c);
    if (total <= 0)
        return;
    for (int c = 0; c < grid->columnCount(); ++c)
        widths.append(std::round(1000.0 * grid->columnWidth(c) * grid->columnCount() / total) / 1000.0);
    editor_.SetColumnWidths(p, widths);
}

void TForm_Configuration::OnGridItemChanged(int p, int row, int column)
{
    // Items set by FillGrid also emit itemChanged; they must not be written back.
    if (filling_)
        return;
    QTableWidget* grid = Grid(p);
    const TGridDefinition& d = editor_.Pages()[p].Rows.Definition;
    QTableWidgetItem* item = grid->item(row, column);
    if (!item || column >= d.ShownCount())
        return;
    const TGridHeadElement& head = d.Columns[column];
    // A check box writes "Y" or "N" into its hidden column; any other column writes its text at
    // its own index.
    if (head.Kind == TColumnKind::CheckBox)
        editor_.SetCell(p, row, head.HiddenColumn,
                        item->checkState() == Qt::Checked ? QStringLiteral("Y") : QStringLiteral("N"));
    else
        editor_.SetCell(p, row, column, item->text());
    UpdateButtons();
}

void TForm_Configuration::ChooseParent(int p, int index)
{
    PageWidgets& w = *widgets_[p];
    const QString chosen = w.ParentKeys.value(index);
    // Choosing the parent already shown does nothing and asks nothing.
    if (chosen == editor_.Pages()[p].ShownParent)
        return;
    // If the user does not let the page be saved or discarded, the chooser returns to the shown
    // parent with signals blocked.
    if (!AskSave(p)) {
        w.Parent->blockSignals(true);
        w.Parent->setCurrentIndex(int(w.ParentKeys.indexOf(editor_.Pages()[p].ShownParent)));
        w.Parent->blockSignals(false);
        return;
    }
    editor_.ShowRows(p, chosen);
    FillGrid(p);
    UpdateButtons();
}

bool TForm_Configuration::AskSave(int page)
{
    // An unmodified editor lets the caller go on without a question.
    if (!editor_.Modified())
        return true;
    switch (Prompt().ConfirmYesNoCancel(
        OV_TR("rsSaveModified", "You have made changes.  Would you like to save your changes?"))) {
    // Result 6 saves and goes on only if the save succeeds; 7 discards the page's changes and goes
    // on; any other result stops the caller.
    case 6:
        return SavePage(page);
    case 7:
        CancelPage(page);
        return true;
    default:
        return false;
    }
}

bool TForm_Configuration::SavePage(int p)
{
    // With no current page there is nothing to save.
    if (p < 0)
        return true;
    int focusElement = -1;
    TGridFocus focus;
    const TSaveResult result = editor_.Save(p, &focusElement, &focus);
    if (result == TSaveResult::Invalid) {
        // An invalid settings element is redrawn and focused; otherwise the invalid grid cell is
        // selected, its column at least 0.
        if (focusElement >= 0 && focusElement < widgets_[p]->Fields.size()) {
            RefreshSettings(p);
            if (QWidget* field = widgets_[p]->Fields[focusElement])
                field->setFocus();
        } else if (QTableWidget* grid = Grid(p); grid && focus.Row >= 0) {
            grid->setCurrentCell(focus.Row, std::max(0, focus.Column));
            grid->setFocus();
        }
        UpdateButtons();
        return false;
    }
    // A failed save keeps the edits in the editor and reports false so the caller stops.
    if (result == TSaveResult::Failed) {
        UpdateButtons();
        return false;
    }
    // After a successful save both kinds of widgets are redrawn from the editor.
    RefreshSettings(p);
    FillGrid(p);
    UpdateButtons();
    return true;
}

void TForm_Configuration::CancelPage(int p)
{
    if (p < 0)
        return;
    editor_.Cancel(p);
    RefreshSettings(p);
    FillGrid(p);
    UpdateButtons();
}

void TForm_Configuration::RefreshSettings(int p)
{
    const TConfigPage& page = editor_.Pages()[p];
    PageWidgets& w = *widgets_[p];
    for (int e = 0; e < page.Elements.size() && e < w.Fields.size(); ++e) {
        QWidget* field = w.Fields[e];
        // Line edits are set only when their text differs, so an unchanged field keeps its cursor;
        // check boxes are blocked so toggled does not call SetValue.
        if (auto* edit = qobject_cast<QLineEdit*>(field)) {
            if (edit->text() != page.Elements[e].Value)
                edit->setText(page.Elements[e].Value);
        } else if (auto* box = qobject_cast<QCheckBox*>(field)) {
            const QSignalBlocker blocker(box);
            box->setChecked(page.Elements[e].Value == QLatin1String("Y"));
        }
    }
}

void TForm_Configuration::OnPageChanged(int index)
{
    // Programmatic switches and re-selecting the current page are ignored.
    if (switching_ || index == current_)
        return;
    const int previous = current_;
    // If the previous page is neither saved nor discarded, the tab flips back with switching_ set
    // so this handler ignores the flip.
    if (previous >= 0 && !AskSave(previous)) {
        switching_ = true;
        pages_->setCurrentIndex(previous);
        switching_ = false;
        return;
    }
    current_ = index;
    // A mapping page is filled the first time it is shown, at its first parent key.
    if (index >= 0 && editor_.Pages()[index].Mapping && !editor_.Pages()[index].GridFilled) {
        editor_.ShowRows(index, widgets_[index]->ParentKeys.value(0));
        FillGrid(index);
    }
    UpdateButtons();
}

void TForm_Configuration::UpdateButtons()
{
    if (current_ < 0 || current_ >= editor_.Pages().size())
        return;
    const TConfigPage& page = editor_.Pages()[current_];
    // A Gen page hides the whole button column.
    buttonPanel_->setVisible(!page.Gen);
    add_->setVisible(page.Mapping);
    delete_->setVisible(page.Mapping);
    // Load Defaults appears only on settings pages when a picker was given and the editor has
    // default sections.
    loadDefaults_->setVisible(!page.Mapping && options_.PickDefaults &&
                              !editor_.DefaultSections(current_).isEmpty());
    view_->setVisible(options_.ViewConfig);
    help_->setEnabled(helpExists_);
    save_->setEnabled(editor_.Modified());
    cancel_->setEnabled(editor_.Modified());
}

void TForm_Configuration::DefineCondition(int p)
{
    TConfigPage& page = editor_.Pages()[p];
    bool ok = false;
    const QString text = QInputDialog::getText(
        this, foundation::Lookup(OV_TEXT("Form_DAMgr_BitBtn_ConfigQCCondition_Hint", "Define QC Condition")),
        page.Elements[page.ConditionElement].DisplayName, QLineEdit::Normal, page.Condition.Condition, &ok);
    // A cancelled input or an unchanged condition changes nothing.
    if (!ok || text == page.Condition.Condition)
        return;
    // An empty condition is stored without parsing; any other text must parse, otherwise the error
    // is shown and nothing changes.
    if (!text.trimmed().isEmpty()) {
        const devices::TQCCondition condition = devices::TQCCondition::Create(text);
        if (condition.Error()) {
            Prompt().ShowError(condition.Error()->Text());
            return;
        }
    }
    // A hand-written condition drops the summary and the named rows, so the user must confirm the
    // warning first.
    if (!page.Condition.Summary.isEmpty() || !page.Condition.SubConditions.isEmpty()) {
        if (!Prompt().ShowWarning(
                OV_TR("rsConditionRowsRemoved",
                      "The condition's summary and named rows are removed when it is written by hand.")))
            return;
    }
    // The condition keeps only the typed text and the page's dialog help.
    editor_.SetCondition(p, {text, QString(), {}, page.Condition.DialogHelp});
    if (widgets_[p]->ConditionField)
        widgets_[p]->ConditionField->setText(text);
    UpdateButtons();
}

void TForm_Configuration::LoadDefaults()
{
    const QStringList sections = editor_.DefaultSections(current_);
    if (sections.isEmpty() || !options_.PickDefaults)
        return;
    // An empty section means the picker was cancelled.
    const QString section = options_.PickDefaults(this, sections);
    if (section.isEmpty())
        return;
    editor_.LoadDefaults(current_, section);
    RefreshSettings(current_);
    if (widgets_[current_]->ConditionField)
        widgets_[current_]->ConditionField->setText(
            editor_.Pages()[current_].Elements[editor_.Pages()[current_].ConditionElement].Value);
    UpdateButtons();
}

void TForm_Configuration::ShowView()
{
    QDialog view(this);
    view.setObjectName(QStringLiteral("Form_ViewConfig"));
    view.setWindowTitle(QStringLiteral("View ") + windowTitle());
    auto* layout = new QVBoxLayout(&view);
    auto* splitter = new QSplitter(Qt::Vertical, &view);
    layout->addWidget(splitter);
    auto* text = new QPlainTextEdit(editor_.DocumentText(), splitter);
    text->setObjectName(QStringLiteral("Memo_Document"));
    text->setReadOnly(true);
    const TConfigPage& page = editor_.Pages()[current_];
    if (page.Mapping) {
        const TGridDefinition& d = page.Rows.Definition;
        auto* full = new QTableWidget(splitter);
        full->setObjectName(QStringLiteral("Grid_Full"));
        QStringList captions;
        for (const TGridHeadElement& column : d.Columns)
            captions.append(column.Caption);
        // Full-grid captions are the shown columns, then "Code:" per coded column, then " Value"
        // per check box column; cells are taken from each row by position for every caption.
        for (const TGridHeadElement& column : d.Columns) {
            if (column.Kind == TColumnKind::Coded)
                captions.append(QStringLiteral("Code: ") + column.Caption);
        }
        for (const TGridHeadElement& column : d.Columns) {
            if (column.Kind == TColumnKind::CheckBox)
                captions.append(column.Caption + QStringLiteral(" Value"));
        }
        full->setColumnCount(int(captions.size()));
        full->setHorizontalHeaderLabels(captions);
        full->setRowCount(int(page.Grid.size()));
        for (int r = 0; r < page.Grid.size(); ++r) {
            for (int c = 0; c < captions.size(); ++c)
                full->setItem(r, c, new QTableWidgetItem(page.Grid[r].Cell(c)));
        }
    }
    view.resize(800, 600);
    // Modal; the view is destroyed when ShowView returns.
    view.exec();
}

void TForm_Configuration::ShowHelp()
{
    // Help needs a help file and a current page.
    if (helpExists_ && current_ >= 0)
        foundation::ui::OpenHelpTopic(options_.HelpFile, editor_.Pages()[current_].HelpContext);
}

bool TForm_Configuration::MayClose()
{
    // Closing first settles the current page, then offers pages with unconfigured codes, then
    // unconfigured Gens; answering yes switches to that page and keeps the window open.
    if (!AskSave(current_))
        return false;
    const int remaining = editor_.PageWithRemainingKeys();
    if (remaining >= 0) {
        const QString question =
            OV_TR("rsMultipleTabsModified", "You still have codes that have not been configured.  Continue "
                                            "to fill in translation values for these codes?") +
            QStringLiteral("\n\n") + OV_TR("rsClickYesToContinue", "Click \"Yes\" to continue.") +
            QStringLiteral("\n\n") +
            OV_TR("rsClickNoToStopConfiguration", "Click \"No\" to stop configuration.");
        if (Prompt().ConfirmYesNo(question)) {
            pages_->setCurrentIndex(remaining);
            return false;
        }
    }
    if (options_.MissingGensRemain && options_.MissingGensRemain()) {
        // The Gen question is asked only when a page with that tab exists.
        const int gen = editor_.FindPage(QLatin1String(kGenTab));
        const QString question =
            OV_TR("rsMoreMissingGens", "You still have Gens that are not configured.  Do you want to "
                                       "continue to configure these Gens?") +
            QStringLiteral("\n\n") + OV_TR("rsClickYesToContinue", "Click \"Yes\" to continue.") +
            QStringLiteral("\n\n") +
            OV_TR("rsClickNoToStopConfigurationGens", "Click \"No\" to stop configure Gens.");
        if (gen >= 0 && Prompt().ConfirmYesNo(question)) {
            pages_->setCurrentIndex(gen);
            return false;
        }
    }
    // A layout that cannot be stored is reported, yet the window still closes.
    if (!editor_.StoreLayout())
        Prompt().ShowError(OV_TR("rsCannotSaveFile", "Cannot save file."));
    return true;
}

void TForm_Configuration::closeEvent(QCloseEvent* event)
{
    // Once closed, a further close event is accepted without asking again.
    if (closed_) {
        event->accept();
        return;
    }
    if (!MayClose()) {
        event->ignore();
        return;
    }
    closed_ = true;
    event->accept();
    if (Closed)
        QTimer::singleShot(0, this, [this] {
            if (Closed)
                Closed();
        });
}

void TForm_Configuration::reject()
{
    // QDialog::reject would hide the window without MayClose's questions; closing runs them.
    close(); // Escape closes through the same questions
}

} // namespace ov::transformer::ui
