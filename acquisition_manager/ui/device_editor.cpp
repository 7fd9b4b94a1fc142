/*
 * Builds the device settings panel, fills it from a stored device record or a saved edit state,
 * and reads it back as a DeviceEditState. Build creates the fixed controls in three columns and
 * connects every check box, radio button and combo box so that a user change marks the panel
 * modified and reruns ApplyRules. ApplyRules shows, hides and enables controls from the current
 * choices, then calls BuildModeControls. BuildModeControls rebuilds the generated controls of an
 * added transmission mode only when the chosen entry changes. The applying_ flag is set while code
 * fills the controls, so programmatic changes neither mark the panel modified nor run the rules
 * again. SetModes and SetTransformers fill the lists that Load indexes into, so they come before
 * Load.
 */
#include "acquisition_manager/ui/device_editor.h"

#include "devices/char_names.h"
#include "devices/checksum.h"
#include "devices/device_paths.h"
#include "foundation/localisation.h"
#include "foundation/ui/control_funcs.h"
#include "foundation/ui/translate_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace ov::acquisition_manager::ui {
namespace {

using foundation::ui::kTagNoTranslate;
using foundation::ui::SetTag;

// Sets the object name and returns the same pointer, so a widget can be created, named and stored
// in one expression.
template <class T> T* Named(T* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// An editable list of the control character names with no entry selected, so the field stays empty
// until text is set. Its items are tagged not to be translated.
QComboBox* CharCombo(QWidget* parent, const char* name)
{
    auto* combo = Named(new QComboBox(parent), name);
    combo->setEditable(true);
    combo->addItems(devices::ControlCharacterNames());
    combo->setCurrentIndex(-1);
    SetTag(combo, kTagNoTranslate);
    return combo;
}

// Lists are untranslated by default; only callers that pass translate = true let the form
// translator touch their items.
QComboBox* ListCombo(QWidget* parent, const char* name, const QStringList& items, bool translate = false)
{
    auto* combo = Named(new QComboBox(parent), name);
    combo->addItems(items);
    if (!translate)
        SetTag(combo, kTagNoTranslate);
    return combo;
}

// For an editable combo, currentText is the typed text, so a value that is not in the list is
// still read back.
QString ComboText(const QComboBox* combo)
{
    return combo->currentText();
}

// An exact match selects that item. Otherwise an editable combo takes the text as typed, and a
// fixed list keeps its previous selection. For example, "300" on the fixed Baud list changes
// nothing.
void SetComboText(QComboBox* combo, const QString& text)
{
    const int i = combo->findText(text);
    if (i >= 0)
        combo->setCurrentIndex(i);
    else if (combo->isEditable())
        combo->setEditText(text);
}

// The entries of both Baud lists. Load falls back to "9600" when the stored rate is 0.
const QStringList kBauds{QStringLiteral("1200"),  QStringLiteral("2400"),  QStringLiteral("4800"),
                         QStringLiteral("9600"),  QStringLiteral("19200"), QStringLiteral("38400"),
                         QStringLiteral("57600"), QStringLiteral("115200")};

} // namespace

// Build must run first, because LoadNew and SetEditing work on the controls it creates. LoadNew(1)
// fills defaults, and SetEditing(false) leaves the panel read-only until editing starts.
TDeviceEditor::TDeviceEditor(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Panel_Settings"));
    Build();
    LoadNew(1);
    SetEditing(false);
}

// Every control is parented to this panel or to one of its group boxes. The connections at the end
// use findChildren, so they reach exactly the controls created above them.
void TDeviceEditor::Build()
{
    // Three columns with equal stretch: general and port settings, then transmission, then
    // communication and QC.
    auto* columns = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* middle = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    columns->addLayout(left, 1);
    columns->addLayout(middle, 1);
    columns->addLayout(right, 1);

    // General: name, Transformer, directory, flags.
    auto* general = new QGridLayout;
    general->addWidget(
        Named(new QLabel(OV_DESIGN_TEXT("Form_DAMgr_Label_DeviceName_Caption", "Device Name:"), this),
              "Label_DeviceName"),
        0, 0);
    name_ = Named(new QLineEdit(this), "Edit_DeviceName");
    general->addWidget(name_, 0, 1, 1, 2);
    general->addWidget(
        Named(new QLabel(OV_DESIGN_TEXT("Form_DAMgr_Label_Transformer_Caption", "Transformer"), this),
              "Label_Transformer"),
        1, 0);
    transformer_ = ListCombo(this, "ComboBox_Transformer", {});
    general->addWidget(transformer_, 1, 1, 1, 2);
    general->addWidget(
        Named(
            new QLabel(OV_DESIGN_TEXT("Form_DAMgr_Label_Directory_Caption", "Destination Directory:"), this),
            "Label_Directory"),
        2, 0);
    directory_ = Named(new QLineEdit(this), "Edit_Directory");
    directoryButton_ = Named(new QPushButton(QStringLiteral("..."), this), "BitBtn_Directory");
    SetTag(directoryButton_, kTagNoTranslate);
    directoryButton_->setFixedWidth(25);
    general->addWidget(directory_, 2, 1);
    general->addWidget(directoryButton_, 2, 2);
    left->addLayout(general);
    autostart_ = Named(
        new QCheckBox(OV_DESIGN_TEXT("Form_DAMgr_CheckBox_Autostart_Caption", "Connect Automatically"), this),
        "CheckBox_Autostart");
    diagMode_ =
        Named(new QCheckBox(OV_DESIGN_TEXT("Form_DAMgr_CheckBox_DiagMode_Caption", "Diagnostic Mode"), this),
              "CheckBox_DiagMode");
    writeLog_ =
        Named(new QCheckBox(OV_DESIGN_TEXT("Form_DAMgr_CheckBox_WriteLog_Caption", "Write Log"), this),
              "CheckBox_WriteLog");
    // The log level spinner takes 1 to 3. ApplyRules shows it only while Write Log is checked and
    // LogLevelSpinnerShown allows it.
    logLevel_ = Named(new QSpinBox(this), "SpinEdit_LogLevel");
    logLevel_->setRange(1, 3);
    auto* flags = new QHBoxLayout;
    flags->addWidget(autostart_);
    flags->addWidget(diagMode_);
    flags->addWidget(writeLog_);
    flags->addWidget(logLevel_);
    flags->addStretch(1);
    left->addLayout(flags);

    deviceType_ = foundation::ui::MakeRadioGroup(
        this, QStringLiteral("RadioGroup_DeviceType"),
        OV_DESIGN_TEXT("Form_DAMgr_RadioGroup_DeviceType_Caption", "Device Type"),
        {OV_DESIGN_TEXT("Form_DAMgr_RadioGroup_DeviceType_0", "TCP/ IP"),
         OV_DESIGN_TEXT("Form_DAMgr_RadioGroup_DeviceType_1", "Serial"),
         OV_DESIGN_TEXT("Form_DAMgr_RadioGroup_DeviceType_2", "Network Tap")},
        3);
    // The radio items are kept in order; index 0 is TCP/IP, 1 Serial and 2 Network Tap.
    // ApplyRules, State and Load all use these indexes as the device type number.
    typeItems_ = foundation::ui::RadioGroupItems(deviceType_);
    left->addWidget(deviceType_);
    useOutput_ =
        Named(new QCheckBox(OV_DESIGN_TEXT("Form_DAMgr_CheckBox_UseOutput_Caption", "Use as Data Tap"), this),
              "CheckBox_UseOutput");
    left->addWidget(useOutput_);

    // Creates an IP/Port/Server group and writes the three controls through the reference
    // parameters, so the inbound and outbound sides share one layout.
    auto tcpGroup = [this](const char* name, const QString& caption, QLineEdit*& host, QLineEdit*& port,
                           QCheckBox*& server, const char* hostName, const char* portName,
                           const char* serverName, const QString& serverCaption) {
        auto* group = Named(new QGroupBox(caption, this), name);
        auto* grid = new QGridLayout(group);
        grid->addWidget(new QLabel(QStringLiteral("IP"), group), 0, 0);
        host = Named(new QLineEdit(group), hostName);
        grid->addWidget(host, 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("Port"), group), 1, 0);
        port = Named(new QLineEdit(group), portName);
        grid->addWidget(port, 1, 1);
        server = Named(new QCheckBox(serverCaption, group), serverName);
        grid->addWidget(server, 2, 1);
        return group;
    };
    inTcp_ = tcpGroup("GroupBox_InTCP",
                      OV_DESIGN_TEXT("Form_DAMgr_GroupBox_InTCP_Caption", "TCP/ IP Configuration"), inHost_,
                      inPort_, inServer_, "Edit_InTCPHost", "Edit_InTCPPort", "CheckBox_InTCPServer",
                      OV_DESIGN_TEXT("Form_DAMgr_CheckBox_InTCPServer_Caption", "Use as Server"));
    outTcp_ = tcpGroup("GroupBox_OutTCP",
                       OV_DESIGN_TEXT("Form_DAMgr_GroupBox_OutTCP_Caption", "TCP/ IP Configuration (Out)"),
                       outHost_, outPort_, outServer_, "Edit_OutTCPHost", "Edit_OutTCPPort",
                       "CheckBox_OutTCPServer",
                       OV_DESIGN_TEXT("Form_DAMgr_CheckBox_OutTCPServer_Caption", "Use as Server"));
    left->addWidget(inTcp_);
    left->addWidget(outTcp_);

