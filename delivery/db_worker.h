#pragma once
// The database thread of the desktop program. Connecting (up to 15 seconds) and listing servers,
// databases and operators would freeze the windows; they run here instead, one job after the
// other, on the one shared QC database connection (TQcDatabase) that this thread creates and
// owns.
//
// Post runs a job in the database thread and hands its result to a callback in the window thread,
// unless the context object is gone by then. RunAndWait is for the places whose answer the caller
// needs before it goes on (EnsureQcLogin before a window opens): it waits in a local event loop
// that keeps windows painted but takes no user input. Busy tells whether jobs are queued or
// running, for the windows' busy state.

#include "delivery/qc_database.h"

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace ov::delivery {

class TDbWorker : public QObject
{
    Q_OBJECT

public:
    explicit TDbWorker(foundation::TDatabaseSettings settings = {}, QObject* parent = nullptr);
    // Waits for the running job, skips the queued ones and closes the connection in its thread.
    ~TDbWorker() override;

    bool Busy() const { return pending_ > 0; }

    void Post(QObject* context, std::function<void(TQcDatabase&)> job, std::function<void()> done);

    template <class R>
    void Post(QObject* context, std::function<R(TQcDatabase&)> job, std::function<void(R)> done)
    {
        auto result = std::make_shared<std::optional<R>>();
        Post(
            context, [job = std::move(job), result](TQcDatabase& db) { *result = job(db); },
            [done = std::move(done), result] {
                if (*result)
                    done(std::move(**result));
            });
    }

    template <class R> R RunAndWait(std::function<R(TQcDatabase&)> job)
    {
        if (stopping_)
            return R{};
        std::optional<R> result;
        QEventLoop loop;
        Post(
            &loop, [&result, job = std::move(job)](TQcDatabase& db) { result = job(db); },
            [&loop] { loop.quit(); });
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        return result ? std::move(*result) : R{};
    }

Q_SIGNALS:
    void BusyChanged(bool busy);

private:
    void Finished(const QPointer<QObject>& context, const std::function<void()>& done);

    foundation::TDatabaseSettings settings_;
    QThread thread_;
    QObject* host_ = nullptr;         // lives in thread_
    std::unique_ptr<TQcDatabase> db_; // created and destroyed in thread_
    int pending_ = 0;
    std::atomic<bool> stopping_{false};
};

} // namespace ov::delivery
