/*
 * Reads a capture file in 64 KiB chunks, inflating it when it starts with a zlib header, and
 * passes the bytes through three layers. Process turns diagnostic-notation tokens back into bytes,
 * Decoded strips the ASTM 1381 frame envelope with a state machine, and RecordByte splits records
 * at CR or LF and enforces the length limit. Finished records are queued in ready_, and Next hands
 * them out one at a time, reading another chunk only when the queue is empty. The form of the file
 * is decided on the first chunk alone.
 */
#include "tools/sample_transformer/capture_reader.h"

#include "foundation/zlib_container.h"

#include <array>
#include <cstring>

namespace ov::sample_transformer {
namespace {

// One size serves for plain reads, for compressed input reads, for each inflated chunk, and for
// the first chunk that decides the form.
constexpr qsizetype kChunk = qsizetype(64) * 1024;
constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kEot = 0x04;
constexpr char kEtb = 0x17;

// The byte a diagnostic-notation token stands for ("<STX>" 2, "<SP>" 32, "<126>" 126), or -1.
int TokenValue(const QByteArray& token)
{
    static const std::array<const char*, 33> names = {
        "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
        "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
        "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",  "SP"};
    if (token.size() < 3 || !token.startsWith('<') || !token.endsWith('>'))
        return -1;
    const QByteArray name = token.mid(1, token.size() - 2);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (name == names[i])
            return int(i);
    }
    bool ok = false;
    const int value = name.toInt(&ok);
    if (ok && name.size() == 3 && value >= 126 && value <= 255)
        return value;
    return -1;
}

} // namespace

TCaptureReader::TCaptureReader(qsizetype maxRecordLength, qint64 maxContentSize)
    : maxRecordLength_(maxRecordLength), maxContentSize_(maxContentSize)
{
}

// zlib_ is reset whenever the stream is ended elsewhere, so inflateEnd runs here only for a stream
// still open.
TCaptureReader::~TCaptureReader()
{
    if (zlib_)
        inflateEnd(zlib_.get());
}

bool TCaptureReader::Open(const QString& path)
{
    file_.setFileName(path);
    return file_.open(QIODevice::ReadOnly);
}

bool TCaptureReader::ReadChunk(QByteArray& out)
{
    out.clear();
    if (!started_) {
        started_ = true;
        // peek does not consume the two bytes, so both the inflater and the plain fallback start
        // at byte 0. If inflateInit fails, the file is read as plain.
        if (foundation::HasZlibHeader(file_.peek(2))) {
            zlib_ = std::make_unique<z_stream>();
            std::memset(zlib_.get(), 0, sizeof(z_stream));
            compressed_ = inflateInit(zlib_.get()) == Z_OK;
            if (!compressed_)
                zlib_.reset();
        }
    }
    if (damaged_)
        return false;
    if (!compressed_) {
        out = file_.read(kChunk);
        return !out.isEmpty();
    }
    // Once the stream has ended, any bytes after it in the file are ignored.
    if (!zlib_)
        return false; // the stream has ended

    out.resize(kChunk);
    qsizetype produced = 0;
    // Inflating continues until a full chunk of output is produced, refilling the input buffer
    // whenever inflate has used it up.
    while (produced < kChunk) {
        if (zlibInputOffset_ >= zlibInput_.size()) {
            zlibInput_ = file_.read(kChunk);
            zlibInputOffset_ = 0;
            if (zlibInput_.isEmpty()) {
                damaged_ = true; // the file ends inside the stream
                break;
            }
        }
        z_stream& z = *zlib_;
        z.next_in = reinterpret_cast<Bytef*>(zlibInput_.data() + zlibInputOffset_);
        z.avail_in = uInt(zlibInput_.size() - zlibInputOffset_);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = uInt(kChunk - produced);
        const int rc = inflate(&z, Z_NO_FLUSH);
        // avail_in tells how much input inflate left unused, so the offset resumes there on the
        // next pass.
        zlibInputOffset_ = zlibInput_.size() - qsizetype(z.avail_in);
        produced = kChunk - qsizetype(z.avail_out);
        if (rc == Z_STREAM_END) {
            inflateEnd(&z);
            zlib_.reset();
            break;
        }
        // Z_BUF_ERROR only means no progress could be made with the current buffers; the loop then
        // refills the input or stops on a full output.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            damaged_ = true;
            break;
        }
    }
    out.resize(produced);
    // contentSize_ of 0 means this is the first chunk. If nothing could be inflated at all, the
    // two header bytes matched zlib by chance, so the file is rewound and read as plain.
    if (damaged_ && contentSize_ == 0 && produced == 0) {
        // A header that only looked like zlib: the file is plain after all.
        damaged_ = false;
        compressed_ = false;
        if (zlib_) {
            inflateEnd(zlib_.get());
            zlib_.reset();
        }
        file_.seek(0);
        out = file_.read(kChunk);
    }
    return !out.isEmpty();
}