    // Both serial sides get the same six lists. Their object names are the prefix plus a fixed
    // suffix, e.g. "ComboBox_In" + "Baud" gives "ComboBox_InBaud".
    auto serialGroup = [this](SerialControls& s, const char* name, const QString& caption,
                              const char* prefix) {
        s.Group = Named(new QGroupBox(caption, this), name);
        auto* grid = new QGridLayout(s.Group);
        QStringList ports;
        // Offers the names of ports 1 to 16. The port list is made editable below, so other names
        // can be typed.
        for (int i = 1; i <= 16; ++i)
            ports.append(devices::ComPortName(i));
        const QByteArray p(prefix);
        s.Port = ListCombo(s.Group, QByteArray(p + "COMPort").constData(), ports);
        s.Port->setEditable(true);
        s.Baud = ListCombo(s.Group, QByteArray(p + "Baud").constData(), kBauds);
        s.DataBits = ListCombo(s.Group, QByteArray(p + "DataBits").constData(),
                               {QStringLiteral("7"), QStringLiteral("8")});
        // The order of these five entries is the stored Parity number. Load clamps it to 0..4.
        s.Parity = ListCombo(s.Group, QByteArray(p + "Parity").constData(),
                             {QStringLiteral("Even"), QStringLiteral("Odd"), QStringLiteral("None"),
                              QStringLiteral("Mark"), QStringLiteral("Space")});
        s.StopBits = ListCombo(s.Group, QByteArray(p + "StopBits").constData(),
                               {QStringLiteral("1"), QStringLiteral("2")});
        // The order of these entries is the stored FlowCtl number (0..2).
        s.FlowCtl =
            ListCombo(s.Group, QByteArray(p + "FlowCtl").constData(),
                      {QStringLiteral("None"), QStringLiteral("Xon/Xoff"), QStringLiteral("Hardware")});
        // Two lists per row: the counter gives Port (0,0), Baud (0,1), DataBits (1,0), Parity
        // (1,1), StopBits (2,0) and FlowCtl (2,1).
        int row = 0;
        for (QComboBox* c : {s.Port, s.Baud, s.DataBits, s.Parity, s.StopBits, s.FlowCtl})
            grid->addWidget(c, row / 2, row % 2), ++row;
    };
    serialGroup(inSerial_, "GroupBox_InSerial",
                OV_DESIGN_TEXT("Form_DAMgr_GroupBox_InSerial_Caption", "Serial Configuration"),
                "ComboBox_In");
    serialGroup(outSerial_, "GroupBox_OutSerial",
                OV_DESIGN_TEXT("Form_DAMgr_GroupBox_OutSerial_Caption", "Serial Configuration (Out)"),
                "ComboBox_Out");
    left->addWidget(inSerial_.Group);
    left->addWidget(outSerial_.Group);

    ntap_ = Named(
        new QGroupBox(OV_DESIGN_TEXT("Form_DAMgr_GroupBox_NTap_Caption", "Network Tap Configuration"), this),
        "GroupBox_NTap");
    auto* ntapGrid = new QGridLayout(ntap_);
    ntapAdapter_ = ListCombo(ntap_, "ComboBox_NTapAdapter", {});
    ntapAdapter_->setEditable(true);
    ntapAddress_ = Named(new QLineEdit(ntap_), "Edit_NTapAddress");
    ntapPort_ = Named(new QLineEdit(ntap_), "Edit_NTapPort");
    ntapSource_ =
        Named(new QCheckBox(OV_DESIGN_TEXT("Form_DAMgr_CheckBox_NTapSource_Caption", "Instrument is Server"),
                            ntap_),
              "CheckBox_NTapSource");
    ntapGrid->addWidget(ntapAdapter_, 0, 0, 1, 2);
    ntapGrid->addWidget(ntapAddress_, 1, 0);
    ntapGrid->addWidget(ntapPort_, 1, 1);
    ntapGrid->addWidget(ntapSource_, 2, 0, 1, 2);
    left->addWidget(ntap_);
    left->addStretch(1);

