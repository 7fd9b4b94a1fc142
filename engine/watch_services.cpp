/*
 * Supplies the cycle's fallbacks: watch settings copied from the main settings, services that only
 * report in the notes that delivery and e-mail are not configured, and a view that keeps notes in
 * a list and forwards each one to a sink. TUnconfiguredServices writes through the TRunView it was
 * given by reference, so that view must outlive it.
 */
#include "engine/watch_services.h"

#include "foundation/localisation.h"
#include "foundation/str_funcs.h"

namespace ov::engine {

using foundation::FormatArgs;

TWatchSettings WatchSettingsFrom(const transformer::TMainSettings& main)
{
    TWatchSettings settings;
    settings.SilentMode = main.WatchFolderSilentMode;
    settings.EmailNotification = main.EmailNotificationForWatchedFolder;
    return settings;
}

TWatchServices::~TWatchServices() = default;

TUnconfiguredServices::TUnconfiguredServices(TRunView& view) : view_(view) {}

void TUnconfiguredServices::DeliverAfterRun(const TDeliveryJob& job, std::function<void()> done)
{
    // Notes once per display name and only for AutoPost, yet calls done every time and at once.
    if (job.Transformer.AutoPost && !deliveryNoted_.contains(job.Transformer.DisplayName)) {
        deliveryNoted_.insert(job.Transformer.DisplayName);
        view_.AddNote(
            FormatArgs(OV_TR("rsDeliveryNotConfigured",
                             "Automatic delivery is not configured yet: the output of \"%s\" stays in "
                             "its output folder."),
                       {job.Transformer.DisplayName}));
    }
    done();
}

void TUnconfiguredServices::SendMail(const QString& subject, const QString&)
{
    // Counted before the once-per-subject check, so repeated subjects still count.
    ++MailsSent;
    if (mailNoted_.contains(subject))
        return;
    mailNoted_.insert(subject);
    view_.AddNote(FormatArgs(
        OV_TR("rsMailNotConfigured", "E-mail is not configured yet: \"%s\" was not sent."), {subject}));
}

void TUnconfiguredServices::Clean(bool) {}

void TWatchView::ReplaceLastNote(const QString& text)
{
    AddNote(text);
}

void TWatchView::BeginCheck(bool) {}

void TWatchView::OpenWatchedFolderSettings(int) {}

void TWatchView::RestoreWindow() {}

TWatchNotesList::TWatchNotesList(Sink sink) : sink_(std::move(sink)) {}

void TWatchNotesList::AddNote(const QString& text)
{
    Notes.append(text);
    // With MaxNotes 3, a fourth note removes the oldest.
    if (MaxNotes > 0 && Notes.size() > MaxNotes)
        Notes.remove(0, Notes.size() - MaxNotes);
    if (sink_)
        sink_(text, false);
}

QString TWatchNotesList::LastNote() const
{
    return Notes.isEmpty() ? QString() : Notes.last();
}

void TWatchNotesList::ReplaceLastNote(const QString& text)
{
    // With no note to replace, the text is added, and the sink is told it replaces nothing.
    if (Notes.isEmpty()) {
        AddNote(text);
        return;
    }
    Notes.last() = text;
    if (sink_)
        sink_(text, true);
}

} // namespace ov::engine
