// ovtool verbs on instrument frame checksums: checksum, checksum --verify.
//
// Texts and frames are given in character-name notation ("<STX>1H|\^&<CR><ETX>"); letters keep
// their case and "<ddd>" stands for the byte ddd, so a diagnostic capture can be pasted as it is.
// Both answers of --verify ("valid", "invalid") exit 0; usage errors exit 2.

#include "programs/ovtool/ovtool.h"

#include "devices/char_names.h"
#include "devices/checksum.h"

#include <optional>

namespace ov::tool {
namespace {

namespace devices = ov::devices;

const char kComputeUsage[] = "checksum ALGORITHM TEXT";
const char kVerifyUsage[] = "checksum --verify ALGORITHM FRAME START_LENGTH END_LENGTH";

// An index 0..7 or an exact algorithm name.
std::optional<int> ParseAlgorithm(const QString& text)
{
    if (text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('7'))
        return text[0].unicode() - '0';
    return devices::ChecksumAlgorithmIndex(text);
}

std::optional<int> ParseLength(const QString& text)
{
    if (text.isEmpty() || text.size() > 6)
        return std::nullopt;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    return text.toInt();
}

QString AlgorithmHelp()
{
    QStringList entries;
    const QStringList names = devices::ChecksumAlgorithmNames();
    for (int i = 0; i < names.size(); ++i)
        entries.append(QString::number(i) + QStringLiteral(" \"") + names[i] + QLatin1Char('"'));
    return QStringLiteral("unknown algorithm; use an index or an exact name: ") +
           entries.join(QStringLiteral(", "));
}

int Checksum(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    const bool verify = TakeFlag(args, QStringLiteral("--verify"));
    const QString usage = QLatin1String(verify ? kVerifyUsage : kComputeUsage);
    if (args.size() != (verify ? 4 : 2))
        return UsageError(ctx, usage);
    const auto algorithm = ParseAlgorithm(args[0]);
    if (!algorithm)
        return UsageError(ctx, usage, AlgorithmHelp());
    const QByteArray bytes = devices::CharNamesToBytesExact(args[1]);
    if (!verify) {
        ctx.out << QString::fromLatin1(devices::ComputeChecksum(bytes, *algorithm)) << '\n';
        return kOk;
    }
    const auto start = ParseLength(args[2]);
    const auto end = ParseLength(args[3]);
    if (!start || !end)
        return UsageError(ctx, usage,
                          QStringLiteral("START_LENGTH and END_LENGTH are numbers of characters"));
    ctx.out << (devices::VerifyChecksum(bytes, *algorithm, *start, *end) ? "valid" : "invalid") << '\n';
    return kOk;
}

} // namespace

QList<VerbInfo> ChecksumVerbs()
{
    return {
        {QStringLiteral("checksum"), QLatin1String(kComputeUsage),
         QStringLiteral("prints the checksum of a text in character-name notation (\"<STX>1H<CR><ETX>\")"),
         &Checksum},
        {QStringLiteral("checksum"), QLatin1String(kVerifyUsage),
         QStringLiteral("prints \"valid\" or \"invalid\" for a whole frame (exit 0 for both)"), &Checksum},
    };
}

} // namespace ov::tool