    // Transmission.
    mode_ =
        Named(new QGroupBox(
                  OV_DESIGN_TEXT("Form_DAMgr_GroupBox_TransmissionMode_Caption", "Transmission Mode"), this),
              "GroupBox_TransmissionMode");
    auto* modeRow = new QHBoxLayout(mode_);
    raw_ = Named(new QRadioButton(OV_DESIGN_TEXT("Form_DAMgr_RadioButton_Raw_Caption", "Raw"), mode_),
                 "RadioButton_Raw");
    block_ = Named(new QRadioButton(OV_DESIGN_TEXT("Form_DAMgr_RadioButton_Block_Caption", "Block"), mode_),
                   "RadioButton_Block");
    // Starts with the base block entries only. SetModes replaces the list with the mode file's
    // full list.
    blockMode_ = ListCombo(mode_, "ComboBox_BlockMode", devices::BaseBlockModeNames());
    modeRow->addWidget(raw_);
    modeRow->addWidget(block_);
    modeRow->addWidget(blockMode_, 1);
    middle->addWidget(mode_);

    rawGroup_ =
        Named(new QGroupBox(OV_DESIGN_TEXT("Form_DAMgr_GroupBox_Raw_Caption", "Raw Transmission"), this),
              "GroupBox_Raw");
    auto* rawGrid = new QGridLayout(rawGroup_);
    rawTimeoutOn_ =
        Named(new QCheckBox(OV_DESIGN_TEXT("Form_DAMgr_CheckBox_RawTimeout_Caption", "Timeout (seconds)"),
                            rawGroup_),
              "CheckBox_RawTimeout");
    rawTimeout_ = Named(new QSpinBox(rawGroup_), "SpinEdit_RawTimeout");
    // The raw timeout is kept at 1 or more. Whether it applies is decided by its check box, since
    // Load maps a stored 0 to "unchecked, value 1".
    rawTimeout_->setRange(1, 86400);
    rawEndOn_ = Named(
        new QCheckBox(OV_DESIGN_TEXT("Form_DAMgr_CheckBox_RawEndChars_Caption", "End Character"), rawGroup_),
        "CheckBox_RawEndChars");
    rawEnd_ = CharCombo(rawGroup_, "ComboBox_RawEndChars");
    rawGrid->addWidget(rawTimeoutOn_, 0, 0);
    rawGrid->addWidget(rawTimeout_, 0, 1);
    rawGrid->addWidget(rawEndOn_, 1, 0);
    rawGrid->addWidget(rawEnd_, 1, 1);
    middle->addWidget(rawGroup_);

    blockGroup_ =
        Named(new QGroupBox(OV_DESIGN_TEXT("Form_DAMgr_GroupBox_Block_Caption", "Block Transmission"), this),
              "GroupBox_Block");
    auto* blockGrid = new QGridLayout(blockGroup_);
    startLabel_ = Named(
        new QLabel(OV_DESIGN_TEXT("Form_DAMgr_Label_StartChars_Caption", "Start of Frame"), blockGroup_),
        "Label_StartChars");
    startChars_ = CharCombo(blockGroup_, "ComboBox_StartChars");
    endLabel_ =
        Named(new QLabel(OV_DESIGN_TEXT("Form_DAMgr_Label_EndChars_Caption", "End of Frame"), blockGroup_),
              "Label_EndChars");
    endChars_ = CharCombo(blockGroup_, "ComboBox_EndChars");
    endOfMessageOn_ =
        Named(new QCheckBox(OV_DESIGN_TEXT("Form_DAMgr_CheckBox_EndOfMessage_Caption", "End of Message"),
                            blockGroup_),
              "CheckBox_EndOfMessage");
    endOfMessage_ = CharCombo(blockGroup_, "ComboBox_EndOfMessage");
    blockGrid->addWidget(startLabel_, 0, 0);
    blockGrid->addWidget(startChars_, 0, 1);
    blockGrid->addWidget(endLabel_, 1, 0);
    blockGrid->addWidget(endChars_, 1, 1);
    blockGrid->addWidget(endOfMessageOn_, 2, 0);
    blockGrid->addWidget(endOfMessage_, 2, 1);
    middle->addWidget(blockGroup_);

    // An empty holder for the generated controls of an added mode. BuildModeControls keeps
    // modeLayout_ and replaces the widgets in it.
    modePanel_ = Named(new QWidget(this), "Panel_ModeControls");
    modeLayout_ = new QGridLayout(modePanel_);
    middle->addWidget(modePanel_);
    middle->addStretch(1);

    communication_ = Named(
        new QGroupBox(OV_DESIGN_TEXT("Form_DAMgr_GroupBox_Communication_Caption", "Communication"), this),
        "GroupBox_Communication");
    auto* comm = new QGridLayout(communication_);
    bidirectional_ =
        Named(new QCheckBox(OV_DESIGN_TEXT("Form_DAMgr_CheckBox_Bidirectional_Caption", "Bidirectional"),
                            communication_),
              "CheckBox_Bidirectional");
    sendLabel_ = Named(new QLabel(OV_DESIGN_TEXT("Form_DAMgr_Label_BDSend_Caption", "Send"), communication_),
                       "Label_BDSend");
    send_ = CharCombo(communication_, "ComboBox_BDSend");
    triggerLabel_ = Named(
        new QLabel(OV_DESIGN_TEXT("Form_DAMgr_Label_BDTrigger_Caption", "After Receiving"), communication_),
        "Label_BDTrigger");
    trigger_ = CharCombo(communication_, "ComboBox_BDTrigger");
    verifyChecksum_ =
        Named(new QCheckBox(OV_DESIGN_TEXT("Form_DAMgr_CheckBox_VerifyChecksum_Caption", "Verify Checksum"),
                            communication_),
              "CheckBox_VerifyChecksum");
    checksum_ = ListCombo(communication_, "ComboBox_Checksum", devices::ChecksumAlgorithmNames());
    minSizeOn_ = Named(new QCheckBox(OV_DESIGN_TEXT("Form_DAMgr_CheckBox_MinMessageSize_Caption",
                                                    "Minimum Message Size (byte)"),
                                     communication_),
                       "CheckBox_MinMessageSize");
    minSize_ = Named(new QSpinBox(communication_), "SpinEdit_MinMessageSize");
    // As with the raw timeout, 0 is represented by the unchecked box and the spinner never goes
    // below 1.
    minSize_->setRange(1, 1048576);
    comm->addWidget(bidirectional_, 0, 0, 1, 2);
    comm->addWidget(triggerLabel_, 1, 0);
    comm->addWidget(trigger_, 1, 1);
    comm->addWidget(sendLabel_, 2, 0);
    comm->addWidget(send_, 2, 1);
    comm->addWidget(verifyChecksum_, 3, 0);
    comm->addWidget(checksum_, 3, 1);
    comm->addWidget(minSizeOn_, 4, 0);
    comm->addWidget(minSize_, 4, 1);
    right->addWidget(communication_);

