#include "acquisition_service/capture_committer.h"

#include "foundation/file_io.h"

#include <unistd.h>

namespace ov::acquisition_service {

namespace {

// Captures committed together at most: a batch's syncs run side by side, and a bounded batch keeps
// the first results of a long queue coming.
constexpr std::size_t kMaxBatch = 512;
// Batches in progress at once: while one waits for its syncs, the next is written and synced.
constexpr int kCommitThreads = 2;

} // namespace

TCaptureCommitter::Queue::Queue(TCaptureCommitter& committer, std::function<void()> wake)
    : committer_(committer), wake_(std::move(wake))
{
}

void TCaptureCommitter::Queue::Submit(Job job)
{
    {
        std::lock_guard lock(mutex_);
        ++pending_;
        pendingBytes_ += job.File.Bytes.size();
    }
    committer_.Add(shared_from_this(), std::move(job));
}

QList<TCaptureCommitter::Result> TCaptureCommitter::Queue::Take()
{
    std::lock_guard lock(mutex_);
    wakePosted_ = false;
    pending_ -= int(done_.size());
    return std::exchange(done_, {});
}

void TCaptureCommitter::Queue::WaitForResult()
{
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !done_.isEmpty() || pending_ == 0; });
}

int TCaptureCommitter::Queue::Pending() const
{
    std::lock_guard lock(mutex_);
    return pending_;
}

qsizetype TCaptureCommitter::Queue::PendingBytes() const
{
    std::lock_guard lock(mutex_);
    return pendingBytes_;
}

void TCaptureCommitter::Queue::Detach()
{
    std::lock_guard lock(mutex_);
    wake_ = nullptr;
}

void TCaptureCommitter::Queue::Done(QList<Result> results, qsizetype bytes)
{
    std::lock_guard lock(mutex_);
    done_ += std::move(results);
    pendingBytes_ -= bytes;
    ready_.notify_all();
    // One wake until the device has taken what is there.
    if (wake_ && !wakePosted_) {
        wakePosted_ = true;
        wake_();
    }
}

TCaptureCommitter::TCaptureCommitter()
{
    for (int i = 0; i < kCommitThreads; ++i)
        threads_.emplace_back([this] { Run(); });
}

TCaptureCommitter::~TCaptureCommitter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

std::shared_ptr<TCaptureCommitter::Queue> TCaptureCommitter::Open(std::function<void()> wake)
{
    return std::shared_ptr<Queue>(new Queue(*this, std::move(wake)));
}

void TCaptureCommitter::Add(std::shared_ptr<Queue> owner, Job job)
{
    {
        std::lock_guard lock(mutex_);
        entries_.push_back({std::move(owner), std::move(job)});
    }
    queued_.notify_one();
}

void TCaptureCommitter::Run()
{
    for (;;) {
        std::vector<Entry> batch;
        quint64 turn = 0;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [&] { return stopping_ || !entries_.empty(); });
            if (entries_.empty())
                return; // stopping, and everything handed over is committed
            while (!entries_.empty() && batch.size() < kMaxBatch) {
                batch.push_back(std::move(entries_.front()));
                entries_.pop_front();
            }
            turn = taken_++;
        }
        CommitBatch(batch, turn);
    }
}

void TCaptureCommitter::WaitForTurn(const quint64& done, quint64 turn)
{
    std::unique_lock lock(mutex_);
    turnDone_.wait(lock, [&] { return done == turn; });
}

void TCaptureCommitter::EndTurn(quint64& done)
{
    {
        std::lock_guard lock(mutex_);
        ++done;
    }
    turnDone_.notify_all();
}

void TCaptureCommitter::CommitBatch(std::vector<Entry>& batch, quint64 turn)
{
    std::vector<CaptureFile> files;
    files.reserve(batch.size());
    for (Entry& entry : batch)
        files.push_back(std::move(entry.Work.File));
    // Batches overlap where they wait for the disk; they are renamed into place, and their results
    // delivered, one after the other in the order they were taken.
    QList<CaptureWriteResult> results = SyncCaptureFiles(files);
    WaitForTurn(placed_, turn);
    // The final name goes into the message's slot before the rename, so that a kill between the
    // rename and the release does not make the next start write the message again. The slot's
    // file stays open for its release.
    std::vector<int> slotFiles(batch.size(), -1);
    auto slotFile = [&](std::size_t i) {
        if (slotFiles[i] < 0)
            slotFiles[i] = TCaptureJournal::OpenSlotFile(batch[i].Work.JournalSlot);
        return slotFiles[i];
    };
    const QStringList folders =
        PlaceCaptureFiles(files, results, [&](int index, const QString& temp, const QString& target) {
            if (!batch[std::size_t(index)].Work.JournalSlot.isEmpty())
                foundation::WriteAll(slotFile(std::size_t(index)), JournalCaptureRecord(temp, target));
        });
    EndTurn(placed_);
    for (const QString& folder : folders)
        SyncFolder(folder);
    // The slots of the captures that are durable now (in place, or spooled) are released.
    std::vector<Result> released(batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        released[i].Write = results[qsizetype(i)];
        const QString& slot = batch[i].Work.JournalSlot;
        if (!slot.isEmpty() && (released[i].Write.Written || released[i].Write.Spooled))
            released[i].JournalReleased = TCaptureJournal::AppendRelease(slotFile(i));
        if (slotFiles[i] >= 0)
            ::close(slotFiles[i]);
    }
    // Each device's results in one go, in the order handed over.
    WaitForTurn(delivered_, turn);
    for (std::size_t i = 0; i < batch.size();) {
        Queue* owner = batch[i].Owner.get();
        QList<Result> own;
        qsizetype bytes = 0;
        for (; i < batch.size() && batch[i].Owner.get() == owner; ++i) {
            own.append(released[i]);
            bytes += files[i].Bytes.size();
        }
        owner->Done(std::move(own), bytes);
    }
    EndTurn(delivered_);
}

} // namespace ov::acquisition_service
