#pragma once
// The one way to change a TXML document on disk. Runs (their parameters), the registry's Edit,
// the configuration editor and ovtool all load, change and save the same file; without a common
// lock a writer that loaded before another's save would write the older content back and lose
// that change. Every writer therefore:
//   1. takes an exclusive lock on the lock file beside the document (its name + ".lock"), waiting
//      for another writer to finish (a run holds it for milliseconds, an editor's save as long as
//      one save takes);
//   2. loads the document afresh;
//   3. applies its change to that fresh document;
//   4. saves it compressed (only when the change says something changed);
//   5. unlocks.
// The lock is flock(2) on the lock file, so it is released when the holder's descriptor closes,
// even when the process dies; the lock file itself is left in place. Readers need no lock: a save
// replaces the file atomically.

#include "transformer/txml_document.h"

#include <QString>

#include <functional>

namespace ov::transformer {

// What a change did to the fresh document.
enum class TTxmlChange {
    Unchanged, // nothing to write: the file stays as it is, byte for byte
    Changed,   // save the document
    Failed,    // give up without writing
};

enum class TTxmlWriteResult {
    Saved,      // the change was applied and the document saved
    Unchanged,  // the change found nothing to do; nothing was written
    LockFailed, // the lock file could not be opened, or the lock was not had within the time-out
    LoadFailed, // the document could not be loaded (missing, damaged, wrongly rooted)
    ChangeFailed,
    SaveFailed,
};

inline bool WriteSucceeded(TTxmlWriteResult result)
{
    return result == TTxmlWriteResult::Saved || result == TTxmlWriteResult::Unchanged;
}

// The lock file of a TXML document.
QString TxmlLockPath(const QString& txmlFile);

// An exclusive lock on a TXML document's lock file, held for the life of the object.
class TTxmlLock
{
public:
    // Waits at most `timeoutMs` for the lock.
    explicit TTxmlLock(const QString& txmlFile, int timeoutMs = kDefaultTimeoutMs);
    ~TTxmlLock();
    TTxmlLock(const TTxmlLock&) = delete;
    TTxmlLock& operator=(const TTxmlLock&) = delete;

    bool Locked() const { return fd_ >= 0; }

    static constexpr int kDefaultTimeoutMs = 15000;

private:
    int fd_ = -1;
};

using TTxmlChangeFunction = std::function<TTxmlChange(TXmlDocument& document)>;

// Steps 1 to 5 above for `txmlFile` (root CONFIG), saving compressed.
TTxmlWriteResult WriteTxmlLocked(const QString& txmlFile, const TTxmlChangeFunction& change,
                                 int timeoutMs = TTxmlLock::kDefaultTimeoutMs);

} // namespace ov::transformer