    qc_ =
        Named(new QGroupBox(OV_DESIGN_TEXT("Form_DAMgr_GroupBox_QCCondition_Caption", "QC Condition"), this),
              "GroupBox_QCCondition");
    auto* qcGrid = new QGridLayout(qc_);
    useQc_ = Named(
        new QCheckBox(OV_DESIGN_TEXT("Form_DAMgr_CheckBox_UseQCCondition_Caption", "Use QC Condition"), qc_),
        "CheckBox_UseQCCondition");
    qcCondition_ = Named(new QLineEdit(qc_), "Edit_QCCondition");
    qcButton_ = Named(new QPushButton(QStringLiteral("..."), qc_), "BitBtn_ConfigQCCondition");
    qcButton_->setToolTip(OV_DESIGN_TEXT("Form_DAMgr_BitBtn_ConfigQCCondition_Hint", "Define QC Condition"));
    qcButton_->setFixedWidth(25);
    // NOTE: the condition editor window is not part of this program yet; the expanded condition
    // is edited in the field.
    qcButton_->setVisible(false);
    userChecksumLength_ = Named(
        new QCheckBox(
            OV_DESIGN_TEXT("Form_DAMgr_CheckBox_UserDefinedChecksumLength_Caption", "Checksum Length"), qc_),
        "CheckBox_UserDefinedChecksumLength");
    checksumLength_ = Named(new QSpinBox(qc_), "SpinEdit_ChecksumLength");
    // The checksum length spinner takes 0 to 16.
    checksumLength_->setRange(0, 16);
    qcGrid->addWidget(useQc_, 0, 0, 1, 2);
    qcGrid->addWidget(qcCondition_, 1, 0);
    qcGrid->addWidget(qcButton_, 1, 1);
    qcGrid->addWidget(userChecksumLength_, 2, 0);
    qcGrid->addWidget(checksumLength_, 2, 1);
    right->addWidget(qc_);
    right->addStretch(1);

    // Any change while editing counts as a modification; the rules follow the controls.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        connect(e, &QLineEdit::textEdited, this, [this] { MarkModified(); });
    // toggled also fires on setChecked from code, hence the applying_ check. ApplyRules itself
    // sets applying_, so the boxes it checks or unchecks do not re-enter it.
    for (QCheckBox* c : findChildren<QCheckBox*>())
        connect(c, &QCheckBox::toggled, this, [this] {
            if (!applying_) {
                MarkModified();
                ApplyRules();
            }
        });
    for (QRadioButton* r : findChildren<QRadioButton*>())
        connect(r, &QRadioButton::toggled, this, [this] {
            if (!applying_) {
                MarkModified();
                ApplyRules();
            }
        });
    // Covers the block mode list too, so picking another entry reruns the rules and rebuilds the
    // mode controls.
    for (QComboBox* c : findChildren<QComboBox*>())
        connect(c, &QComboBox::currentIndexChanged, this, [this] {
            if (!applying_) {
                MarkModified();
                ApplyRules();
            }
        });
    // activated fires only on a user choice, so loading a record never overwrites the directory
    // with a Transformer's folder.
    connect(transformer_, &QComboBox::activated, this, &TDeviceEditor::OnTransformerChosen);
    // Turning Bidirectional off also clears End of Message. ApplyRules repeats this when it runs.
    connect(bidirectional_, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            endOfMessageOn_->setChecked(false);
    });
    // An empty result (the dialog was cancelled) leaves the directory and the modified state
    // unchanged.
    connect(directoryButton_, &QPushButton::clicked, this, [this] {
        const QString folder = foundation::ui::BrowseForFolder(this, directory_->text(), QString());
        if (!folder.isEmpty()) {
            directory_->setText(folder);
            MarkModified();
        }
    });
}

// Rebuilds the block mode list and keeps the selected index where the new list allows it. With 6
// entries and index 8 selected, the index becomes min(8, 5) = 5. An empty list gives -1.
void TDeviceEditor::SetModes(const TModeFile& modes)
{
    modes_ = modes;
    applying_ = true;
    const int index = blockMode_->currentIndex();
    blockMode_->clear();
    blockMode_->addItems(modes_.BlockModeList());
    blockMode_->setCurrentIndex(std::min(index, blockMode_->count() - 1));
    applying_ = false;
    // Resetting the built index makes the next BuildModeControls rebuild the panel for a current
    // added mode even when its index is unchanged, since the mode's controls may differ.
    builtModeIndex_ = -1;
    ApplyRules();
}

// The Transformers go first and "None" last. ApplyRules reads the last index as "no Transformer",
// and BidirectionalTransformer's bounds check keeps None from being read as a Transformer.
void TDeviceEditor::SetTransformers(const QList<devices::DeviceTransformer>& transformers)
{
    transformers_ = transformers;
    applying_ = true;
    transformer_->clear();
    for (const devices::DeviceTransformer& t : transformers_)
        transformer_->addItem(t.Name);
    transformer_->addItem(OV_TR("rsNone", "None"));
    // Selects None. applying_ keeps this refill from marking the panel modified, and the rules are
    // not rerun here.
    transformer_->setCurrentIndex(transformer_->count() - 1);
    applying_ = false;
}

// Null when Raw is chosen. Otherwise it is the mode file's entry for the selected list index.
const TTransmissionMode* TDeviceEditor::CurrentAddedMode() const
{
    if (!block_->isChecked())
        return nullptr;
    return modes_.ModeAt(blockMode_->currentIndex());
}

// A real Transformer, not None, whose BDMode is set. Index -1 or the None entry gives false.
bool TDeviceEditor::BidirectionalTransformer() const
{
    const int i = transformer_->currentIndex();
    return i >= 0 && i < transformers_.size() && !transformers_[i].BDMode.isEmpty();
}

bool TDeviceEditor::TcpDevice() const
{
    // value(0) gives null when the radio group has no items, so this returns false instead of
    // indexing out of range.
    return typeItems_.value(0) && typeItems_[0]->isChecked();
}

// Compares the untrimmed field text with the condition as loaded, so any edit, even to spacing,
// counts.
bool TDeviceEditor::ConditionEdited() const
{
    return qcCondition_->text() != loadedCondition_;
}

// Choosing a Transformer copies its watched folder into the directory. Choosing None falls outside
// the list and leaves the directory as it was. ApplyRules then disables the directory unless None
// is chosen.
void TDeviceEditor::OnTransformerChosen()
{
    const int i = transformer_->currentIndex();
    if (i >= 0 && i < transformers_.size())
        directory_->setText(transformers_[i].WatchedFolder);
    MarkModified();
    ApplyRules();
}

