#pragma once
// The transmission-mode description file "ovdamgrsvc_ini" (a TINIManager2 store supplied beside
// the programs; it may be absent) and the settings controls it generates in the device editor.
//
// Section `TransmissionMode` is read as raw lines "NAME=DESCRIPTION"; a name may occur on several
// lines. Each distinct name adds one entry to the block-mode list after "ASTM 1381",
// "STX-ETX-EOT" and "User Defined"; its caption is the name's value in the section named after
// the language code, else the name. The entry at list position n (from 3) stores `BlockingMode`
// n + 1. A description
//   - "TransformerType|TYPES|VERSIONS" restricts the mode to Transformers of the ";"-separated
//     types with at least the paired "major.minor" versions (lists of equal length);
//   - otherwise, seven "|"-separated fields, defines one generated control:
//       CONTROL;WIDTH;STYLE | KEY | LABEL;POSITION;N | CHECK CAPTION | ITEMS or MIN;MAX | DEFAULT | HELP
//     CONTROL is one of Label, CheckBox, ComboBox, Edit, SpinEdit, SelectFolderEdit,
//     SelectFileEdit; WIDTH 0 or empty is half the panel; STYLE "Password" hides an edit's text,
//     "DropDown" makes a combo box editable (else a fixed list); POSITION "T" above, "B" below,
//     "R" right, else left; "N" a label without word wrap. Labels, captions and items are looked
//     up in the language section and used unchanged when absent there.
// Malformed lines (an unknown control, a missing key, a field count other than seven, unequal
// restriction lists) are ignored. Section `Adjust`: `AdjustWidth` (12), `AdjustHeight` (6),
// `AdjustTop` (16), the spacing of the generated controls in pixels.

#include "devices/device_record.h"
#include "devices/device_save.h"
#include "foundation/ini_manager2.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace ov::acquisition_manager {

inline constexpr char kModeFileName[] = "ovdamgrsvc_ini";

enum class ModeControlKind { Label, CheckBox, ComboBox, Edit, SpinEdit, SelectFolderEdit, SelectFileEdit };

struct TModeControl
{
    ModeControlKind Kind = ModeControlKind::Edit;
    int Width = 0; // 0: half the panel
    QString Style;
    QString Key;
    QString LabelText;
    QString LabelPosition; // "T", "B", "R", else left
    bool LabelNoWrap = false;
    QString CheckCaption;
    QStringList Items; // combo box
    int Minimum = 0;   // spinner
    int Maximum = 0;
    QString Default;
    int HelpContext = 0;

    bool Password() const;
    bool Editable() const; // a combo box with the style "DropDown"
    // How the key is written: text, integer (spinners, fixed lists as the index) or boolean.
    devices::DevCfgKeyType ValueType() const;
    // The value a new device shows: check boxes "1" when the default is "Y", else "0"; fixed
    // lists the default as index; others the default as it stands.
    QString DefaultValue() const;
    // The value shown for a device: its stored value of the key, else the default; out-of-range
    // numbers fall back to the default.
    QString ValueFor(const std::optional<QString>& stored) const;
};

struct TTransmissionMode
{
    QString Name;
    QString Caption;
    std::optional<devices::ModeRestriction> Restriction;
    QList<TModeControl> Controls;
};

struct TModeFile
{
    QList<TTransmissionMode> Modes;
    int AdjustWidth = 12;
    int AdjustHeight = 6;
    int AdjustTop = 16;

    // "ASTM 1381", "STX-ETX-EOT", "User Defined", then the captions of the added modes.
    QStringList BlockModeList() const;
    // The added mode of a block-list position (from 3), or nullptr.
    const TTransmissionMode* ModeAt(int blockListIndex) const;
    // The keys of every generated control.
    QStringList ControlKeys() const;
};

// Reads the file; an absent or unreadable file gives no added modes and the default spacing.
TModeFile ReadModeFile(const QString& path, const QString& languageCode);
// The file in the program folder, else beside the running executable.
QString ModeFilePath();

// The generated settings of a device as the editor starts with them: every control with a key,
// its stored value in the section (or the default).
QList<devices::DevCfgValue> ModeSettingsOf(const TTransmissionMode& mode, foundation::TINIManager2* store,
                                           const QString& section);

} // namespace ov::acquisition_manager
