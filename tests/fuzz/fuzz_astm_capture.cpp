// Feeds arbitrary bytes to the sample Transformer's capture reader and ASTM extractor, as a
// capture file the acquisition service might have written. Whatever the bytes, the reader ends,
// no record is longer than the limit or holds a line break, and every result handed out has what
// the Formatter relies on.

#include "tools/sample_transformer/astm_extractor.h"
#include "tools/sample_transformer/capture_reader.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace st = ov::sample_transformer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("capture.txt"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    static const st::TExtractSettings settings = [] {
        st::TExtractSettings s;
        s.SampleIdPattern.setPattern(QStringLiteral("^QC-(?<lot>[^-]+)-(?<level>[^-]+)$"));
        return s;
    }();
    st::TAstmExtractor extractor(settings);
    extractor.OnResult = [](const st::TQcResult& r) {
        if (r.DateTime.size() != 14 || r.Instrument.isEmpty() || r.Lot.isEmpty() || r.Test.isEmpty() ||
            r.Value.isEmpty())
            std::abort();
    };

    constexpr qsizetype kMaxRecord = 4096;
    st::TCaptureReader reader(kMaxRecord, qint64(1) << 20);
    if (!reader.Open(path))
        return 0;
    QByteArray record;
    qint64 number = 0;
    for (;;) {
        const auto item = reader.Next(record);
        if (item == st::TCaptureReader::Item::End || item == st::TCaptureReader::Item::Damaged)
            break;
        if (record.size() > kMaxRecord || record.contains('\r') || record.contains('\n'))
            std::abort();
        if (item == st::TCaptureReader::Item::Record)
            extractor.Feed(record, ++number);
    }
    extractor.Finish();
    return 0;
}