TCaptureReader::Item TCaptureReader::Next(QByteArray& record)
{
    for (;;) {
        // Queued items are handed out by index and the list is cleared once all are taken, so the
        // queue never grows across the file.
        if (readyIndex_ < ready_.size()) {
            Ready& r = ready_[readyIndex_++];
            record = std::move(r.Bytes);
            const Item kind = r.Kind;
            if (readyIndex_ == ready_.size()) {
                ready_.clear();
                readyIndex_ = 0;
            }
            return kind;
        }
        if (inputDone_)
            return Item::End;

        QByteArray chunk;
        const bool first = contentSize_ == 0;
        if (!ReadChunk(chunk)) {
            inputDone_ = true;
            // At the end of the input a half-read token such as "<ST" is emitted as literal bytes,
            // and a last record without a terminator is still delivered.
            if (!token_.isEmpty()) {
                const QByteArray literal = token_;
                token_.clear();
                for (char c : literal)
                    Decoded(c);
            }
            EndRecord();
            // Damaged comes after the last record, and inputDone_ makes the next call return End.
            if (damaged_)
                ready_.append({Item::Damaged, {}});
            continue;
        }
        if (first) {
            // Detection looks only at the first chunk: notation appearing later is not decoded,
            // and a file with no STX there is not treated as framed.
            notation_ = chunk.contains("<STX>") || chunk.contains("<CR>") || chunk.contains("<LF>");
            framed_ = chunk.contains(kStx) || (notation_ && chunk.contains("<STX>"));
        }
        contentSize_ += chunk.size();
        // For compressed files this counts inflated bytes, so the limit bounds the decompressed
        // size. The chunk that crosses the limit is discarded whole.
        if (contentSize_ > maxContentSize_) {
            damaged_ = true;
            inputDone_ = true;
            EndRecord();
            ready_.append({Item::Damaged, {}});
            continue;
        }
        Process(chunk);
    }
}

// A "<" always starts a new token, emitting any earlier partial token literally. Tokens are at
// most 5 bytes ("<STX>", "<126>"), so a token that reaches 5 bytes or closes with an unknown name,
// e.g. "<ABC>", is passed on as its literal bytes.
void TCaptureReader::Process(const QByteArray& bytes)
{
    for (const char c : bytes) {
        if (!notation_) {
            Decoded(c);
            continue;
        }
        if (c == '<') {
            for (char pending : std::exchange(token_, QByteArray()))
                Decoded(pending);
            token_ = "<";
            continue;
        }
        if (token_.isEmpty()) {
            Decoded(c);
            continue;
        }
        token_.append(c);
        if (c == '>') {
            const int value = TokenValue(token_);
            if (value >= 0) {
                token_.clear();
                Decoded(char(value));
                continue;
            }
        }
        if (c == '>' || token_.size() >= 5) {
            for (char pending : std::exchange(token_, QByteArray()))
                Decoded(pending);
        }
    }
}

// Outside a frame everything but STX and EOT is ignored (ENQ, ACK and the like). ETB ends a frame
// without ending the record, so the record continues in the next frame, whereas ETX ends both. In
// the trailer the checksum and CR are dropped until LF.
void TCaptureReader::Decoded(char c)
{
    if (!framed_) {
        RecordByte(c);
        return;
    }
    switch (frameState_) {
    case FrameState::Outside:
        if (c == kStx)
            frameState_ = FrameState::FrameNumber;
        else if (c == kEot)
            EndRecord();
        return;
    case FrameState::FrameNumber:
        frameState_ = FrameState::Text;
        // A frame number must be 0 to 7; any other byte falls through and is read as the first
        // text byte.
        if (c >= '0' && c <= '7')
            return;
        [[fallthrough]];
    case FrameState::Text:
        if (c == kEtb) {
            frameState_ = FrameState::Trailer;
        } else if (c == kEtx) {
            EndRecord();
            frameState_ = FrameState::Trailer;
        } else if (c == kStx) {
            frameState_ = FrameState::FrameNumber; // a frame without its end
        } else if (c == kEot) {
            EndRecord();
            frameState_ = FrameState::Outside;
        } else {
            RecordByte(c);
        }
        return;
    case FrameState::Trailer:
        if (c == '\n') {
            frameState_ = FrameState::Outside;
        } else if (c == kStx) {
            frameState_ = FrameState::FrameNumber;
        } else if (c == kEot) {
            EndRecord();
            frameState_ = FrameState::Outside;
        }
        return;
    }
}

// CR LF yields one record, because the second EndRecord finds current_ empty. Once a record
// exceeds the limit only its first 40 bytes are kept, and the rest is discarded until the line
// ends.
void TCaptureReader::RecordByte(char c)
{
    if (c == '\r' || c == '\n') {
        EndRecord();
        return;
    }
    if (currentTooLong_)
        return;
    current_.append(c);
    if (current_.size() > maxRecordLength_) {
        currentTooLong_ = true;
        current_.truncate(40);
    }
}

void TCaptureReader::EndRecord()
{
    // Empty records are dropped, and a too-long record is queued as TooLong carrying its first 40
    // bytes.
    if (currentTooLong_)
        ready_.append({Item::TooLong, current_});
    else if (!current_.isEmpty())
        ready_.append({Item::Record, current_});
    current_.clear();
    currentTooLong_ = false;
}

} // namespace ov::sample_transformer
