/*
 * Finds the default device configuration file for a language and copies one section of it into an
 * editor's state. LoadDefaultsInto changes only fields whose keys exist in the section, so
 * anything absent keeps the state's current value. The fixed keys are read first; then each
 * control key declared by the transmission modes is added to the mode settings or replaces an
 * entry there.
 */
#include "acquisition_manager/load_defaults.h"

#include "devices/qc_condition.h"
#include "foundation/ini_manager2.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace ov::acquisition_manager {

QString DefaultDevCfgPath(const QString& programFolder, const QString& languageCode)
{
    const QDir dir(programFolder);
    const QString localised = dir.filePath(QStringLiteral("default_DevCfg_") + languageCode);
    // The language file is used only when it exists; otherwise, and for an empty code, the plain
    // default file is used.
    if (!languageCode.isEmpty() && QFileInfo(localised).isFile())
        return localised;
    return dir.filePath(QStringLiteral("default_DevCfg"));
}

QStringList DefaultDevCfgSections(const QString& path)
{
    // A missing file gives an empty list.
    if (!QFileInfo(path).isFile())
        return {};
    foundation::TINIManager2 store(path);
    return store.ReadSections();
}

bool LoadDefaultsInto(devices::DeviceEditState& state, const QString& path, const QString& section,
                      const TModeFile& modes)
{
    if (!QFileInfo(path).isFile())
        return false;
    foundation::TINIManager2 store(path);
    if (!store.SectionExists(section))
        return false;
    auto has = [&](const char* key) { return store.ValueExists(section, QString::fromLatin1(key)); };
    auto text = [&](const char* key) { return store.ReadString(section, QString::fromLatin1(key)); };
    auto integer = [&](const char* key, int def, int lo, int hi) {
        return store.ReadInteger(section, QString::fromLatin1(key), def, lo, hi);
    };

    if (has("BlockingMode")) {
        const int blockModes = int(modes.BlockModeList().size());
        // The mode must map to a choice whose block list index lies within the mode file's block
        // list; otherwise the current mode is kept.
        const int mode = integer("BlockingMode", -1, 0, blockModes);
        if (const auto choice = devices::ChoiceForBlockingMode(mode);
            choice && choice->BlockListIndex < blockModes)
            state.Mode = *choice;
    }
    if (has("Bidirectional"))
        state.Bidirectional = integer("Bidirectional", 0, 0, 1) == 1;
    if (has("BDSendChars"))
        state.BDSendChars = text("BDSendChars");
    if (has("BDTriggerChars"))
        state.BDTriggerChars = text("BDTriggerChars");
    if (has("UseOutput"))
        state.UseOutput = integer("UseOutput", 0, 0, 1) == 1;
    if (has("RawTimeout")) {
        const int timeout = integer("RawTimeout", 0, 0, 86400);
        state.RawTimeoutOn = timeout > 0;
        // A timeout of 0 only turns the option off and keeps the previous value for when it is
        // turned on again.
        if (timeout > 0)
            state.RawTimeout = timeout;
    }
    if (has("StartBlockChars"))
        state.StartBlockChars = text("StartBlockChars");
    if (has("EndBlockChars"))
        state.EndBlockChars = text("EndBlockChars");
    if (has("EndMessageChars")) {
        const QString chars = text("EndMessageChars");
        // The same key fills the raw or the block end characters depending on the mode chosen
        // above, so BlockingMode must be applied first.
        if (state.Mode.Raw) {
            state.RawEndCharsOn = !chars.isEmpty();
            state.RawEndChars = chars;
        } else {
            state.EndOfMessageOn = !chars.isEmpty();
            state.EndOfMessageChars = chars;
        }
    }
    if (has("CheckSumAlgorithm")) {
        const int algorithm = integer("CheckSumAlgorithm", -1, -1, 7);
        // A negative value turns verification off and leaves the algorithm as it was.
        state.VerifyChecksum = algorithm >= 0;
        if (algorithm >= 0)
            state.ChecksumAlgorithm = algorithm;
    }
    if (has("MinMessageSize")) {
        const int size = integer("MinMessageSize", 0, 0, 1048576);
        state.MinMessageSizeOn = size > 0;
        if (size > 0)
            state.MinMessageSize = size;
    }
    if (has("UseQCCondition"))
        state.UseQCCondition = integer("UseQCCondition", 0, 0, 1) == 1;
    if (has("QCCondition"))
        state.QCCondition = text("QCCondition");
    if (has("QCConditionSummary")) {
        state.QCConditionSummary = text("QCConditionSummary");
        // The summary names its lines by letter: they come with it.
        state.QCConditionLines.clear();
        // Line keys are read in order until the first missing one, so a gap ends the list; an
        // empty key name also ends it.
        for (int i = 0;; ++i) {
            const QString key = devices::QCConditionLineKeyName(i);
            if (key.isEmpty() || !store.ValueExists(section, key))
                break;
            state.QCConditionLines.append(store.ReadString(section, key));
        }
    }
    if (has("UserDefinedChecksumLength"))
        state.UserDefinedChecksumLength = integer("UserDefinedChecksumLength", 0, 0, 1) == 1;
    if (has("ChecksumLength"))
        state.ChecksumLength = integer("ChecksumLength", 2, 0, 16);

    for (const TTransmissionMode& mode : modes.Modes) {
        for (const TModeControl& c : mode.Controls) {
            if (c.Key.isEmpty() || !store.ValueExists(section, c.Key))
                continue;
            // The control converts the raw text into its typed value.
            const devices::DevCfgValue value{c.Key, c.ValueType(),
                                             c.ValueFor(store.ReadString(section, c.Key))};
            // Keys are compared without regard to case, so a value already present under a
            // different case is replaced, which keeps one entry per key.
            auto it = std::find_if(state.ModeSettings.begin(), state.ModeSettings.end(),
                                   [&c](const devices::DevCfgValue& v) {
                                       return v.Key.compare(c.Key, Qt::CaseInsensitive) == 0;
                                   });
            if (it == state.ModeSettings.end())
                state.ModeSettings.append(value);
            else
                *it = value;
        }
    }
    // True means the section was found, even when it held none of the known keys.
    return true;
}

} // namespace ov::acquisition_manager
