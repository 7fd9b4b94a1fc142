#pragma once
// What a transformation run shows and asks, behind one small interface, so that the main window,
// the Watched Folder cycle, the command line and tests drive the same engine.
//
// The main window implements it over its Notes page, progress indicator and file dialogs. The
// defaults ask nothing (a run that would need to ask ends without running) and show nothing but
// notes. Message boxes go through the prompter (foundation/prompter.h), not through this view.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ov::engine {

class TRunView
{
public:
    virtual ~TRunView();

    // One line on the Notes page.
    virtual void AddNote(const QString& text) = 0;
    // The last line on the Notes page (empty when there is none).
    virtual QString LastNote() const = 0;

    // The start of a run: show the Notes page, hide the Errors page unless silent watching is in
    // force, clear (or in silent watching trim) the notes and errors, forget the missing
    // configuration of the last run.
    virtual void BeginRun(bool silentWatching);
    // The running state: commands, progress indicator, busy cursor.
    virtual void SetBusy(bool busy);
    // The file or folder dialog preset with `preset`; nothing when cancelled.
    virtual std::optional<QString> ChooseInputFile(const QString& title, const QString& preset);
    virtual std::optional<QString> ChooseInputFolder(const QString& title, const QString& preset);
    // Opens the Settings window of the Transformer (after an invalid output folder in a manual run).
    virtual void OpenSettings(int transformerIndex);
};

// Notes kept in a list, each also handed to an optional sink as it comes (the command line prints
// them; tests read the list).
class TNotesList : public TRunView
{
public:
    using Sink = std::function<void(const QString& note)>;
    explicit TNotesList(Sink sink = {});

    void AddNote(const QString& text) override;
    QString LastNote() const override;
    void BeginRun(bool silentWatching) override;

    QStringList Notes;
    int BeginRunCount = 0;

private:
    Sink sink_;
};

} // namespace ov::engine
