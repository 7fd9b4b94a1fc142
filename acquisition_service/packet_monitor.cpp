/*
 * Turns libpcap captures into decoded IPv4 packets for the network tap. Open configures one
 * adapter and wakes Drain both through a socket notifier on the capture descriptor and through a
 * 250 ms timer. Drain reads a bounded batch, decodes each frame with DecodeCapturedFrame and
 * passes it to the packet handler; a read error closes the monitor and reports through the failure
 * handler. Close releases the Qt objects with deleteLater, because it may run inside their own
 * signal. TapFilterMatches then compares a decoded packet with a device's address text and port.
 */
#include "acquisition_service/packet_monitor.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <pcap/pcap.h>

namespace ov::acquisition_service {
namespace {

// Network byte order: the first byte is the high byte.
quint16 Be16(const unsigned char* p)
{
    return quint16(p[0] << 8 | p[1]);
}

quint32 Be32(const unsigned char* p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | quint32(p[3]);
}

std::optional<CapturedPacket> DecodeIpv4(quint16 etherType, const unsigned char* ip, size_t length)
{
    // At least a minimal 20-byte header is needed, and the version nibble must be 4.
    if (length < 20 || (ip[0] >> 4) != 4)
        return std::nullopt;
    // The low nibble counts 32-bit words: 0x45 gives 5 × 4 = 20 bytes.
    const size_t headerLength = size_t(ip[0] & 0x0f) * 4;
    size_t total = Be16(ip + 2);
    if (headerLength < 20 || total < headerLength)
        return std::nullopt;
    // Ethernet pads short frames; a capture may cut long ones.
    total = qMin(total, length);
    if (total < headerLength)
        return std::nullopt;
    CapturedPacket packet;
    packet.EtherType = etherType;
    packet.Source = Be32(ip + 12);
    packet.Destination = Be32(ip + 16);
    // A non-zero fragment offset marks a later fragment. It keeps its addresses but gets no ports
    // or payload, so the tap filter never matches it.
    const bool laterFragment = (Be16(ip + 6) & 0x1fff) != 0;
    const unsigned char protocol = ip[9];
    const unsigned char* l4 = ip + headerLength;
    const size_t l4Length = total - headerLength;
    if (laterFragment)
        return packet;
    if (protocol == 6 && l4Length >= 20) {
        // The TCP data offset is the high nibble of byte 12 in words: 0x50 gives 20 bytes of
        // header.
        const size_t dataOffset = size_t(l4[12] >> 4) * 4;
        // A bad data offset still yields the packet's addresses, only without ports.
        if (dataOffset < 20 || dataOffset > l4Length)
            return packet;
        packet.HasPorts = true;
        packet.SourcePort = Be16(l4);
        packet.DestinationPort = Be16(l4 + 2);
        packet.Payload =
            QByteArray(reinterpret_cast<const char*>(l4 + dataOffset), qsizetype(l4Length - dataOffset));
    } else if (protocol == 17 && l4Length >= 8) {
        packet.HasPorts = true;
        packet.SourcePort = Be16(l4);
        packet.DestinationPort = Be16(l4 + 2);
        packet.Payload = QByteArray(reinterpret_cast<const char*>(l4 + 8), qsizetype(l4Length - 8));
    }
    return packet;
}

} // namespace

std::optional<CapturedPacket> DecodeCapturedFrame(int linkType, const unsigned char* data, size_t length)
{
    switch (linkType) {
    // An untagged Ethernet frame has a 14-byte header with the type at offset 12.
    case DLT_EN10MB:
        if (length < 14 || Be16(data + 12) != 0x0800)
            return std::nullopt;
        return DecodeIpv4(0x0800, data + 14, length - 14);
    // A Linux cooked v1 header is 16 bytes with the protocol at offset 14; v2 is 20 bytes with the
    // protocol at offset 0.
    case DLT_LINUX_SLL:
        if (length < 16 || Be16(data + 14) != 0x0800)
            return std::nullopt;
        return DecodeIpv4(0x0800, data + 16, length - 16);
    case DLT_LINUX_SLL2:
        if (length < 20 || Be16(data) != 0x0800)
            return std::nullopt;
        return DecodeIpv4(0x0800, data + 20, length - 20);
    case DLT_RAW:
    case DLT_IPV4:
        return DecodeIpv4(0x0800, data, length);
    default:
        return std::nullopt;
    }
}

QString Ipv4Text(quint32 a)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(a >> 24)
        .arg((a >> 16) & 0xff)
        .arg((a >> 8) & 0xff)
        .arg(a & 0xff);
}

bool TapFilterMatches(const CapturedPacket& packet, const QString& ipToCapture, int portToCapture,
                      bool captureSource)
{
    if (packet.EtherType != 0x0800 || !packet.HasPorts)
        return false;
    const quint32 address = captureSource ? packet.Source : packet.Destination;
    const int port = captureSource ? packet.SourcePort : packet.DestinationPort;
    return port == portToCapture && Ipv4Text(address) == ipToCapture;
}

QString CaptureAdapter::ListText() const
{
    return Description.isEmpty() ? Name : Description + QStringLiteral(" -> ") + Name;
}

QList<CaptureAdapter> ListCaptureAdapters(QString* error)
{
    QList<CaptureAdapter> out;
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_if_t* list = nullptr;
    // On failure the list is empty and `error` gets libpcap's text; on success `error` is left
    // untouched.
    if (pcap_findalldevs(&list, errbuf) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(errbuf);
        return out;
    }
    for (pcap_if_t* d = list; d; d = d->next)
        out.append(
            {QString::fromLocal8Bit(d->name), QString::fromLocal8Bit(d->description ? d->description : "")});
    pcap_freealldevs(list);
    return out;
}

