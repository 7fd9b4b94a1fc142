#pragma once
// What the Transformer registry keeps of a TXML document: the root attributes that describe the
// Transformer, its tab names and captions, and the instrument mapping list used to show
// instrument codes by their display values.

#include <QString>
#include <QStringList>

#include <pugixml.hpp>

namespace ov::transformer {

struct TTxmlSummary
{
    bool Loaded = false;                // the file was read as a TXML document
    QString IsVE = QStringLiteral("N"); // `is_VE`, "N" when absent or empty
    bool LocalLog = false;              // `local_log` is "Y"
    QString InfileAsk;                  // `infile_ask`, upper-cased
    bool Utf8ToAnsi = false;            // `utf8_to_ansi` is "Y"
    QString WriteND;                    // `write_ND`, trimmed
    bool SilentMode = false;            // `silent_mode` is present
    bool AllowWatchFolder = true;       // `allow_watch_folder` is not "N"
    QString TabNames;                   // each tab node's name without its "_", followed by ";"
    QString TabCaptions;                // each tab's `tab_name`, followed by ";"
    QString Title;                      // `title`
    QString Version;                    // `version`
    QString CanMigrate;                 // `can_migrate`
    QString ShortTitle;                 // `short_title`
    bool StartEndIncludeTime = false;   // `start_end_include_time` is present
    QStringList InstrumentMappings;     // "code;value" per QCHARBORINST row
    bool LKEncSrcCapture = false;       // `LKEncSrcCapture` is "Y"
    QString BDMode;                     // `BDMode`
    bool CanEnc = false;                // `can_enc` is "Y"
};

// Reads the summary of a TXML document (root CONFIG). A file that is missing or not a TXML
// document gives the defaults with Loaded false.
//
// Tabs are collected from the root's children in order: a node "_" + T (T not empty) declares T;
// the walk ends at the first node not beginning with "_" whose name occurs anywhere in the
// collected tab-name text, which is where the elements of the declared tabs begin.
TTxmlSummary ReadTxmlSummary(const QString& fileName);

// The instrument mapping list of a document: for each QCHARBORINST row (control_type 8) the first
// ";"-field of `code_value`, ";", and the first ";"-field of `value`.
QStringList BuildInstrumentMappings(pugi::xml_node root);

// The display value of an instrument code: the value of the first entry whose code equals `code`
// exactly; the code itself when none does.
QString LookupInstrumentMapping(const QStringList& mappings, const QString& code);

} // namespace ov::transformer
