/*
 * Drives the import helper process through a line protocol on its standard input and output. Each
 * request is a command word followed by percent-encoded arguments, and each answer is a status
 * word ("ok" or "error") followed by percent-encoded values. Load starts the helper and must come
 * first, and every later call checks that it still runs. A failure of the helper itself goes
 * through Kill, which ends the process and turns the failure into a reply. A component error or a
 * false result leaves the helper running.
 */
#include "delivery/import_host.h"

#include "foundation/program_folder.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>

#include <signal.h>
#include <unistd.h>

namespace ov::delivery {
namespace {

QByteArray Encode(const QString& text)
{
    // Percent-encoding leaves no space or line break in an argument, so a request stays one line
    // of space-separated fields.
    return text.toUtf8().toPercentEncoding();
}

// "Kind\nmessage" of the component: the kind, and the message after the first line break, trimmed.
void SplitError(const QString& text, TImportReply& reply)
{
    const qsizetype br = text.indexOf(QLatin1Char('\n'));
    // Without a line break the whole text is the message and the kind is empty.
    reply.Kind = br < 0 ? QString() : text.left(br).trimmed();
    reply.Error = (br < 0 ? text : text.mid(br + 1)).trimmed();
}

} // namespace

QString ImportHostPath()
{
    return QFileInfo(foundation::ExecutablePath()).absolutePath() + QLatin1Char('/') +
           QLatin1String(kImportHostName);
}

TImportHost::TImportHost(QString hostPath, int timeOutSeconds)
    : hostPath_(std::move(hostPath)), timeOut_(timeOutSeconds > 0 ? timeOutSeconds : kDefaultImportTimeOut)
{
}

TImportHost::~TImportHost()
{
    Stop();
}

bool TImportHost::Running() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

TImportReply TImportHost::Kill(TImportReply::ReplyStatus status, const QString& why)
{
    if (process_) {
        process_->kill();
        // Waits at most five seconds for the killed process to be reaped.
        process_->waitForFinished(5000);
        process_.reset();
    }
    pid_ = 0;
    TImportReply reply;
    reply.Status = status;
    reply.Kind = QStringLiteral("HostError");
    reply.Error = why;
    return reply;
}

void TImportHost::Cancel()
{
    // Touches only the atomic flag and process id, never the QProcess object, so it can run on
    // another thread; the blocking loop in Call then sees the flag or the ended process.
    cancelled_ = true;
    const qint64 pid = pid_.load();
    if (pid > 0)
        ::kill(pid_t(pid), SIGKILL);
}

void TImportHost::Stop()
{
    if (!process_)
        return;
    if (process_->state() == QProcess::Running) {
        process_->write("quit\n");
        process_->closeWriteChannel();
        if (!process_->waitForFinished(1000))
            process_->kill();
    }
    // Also reaps a process that was already ending or was just killed.
    process_->waitForFinished(5000);
    process_.reset();
    pid_ = 0;
}

TImportReply TImportHost::Load(const QString& libraryPath)
{
    // Any previous helper is ended first, so each object has at most one.
    Stop();
    // Cleared here, so a Cancel made before Load does not fail this run; one arriving during the
    // start is caught below.
    cancelled_ = false;
    if (!QFileInfo(hostPath_).isExecutable())
        return Kill(TImportReply::ReplyStatus::Failed,
                    QStringLiteral("the import helper %1 is missing").arg(hostPath_));
    process_ = std::make_unique<QProcess>();
    process_->setProgram(hostPath_);
    process_->setArguments({QStringLiteral("--parent"), QString::number(QCoreApplication::applicationPid())});
    process_->setWorkingDirectory(QFileInfo(libraryPath).absolutePath());
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start(QIODevice::ReadWrite);
    if (!process_->waitForStarted(30000))
        return Kill(TImportReply::ReplyStatus::Failed,
                    QStringLiteral("the import helper cannot be started: %1").arg(process_->errorString()));
    pid_ = process_->processId();
    // A Cancel made before pid_ was stored could not kill the process, so the flag is checked
    // again here.
    if (cancelled_)
        return Kill(TImportReply::ReplyStatus::Failed, QStringLiteral("cancelled"));
    TImportReply reply = Call("load", {Encode(QFileInfo(libraryPath).absoluteFilePath())});
    if (!reply.Ok()) {
        if (Running())
            Stop();
        return reply;
    }
    // The second value of the load answer tells whether the component has the delivery members
    // that SetDeliveryId and Delivered need.
    deliveryMembers_ = reply.Values.value(1) == QLatin1String("1");
    return reply;
}

TImportReply TImportHost::Create()
{
    return Call("create", {});
}

TImportReply TImportHost::SetConnectionString(const QString& text)
{
    return Call("connect", {Encode(text)});
}

TImportReply TImportHost::SetLineImport(bool on)
{
    return Call("line-import", {on ? "1" : "0"});
}

TImportReply TImportHost::FileImport(const QString& path, bool desktop)
{
    return Call(desktop ? "desktop-file" : "file", {Encode(path)});
}

TImportReply TImportHost::StringImport(const QString& line)
{
    return Call("string", {Encode(line)});
}

TImportReply TImportHost::SetDeliveryId(const QString& id)
{
    return Call("delivery-id", {Encode(id)});
}

TImportReply TImportHost::Delivered(const QString& id)
{
    return Call("delivered", {Encode(id)});
}

TImportReply TImportHost::Call(const QByteArray& word, const QList<QByteArray>& args)
{
    if (!Running())
        return Kill(TImportReply::ReplyStatus::Failed, QStringLiteral("the import helper is not running"));
    QByteArray request = word;
    for (const QByteArray& a : args)
        request += ' ' + a;
    request += '\n';
    if (process_->write(request) != request.size())
        return Kill(TImportReply::ReplyStatus::Failed,
                    QStringLiteral("the import helper does not take requests"));
    // With the default 600 seconds, the deadline lies 600000 ms after the request was written.
    const QDeadlineTimer deadline(qint64(timeOut_) * 1000);
    while (!process_->canReadLine()) {
        if (cancelled_)
            return Kill(TImportReply::ReplyStatus::Failed, QStringLiteral("cancelled"));
        if (process_->state() != QProcess::Running)
            return Kill(TImportReply::ReplyStatus::Failed,
                        QStringLiteral("the import component ended unexpectedly"));
        if (deadline.hasExpired())
            return Kill(
                TImportReply::ReplyStatus::TimedOut,
                QStringLiteral("the import component did not answer within %1 seconds").arg(timeOut_));
        // Waits at most one second at a time, so a cancellation, an ended process or a passed
        // deadline is noticed within about a second.
        process_->waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 1000)));
    }
    QByteArray line = process_->readLine();
    if (line.endsWith('\n'))
        line.chop(1);
    QList<QByteArray> parts = line.split(' ');
    // An empty line splits into one empty part, so takeFirst always has an element; an empty
    // status falls through to the unknown answer.
    const QByteArray status = parts.takeFirst();
    TImportReply reply;
    for (const QByteArray& p : parts)
        reply.Values.append(QString::fromUtf8(QByteArray::fromPercentEncoding(p)));
    if (status == "ok") {
        reply.Status = TImportReply::ReplyStatus::Ok;
        // "ok 0 TEXT" / "ok 0": the component said no.
        if ((word == "file" || word == "desktop-file" || word == "delivered") &&
            reply.Values.value(0) != QLatin1String("1")) {
            reply.Status = TImportReply::ReplyStatus::False;
            // For these calls the first value is the result flag, and the second carries the
            // component's "Kind\nmessage" text.
            SplitError(reply.Values.value(1), reply);
        }
        return reply;
    }
    if (status == "error") {
        reply.Status = TImportReply::ReplyStatus::Raised;
        SplitError(reply.Values.value(0), reply);
        // The decoded error now lives in Kind and Error, so the Values of a raised reply stay
        // empty.
        reply.Values.clear();
        return reply;
    }
    return Kill(TImportReply::ReplyStatus::Failed,
                QStringLiteral("the import helper answered something unknown"));
}

} // namespace ov::delivery
