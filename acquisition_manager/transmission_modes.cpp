/*
 * Reads the transmission-mode description file into a TModeFile and turns its controls into device
 * settings. ReadModeFile takes each raw line of section `TransmissionMode` and parses it either as
 * a Transformer restriction or as one control. It groups the results by name into modes, in the
 * order each name first has a valid line, and translates captions through a Localiser bound to the
 * same store. The TModeControl methods turn defaults and stored text into values that fit each
 * control's type and range, and ModeSettingsOf applies them to every keyed control of a mode.
 */
#include "acquisition_manager/transmission_modes.h"

#include "foundation/program_folder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ov::acquisition_manager {
namespace {

// The match ignores case, so "checkbox" gives CheckBox; an unknown word gives nullopt and
// ParseControl then drops the whole line.
std::optional<ModeControlKind> KindOf(const QString& text)
{
    static const QList<QPair<QString, ModeControlKind>> kinds = {
        {QStringLiteral("Label"), ModeControlKind::Label},
        {QStringLiteral("CheckBox"), ModeControlKind::CheckBox},
        {QStringLiteral("ComboBox"), ModeControlKind::ComboBox},
        {QStringLiteral("Edit"), ModeControlKind::Edit},
        {QStringLiteral("SpinEdit"), ModeControlKind::SpinEdit},
        {QStringLiteral("SelectFolderEdit"), ModeControlKind::SelectFolderEdit},
        {QStringLiteral("SelectFileEdit"), ModeControlKind::SelectFileEdit},
    };
    for (const auto& [name, kind] : kinds)
        if (text.compare(name, Qt::CaseInsensitive) == 0)
            return kind;
    return std::nullopt;
}

// Surrounding blanks are allowed, so " 12 " gives 12; empty or non-numeric text gives nullopt,
// which callers replace with their own fallback.
std::optional<int> Integer(const QString& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// Translates a text by reading the key of that text in the section named by the language code. The
// text itself is the fallback when the key is missing.
class Localiser
{
public:
    Localiser(foundation::TINIManager2& store, const QString& code) : store_(store), code_(code) {}
    QString operator()(const QString& text) const
    {
        // With an empty text or no language code the store is not read at all.
        if (text.isEmpty() || code_.isEmpty())
            return text;
        return store_.ReadString(code_, text, text);
    }

private:
    foundation::TINIManager2& store_;
    QString code_;
};

// For "TransformerType|A;B|1.2;3.0" this gives Types [A, B] and MinimumVersions [1.2, 3.0]; the
// caller has already checked the first field.
std::optional<devices::ModeRestriction> ParseRestriction(const QStringList& fields)
{
    if (fields.size() != 3)
        return std::nullopt;
    devices::ModeRestriction r;
    for (const QString& t : fields[1].split(QLatin1Char(';')))
        r.Types.append(t.trimmed());
    for (const QString& v : fields[2].split(QLatin1Char(';')))
        r.MinimumVersions.append(v.trimmed());
    // An empty types field is rejected on its own, because splitting it still yields one empty
    // type whose count could match an empty versions field.
    if (r.Types.size() != r.MinimumVersions.size() || fields[1].trimmed().isEmpty())
        return std::nullopt;
    return r;
}

std::optional<TModeControl> ParseControl(const QStringList& fields, const Localiser& tr)
{
    if (fields.size() != 7)
        return std::nullopt;
    const QStringList kindParts = fields[0].split(QLatin1Char(';'));
    const std::optional<ModeControlKind> kind = KindOf(kindParts.value(0).trimmed());
    if (!kind)
        return std::nullopt;
    TModeControl c;
    c.Kind = *kind;
    // Missing ";" parts read as empty, so "Edit" alone gives width 0 and no style; a negative or
    // unparsable width also becomes 0.
    c.Width = Integer(kindParts.value(1)).value_or(0);
    if (c.Width < 0)
        c.Width = 0;
    c.Style = kindParts.value(2).trimmed();
    c.Key = fields[1].trimmed();
    // Only labels may go without a key, since every other control stores a value under it.
    if (c.Key.isEmpty() && c.Kind != ModeControlKind::Label)
        return std::nullopt;
    const QStringList label = fields[2].split(QLatin1Char(';'));
    c.LabelText = tr(label.value(0));
    c.LabelPosition = label.value(1).trimmed().toUpper();
    c.LabelNoWrap = label.value(2).trimmed().compare(QLatin1String("N"), Qt::CaseInsensitive) == 0;
    c.CheckCaption = tr(fields[3]);
    if (c.Kind == ModeControlKind::ComboBox) {
        // The empty check is needed because splitting an empty field would add one blank item.
        if (!fields[4].isEmpty())
            for (const QString& item : fields[4].split(QLatin1Char(';')))
                c.Items.append(tr(item));
    } else if (c.Kind == ModeControlKind::SpinEdit) {
        const QStringList range = fields[4].split(QLatin1Char(';'));
        const std::optional<int> lo = Integer(range.value(0));
        const std::optional<int> hi = Integer(range.value(1));
        // Both bounds must be integers with lo <= hi, so "10;1" or "5;" drops the line.
        if (!lo || !hi || *lo > *hi)
            return std::nullopt;
        c.Minimum = *lo;
        c.Maximum = *hi;
    }
    // The default is kept untrimmed; the TModeControl methods trim it when they parse it.
    c.Default = fields[5];
    c.HelpContext = Integer(fields[6]).value_or(0);
    return c;
}

} // namespace

bool TModeControl::Password() const
{
    return Style.compare(QLatin1String("Password"), Qt::CaseInsensitive) == 0;
}

bool TModeControl::Editable() const
{
    return Style.compare(QLatin1String("DropDown"), Qt::CaseInsensitive) == 0;
}

devices::DevCfgKeyType TModeControl::ValueType() const
{
    switch (Kind) {
    case ModeControlKind::CheckBox:
        return devices::DevCfgKeyType::Boolean;
    case ModeControlKind::SpinEdit:
        return devices::DevCfgKeyType::Integer;
    case ModeControlKind::ComboBox:
        // An editable combo box stores its typed text, while a fixed list stores the index of the
        // chosen item.
        return Editable() ? devices::DevCfgKeyType::Text : devices::DevCfgKeyType::Integer;
    default:
        return devices::DevCfgKeyType::Text;
    }
}

QString TModeControl::DefaultValue() const
{
    switch (Kind) {
    case ModeControlKind::CheckBox:
        return Default.trimmed().compare(QLatin1String("Y"), Qt::CaseInsensitive) == 0 ? QStringLiteral("1")
                                                                                       : QStringLiteral("0");
    case ModeControlKind::SpinEdit: {
        // An unparsable default falls back to Minimum, and the result is clamped, so "99" with
        // range 0..10 gives "10".
        const int v = Integer(Default).value_or(Minimum);
        return QString::number(std::clamp(v, Minimum, Maximum));
    }
    case ModeControlKind::ComboBox:
        if (!Editable()) {
            const int v = Integer(Default).value_or(0);
            // With three items, a default of "5" or "-1" gives "0".
            return QString::number(v >= 0 && v < Items.size() ? v : 0);
        }
        return Default;
    default:
        return Default;
    }
}

QString TModeControl::ValueFor(const std::optional<QString>& stored) const
{
    if (!stored)
        return DefaultValue();
    const QString v = stored->trimmed();
    switch (ValueType()) {
    case devices::DevCfgKeyType::Boolean:
        // Only an exact "1" after trimming counts as true; "yes" or "2" reads as "0".
        return v == QLatin1String("1") ? QStringLiteral("1") : QStringLiteral("0");
    case devices::DevCfgKeyType::Integer: {
        const std::optional<int> n = Integer(v);
        // For a fixed list with no items, hi is -1, so every stored number falls back to
        // DefaultValue.
        const int hi = Kind == ModeControlKind::SpinEdit ? Maximum : int(Items.size()) - 1;
        const int lo = Kind == ModeControlKind::SpinEdit ? Minimum : 0;
        return n && *n >= lo && *n <= hi ? QString::number(*n) : DefaultValue();
    }
    default:
        // Text values are returned as stored, untrimmed.
        return *stored;
    }
}

QStringList TModeFile::BlockModeList() const
{
    QStringList list = devices::BaseBlockModeNames();
    for (const TTransmissionMode& m : Modes)
        list.append(m.Caption);
    return list;
}

const TTransmissionMode* TModeFile::ModeAt(int blockListIndex) const
{
    // Block-list position 3 maps to Modes[0], position 4 to Modes[1]; lower positions give
    // nullptr.
    const int i = blockListIndex - 3;
    return i >= 0 && i < Modes.size() ? &Modes[i] : nullptr;
}

QStringList TModeFile::ControlKeys() const
{
    QStringList keys;
    // Keys are compared without case, so the first spelling seen is kept, in the order of first
    // appearance.
    for (const TTransmissionMode& m : Modes)
        for (const TModeControl& c : m.Controls)
            if (!c.Key.isEmpty() && !keys.contains(c.Key, Qt::CaseInsensitive))
                keys.append(c.Key);
    return keys;
}

TModeFile ReadModeFile(const QString& path, const QString& languageCode)
{
    TModeFile file;
    // A path that is not a file returns the empty file with its default spacing, and no store is
    // opened.
    if (!QFileInfo(path).isFile())
        return file;
    foundation::TINIManager2 store(path);
    const Localiser tr(store, languageCode);
    for (const QString& line : store.ReadSectionLines(QStringLiteral("TransmissionMode"))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString name = line.left(eq).trimmed();
        const QString description = line.mid(eq + 1);
        if (name.isEmpty())
            continue;
        const QStringList fields = description.split(QLatin1Char('|'));
        std::optional<devices::ModeRestriction> restriction;
        std::optional<TModeControl> control;
        // The check is case-sensitive after trimming, so "transformertype" is parsed as a control
        // line and rejected as an unknown kind.
        if (fields.value(0).trimmed() == QLatin1String("TransformerType")) {
            restriction = ParseRestriction(fields);
            if (!restriction)
                continue;
        } else {
            control = ParseControl(fields, tr);
            if (!control)
                continue;
        }
        // Names match case-sensitively, and a mode is only created on its first valid line, so a
        // name whose lines are all malformed adds no entry.
        auto it = std::find_if(file.Modes.begin(), file.Modes.end(),
                               [&name](const TTransmissionMode& m) { return m.Name == name; });
        if (it == file.Modes.end()) {
            TTransmissionMode mode;
            mode.Name = name;
            mode.Caption = tr(name);
            file.Modes.append(mode);
            it = file.Modes.end() - 1;
        }
        if (restriction) {
            restriction->ModeCaption = it->Caption;
            // A later restriction line for the same name replaces the earlier one.
            it->Restriction = restriction;
        } else {
            it->Controls.append(*control);
        }
    }
    file.AdjustWidth = store.ReadInteger(QStringLiteral("Adjust"), QStringLiteral("AdjustWidth"), 12);
    file.AdjustHeight = store.ReadInteger(QStringLiteral("Adjust"), QStringLiteral("AdjustHeight"), 6);
    file.AdjustTop = store.ReadInteger(QStringLiteral("Adjust"), QStringLiteral("AdjustTop"), 16);
    return file;
}

QString ModeFilePath()
{
    const QString inFolder = QDir(foundation::ProgramFolder()).filePath(QLatin1String(kModeFileName));
    if (QFileInfo(inFolder).isFile())
        return inFolder;
    const QString beside =
        QDir(QFileInfo(foundation::ExecutablePath()).absolutePath()).filePath(QLatin1String(kModeFileName));
    // When neither candidate exists, the program-folder path is returned anyway, and ReadModeFile
    // then yields no added modes.
    return QFileInfo(beside).isFile() ? beside : inFolder;
}

QList<devices::DevCfgValue> ModeSettingsOf(const TTransmissionMode& mode, foundation::TINIManager2* store,
                                           const QString& section)
{
    QList<devices::DevCfgValue> values;
    for (const TModeControl& c : mode.Controls) {
        if (c.Key.isEmpty() || c.Kind == ModeControlKind::Label)
            continue;
        std::optional<QString> stored;
        // A stored value is read only when a store and a section are given and the key exists
        // there; otherwise ValueFor gets nullopt and uses the default.
        if (store && !section.isEmpty() && store->ValueExists(section, c.Key))
            stored = store->ReadString(section, c.Key);
        values.append({c.Key, c.ValueType(), c.ValueFor(stored)});
    }
    return values;
}

} // namespace ov::acquisition_manager