// Fills every control from the record with applying_ set, so nothing is marked or re-ruled along
// the way. It then clears modified_ and applies the rules once. SetTransformers and SetModes must
// already have run, because the Transformer and block mode indexes refer to their lists.
void TDeviceEditor::Load(const devices::DeviceRecord& r, const QList<devices::DevCfgValue>& modeSettings)
{
    applying_ = true;
    number_ = r.Number;
    name_->setText(r.DeviceName);
    // The Transformer is found from the capture directory; none matching selects None.
    const qsizetype t = devices::FindTransformerForDirectory(transformers_, r.CaptureDirectory);
    transformer_->setCurrentIndex(t < 0 ? transformer_->count() - 1 : int(t));
    directory_->setText(r.CaptureDirectory);
    autostart_->setChecked(r.Autostart);
    diagMode_->setChecked(r.DiagMode);
    // The stored level is kept as-is for LogLevelSpinnerShown, while the spinner shows it clamped.
    // Level 0 leaves Write Log off with the spinner at 1, and level 5 shows 3.
    writeLog_->setChecked(r.WriteLog > 0);
    storedLogLevel_ = r.WriteLog;
    logLevel_->setValue(std::clamp(r.WriteLog, 1, 3));
    if (QRadioButton* item = typeItems_.value(r.DeviceType))
        item->setChecked(true);
    useOutput_->setChecked(r.UseOutput);
    inHost_->setText(r.In.TCPHost);
    // A port of 0 leaves the field empty instead of showing "0". The same applies to the outbound
    // and tap ports.
    inPort_->setText(r.In.TCPPort ? QString::number(r.In.TCPPort) : QString());
    inServer_->setChecked(r.In.TCPPortType == 1);
    outHost_->setText(r.Out.TCPHost);
    outPort_->setText(r.Out.TCPPort ? QString::number(r.Out.TCPPort) : QString());
    outServer_->setChecked(r.Out.TCPPortType == 1);
    // Invalid stored values fall back to entries the lists have. COM port 0 becomes port 1, speed
    // 0 becomes 9600, any data bits but 7 become 8, and any stop bits but 2 become 1.
    auto loadSerial = [](SerialControls& s, const devices::PortSettings& p) {
        SetComboText(s.Port, devices::ComPortName(std::max(1, p.COMPort)));
        SetComboText(s.Baud, QString::number(p.BitsPerSecond ? p.BitsPerSecond : 9600));
        SetComboText(s.DataBits, QString::number(p.DataBits == 7 ? 7 : 8));
        s.Parity->setCurrentIndex(std::clamp(p.Parity, 0, 4));
        SetComboText(s.StopBits, QString::number(p.StopBits == 2 ? 2 : 1));
        s.FlowCtl->setCurrentIndex(std::clamp(p.FlowCtl, 0, 2));
    };
    loadSerial(inSerial_, r.In);
    loadSerial(outSerial_, r.Out);
    ntapAdapter_->setEditText(r.InNTapIfName);
    ntapAddress_->setText(r.InNTapIPToCapture);
    ntapPort_->setText(r.InNTapPortToCapture ? QString::number(r.InNTapPortToCapture) : QString());
    ntapSource_->setChecked(r.InNTapCaptureSource);
    // The ping values have no controls. They are kept here and passed back through State, so
    // saving does not lose them.
    InPingInterval = r.In.PortPingInterval;
    InPingThreshold = r.In.PortPingFailureThreshold;
    OutPingInterval = r.Out.PortPingInterval;
    OutPingThreshold = r.Out.PortPingFailureThreshold;

    const std::optional<devices::TransmissionModeChoice> choice =
        devices::ChoiceForBlockingMode(r.BlockingMode);
    // A blocking mode with no choice falls back to Block with list entry 0. Index 7 on a 5-entry
    // list becomes 4.
    const devices::TransmissionModeChoice c = choice.value_or(devices::TransmissionModeChoice{false, 0});
    (c.Raw ? raw_ : block_)->setChecked(true);
    blockMode_->setCurrentIndex(c.Raw ? 0 : std::min(c.BlockListIndex, blockMode_->count() - 1));
    rawTimeoutOn_->setChecked(r.RawTimeout > 0);
    rawTimeout_->setValue(std::max(1, r.RawTimeout));
    const bool rawMode = c.Raw;
    // One stored field, EndMessageChars, feeds two controls. In Raw mode it is the raw end
    // character; in Block mode it is End of Message. Either check box is on only when the text is
    // not empty.
    rawEndOn_->setChecked(rawMode && !r.EndMessageChars.isEmpty());
    rawEnd_->setEditText(rawMode ? r.EndMessageChars : QString());
    startChars_->setEditText(r.StartBlockChars);
    endChars_->setEditText(r.EndBlockChars);
    endOfMessageOn_->setChecked(!rawMode && !r.EndMessageChars.isEmpty());
    endOfMessage_->setEditText(rawMode ? QString() : r.EndMessageChars);
    bidirectional_->setChecked(r.Bidirectional);
    send_->setEditText(r.BDSendChars);
    trigger_->setEditText(r.BDTriggerChars);
    // A negative algorithm number means checksum verification is off; the list then shows entry 0.
    verifyChecksum_->setChecked(r.CheckSumAlgorithm >= 0);
    checksum_->setCurrentIndex(r.CheckSumAlgorithm >= 0 ? r.CheckSumAlgorithm : 0);
    minSizeOn_->setChecked(r.MinMessageSize > 0);
    minSize_->setValue(std::max(1, r.MinMessageSize));
    useQc_->setChecked(r.UseQCCondition);
    qcCondition_->setText(r.QCCondition);
    // The loaded condition, summary and lines are kept so State can tell whether the condition was
    // edited and whether the summary still applies.
    loadedCondition_ = r.QCCondition;
    loadedSummary_ = r.QCConditionSummary;
    loadedLines_ = r.QCConditionLines;
    userChecksumLength_->setChecked(r.UserDefinedChecksumLength);
    checksumLength_->setValue(r.ChecksumLength);
    modeSettings_ = modeSettings;
    builtModeIndex_ = -1;
    applying_ = false;
    // Cleared after the controls are filled, so a freshly loaded device starts unmodified.
    modified_ = false;
    ApplyRules();
}

// Builds a default record (auto-connect, TCP/IP, the same port defaults on both sides, ASTM 1381
// blocking, checksum length 2). It loads this record with the ModeSettingsOf values of every added
// mode, so the generated controls have values to start from.
void TDeviceEditor::LoadNew(int number)
{
    devices::DeviceRecord r;
    r.Number = number;
    r.DeviceName.clear();
    r.Autostart = true;
    r.DeviceType = devices::kDeviceTypeTcpIp;
    r.In = devices::PortSettings{{}, 0, 0, 10, 5, 1, 9600, 8, 1, 2, 0};
    r.Out = devices::PortSettings{{}, 0, 0, 10, 5, 1, 9600, 8, 1, 2, 0};
    r.BlockingMode = devices::kModeAstm1381;
    r.ChecksumLength = 2;
    QList<devices::DevCfgValue> values;
    for (const TTransmissionMode& m : modes_.Modes)
        values += ModeSettingsOf(m, nullptr, {});
    Load(r, values);
    // After Load, the Transformer is reset to None and the directory cleared, so a new device
    // never inherits a Transformer matched from an empty directory. The rules are then applied
    // again for the new selection.
    transformer_->setCurrentIndex(transformer_->count() - 1);
    directory_->clear();
    ApplyRules();
}

