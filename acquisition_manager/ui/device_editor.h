#pragma once
// The device editor of the Data Acquisition Manager: the settings panel below the device grid.
// It shows a device read-only while browsing and takes input while editing; it converts between
// the stored record and the editor's state (devices/device_save.h), and applies the visibility
// rules of its controls:
//   - the destination directory and its "..." button are enabled only when "None" (the last
//     Transformer entry) is chosen; choosing a Transformer puts its Watched Folder into the field;
//   - a bidirectional Transformer hides "Transmission Mode", the "Network Tap" choice and "Use as
//     Data Tap" (unticked; a network tap falls back to TCP/IP);
//   - "Raw" shows "Raw Transmission"; "Block" shows the block-mode list, whose entries 0 to 2 show
//     "Block Transmission" and later entries the generated controls of their mode instead;
//     "Communication" goes with either transmission group;
//   - start and end characters only for "User Defined"; the end-of-message list only when "End of
//     Message" is ticked, which is enabled only while "Bidirectional" is;
//   - with "Bidirectional": "Send" and "After Receiving" in Raw and "User Defined", "Verify
//     Checksum" for block entries 0 to 2, the checksum list only when it is ticked in "User
//     Defined";
//   - "Minimum Message Size (byte)" only for Raw and "User Defined" (unticked otherwise);
//   - "Use as Data Tap" shows the Out group of the port type.
// The expanded QC condition may be edited here; an edited condition must compile, and the
// summary and condition lines of the condition editor are then dropped (the caller warns).

#include "acquisition_manager/transmission_modes.h"
#include "devices/device_record.h"
#include "devices/device_save.h"
#include "devices/device_sync.h"

#include <QList>
#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QVBoxLayout;
class QGridLayout;

namespace ov::acquisition_manager::ui {

class TDeviceEditor : public QWidget
{
public:
    explicit TDeviceEditor(QWidget* parent = nullptr);

    void SetModes(const TModeFile& modes);
    void SetTransformers(const QList<devices::DeviceTransformer>& transformers);
    // Whether the log-level spinner may show ("/USE_LOG_LEVEL" or the main setting).
    void SetUseLogLevel(bool on) { useLogLevel_ = on; }

    // Shows a device; `modeSettings` are the values of its generated controls (ModeSettingsOf).
    void Load(const devices::DeviceRecord& record, const QList<devices::DevCfgValue>& modeSettings);
    // Shows a new device (the defaults of Add) with number `number`.
    void LoadNew(int number);
    // Shows the values of an editor state (Load Defaults).
    void LoadState(const devices::DeviceEditState& state);
    devices::DeviceEditState State() const;

    void SetEditing(bool editing);
    bool Editing() const { return editing_; }
    bool Modified() const { return modified_; }

    // The chosen Transformer is bidirectional (Load Defaults is hidden then).
    bool BidirectionalTransformer() const;
    bool TcpDevice() const;
    // The QC condition as typed differs from the one loaded.
    bool ConditionEdited() const;

    // The ping settings of the edited entry (Ping Settings).
    int InPingInterval = 10;
    int InPingThreshold = 5;
    int OutPingInterval = 10;
    int OutPingThreshold = 5;

    QLineEdit* NameEdit() const { return name_; }
    QLineEdit* InHostEdit() const { return inHost_; }
    QLineEdit* InPortEdit() const { return inPort_; }
    QLineEdit* OutHostEdit() const { return outHost_; }
    QLineEdit* DirectoryEdit() const { return directory_; }
    QComboBox* TransformerCombo() const { return transformer_; }
    QComboBox* BlockModeCombo() const { return blockMode_; }
    QWidget* ModeControlsPanel() const { return modePanel_; }
    QWidget* FocusFor(const QString& key) const;

private:
    void Build();
    void ApplyRules();
    void OnTransformerChosen();
    void BuildModeControls();
    void MarkModified() { modified_ = true; }
    const TTransmissionMode* CurrentAddedMode() const;

