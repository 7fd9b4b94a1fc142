/*
 * Builds and parses the two device-table replies: the status reply from flat DeviceStatus lists,
 * and the information reply from DeviceInformation entries, which InformationFromRecord fills from
 * a DeviceRecord. The status parser splits on "|" and ":" because its fields are pure numbers. The
 * information parser instead walks the text with a Cursor. It takes fields in the fixed order the
 * builder writes them and cuts each text value at the ";" plus tag that must follow it. Any field
 * that fails to parse rejects the whole reply, never yielding a partial list.
 */
#include "devices/device_replies.h"

#include "devices/char_names.h"
#include "foundation/code_page.h"

#include <climits>

namespace ov::devices {
namespace {

using foundation::DecodeSystemCodePage;
using foundation::EncodeSystemCodePage;

// A strict decimal: an optional "-" and 1 to 18 digits (no blanks, no "+").
std::optional<qint64> ParseDecimal(QByteArrayView text)
{
    // The 18-digit limit keeps every accepted value inside qint64, so toLongLong cannot overflow;
    // "-" alone, "+5" and " 5" are all rejected.
    QByteArrayView digits = text.startsWith('-') ? text.sliced(1) : text;
    if (digits.isEmpty() || digits.size() > 18)
        return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// Walks an information reply field by field.
class Cursor
{
public:
    // Holds a reference, not a copy: the array passed in must outlive the cursor, as the reply
    // does in ParseInformationReply.
    explicit Cursor(const QByteArray& text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    bool LooksAt(const char* literal) const { return QByteArrayView(text_).sliced(pos_).startsWith(literal); }

    bool Expect(const char* literal)
    {
        if (!LooksAt(literal))
            return false;
        pos_ += qsizetype(qstrlen(literal));
        return true;
    }

    // `tag` then a number then ";".
    std::optional<qint64> Number(const char* tag)
    {
        if (!Expect(tag))
            return std::nullopt;
        const qsizetype end = text_.indexOf(';', pos_);
        if (end < 0)
            return std::nullopt;
        const auto value = ParseDecimal(QByteArrayView(text_).sliced(pos_, end - pos_));
        // The cursor moves past the ";" even when the number fails to parse; ParseEntry then
        // abandons the whole entry, so the position no longer matters.
        pos_ = end + 1;
        return value;
    }

    std::optional<int> Int(const char* tag)
    {
        const auto v = Number(tag);
        // The range check against int follows the wider qint64 parse, so "DI:3000000000;" is
        // rejected instead of wrapping.
        if (!v || *v < INT_MIN || *v > INT_MAX)
            return std::nullopt;
        return int(*v);
    }

    std::optional<bool> Flag(const char* tag)
    {
        const auto v = Number(tag);
        // Only 0 and 1 are flags, so "AS:2;" fails the entry.
        if (!v || (*v != 0 && *v != 1))
            return std::nullopt;
        return *v == 1;
    }

    // `tag` then the bytes up to the ";" that is followed by `next`, then that ";".
    std::optional<QByteArray> Bytes(const char* tag, const char* next)
    {
        if (!Expect(tag))
            return std::nullopt;
        // The value ends at the first ";" directly followed by the next field's tag, so it may
        // hold ";" or "|" elsewhere: with "SB:a;b;EB:" the value is "a;b". Stepping one past that
        // ";" leaves the cursor on the tag, which the following call expects.
        const QByteArray terminator = QByteArray(";") + next;
        const qsizetype end = text_.indexOf(terminator, pos_);
        if (end < 0)
            return std::nullopt;
        QByteArray value = text_.mid(pos_, end - pos_);
        pos_ = end + 1;
        return value;
    }

    std::optional<QString> Text(const char* tag, const char* next)
    {
        const auto bytes = Bytes(tag, next);
        if (!bytes)
            return std::nullopt;
        return DecodeSystemCodePage(*bytes);
    }

private:
    const QByteArray& text_;
    qsizetype pos_ = 0;
};

// In mode 1 the end characters are followed by the first port field of the device's type. An
// unknown type has no port fields, so its end characters run up to the entry's closing ";|".
const char* FirstPortTag(int type)
{
    switch (type) {
    case kDeviceTypeTcpIp:
        return "IH:";
    case kDeviceTypeSerial:
        return "IC:";
    case kDeviceTypeNetworkTap:
        return "NI:";
    default:
        return "|";
    }
}

QByteArray Field(const char* tag, const QByteArray& value)
{
    return QByteArray(tag) + value + ';';
}

QByteArray Field(const char* tag, qint64 value)
{
    return Field(tag, QByteArray::number(value));
}

// Stores a parsed field; false when the field did not parse.
template <typename T, typename U> bool Take(T& target, const std::optional<U>& value)
{
    // Leaves the target untouched on failure; chained with && in ParseEntry, this stops at the
    // first bad field.
    if (!value)
        return false;
    target = *value;
    return true;
}

std::optional<DeviceInformation> ParseEntry(Cursor& c)
{
    // The fields are taken in order; && stops at the first that does not parse.
    DeviceInformation d;
    if (!(Take(d.Number, c.Int("DI:")) && Take(d.Name, c.Text("DN:", "DT:")) && Take(d.Type, c.Int("DT:"))))
        return std::nullopt;
    // A "|" straight after the type marks a device without a running worker, which the builder
    // writes with no further fields; Running stays false.
    if (c.Expect("|"))
        return d;
    d.Running = true;
    bool ok = Take(d.Autostart, c.Flag("AS:")) && Take(d.Bidirectional, c.Flag("BD:")) &&
              Take(d.UseOutput, c.Flag("UO:")) && Take(d.ReservedPort, c.Int("SP:")) &&
              Take(d.Mode, c.Int("BM:"));
    // Only modes 0 and 1 carry extra fields; any other mode goes straight to the port fields.
    if (ok && d.Mode == kModeRaw)
        ok = Take(d.RawTimeoutMs, c.Number("RT:"));
    else if (ok && d.Mode == kModeBlock)
        ok = Take(d.StartChars, c.Bytes("SB:", "EB:")) &&
             Take(d.EndChars, c.Bytes("EB:", FirstPortTag(d.Type)));
    if (ok && d.Type == kDeviceTypeTcpIp) {
        ok = Take(d.InHost, c.Text("IH:", "IP:")) && Take(d.InPort, c.Int("IP:"));
        if (ok && d.UseOutput)
            ok = Take(d.OutHost, c.Text("OH:", "OP:")) && Take(d.OutPort, c.Int("OP:"));
    } else if (ok && d.Type == kDeviceTypeSerial) {
        ok = Take(d.InCOM, c.Int("IC:")) && Take(d.InBaud, c.Int("IB:")) &&
             Take(d.InDataBits, c.Int("ID:")) && Take(d.InStopBits, c.Int("IS:"));
        if (ok && d.UseOutput)
            ok = Take(d.OutCOM, c.Int("OC:")) && Take(d.OutBaud, c.Int("OB:")) &&
                 Take(d.OutDataBits, c.Int("OD:")) && Take(d.OutStopBits, c.Int("OS:"));
    } else if (ok && d.Type == kDeviceTypeNetworkTap) {
        ok = Take(d.TapAdapter, c.Text("NI:", "NH:")) && Take(d.TapAddress, c.Text("NH:", "NP:")) &&
             Take(d.TapPort, c.Int("NP:")) && Take(d.TapCaptureSource, c.Flag("NT:"));
    }
    // The closing "|" is required, so trailing or misplaced text after the last field rejects the
    // reply.
    if (!ok || !c.Expect("|"))
        return std::nullopt;
    return d;
}

} // namespace

QByteArray BuildStatusReply(const QList<DeviceStatus>& entries)
{
    // An empty table is sent as eight zeros rather than an empty line; the parser maps that text
    // back to an empty list.
    if (entries.isEmpty())
        return QByteArrayLiteral("0:0:0:0:0:0:0:0");
    QByteArray out;
    for (const DeviceStatus& e : entries) {
        if (!out.isEmpty())
            out += '|';
        // The fourth field is always written as the reserved 0.
        out += QByteArray::number(e.Number) + ':' + QByteArray::number(e.InState) + ':' +
               QByteArray::number(e.OutState) + ":0:" + QByteArray::number(e.BytesReceived) + ':' +
               QByteArray::number(e.BytesPolled) + ':' + QByteArray::number(e.BytesOutToIn) + ':' +
               QByteArray::number(e.BytesInToOut);
    }
    return out;
}

std::optional<QList<DeviceStatus>> ParseStatusReply(const QByteArray& reply)
{
    // Checked before the emptiness test and before splitting, so the sentinel never becomes an
    // entry for device 0.
    if (reply == "0:0:0:0:0:0:0:0")
        return QList<DeviceStatus>();
    if (reply.isEmpty())
        return std::nullopt;
    QList<DeviceStatus> entries;
    // Example: "3:1:-1:0:120:0:0:0" gives device 3, In connected, Out -1, 120 bytes received. A
    // trailing "|" would give an empty entry with one field and reject the reply.
    for (const QByteArray& entry : reply.split('|')) {
        const QList<QByteArray> fields = entry.split(':');
        if (fields.size() != 8)
            return std::nullopt;
        qint64 v[8];
        for (int i = 0; i < 8; ++i) {
            const auto parsed = ParseDecimal(fields[i]);
            if (!parsed)
                return std::nullopt;
            v[i] = *parsed;
        }
        // Only the number and the two states must fit in int; the byte counters stay qint64, and
        // the reserved fourth value is parsed but not kept.
        for (int i : {0, 1, 2}) {
            if (v[i] < INT_MIN || v[i] > INT_MAX)
                return std::nullopt;
        }
        entries.append(DeviceStatus{int(v[0]), int(v[1]), int(v[2]), v[4], v[5], v[6], v[7]});
    }
    return entries;
}

DeviceInformation InformationFromRecord(const DeviceRecord& record, bool running)
{
    DeviceInformation d;
    d.Number = record.Number;
    d.Name = record.DeviceName;
    d.Type = record.DeviceType;
    d.Running = running;
    // A stopped device reports only number, name and type, matching the short entry the builder
    // writes.
    if (!running)
        return d;
    d.Autostart = record.Autostart;
    d.Bidirectional = record.Bidirectional;
    d.UseOutput = record.UseOutput;
    d.Mode = record.BlockingMode;
    if (d.Mode == kModeRaw) {
        // RawTimeout is stored in seconds and reported in milliseconds: 5 becomes 5000. The
        // multiplication is done in qint64.
        d.RawTimeoutMs = qint64(record.RawTimeout) * 1000;
    } else if (d.Mode == kModeBlock) {
        // The record keeps character names; the reply carries the bytes they convert to.
        d.StartChars = CharNamesToBytes(record.StartBlockChars);
        d.EndChars = CharNamesToBytes(record.EndBlockChars);
    }
    if (d.Type == kDeviceTypeTcpIp) {
        d.InHost = record.In.TCPHost;
        d.InPort = record.In.TCPPort;
        if (d.UseOutput) {
            d.OutHost = record.Out.TCPHost;
            d.OutPort = record.Out.TCPPort;
        }
    } else if (d.Type == kDeviceTypeSerial) {
        d.InCOM = record.In.COMPort;
        d.InBaud = record.In.BitsPerSecond;
        d.InDataBits = record.In.DataBits;
        d.InStopBits = record.In.StopBits;
        if (d.UseOutput) {
            d.OutCOM = record.Out.COMPort;
            d.OutBaud = record.Out.BitsPerSecond;
            d.OutDataBits = record.Out.DataBits;
            d.OutStopBits = record.Out.StopBits;
        }
    } else if (d.Type == kDeviceTypeNetworkTap) {
        // Only the adapter part after " -> " is reported, not the whole stored interface text.
        d.TapAdapter = NetworkTapAdapter(record.InNTapIfName);
        d.TapAddress = record.InNTapIPToCapture;
        d.TapPort = record.InNTapPortToCapture;
        d.TapCaptureSource = record.InNTapCaptureSource;
    }
    return d;
}

QByteArray BuildInformationReply(const QList<DeviceInformation>& devices)
{
    QByteArray out;
    for (const DeviceInformation& d : devices) {
        // Texts go through the system code page; the start and end characters are written as raw
        // bytes.
        out += Field("DI:", d.Number) + Field("DN:", EncodeSystemCodePage(d.Name)) + Field("DT:", d.Type);
        if (d.Running) {
            out += Field("AS:", d.Autostart ? 1 : 0) + Field("BD:", d.Bidirectional ? 1 : 0) +
                   Field("UO:", d.UseOutput ? 1 : 0) + Field("SP:", d.ReservedPort) + Field("BM:", d.Mode);
            if (d.Mode == kModeRaw)
                out += Field("RT:", d.RawTimeoutMs);
            else if (d.Mode == kModeBlock)
                out += Field("SB:", d.StartChars) + Field("EB:", d.EndChars);
            if (d.Type == kDeviceTypeTcpIp) {
                out += Field("IH:", EncodeSystemCodePage(d.InHost)) + Field("IP:", d.InPort);
                if (d.UseOutput)
                    out += Field("OH:", EncodeSystemCodePage(d.OutHost)) + Field("OP:", d.OutPort);
            } else if (d.Type == kDeviceTypeSerial) {
                out += Field("IC:", d.InCOM) + Field("IB:", d.InBaud) + Field("ID:", d.InDataBits) +
                       Field("IS:", d.InStopBits);
                if (d.UseOutput)
                    out += Field("OC:", d.OutCOM) + Field("OB:", d.OutBaud) + Field("OD:", d.OutDataBits) +
                           Field("OS:", d.OutStopBits);
            } else if (d.Type == kDeviceTypeNetworkTap) {
                out += Field("NI:", EncodeSystemCodePage(d.TapAdapter)) +
                       Field("NH:", EncodeSystemCodePage(d.TapAddress)) + Field("NP:", d.TapPort) +
                       Field("NT:", d.TapCaptureSource ? 1 : 0);
            }
        }
        // Every entry, the last one included, ends with "|", which ParseEntry requires.
        out += '|';
    }
    return out;
}

std::optional<QList<DeviceInformation>> ParseInformationReply(const QByteArray& reply)
{
    QList<DeviceInformation> devices;
    Cursor c(reply);
    // An empty reply skips the loop and gives an empty list; otherwise each entry must consume
    // text up to its closing "|".
    while (!c.AtEnd()) {
        const auto entry = ParseEntry(c);
        if (!entry)
            return std::nullopt;
        devices.append(*entry);
    }
    return devices;
}

} // namespace ov::devices
