/*
 * Holds what every framer shares: `FramingMarkers::Of` turns the record's character notation into
 * bytes once per framer, free functions test frame endings, and TFramer's helpers send bytes,
 * answers and log entries through the host, so each answer is written to the port and traced in
 * the device log.
 */
#include "acquisition_service/framer.h"

#include "devices/char_names.h"
#include "devices/checksum.h"

#include <QList>
#include <QRegularExpression>

#include <array>

namespace ov::acquisition_service {

using namespace ov::devices;

FramingMarkers FramingMarkers::Of(const DeviceRecord& record)
{
    const int mode = record.BlockingMode;
    FramingMarkers m;
    m.Start = CharNamesToBytes(record.StartBlockChars);
    // In raw mode there are no blocks, so the message end marks the end of each piece of text;
    // only block mode keeps a separate end of message.
    m.End = CharNamesToBytes(mode == kModeRaw ? record.EndMessageChars : record.EndBlockChars);
    m.EndOfMessage = mode == kModeBlock ? CharNamesToBytes(record.EndMessageChars) : QByteArray();
    m.Reply = CharNamesToBytes(record.BDSendChars.isEmpty() ? QStringLiteral("<ACK>") : record.BDSendChars);
    if (record.Bidirectional)
        m.Trigger = CharNamesToBytes(record.BDTriggerChars.isEmpty() ? QStringLiteral("<ENQ>")
                                                                     : record.BDTriggerChars);
    m.ChecksumAlgorithm = record.CheckSumAlgorithm;
    return m;
}

bool EndsWith(const QByteArray& text, const QByteArray& tail)
{
    // QByteArray::endsWith is true for an empty tail; testing for empty first keeps an unset
    // marker from matching every byte.
    return !tail.isEmpty() && text.endsWith(tail);
}

bool EndsWithUpper(const QByteArray& text, const QByteArray& upperTail)
{
    // Built once, on first use, as a lookup of each byte's upper-case form; `upperTail` must
    // already be upper-case, as it is compared as it stands.
    static const std::array<char, 256> upper = [] {
        std::array<char, 256> table{};
        for (int i = 0; i < 256; ++i)
            table[std::size_t(i)] = QByteArray(1, char(i)).toUpper().at(0);
        return table;
    }();
    if (upperTail.isEmpty() || text.size() < upperTail.size())
        return false;
    const char* tail = text.constData() + text.size() - upperTail.size();
    for (qsizetype i = 0; i < upperTail.size(); ++i)
        if (upper[std::size_t(uchar(tail[i]))] != upperTail.at(i))
            return false;
    return true;
}

bool HasEndMarker(const QByteArray& frame, bool orEtb)
{
    if (frame.size() < 5)
        return false;
    // A frame ends with marker, two checksum characters, CR, LF, so the marker is fifth from the
    // end.
    const char c = frame.at(frame.size() - 5);
    return c == kEtx || (orEtb && c == kEtb);
}

bool HasEtbMarker(const QByteArray& frame)
{
    return frame.size() >= 5 && frame.at(frame.size() - 5) == kEtb;
}

bool LastRecordIsTerminator(const QByteArray& frame)
{
    QList<QByteArray> parts;
    for (const QByteArray& l : frame.split('\r'))
        for (const QByteArray& p : l.split('\n'))
            if (!p.isEmpty())
                parts.append(p);
    // After splitting at CR and LF, the last piece is the end marker with the checksum, so the
    // record before it is the one tested. For "<STX>1L|1|N<CR><ETX>cc<CR><LF>" that is
    // "<STX>1L|1|N", which matches; a single piece is tested itself, and an empty frame never
    // matches.
    const QByteArray line = parts.size() >= 2 ? parts.at(parts.size() - 2) : parts.value(0);
    static const QRegularExpression terminator(QStringLiteral("^((L)|(\x02[0-7]L))"));
    return terminator.match(QString::fromLatin1(line)).hasMatch();
}

TFramer::TFramer(const DeviceRecord& record, TFramingHost& host, TCapturePipeline& capture)
    : record_(record), host_(host), capture_(capture), markers_(FramingMarkers::Of(record))
{
}

void TFramer::Log(const QString& entry) const
{
    host_.Log().Info(entry);
}

void TFramer::Log(const char* key) const
{
    // Checked before the key becomes a QString, so nothing is built when the log level is below 1.
    if (host_.Log().WriteLog() >= 1)
        host_.Log().Info(QString::fromLatin1(key));
}

void TFramer::Send(const QByteArray& bytes)
{
    host_.WriteToInstrument(bytes);
    // Traced as sent even when the host's write reports the port not connected.
    host_.Log().Traffic("[SND]: ", bytes);
}

void TFramer::RefuseFrame()
{
    Send(QByteArray(1, kNak));
    Log("rsSentNAKForFrame");
}

bool TFramer::AcceptChecksum(const QByteArray& frame, int startLength, int endLength)
{
    if (!VerifyChecksum(frame, markers_.ChecksumAlgorithm, startLength, endLength)) {
        RefuseFrame();
        return false;
    }
    if (IsChecksumAlgorithm(markers_.ChecksumAlgorithm))
        Log("rsChecksumValidated");
    return true;
}

void TFramer::AcknowledgeFrame()
{
    // The reply is the device's own characters, which need not be a single ACK.
    host_.WriteToInstrument(markers_.Reply);
    Log("rsSentACKForFrame");
    host_.Log().Traffic("[SND]: ", markers_.Reply);
}

void TFramer::LogFrameTooLong() const
{
    host_.Log().Error(QStringLiteral("rsFrameTooLong;%1;%2").arg(record_.DeviceName).arg(kMaxFrameBytes));
}

} // namespace ov::acquisition_service