    TModeFile modes_;
    QList<devices::DeviceTransformer> transformers_;
    bool useLogLevel_ = false;
    bool editing_ = false;
    bool modified_ = false;
    bool applying_ = false;
    int number_ = 0;
    int storedLogLevel_ = 1;
    QString loadedCondition_;
    QString loadedSummary_;
    QStringList loadedLines_;
    QList<devices::DevCfgValue> modeSettings_;
    int builtModeIndex_ = -1;

    QLineEdit* name_ = nullptr;
    QComboBox* transformer_ = nullptr;
    QLineEdit* directory_ = nullptr;
    QPushButton* directoryButton_ = nullptr;
    QCheckBox* autostart_ = nullptr;
    QCheckBox* diagMode_ = nullptr;
    QCheckBox* writeLog_ = nullptr;
    QSpinBox* logLevel_ = nullptr;
    QGroupBox* deviceType_ = nullptr;
    QList<QRadioButton*> typeItems_;
    QCheckBox* useOutput_ = nullptr;
    QGroupBox* inTcp_ = nullptr;
    QLineEdit* inHost_ = nullptr;
    QLineEdit* inPort_ = nullptr;
    QCheckBox* inServer_ = nullptr;
    QGroupBox* outTcp_ = nullptr;
    QLineEdit* outHost_ = nullptr;
    QLineEdit* outPort_ = nullptr;
    QCheckBox* outServer_ = nullptr;
    struct SerialControls
    {
        QGroupBox* Group = nullptr;
        QComboBox* Port = nullptr;
        QComboBox* Baud = nullptr;
        QComboBox* DataBits = nullptr;
        QComboBox* Parity = nullptr;
        QComboBox* StopBits = nullptr;
        QComboBox* FlowCtl = nullptr;
    };
    SerialControls inSerial_;
    SerialControls outSerial_;
    QGroupBox* ntap_ = nullptr;
    QComboBox* ntapAdapter_ = nullptr;
    QLineEdit* ntapAddress_ = nullptr;
    QLineEdit* ntapPort_ = nullptr;
    QCheckBox* ntapSource_ = nullptr;
    QGroupBox* mode_ = nullptr;
    QRadioButton* raw_ = nullptr;
    QRadioButton* block_ = nullptr;
    QComboBox* blockMode_ = nullptr;
    QGroupBox* rawGroup_ = nullptr;
    QCheckBox* rawTimeoutOn_ = nullptr;
    QSpinBox* rawTimeout_ = nullptr;
    QCheckBox* rawEndOn_ = nullptr;
    QComboBox* rawEnd_ = nullptr;
    QGroupBox* blockGroup_ = nullptr;
    QLabel* startLabel_ = nullptr;
    QComboBox* startChars_ = nullptr;
    QLabel* endLabel_ = nullptr;
    QComboBox* endChars_ = nullptr;
    QCheckBox* endOfMessageOn_ = nullptr;
    QComboBox* endOfMessage_ = nullptr;
    QWidget* modePanel_ = nullptr;
    QGridLayout* modeLayout_ = nullptr;
    QGroupBox* communication_ = nullptr;
    QCheckBox* bidirectional_ = nullptr;
    QLabel* sendLabel_ = nullptr;
    QComboBox* send_ = nullptr;
    QLabel* triggerLabel_ = nullptr;
    QComboBox* trigger_ = nullptr;
    QCheckBox* verifyChecksum_ = nullptr;
    QComboBox* checksum_ = nullptr;
    QCheckBox* minSizeOn_ = nullptr;
    QSpinBox* minSize_ = nullptr;
    QGroupBox* qc_ = nullptr;
    QCheckBox* useQc_ = nullptr;
    QLineEdit* qcCondition_ = nullptr;
    QPushButton* qcButton_ = nullptr;
    QCheckBox* userChecksumLength_ = nullptr;
    QSpinBox* checksumLength_ = nullptr;
};

} // namespace ov::acquisition_manager::ui