// Restores the transmission, communication, QC and Use as Data Tap parts of an edit state. Name,
// directory, type and port fields stay as they are. modified_ is set because the restored values
// may differ from the stored record.
void TDeviceEditor::LoadState(const devices::DeviceEditState& s)
{
    applying_ = true;
    (s.Mode.Raw ? raw_ : block_)->setChecked(true);
    // In Raw mode the block list keeps its current selection.
    if (!s.Mode.Raw)
        blockMode_->setCurrentIndex(std::min(s.Mode.BlockListIndex, blockMode_->count() - 1));
    useOutput_->setChecked(s.UseOutput);
    rawTimeoutOn_->setChecked(s.RawTimeoutOn);
    rawTimeout_->setValue(s.RawTimeout);
    rawEndOn_->setChecked(s.RawEndCharsOn);
    rawEnd_->setEditText(s.RawEndChars);
    startChars_->setEditText(s.StartBlockChars);
    endChars_->setEditText(s.EndBlockChars);
    endOfMessageOn_->setChecked(s.EndOfMessageOn);
    endOfMessage_->setEditText(s.EndOfMessageChars);
    bidirectional_->setChecked(s.Bidirectional);
    send_->setEditText(s.BDSendChars);
    trigger_->setEditText(s.BDTriggerChars);
    verifyChecksum_->setChecked(s.VerifyChecksum);
    checksum_->setCurrentIndex(s.ChecksumAlgorithm);
    minSizeOn_->setChecked(s.MinMessageSizeOn);
    minSize_->setValue(s.MinMessageSize);
    useQc_->setChecked(s.UseQCCondition);
    qcCondition_->setText(s.QCCondition);
    loadedCondition_ = s.QCCondition;
    loadedSummary_ = s.QCConditionSummary;
    loadedLines_ = s.QCConditionLines;
    userChecksumLength_->setChecked(s.UserDefinedChecksumLength);
    checksumLength_->setValue(s.ChecksumLength);
    // Merges the saved mode settings into the current ones by case-insensitive key. A known key is
    // replaced and a new key is appended, so settings of other modes survive.
    for (const devices::DevCfgValue& v : s.ModeSettings) {
        auto it =
            std::find_if(modeSettings_.begin(), modeSettings_.end(), [&v](const devices::DevCfgValue& m) {
                return m.Key.compare(v.Key, Qt::CaseInsensitive) == 0;
            });
        if (it == modeSettings_.end())
            modeSettings_.append(v);
        else
            *it = v;
    }
    builtModeIndex_ = -1;
    applying_ = false;
    modified_ = true;
    ApplyRules();
}

