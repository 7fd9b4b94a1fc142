#pragma once
// The capture committer: one thread, shared by the devices of the service, that makes captures
// durable in groups while the devices go on receiving and acknowledging.
//
// A device hands over each complete message as a named capture (TCaptureWriter::Prepare) through
// its queue and goes on at once. The committer takes whatever all devices have queued and commits
// it together (CommitCaptureFiles: the hidden files written and synced side by side, renamed into
// place in order, each folder synced once); while one batch waits for the disk the next is taken,
// and batches are renamed and answered in the order they were taken; before a capture is renamed, its capture
// record goes into the journal slot that holds the message, as the synchronous path does. Once the folder
// sync is done, the slot of each capture written or spooled is released with a release record
// (TCaptureJournal::AppendRelease), and the results come back through the device's queue, in the
// order the captures were handed over; the device then takes the slot again (or empties it, when
// the release record could not be written). A capture neither written nor spooled keeps its slot
// for the next start.
//
// The queue wakes its device through the function given to Open (called on the committer thread;
// it should post to the device's thread) once per batch of results. A device bounds what it has
// queued (TCapturePipeline waits for results when its journal has no free slot or too much is
// pending), so memory stays bounded however slow the disk is.

#include "acquisition_service/capture_writer.h"

#include <QList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ov::acquisition_service {

class TCaptureCommitter
{
public:
    // One capture to commit: the file and the journal slot that holds its message (empty: none).
    struct Job
    {
        CaptureFile File;
        QString JournalSlot;
    };
    struct Result
    {
        CaptureWriteResult Write;
        bool JournalReleased = false; // the slot's file holds nothing unsettled of this message
    };

    // One device's side.
    class Queue : public std::enable_shared_from_this<Queue>
    {
    public:
        // Hands a capture over; it is committed in the order handed over.
        void Submit(Job job);
        // The results since the last call, in the order the captures were handed over.
        QList<Result> Take();
        // Waits until a result can be taken or nothing is pending.
        void WaitForResult();
        // Handed over and not taken yet; and the bytes of those not committed yet.
        int Pending() const;
        qsizetype PendingBytes() const;
        // No wake after this returns (the device is ending).
        void Detach();

    private:
        friend class TCaptureCommitter;
        explicit Queue(TCaptureCommitter& committer, std::function<void()> wake);
        void Done(QList<Result> results, qsizetype bytes);

        TCaptureCommitter& committer_;
        mutable std::mutex mutex_;
        std::condition_variable ready_;
        std::function<void()> wake_;
        QList<Result> done_;
        int pending_ = 0;
        qsizetype pendingBytes_ = 0;
        bool wakePosted_ = false;
    };

    TCaptureCommitter();
    // Commits what is queued, then ends the thread.
    ~TCaptureCommitter();
    TCaptureCommitter(const TCaptureCommitter&) = delete;
    TCaptureCommitter& operator=(const TCaptureCommitter&) = delete;

    // A device's queue; `wake` is called on the committer thread when results are ready.
    std::shared_ptr<Queue> Open(std::function<void()> wake);

private:
    struct Entry
    {
        std::shared_ptr<Queue> Owner;
        Job Work;
    };
    void Add(std::shared_ptr<Queue> owner, Job job);
    void Run();
    void CommitBatch(std::vector<Entry>& batch, quint64 turn);
    // Batches take their turns by the number they were taken with.
    void WaitForTurn(const quint64& done, quint64 turn);
    void EndTurn(quint64& done);

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable turnDone_;
    std::deque<Entry> entries_;
    bool stopping_ = false;
    quint64 taken_ = 0;     // batches taken
    quint64 placed_ = 0;    // batches renamed into place
    quint64 delivered_ = 0; // batches whose results are delivered
    std::vector<std::thread> threads_;
};

} // namespace ov::acquisition_service
