#pragma once
// One data monitor per program folder: LKDataMonitor and `ovtool dm run` hold the lock file
// ".LKDataMonitor.lock" in the program folder while they work (a lock of a process that has ended
// counts as free). A program folder the user cannot write to has the lock in the user's runtime
// folder instead, named after the program folder.

#include "data_monitor/dm_texts.h"

#include <QLockFile>
#include <QString>

#include <memory>

namespace ov::data_monitor {

class TInstanceLock
{
public:
    explicit TInstanceLock(const QString& programFolder);
    ~TInstanceLock();

    // False when another instance holds the lock.
    bool TryLock();
    const QString& Path() const { return path_; }

private:
    QString folder_;
    QString path_;
    std::unique_ptr<QLockFile> lock_;
};

// What a second instance says: "The data monitor is already running in this program folder."
QString AlreadyRunningMessage(const TextLookup& lookup);

} // namespace ov::data_monitor