// Rebuilds the generated controls only when the chosen added mode changes; builtModeIndex_ is -1
// for Raw or base entries. Each control is named "Generated_" plus its key and carries the key in
// the DevCfgKey property.
void TDeviceEditor::BuildModeControls()
{
    const TTransmissionMode* mode = CurrentAddedMode();
    const int index = mode ? blockMode_->currentIndex() : -1;
    if (index == builtModeIndex_)
        return;
    builtModeIndex_ = index;
    // Deletes only direct child widgets. The layout belongs to modePanel_ and is reused for the
    // new controls.
    for (QWidget* w : modePanel_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete w;
    if (!mode)
        return;
    // The spacing and top margin come from the mode file, not from the control definitions.
    modeLayout_->setHorizontalSpacing(modes_.AdjustWidth);
    modeLayout_->setVerticalSpacing(modes_.AdjustHeight);
    modeLayout_->setContentsMargins(0, modes_.AdjustTop, 0, 0);
    // A stored setting wins by case-insensitive key. Without one, the control's DefaultValue is
    // used.
    auto valueOf = [this](const TModeControl& c) {
        for (const devices::DevCfgValue& v : modeSettings_)
            if (v.Key.compare(c.Key, Qt::CaseInsensitive) == 0)
                return v.Text;
        return c.DefaultValue();
    };
    int row = 0;
    for (const TModeControl& c : mode->Controls) {
        QWidget* control = nullptr;
        const QString name = QStringLiteral("Generated_") + c.Key;
        const QString value = valueOf(c);
        switch (c.Kind) {
        // A Label creates no control; only its LabelText, if any, is placed below.
        case ModeControlKind::Label:
            break;
        case ModeControlKind::CheckBox: {
            auto* box = new QCheckBox(c.CheckCaption, modePanel_);
            // Only the text "1" checks the box. "0", "true" or an empty value all leave it
            // unchecked.
            box->setChecked(value == QLatin1String("1"));
            connect(box, &QCheckBox::toggled, this, [this] { MarkModified(); });
            control = box;
            break;
        }
        case ModeControlKind::ComboBox: {
            auto* combo = new QComboBox(modePanel_);
            combo->addItems(c.Items);
            combo->setEditable(c.Editable());
            if (c.Editable())
                combo->setEditText(value);
            else
                combo->setCurrentIndex(value.toInt());
            connect(combo, &QComboBox::currentIndexChanged, this, [this] { MarkModified(); });
            control = combo;
            break;
        }
        case ModeControlKind::SpinEdit: {
            auto* spin = new QSpinBox(modePanel_);
            // The range is set before the value, so the spinner clamps the stored value into it.
            spin->setRange(c.Minimum, c.Maximum);
            spin->setValue(value.toInt());
            connect(spin, &QSpinBox::valueChanged, this, [this] { MarkModified(); });
            control = spin;
            break;
        }
        default: {
            auto* edit = new QLineEdit(value, modePanel_);
            if (c.Password())
                edit->setEchoMode(QLineEdit::Password);
            connect(edit, &QLineEdit::textEdited, this, [this] { MarkModified(); });
            control = edit;
            // Folder and file fields are wrapped with a browse button in a holder widget, and the
            // holder becomes the placed control.
            if (c.Kind == ModeControlKind::SelectFolderEdit || c.Kind == ModeControlKind::SelectFileEdit) {
                auto* holder = new QWidget(modePanel_);
                auto* h = new QHBoxLayout(holder);
                h->setContentsMargins(0, 0, 0, 0);
                edit->setParent(holder);
                auto* browse = new QPushButton(QStringLiteral("..."), holder);
                browse->setFixedWidth(25);
                const bool folder = c.Kind == ModeControlKind::SelectFolderEdit;
                connect(browse, &QPushButton::clicked, this, [this, edit, folder] {
                    const QString chosen =
                        folder ? foundation::ui::BrowseForFolder(this, edit->text(), QString())
                               : QFileDialog::getOpenFileName(this, QString(), edit->text(),
                                                              OV_TR("rsAllFiles", "All Files") +
                                                                  QStringLiteral(" (*)"));
                    // A cancelled dialog returns an empty string, so the field and the modified
                    // state stay unchanged.
                    if (!chosen.isEmpty()) {
                        edit->setText(chosen);
                        MarkModified();
                    }
                });
                h->addWidget(edit, 1);
                h->addWidget(browse);
                edit->setObjectName(name);
                SetTag(edit, kTagNoTranslate);
                control = holder;
            }
            break;
        }
        }
        if (control) {
            if (control->objectName().isEmpty())
                control->setObjectName(name);
            control->setProperty("DevCfgKey", c.Key);
            SetTag(control, kTagNoTranslate);
            if (c.Width > 0)
                control->setFixedWidth(c.Width);
            // Generated controls follow the editing state when they are built, since SetEditing
            // ran before they existed.
            control->setEnabled(editing_);
        }
        QLabel* label = nullptr;
        if (!c.LabelText.isEmpty()) {
            label = new QLabel(c.LabelText, modePanel_);
            label->setWordWrap(!c.LabelNoWrap);
            SetTag(label, kTagNoTranslate);
        }
        // LabelPosition "T" puts the label above and "B" below the control, each on its own row
        // spanning both columns. "R" puts the control in column 0 and the label in column 1.
        // Anything else puts the label left of the control. A lone label or control spans both
        // columns. For example, a "T" pair takes rows 0 and 1, and the next pair starts at row 2.
        if (label && control && c.LabelPosition == QLatin1String("T")) {
            modeLayout_->addWidget(label, row++, 0, 1, 2);
            modeLayout_->addWidget(control, row++, 0, 1, 2);
        } else if (label && control && c.LabelPosition == QLatin1String("B")) {
            modeLayout_->addWidget(control, row++, 0, 1, 2);
            modeLayout_->addWidget(label, row++, 0, 1, 2);
        } else if (label && control && c.LabelPosition == QLatin1String("R")) {
            modeLayout_->addWidget(control, row, 0);
            modeLayout_->addWidget(label, row++, 1);
        } else if (label && control) {
            modeLayout_->addWidget(label, row, 0);
            modeLayout_->addWidget(control, row++, 1);
        } else if (label || control) {
            modeLayout_->addWidget(label ? static_cast<QWidget*>(label) : control, row++, 0, 1, 2);
        }
    }
}

// Recomputes which controls are shown and enabled from the Transformer, device type, transmission
// mode and check boxes. applying_ blocks re-entry, because the check boxes it changes fire the
// toggled handlers.
void TDeviceEditor::ApplyRules()
{
    if (applying_)
        return;
    applying_ = true;
    // The last entry is always None (see SetTransformers). The directory can be edited only when
    // no Transformer is chosen.
    const bool none = transformer_->currentIndex() == transformer_->count() - 1;
    directory_->setEnabled(editing_ && none);
    directoryButton_->setEnabled(editing_ && none);

    const bool bdTransformer = BidirectionalTransformer();
    mode_->setVisible(!bdTransformer);
    typeItems_[2]->setVisible(!bdTransformer);
    // A bidirectional Transformer hides the transmission mode box and the Network Tap item. It
    // also turns Use as Data Tap off and moves a Network Tap device to TCP/IP, since those choices
    // would no longer be visible.
    if (bdTransformer) {
        useOutput_->setChecked(false);
        if (typeItems_[2]->isChecked())
            typeItems_[0]->setChecked(true);
    }
    const int type = typeItems_[1]->isChecked() ? 1 : typeItems_[2]->isChecked() ? 2 : 0;
    useOutput_->setVisible(!bdTransformer && type != devices::kDeviceTypeNetworkTap);
    // Output (Out) port groups appear only for a data tap, and only on the side that matches the
    // device type.
    const bool tap = useOutput_->isVisible() && useOutput_->isChecked();
    inTcp_->setVisible(type == devices::kDeviceTypeTcpIp);
    outTcp_->setVisible(type == devices::kDeviceTypeTcpIp && tap);
    inSerial_.Group->setVisible(type == devices::kDeviceTypeSerial);
    outSerial_.Group->setVisible(type == devices::kDeviceTypeSerial && tap);
    ntap_->setVisible(type == devices::kDeviceTypeNetworkTap);

    const bool raw = raw_->isChecked();
    const int entry = blockMode_->currentIndex();
    // List entries 0 to 2 are the base block modes and use the fixed block group. Entry 2 also
    // shows the start and end characters. Entries above 2 are added modes that use the generated
    // panel instead, and the Communication box is hidden for them.
    const bool baseBlock = !raw && entry >= 0 && entry <= 2;
    const bool userDefined = !raw && entry == 2;
    blockMode_->setVisible(!raw);
    rawGroup_->setVisible(raw);
    blockGroup_->setVisible(baseBlock);
    modePanel_->setVisible(!raw && entry > 2);
    communication_->setVisible(raw || baseBlock);
    startLabel_->setVisible(userDefined);
    startChars_->setVisible(userDefined);
    endLabel_->setVisible(userDefined);
    endChars_->setVisible(userDefined);
    const bool bidi = bidirectional_->isChecked();
    // End of Message needs Bidirectional, so it is cleared and disabled without it. The End of
    // Message list is visible only while its box is checked.
    if (!bidi)
        endOfMessageOn_->setChecked(false);
    endOfMessageOn_->setEnabled(editing_ && bidi);
    endOfMessage_->setVisible(endOfMessageOn_->isChecked());
    // Send and trigger characters apply to bidirectional Raw and entry 2 only. Verify Checksum
    // applies to bidirectional base entries, and the algorithm list shows only for entry 2 with
    // verification on.
    const bool replyChars = bidi && (raw || userDefined);
    sendLabel_->setVisible(replyChars);
    send_->setVisible(replyChars);
    triggerLabel_->setVisible(replyChars);
    trigger_->setVisible(replyChars);
    verifyChecksum_->setVisible(bidi && baseBlock);
    checksum_->setVisible(bidi && userDefined && verifyChecksum_->isChecked());
    // The minimum message size applies to Raw and entry 2 only; other modes lose the setting.
    const bool minSize = raw || userDefined;
    if (!minSize)
        minSizeOn_->setChecked(false);
    minSizeOn_->setEnabled(editing_ && minSize);
    minSize_->setEnabled(editing_ && minSize && minSizeOn_->isChecked());
    logLevel_->setVisible(writeLog_->isChecked() &&
                          devices::LogLevelSpinnerShown(useLogLevel_, storedLogLevel_));
    applying_ = false;
    // Runs after applying_ is cleared. It only rebuilds when the chosen added mode changed.
    BuildModeControls();
}

// Enables or disables every child widget except group boxes, labels and the mode panel, so those
// containers stay enabled and their children's own state decides. ApplyRules then reapplies the
// rules that depend on editing_, such as the directory and the minimum size.
void TDeviceEditor::SetEditing(bool editing)
{
    editing_ = editing;
    for (QWidget* w : findChildren<QWidget*>()) {
        if (qobject_cast<QGroupBox*>(w) || qobject_cast<QLabel*>(w) || w == modePanel_)
            continue;
        w->setEnabled(editing);
    }
    // Leaving edit mode discards the modified mark.
    if (!editing)
        modified_ = false;
    ApplyRules();
}

// Reads the controls into an edit state. Texts are trimmed, except the character lists, the tap
// adapter name and the mode controls. Numbers are parsed from the serial lists as shown, so an
// unparsable typed speed becomes 0.
devices::DeviceEditState TDeviceEditor::State() const
{
    devices::DeviceEditState s;
    s.Number = number_;
    s.DeviceName = name_->text().trimmed();
    s.CaptureDirectory = directory_->text().trimmed();
    s.Autostart = autostart_->isChecked();
    s.DiagMode = diagMode_->isChecked();
    s.WriteLog = writeLog_->isChecked();
    // isHidden reports only an explicit hide from ApplyRules. Unlike isVisible, it does not depend
    // on whether the window itself is shown.
    s.LogLevelShown = !logLevel_->isHidden();
    s.LogLevel = logLevel_->value();
    // The checked radio item's index: 1 Serial, 2 Network Tap, otherwise TCP/IP.
    s.DeviceType = typeItems_[1]->isChecked() ? 1 : typeItems_[2]->isChecked() ? 2 : 0;
    s.UseOutput = !useOutput_->isHidden() && useOutput_->isChecked();
    s.InTcp = {inHost_->text().trimmed(), inPort_->text().trimmed(), inServer_->isChecked()};
    s.OutTcp = {outHost_->text().trimmed(), outPort_->text().trimmed(), outServer_->isChecked()};
    auto serial = [](const SerialControls& c) {
        devices::SerialSideState st;
        st.Port = ComboText(c.Port).trimmed();
        st.BitsPerSecond = ComboText(c.Baud).toInt();
        st.DataBits = ComboText(c.DataBits).toInt();
        st.Parity = c.Parity->currentIndex();
        st.StopBits = ComboText(c.StopBits).toInt();
        st.FlowCtl = c.FlowCtl->currentIndex();
        return st;
    };
    s.InSerial = serial(inSerial_);
    s.OutSerial = serial(outSerial_);
    s.NTapIfName = ntapAdapter_->currentText();
    s.NTapAddress = ntapAddress_->text().trimmed();
    s.NTapPort = ntapPort_->text().trimmed();
    s.NTapCaptureSource = ntapSource_->isChecked();
    // Raw records list index 0, whatever the block list shows.
    s.Mode = {raw_->isChecked(), raw_->isChecked() ? 0 : blockMode_->currentIndex()};
    s.RawTimeoutOn = rawTimeoutOn_->isChecked();
    s.RawTimeout = rawTimeout_->value();
    s.RawEndCharsOn = rawEndOn_->isChecked();
    s.RawEndChars = ComboText(rawEnd_);
    s.StartBlockChars = ComboText(startChars_);
    s.EndBlockChars = ComboText(endChars_);
    s.EndOfMessageOn = endOfMessageOn_->isChecked();
    s.EndOfMessageChars = ComboText(endOfMessage_);
    // Collects one value per keyed, non-label control of the current added mode. Check boxes give
    // "1" or "0", fixed lists their index (none selected gives "0"), and a control that is not
    // found keeps its DefaultValue.
    if (const TTransmissionMode* mode = CurrentAddedMode()) {
        for (const TModeControl& c : mode->Controls) {
            if (c.Key.isEmpty() || c.Kind == ModeControlKind::Label)
                continue;
            QWidget* w = modePanel_->findChild<QWidget*>(QStringLiteral("Generated_") + c.Key);
            QString text = c.DefaultValue();
            if (auto* box = qobject_cast<QCheckBox*>(w))
                text = box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
            else if (auto* combo = qobject_cast<QComboBox*>(w))
                text =
                    c.Editable() ? combo->currentText() : QString::number(std::max(0, combo->currentIndex()));
            else if (auto* spin = qobject_cast<QSpinBox*>(w))
                text = QString::number(spin->value());
            else if (auto* edit = qobject_cast<QLineEdit*>(w))
                text = edit->text();
            s.ModeSettings.append({c.Key, c.ValueType(), text});
        }
    }
    s.Bidirectional = bidirectional_->isChecked();
    s.ReplyCharsShown = !send_->isHidden();
    s.BDSendChars = ComboText(send_);
    s.BDTriggerChars = ComboText(trigger_);
    s.VerifyChecksumShown = !verifyChecksum_->isHidden();
    s.VerifyChecksum = verifyChecksum_->isChecked();
    // ASTM 1381 and STX-ETX-EOT store the hidden list's entry.
    s.ChecksumAlgorithm = std::max(0, checksum_->currentIndex());
    s.MinMessageSizeOn = minSizeOn_->isChecked();
    s.MinMessageSize = minSize_->value();
    s.InPortPingInterval = InPingInterval;
    s.InPortPingFailureThreshold = InPingThreshold;
    s.OutPortPingInterval = OutPingInterval;
    s.OutPortPingFailureThreshold = OutPingThreshold;
    s.UseQCCondition = useQc_->isChecked();
    s.QCCondition = qcCondition_->text().trimmed();
    // An edited condition drops the loaded summary and lines. An unchanged one passes them
    // through.
    if (ConditionEdited()) {
        // The condition editor's summary and lines no longer describe the condition.
        s.QCConditionSummary.clear();
        s.QCConditionLines.clear();
    } else {
        s.QCConditionSummary = loadedSummary_;
        s.QCConditionLines = loadedLines_;
    }
    s.UserDefinedChecksumLength = userChecksumLength_->isChecked();
    s.ChecksumLength = checksumLength_->value();
    // None and an empty list leave Transformer at its default, so only a real Transformer is
    // passed on.
    const int t = transformer_->currentIndex();
    if (t >= 0 && t < transformers_.size())
        s.Transformer = transformers_[t];
    return s;
}

// Maps a lowercase key to the control that holds it. The TCP keys match by prefix, so any suffix
// after "intcphost" still finds the inbound host field. Unknown keys give null.
QWidget* TDeviceEditor::FocusFor(const QString& key) const
{
    const QString k = key.toLower();
    if (k == QLatin1String("devicename"))
        return name_;
    if (k == QLatin1String("capturedirectory"))
        return directory_;
    if (k.startsWith(QLatin1String("intcphost")))
        return inHost_;
    if (k.startsWith(QLatin1String("intcpport")))
        return inPort_;
    if (k.startsWith(QLatin1String("outtcphost")))
        return outHost_;
    if (k.startsWith(QLatin1String("outtcpport")))
        return outPort_;
    return nullptr;
}

} // namespace ov::acquisition_manager::ui
