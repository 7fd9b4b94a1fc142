// Captured frame decoding of the network tap.

#include "acquisition_service/packet_monitor.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <pcap/dlt.h>

namespace ov::acquisition_service {
namespace {

// An Ethernet frame carrying IPv4 and TCP from 10.1.2.3:4000 to 127.0.0.1:5000 with a payload.
QByteArray TcpFrame(const QByteArray& payload, quint16 etherType = 0x0800, quint16 fragment = 0)
{
    // Fourteen-byte Ethernet header with zero MAC addresses; only the EtherType at bytes 12 and 13
    // is set, big-endian.
    QByteArray f(14, '\0');
    f[12] = char(etherType >> 8);
    f[13] = char(etherType & 0xff);
    QByteArray ip(20, '\0');
    // Version 4 with a header length of five 32-bit words, so the IPv4 header is exactly these 20
    // bytes.
    ip[0] = 0x45;
    // IP header, TCP header and payload, without the Ethernet padding added at the end; an
    // eleven-byte payload gives 51.
    const int total = 20 + 20 + int(payload.size());
    ip[2] = char(total >> 8);
    ip[3] = char(total & 0xff);
    // Flags and fragment offset; a non-zero offset marks a fragment that is not the first.
    ip[6] = char(fragment >> 8);
    ip[7] = char(fragment & 0xff);
    // Protocol 6 is TCP.
    ip[9] = 6;
    ip[12] = 10, ip[13] = 1, ip[14] = 2, ip[15] = 3;
    ip[16] = 127, ip[17] = 0, ip[18] = 0, ip[19] = 1;
    QByteArray tcp(20, '\0');
    tcp[0] = char(4000 >> 8), tcp[1] = char(4000 & 0xff);
    tcp[2] = char(5000 >> 8), tcp[3] = char(5000 & 0xff);
    // Data offset of five words, so the payload follows the 20-byte TCP header directly.
    tcp[12] = 0x50;
    return f + ip + tcp + payload + QByteArray(4, '\0'); // trailing Ethernet padding
}

TEST(NetworkTap, FramesAreDecodedAndFilteredBySourceOrDestination)
{
    const QByteArray frame = TcpFrame("R|1|^^^GLU\r");
    const auto p = DecodeCapturedFrame(DLT_EN10MB, reinterpret_cast<const unsigned char*>(frame.constData()),
                                       size_t(frame.size()));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Payload, QByteArray("R|1|^^^GLU\r")); // padding left out
    EXPECT_EQ(Ipv4Text(p->Source), QStringLiteral("10.1.2.3"));
    // The last argument picks the side: true matches source address and port, false the
    // destination, so the destination pair fails as source.
    EXPECT_TRUE(TapFilterMatches(*p, QStringLiteral("10.1.2.3"), 4000, true));
    EXPECT_TRUE(TapFilterMatches(*p, QStringLiteral("127.0.0.1"), 5000, false));
    EXPECT_FALSE(TapFilterMatches(*p, QStringLiteral("127.0.0.1"), 5000, true));
    EXPECT_FALSE(TapFilterMatches(*p, QStringLiteral("10.1.2.3"), 4001, true));
    EXPECT_FALSE(TapFilterMatches(*p, QStringLiteral("10.01.2.3"), 4000, true)); // compared as text

    // An ARP EtherType is not decoded at all.
    const QByteArray arp = TcpFrame("x", 0x0806);
    EXPECT_FALSE(DecodeCapturedFrame(DLT_EN10MB, reinterpret_cast<const unsigned char*>(arp.constData()),
                                     size_t(arp.size())));
    // A later fragment still decodes, but does not match even its own source pair.
    const QByteArray later = TcpFrame("x", 0x0800, 0x0010);
    const auto fragment = DecodeCapturedFrame(
        DLT_EN10MB, reinterpret_cast<const unsigned char*>(later.constData()), size_t(later.size()));
    ASSERT_TRUE(fragment);
    EXPECT_FALSE(TapFilterMatches(*fragment, QStringLiteral("10.1.2.3"), 4000, true));
    for (int cut = 0; cut < frame.size(); cut += 7) // short captures never read past the data
        DecodeCapturedFrame(DLT_EN10MB, reinterpret_cast<const unsigned char*>(frame.constData()),
                            size_t(cut));
    // The list text puts the description first and the device name after an arrow.
    EXPECT_EQ(CaptureAdapter({QStringLiteral("eth0"), QStringLiteral("Intel")}).ListText(),
              QStringLiteral("Intel -> eth0"));
}

} // namespace
} // namespace ov::acquisition_service
