#include "delivery/db_worker.h"

#include <QMetaObject>

namespace ov::delivery {

TDbWorker::TDbWorker(foundation::TDatabaseSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings))
{
    thread_.setObjectName(QStringLiteral("ov-database"));
    host_ = new QObject;
    host_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, host_, &QObject::deleteLater);
    thread_.start();
}

TDbWorker::~TDbWorker()
{
    stopping_ = true;
    // The connection is closed in the thread that opened it.
    QMetaObject::invokeMethod(
        host_, [this] { db_.reset(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

void TDbWorker::Post(QObject* context, std::function<void(TQcDatabase&)> job, std::function<void()> done)
{
    if (stopping_)
        return;
    if (++pending_ == 1)
        Q_EMIT BusyChanged(true);
    QPointer<QObject> guard(context);
    QMetaObject::invokeMethod(host_, [this, guard, job = std::move(job), done = std::move(done)] {
        if (stopping_)
            return;
        if (!db_)
            db_ = std::make_unique<TQcDatabase>(settings_);
        job(*db_);
        // Back in the window thread through this object, which outlives every job; the context
        // is looked at there, where it could be deleted.
        QMetaObject::invokeMethod(
            this, [this, guard, done] { Finished(guard, done); }, Qt::QueuedConnection);
    });
}

void TDbWorker::Finished(const QPointer<QObject>& context, const std::function<void()>& done)
{
    if (context && done)
        done();
    if (--pending_ == 0)
        Q_EMIT BusyChanged(false);
}

} // namespace ov::delivery
