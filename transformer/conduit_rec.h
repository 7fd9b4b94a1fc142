#pragma once
// TConduitRec: one listed Transformer of the main program's Transformer list. The list is built by
// the registry (transformer_registry.h) and owned by the main window; every other engine finds a
// Transformer through it, by its index in the Transformer selector. Records are plain values,
// copied whole when the list is sorted.

#include "transformer/txml_summary.h"

#include <QString>
#include <QStringList>

namespace ov::transformer {

struct TConduitRec
{
    QString DefinitionFile;            // 1 the definition file path
    QString SectionName;               // 2 the Transformer's section (internal identifier, never shown)
    QString DisplayName;               // 3 name shown in the selector; unique, letter case ignored
    QString TxmlFile;                  // 4 the TXML document
    QString DecompressedTxmlFile;      // 5 TXML folder + "decompressed_" + TXML file name
    QString FormatterPath;             // 6
    QString GrabberPath;               // 7
    QString HelpPath;                  // 8
    QString WatchedFolderPath;         // 9
    bool WatchedFolderEnabled = false; // 10
    QString OutputPath;                // 11

    // 12-21: QC database credentials, each pair the upload value then the import value.
    QString QCHarborID;
    QString QCHarborIDImport;
    QString QCHarborPassword; // revealed and unscrambled
    QString QCHarborPasswordImport;
    QString QCHarborServer;
    QString QCHarborServerImport;
    QString QCHarborDatabase;
    QString QCHarborDatabaseImport;
    QString QCHarborUserID;
    QString QCHarborUserIDImport;

    QString LoginPassword;                       // 22 entered at login, never stored; cleared at load
    QString ImportSettings;                      // 23 revealed and unscrambled
    bool UseWindowsAuthentication = false;       // 24 upload
    bool UseWindowsAuthenticationImport = false; // 25 import
    bool LoggedIn = false;                       // 26 cleared at load
    bool LoginLotSource = false;                 // 26 cleared at load

    QString IsVE = QStringLiteral("N");    // 27 `is_VE`, "N" when absent
    bool LocalLog = false;                 // 28 `local_log` is "Y"
    QString InfileAsk;                     // 29 `infile_ask` upper-cased
    double DelayMinutes = 0;               // 30 Watched Folder start delay
    bool DoNotUseQCHarborDatabase = false; // 31
    bool Utf8ToAnsi = false;               // 32 `utf8_to_ansi` is "Y"
    QString WriteND;                       // 33 `write_ND` trimmed
    bool AutoPost = false;                 // 34
    bool SilentMode = false;               // 35 `silent_mode` attribute present
    bool AllowWatchFolder = true;          // 36 `allow_watch_folder` is not "N"
    QString TabNames;                      // 37 each tab node's name without "_", followed by ";"
    QString TabCaptions;                   // 38 each tab's `tab_name` followed by ";"
    QString Title;                         // 39 `title`
    QString Version;                       // 40 `version`
    bool IsProductionTool = false;         // 41 registry entry name is exactly "VAVezedizaziDeda"
    QString CanMigrate;                    // 42 `can_migrate`
    QString ShortTitle;                    // 43 `short_title`

    // 44: the watching flags are the Watched Folder cycle's own, per Transformer and watching period
    // (TWatchingFlags, engine/watched_folders.h), not part of this record.

    bool StartEndIncludeTime = false; // 45 `start_end_include_time` attribute present
    QStringList InstrumentMappings;   // 46 "code_value;value" per instrument mapping row
    bool LKEncSrcCapture = false;     // 47 `LKEncSrcCapture` is "Y"
    QString BDMode;                   // 48 `BDMode`; non-empty: a bidirectional Transformer
    bool CanEnc = false;              // 49 `can_enc` is "Y"

    bool IsBidirectional() const { return !BDMode.isEmpty(); }

    // Copies the TXML items (27-29, 32, 33, 35-40, 42, 43, 45-49) from a summary.
    void ApplySummary(const TTxmlSummary& summary)
    {
        IsVE = summary.IsVE;
        LocalLog = summary.LocalLog;
        InfileAsk = summary.InfileAsk;
        Utf8ToAnsi = summary.Utf8ToAnsi;
        WriteND = summary.WriteND;
        SilentMode = summary.SilentMode;
        AllowWatchFolder = summary.AllowWatchFolder;
        TabNames = summary.TabNames;
        TabCaptions = summary.TabCaptions;
        Title = summary.Title;
        Version = summary.Version;
        CanMigrate = summary.CanMigrate;
        ShortTitle = summary.ShortTitle;
        StartEndIncludeTime = summary.StartEndIncludeTime;
        InstrumentMappings = summary.InstrumentMappings;
        LKEncSrcCapture = summary.LKEncSrcCapture;
        BDMode = summary.BDMode;
        CanEnc = summary.CanEnc;
    }
};

} // namespace ov::transformer