struct TPacketMonitor::Impl
{
    PacketHandler onPacket;
    FailureHandler onFailure;
    pcap_t* pcap = nullptr;
    int linkType = 0;
    std::unique_ptr<QSocketNotifier> notifier;
    // Some capture mechanisms deliver a buffered packet without waking the descriptor: a slow
    // timer drains those too.
    std::unique_ptr<QTimer> sweep;
};

TPacketMonitor::TPacketMonitor(PacketHandler onPacket, FailureHandler onFailure)
    : impl_(std::make_unique<Impl>())
{
    impl_->onPacket = std::move(onPacket);
    impl_->onFailure = std::move(onFailure);
}

TPacketMonitor::~TPacketMonitor()
{
    Close();
}

bool TPacketMonitor::Open(const QString& adapter, const QString& filterAddress, int filterPort,
                          bool filterSource, QString* error)
{
    Close();
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    const QByteArray name = adapter.toLocal8Bit();
    pcap_t* p = pcap_create(name.constData(), errbuf);
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        if (p)
            pcap_close(p);
        return false;
    };
    if (!p)
        return fail(QString::fromLocal8Bit(errbuf));
    // Immediate mode hands packets over as they arrive instead of waiting to fill a buffer; the
    // 100 ms time-out bounds any remaining buffering.
    pcap_set_snaplen(p, 65535);
    pcap_set_promisc(p, 1);
    pcap_set_immediate_mode(p, 1);
    pcap_set_timeout(p, 100);
    const int status = pcap_activate(p);
    // Only negative statuses are errors; positive ones are warnings, and the open continues.
    if (status < 0) {
        QString text = QString::fromLocal8Bit(pcap_geterr(p));
        if (text.isEmpty())
            text = QString::fromLocal8Bit(pcap_statustostr(status));
        return fail(text);
    }
    // Non-blocking mode makes pcap_next_ex return 0 when nothing is buffered, so Drain never
    // waits.
    if (pcap_setnonblock(p, 1, errbuf) != 0)
        return fail(QString::fromLocal8Bit(errbuf));
    // Only an address in canonical dotted form can ever match the text comparison; then the kernel
    // may drop the rest early. The comparison still runs on every packet delivered.
    QHostAddress ip;
    if (ip.setAddress(filterAddress) && ip.protocol() == QAbstractSocket::IPv4Protocol &&
        Ipv4Text(ip.toIPv4Address()) == filterAddress && filterPort >= 0 && filterPort <= 65535) {
        const QString dir = filterSource ? QStringLiteral("src") : QStringLiteral("dst");
        const QByteArray expr = QStringLiteral("ip and %1 host %2 and %1 port %3")
                                    .arg(dir, filterAddress)
                                    .arg(filterPort)
                                    .toLatin1();
        bpf_program prog{};
        // A filter that fails to compile or set is ignored. Every packet then reaches the handler,
        // and the text comparison still applies.
        if (pcap_compile(p, &prog, expr.constData(), 1, PCAP_NETMASK_UNKNOWN) == 0) {
            pcap_setfilter(p, &prog);
            pcap_freecode(&prog);
        }
    }
    const int fd = pcap_get_selectable_fd(p);
    if (fd < 0)
        return fail(QStringLiteral("The adapter %1 cannot be watched for packets").arg(adapter));
    impl_->pcap = p;
    impl_->linkType = pcap_datalink(p);
    impl_->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The lambdas capture this, so the monitor must stay at its address while open; copying is
    // deleted.
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, [this] { Drain(); });
    impl_->sweep = std::make_unique<QTimer>();
    impl_->sweep->setInterval(250);
    QObject::connect(impl_->sweep.get(), &QTimer::timeout, [this] { Drain(); });
    impl_->sweep->start();
    return true;
}

void TPacketMonitor::Close()
{
    // Close may run inside the notifier's own signal (a packet handler that stops the tap).
    if (impl_->sweep) {
        impl_->sweep->stop();
        // release() hands the object to Qt's deferred deletion, so a signal still being emitted by
        // it is not cut short.
        impl_->sweep.release()->deleteLater();
    }
    if (impl_->notifier) {
        impl_->notifier->setEnabled(false);
        impl_->notifier.release()->deleteLater();
    }
    // Close can be called repeatedly: each part is released only if it is present.
    if (impl_->pcap) {
        pcap_close(impl_->pcap);
        impl_->pcap = nullptr;
    }
}

bool TPacketMonitor::Active() const
{
    return impl_->pcap != nullptr;
}

void TPacketMonitor::Drain()
{
    // Bounded, so that a flooded adapter cannot hold the device's thread.
    for (int round = 0; round < 64 && impl_->pcap; ++round) {
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        const int r = pcap_next_ex(impl_->pcap, &header, &data);
        if (r == 0)
            return;
        // A negative result ends capture. The monitor is closed before the failure handler runs,
        // so the handler sees Active() as false.
        if (r < 0) {
            const QString text = QString::fromLocal8Bit(pcap_geterr(impl_->pcap));
            Close();
            if (impl_->onFailure)
                impl_->onFailure(text.isEmpty() ? QStringLiteral("capture ended") : text);
            return;
        }
        // caplen is the captured length, which can be shorter than the packet on the wire; the
        // decoder works within it.
        if (const auto packet = DecodeCapturedFrame(impl_->linkType, data, header->caplen)) {
            if (impl_->onPacket)
                impl_->onPacket(*packet);
            // The handler may have closed the monitor.
        }
    }
}

} // namespace ov::acquisition_service
