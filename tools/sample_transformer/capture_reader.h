#pragma once
// Reads the records of an instrument capture file as a stream, in bounded memory whatever the
// file's size.
//
// A capture file holds what the acquisition service received: ASTM E1394 records separated by CR
// (LF and CR LF are taken too), either bare or inside ASTM 1381 frames (ENQ, STX, frame number,
// text, ETB or ETX, two checksum characters, CR LF, EOT), optionally in the service's diagnostic
// notation ("<STX>", "<CR>", "<126>" ...), and the whole either plain or as a zlib stream
// (recognised by its two-byte header). The reader undoes all of that and hands out one record at a
// time. Frames are joined (a record may continue in the next frame); checksums are not verified,
// that is the link layer's work.
//
// The form is decided from the file's first 64 KiB: a zlib header means compressed, an STX byte
// means framed, a "<STX>", "<CR>" or "<LF>" token means diagnostic notation.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <zlib.h>

#include <memory>

namespace ov::sample_transformer {

class TCaptureReader
{
public:
    enum class Item {
        Record,  // a complete record
        TooLong, // a record longer than the limit; `record` holds its beginning
        Damaged, // the compressed stream is damaged or larger than the limit; nothing follows
        End,     // no more records
    };

    explicit TCaptureReader(qsizetype maxRecordLength = 64 * 1024, qint64 maxContentSize = qint64(1) << 30);
    ~TCaptureReader();
    TCaptureReader(const TCaptureReader&) = delete;
    TCaptureReader& operator=(const TCaptureReader&) = delete;

    // False when the file cannot be opened for reading.
    bool Open(const QString& path);
    Item Next(QByteArray& record);

    bool Compressed() const { return compressed_; }
    bool Framed() const { return framed_; }

private:
    enum class FrameState { Outside, FrameNumber, Text, Trailer };

    bool ReadChunk(QByteArray& out);
    void Process(const QByteArray& bytes);
    void Decoded(char byte);
    void RecordByte(char byte);
    void EndRecord();

    qsizetype maxRecordLength_;
    qint64 maxContentSize_;
    QFile file_;
    bool started_ = false;
    bool compressed_ = false;
    bool framed_ = false;
    bool notation_ = false;
    bool inputDone_ = false;
    bool damaged_ = false;
    qint64 contentSize_ = 0;
    std::unique_ptr<z_stream> zlib_;
    QByteArray zlibInput_;
    qsizetype zlibInputOffset_ = 0;

    QByteArray token_; // a diagnostic-notation token in progress ("<ST")
    FrameState frameState_ = FrameState::Outside;
    QByteArray current_;
    bool currentTooLong_ = false;
    struct Ready
    {
        Item Kind;
        QByteArray Bytes;
    };
    QList<Ready> ready_;
    qsizetype readyIndex_ = 0;
};

} // namespace ov::sample_transformer
