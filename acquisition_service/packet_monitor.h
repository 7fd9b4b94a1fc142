#pragma once
// The passive network tap: captures the packets of one network adapter through libpcap and picks
// out the payload of the instrument's TCP connection.
//
// An adapter is opened in promiscuous mode, non-blocking, and its packets are read whenever the
// capture descriptor becomes readable on the thread that opened it (so a quiet adapter blocks
// nothing). Capture needs root or the capabilities CAP_NET_RAW and CAP_NET_ADMIN; without them
// Open fails with libpcap's message.
//
// Packets are decoded from Ethernet (also the loopback adapter), Linux cooked captures (v1, v2) and
// raw IP links. Only IPv4 packets count (for Ethernet: type 0x0800); TCP and UDP give ports and
// payload; fragments after the first carry no ports and never match. The tap filter compares the
// packet's source (capture source 1) or destination (0) address, written as dotted decimal text,
// and port with the device's settings.

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;
class QObject;

namespace ov::acquisition_service {

struct CapturedPacket
{
    quint16 EtherType = 0;
    quint32 Source = 0; // IPv4 address, host byte order
    quint32 Destination = 0;
    bool HasPorts = false;
    quint16 SourcePort = 0;
    quint16 DestinationPort = 0;
    QByteArray Payload;
};

// Decodes one captured frame of link type `linkType` (a libpcap DLT_ value); nothing for a frame
// that is not IPv4 or is cut short.
std::optional<CapturedPacket> DecodeCapturedFrame(int linkType, const unsigned char* data, size_t length);

QString Ipv4Text(quint32 address);

// The tap filter of a device.
bool TapFilterMatches(const CapturedPacket& packet, const QString& ipToCapture, int portToCapture,
                      bool captureSource);

struct CaptureAdapter
{
    QString Name;
    QString Description;
    // "description -> name" as the device editor lists it (just the name without a description).
    QString ListText() const;
};
QList<CaptureAdapter> ListCaptureAdapters(QString* error = nullptr);

class TPacketMonitor
{
public:
    using PacketHandler = std::function<void(const CapturedPacket&)>;
    using FailureHandler = std::function<void(const QString& message)>;

    TPacketMonitor(PacketHandler onPacket, FailureHandler onFailure);
    ~TPacketMonitor();
    TPacketMonitor(const TPacketMonitor&) = delete;
    TPacketMonitor& operator=(const TPacketMonitor&) = delete;

    // Opens the adapter on the calling thread; `filterAddress` and `filterPort`, when the address is
    // a valid dotted address, also let the kernel drop other packets early. False with libpcap's
    // message.
    bool Open(const QString& adapter, const QString& filterAddress, int filterPort, bool filterSource,
              QString* error);
    void Close();
    bool Active() const;

private:
    void Drain();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ov::acquisition_service
