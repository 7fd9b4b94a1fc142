/*
 * Keeps one import component alive in a helper process and routes connection strings and point
 * lines through it. Create first ends any earlier helper, then loads the library, makes the
 * instance and switches line import on, stopping at the first step that fails. SetConnectionString
 * and StringImport create or restart the helper when needed, so a helper that has ended is rebuilt
 * with the last accepted connection string before the next import. Each failure ends up in
 * lastError_ through KeepError, and each success clears it, so LastImportError describes only the
 * most recent call.
 */
#include "acquisition_service/import_dll_manager.h"

#include "delivery/import_component.h"
#include "delivery/import_host.h"
#include "foundation/connection_string.h"
#include "foundation/registry.h"

#include <QCryptographicHash>
#include <QSet>

namespace ov::acquisition_service {
namespace {

// The component may fail without giving a reason; a fixed text then stands in, so the kept error
// is never empty after a failure.
QString ErrorText(const delivery::TImportReply& reply)
{
    return reply.Error.isEmpty() ? QStringLiteral("the import component failed") : reply.Error;
}

} // namespace

QString RegisteredImportLibrary()
{
    return foundation::ReadRegistryString(QStringLiteral("MACHINE"),
                                          QLatin1String(delivery::kImportComponentRegistryKey),
                                          QStringLiteral("Library"));
}

// The first offending pair decides the answer. Keys are trimmed and lower-cased before the check,
// so "User ID" and " user id" count as the same key and the second one is refused as given twice.
std::optional<QString> ConnectionStringRefusal(const QString& text)
{
    const foundation::TParsedConnection parsed = foundation::ParseConnectionString(text);
    if (!parsed.Ok())
        return QStringLiteral("the connection string cannot be read");
    static const QStringList allowed{QStringLiteral("initial catalog"), QStringLiteral("data source"),
                                     QStringLiteral("integrated security"), QStringLiteral("user id"),
                                     QStringLiteral("password")};
    QSet<QString> seen;
    for (const foundation::TConnectionPair& pair : parsed.Pairs) {
        const QString key = pair.Key.trimmed().toLower();
        if (!allowed.contains(key))
            return QStringLiteral("the key \"%1\" is not allowed").arg(pair.Key.trimmed().left(40));
        if (seen.contains(key))
            return QStringLiteral("the key \"%1\" is given twice").arg(pair.Key.trimmed());
        seen.insert(key);
    }
    return std::nullopt;
}

// SHA-256 gives 32 bytes, and toHex writes them as 64 lowercase hex digits. The same line always
// yields the same id, which lets the component recognise a resent line.
QString PointLineDeliveryId(const QString& pointLine)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(pointLine.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Time-outs outside 1 to 600 seconds fall back to the default: 0 or 601 both become 10.
TImportDLLManager::TImportDLLManager(QString libraryPath, QString hostPath, int timeOutSeconds)
    : libraryPath_(std::move(libraryPath)), hostPath_(std::move(hostPath)),
      timeOut_(timeOutSeconds >= 1 && timeOutSeconds <= 600 ? timeOutSeconds : kDefaultBDImportTimeOut)
{
}

TImportDLLManager::~TImportDLLManager()
{
    Stop();
}

void TImportDLLManager::Stop()
{
    if (host_)
        host_->Stop();
    host_.reset();
    // After Stop, the next StringImport restarts the helper.
    created_ = false;
}

void TImportDLLManager::KeepError(const QString& message)
{
    // The component's error is its kind, a line break and the message: the helper has split off
    // the kind, which is left out.
    QString text = message;
    // The CRLF pair is replaced first, so it becomes one blank rather than two. The text is then
    // trimmed and cut to kLastImportErrorLength characters.
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    lastError_ = text.trimmed().left(kLastImportErrorLength);
}

bool TImportDLLManager::Create()
{
    // Create always starts from a fresh helper, so a second call never leaves an earlier process
    // running.
    Stop();
    if (libraryPath_.isEmpty()) {
        KeepError(QStringLiteral("no import component is registered"));
        return false;
    }
    if (const auto why = delivery::LibraryPathRefusal(libraryPath_)) {
        KeepError(*why);
        return false;
    }
    host_ = std::make_unique<delivery::TImportHost>(hostPath_, timeOut_);
    delivery::TImportReply reply = host_->Load(libraryPath_);
    // Each later step runs only while the reply is still Ok, so the first failure's reply is the
    // one that gets reported.
    if (reply.Ok())
        reply = host_->Create();
    if (reply.Ok())
        reply = host_->SetLineImport(true);
    if (reply.Ok() && !host_->HasDeliveryMembers()) {
        reply.Status = delivery::TImportReply::ReplyStatus::Failed;
        reply.Error = QStringLiteral("the import component cannot record deliveries");
    }
    if (!reply.Ok()) {
        KeepError(ErrorText(reply));
        // A half-initialised helper is dropped; created_ stays false because Stop cleared it.
        host_.reset();
        return false;
    }
    created_ = true;
    lastError_.clear();
    return true;
}

bool TImportDLLManager::Restart()
{
    // This is the string the component last accepted. When it is empty, Restart succeeds on Create
    // alone.
    const QString string = connectionString_;
    if (!Create())
        return false;
    return string.isEmpty() || SetConnectionString(string);
}

bool TImportDLLManager::SetConnectionString(const QString& text)
{
    // The key rule is checked before any helper is started, so a refused string never reaches the
    // component.
    if (const auto why = ConnectionStringRefusal(text)) {
        KeepError(*why);
        return false;
    }
    if (!created_ && !Create())
        return false;
    const delivery::TImportReply reply = host_->SetConnectionString(text);
    if (!reply.Ok()) {
        KeepError(ErrorText(reply));
        // A component error with the helper still running keeps the instance usable; only a helper
        // that has ended forces a re-create.
        if (!host_->Running())
            created_ = false;
        // The earlier accepted string is forgotten too, so a later Restart creates the instance
        // without any connection string.
        connectionString_.clear();
        return false;
    }
    connectionString_ = text;
    lastError_.clear();
    return true;
}

std::optional<QString> TImportDLLManager::StringImport(const QString& pointLine)
{
    // A restart also replays the connection string, so the line is imported against the same
    // database as before the crash.
    if ((!created_ || !host_ || !host_->Running()) && !Restart())
        return std::nullopt;
    // The id is set before the line is sent, so a line that was already recorded is matched rather
    // than stored twice.
    delivery::TImportReply reply = host_->SetDeliveryId(PointLineDeliveryId(pointLine));
    if (reply.Ok())
        reply = host_->StringImport(pointLine);
    if (!reply.Ok()) {
        KeepError(ErrorText(reply));
        if (!host_->Running())
            created_ = false; // killed (time-out) or ended: made again before the next call
        return std::nullopt;
    }
    lastError_.clear();
    // QList::value(0) gives an empty string when the reply carries no values, so success then
    // yields an empty report rather than nothing.
    return reply.Values.value(0);
}

} // namespace ov::acquisition_service
