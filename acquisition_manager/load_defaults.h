#pragma once
// Load Defaults of the device editor: the template file and the communication keys it copies.
//
// The template is "default_DevCfg_" + language code in the program folder, or "default_DevCfg"
// when that file does not exist; each section is one named set of defaults. Load Defaults copies
// the communication keys a section holds (`BlockingMode`, `Bidirectional`, `BDSendChars`,
// `BDTriggerChars`, `UseOutput`, `RawTimeout`, `StartBlockChars`, `EndBlockChars`,
// `EndMessageChars`, `CheckSumAlgorithm`, `MinMessageSize`, `UseQCCondition`, `QCCondition`,
// `QCConditionSummary` with its condition lines, `UserDefinedChecksumLength`, `ChecksumLength`,
// and the keys of the generated controls) into the editor's state; keys the section does not hold
// leave the editor as it was.

#include "acquisition_manager/transmission_modes.h"
#include "devices/device_save.h"

#include <QString>
#include <QStringList>

namespace ov::acquisition_manager {

QString DefaultDevCfgPath(const QString& programFolder, const QString& languageCode);
// The sections of the template, in file order; empty when there is no template.
QStringList DefaultDevCfgSections(const QString& path);

// Copies the section's communication keys into `state`. False when the section does not exist.
bool LoadDefaultsInto(devices::DeviceEditState& state, const QString& path, const QString& section,
                      const TModeFile& modes);

} // namespace ov::acquisition_manager
