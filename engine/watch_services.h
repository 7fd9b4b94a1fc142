#pragma once
// What the Watched Folder cycle (engine/watched_folders.h) gets from its owner besides the run
// engine: the services it hands work to (delivery, e-mail, cleaning), the view it shows its notes
// in, and its settings.

#include "engine/run_context.h"
#include "engine/run_view.h"
#include "transformer/conduit_rec.h"
#include "transformer/main_settings.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

namespace ov::engine {

struct TWatchingFlags;

// The automatic delivery after a filed run (upload or import of the output).
struct TDeliveryJob
{
    int TransformerIndex = -1;
    transformer::TConduitRec Transformer;
    QString OutputFolder;   // ends with "/"
    QString OutputFileName; // the run's output file name, empty when it named none
    TRunMode Mode = TRunMode::WatchedFolder;
    // The listed Transformers (those sharing the output folder share its transformation logs).
    QList<transformer::TConduitRec> Listed;
    // The Transformer's flags in this watching period (engine/watched_folders.h), which delivery
    // reads and sets; valid until `done` is called or the delivery is cancelled.
    TWatchingFlags* Flags = nullptr;
};

// What the cycle needs from the rest of the program: delivery, e-mail and cleaning. The cycle
// never waits on them; a failure is theirs to report and never stops the cycle.
class TWatchServices
{
public:
    virtual ~TWatchServices();
    // Delivers the output of a filed run; must call `done` exactly once, at once or later, on the
    // cycle's thread. The cycle goes on when it is called.
    virtual void DeliverAfterRun(const TDeliveryJob& job, std::function<void()> done) = 0;
    // Stop, or the end of watching, while a delivery is in progress: the delivery ends at once
    // and no longer touches the job's flags.
    virtual void CancelDelivery() {}
    virtual void SendMail(const QString& subject, const QString& body) = 0;
    // The automatic cleaning of the log and processed-file folders after something was filed
    // (`writesNd`: some Transformer writes ND files).
    virtual void Clean(bool writesNd) = 0;
};

// The first services: delivery and e-mail are not configured yet, which each says once per
// Transformer (delivery, for a Transformer with `AutoPost`) or per subject (e-mail) in the notes.
class TUnconfiguredServices : public TWatchServices
{
public:
    explicit TUnconfiguredServices(TRunView& view);
    void DeliverAfterRun(const TDeliveryJob& job, std::function<void()> done) override;
    void SendMail(const QString& subject, const QString& body) override;
    void Clean(bool writesNd) override;

    int MailsSent = 0; // mails asked for (tests)

private:
    TRunView& view_;
    QSet<QString> deliveryNoted_;
    QSet<QString> mailNoted_;
};

// What the cycle shows besides the notes a run shows. The main window implements it over its
// Notes page; the defaults do nothing (and ReplaceLastNote adds the note).
class TWatchView : public TRunView
{
public:
    // Replaces the last line of the Notes page (the countdown note counting on).
    virtual void ReplaceLastNote(const QString& text);
    // The start of a check: show the Notes page, hide Errors unless silent watching, trim the
    // notes and errors, forget the missing configuration of the last run.
    virtual void BeginCheck(bool silentWatching);
    // Opens the Settings window on its Watched Folder page (a non-silent validation failed).
    virtual void OpenWatchedFolderSettings(int transformerIndex);
    // Restores the main window (a silent run set its input aside).
    virtual void RestoreWindow();
};

// Notes kept in a list and handed to a sink (the command line, tests).
class TWatchNotesList : public TWatchView
{
public:
    using Sink = std::function<void(const QString& note, bool replacesLast)>;
    explicit TWatchNotesList(Sink sink = {});

    void AddNote(const QString& text) override;
    QString LastNote() const override;
    void ReplaceLastNote(const QString& text) override;

    QStringList Notes;
    // Keeps at most this many notes (0: all), for programs that watch for days.
    qsizetype MaxNotes = 0;

private:
    Sink sink_;
};

// The cycle's settings (main settings file and program state).
struct TWatchSettings
{
    bool SilentMode = true;        // WATCH_FOLDER_SILENT_MODE
    bool EmailNotification = true; // EMAIL_NOTIFICATION_FOR_WATCHED_FOLDER
    bool ImportAvailable = false;  // import into the QC database is available
    // The online mode's local QC database check before watching starts; empty passes.
    std::function<bool()> BeforeWatching;
};

// The watching settings of the main settings (silent mode, e-mail notification); import stays
// unavailable and no check runs before watching.
TWatchSettings WatchSettingsFrom(const transformer::TMainSettings& main);

} // namespace ov::engine
