/*
 * Supplies TRunView's do-nothing defaults, where no dialog returns a choice so a run that must ask
 * ends, and TNotesList, which keeps every note, hands it to an optional sink and counts BeginRun
 * calls.
 */
#include "engine/run_view.h"

namespace ov::engine {

TRunView::~TRunView() = default;

void TRunView::BeginRun(bool) {}

void TRunView::SetBusy(bool) {}

std::optional<QString> TRunView::ChooseInputFile(const QString&, const QString&)
{
    return std::nullopt;
}

std::optional<QString> TRunView::ChooseInputFolder(const QString&, const QString&)
{
    return std::nullopt;
}

void TRunView::OpenSettings(int) {}

TNotesList::TNotesList(Sink sink) : sink_(std::move(sink)) {}

void TNotesList::AddNote(const QString& text)
{
    Notes.append(text);
    if (sink_)
        sink_(text);
}

QString TNotesList::LastNote() const
{
    return Notes.isEmpty() ? QString() : Notes.last();
}

void TNotesList::BeginRun(bool)
{
    ++BeginRunCount;
}

} // namespace ov::engine
