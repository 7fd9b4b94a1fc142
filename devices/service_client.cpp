#include "devices/service_client.h"

#include "devices/device_paths.h"
#include "devices/service_settings.h"
#include "foundation/ini_manager2.h"
#include "foundation/program_folder.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

namespace ov::devices {

struct TServiceClient::Impl
{
    TServiceEndpoint Endpoint;
    QTcpSocket Socket;
    QByteArray Pending; // bytes read after the last reply
};

TServiceEndpoint ServiceEndpoint()
{
    foundation::TINIManager2 mainSettings(foundation::MainSettingsPath());
    const ServiceSettings settings = ReadServiceSettings(mainSettings);
    return {settings.Host, settings.Port};
}

TServiceClient::TServiceClient(TServiceEndpoint endpoint) : d_(std::make_unique<Impl>())
{
    d_->Endpoint = std::move(endpoint);
}

TServiceClient::~TServiceClient()
{
    Disconnect();
}

bool TServiceClient::Connected() const
{
    return d_->Socket.state() == QAbstractSocket::ConnectedState;
}

bool TServiceClient::Connect(int timeoutMs)
{
    if (Connected())
        return true;
    d_->Socket.abort();
    d_->Pending.clear();
    d_->Socket.connectToHost(d_->Endpoint.Host, quint16(d_->Endpoint.Port));
    if (d_->Socket.waitForConnected(timeoutMs))
        return true;
    d_->Socket.abort();
    return false;
}

void TServiceClient::Disconnect()
{
    if (d_->Socket.state() == QAbstractSocket::UnconnectedState)
        return;
    d_->Socket.disconnectFromHost();
    if (d_->Socket.state() != QAbstractSocket::UnconnectedState)
        d_->Socket.waitForDisconnected(1000);
    d_->Socket.abort();
}

bool TServiceClient::Send(const QByteArray& command, int timeoutMs)
{
    if (!Connected())
        return false;
    const QByteArray line = command + "\r\n";
    if (d_->Socket.write(line) != line.size())
        return false;
    QDeadlineTimer deadline(timeoutMs);
    while (d_->Socket.bytesToWrite() > 0) {
        if (deadline.hasExpired() || !d_->Socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    return true;
}

std::optional<QByteArray> TServiceClient::Request(const QByteArray& command, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    if (!Send(command, timeoutMs))
        return std::nullopt;
    while (true) {
        const qsizetype end = d_->Pending.indexOf("\r\n");
        if (end >= 0) {
            const QByteArray reply = d_->Pending.left(end);
            d_->Pending.remove(0, end + 2);
            return reply;
        }
        if (deadline.hasExpired() || !d_->Socket.waitForReadyRead(int(deadline.remainingTime())))
            return std::nullopt;
        d_->Pending += d_->Socket.readAll();
    }
}

QByteArray TServiceClient::ConnectionStringCommand(int device, const QString& connectionString)
{
    return "C:" + QByteArray::number(device) + ':' + connectionString.toUtf8();
}

} // namespace ov::devices
