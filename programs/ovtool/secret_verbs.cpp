// ovtool secret set: stores a password in a settings file in the obscured password text form, the
// password read as one line from standard input (never from the command line). The file is
// written private to the suite. A compressed file stays compressed; a plain file keeps its other
// lines as they stand.

#include "programs/ovtool/ovtool.h"

#include "foundation/file_io.h"
#include "foundation/ini_manager.h"
#include "foundation/ini_manager2.h"
#include "foundation/obscure.h"
#include "foundation/zlib_container.h"

#include <QFileInfo>

namespace ov::tool {
namespace {

const QString kSecretUsage = QStringLiteral("secret set FILE SECTION KEY --stdin");

int SecretSet(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    if (!TakeFlag(args, QStringLiteral("--stdin")) || args.size() != 3)
        return UsageError(ctx, kSecretUsage);
    const QString& path = args[0];
    bool compressed = false;
    if (QFileInfo::exists(path)) {
        if (!CheckReadable(ctx, path))
            return kUsage;
        foundation::UnpackContainer(*foundation::ReadWholeFile(path), &compressed);
    }
    const auto secret = ReadStdinLine();
    if (!secret)
        return UsageError(ctx, kSecretUsage, QStringLiteral("no secret on standard input"));
    const QString stored = foundation::ObscureText(*secret);
    bool ok = false;
    if (compressed) {
        foundation::TINIManager2 ini(path);
        ini.Compressed = true;
        ini.Access = foundation::FileAccess::Secret;
        ini.WriteString(args[1], args[2], stored);
        ok = ini.Save();
    } else {
        foundation::TINIManager ini(path);
        ini.Access = foundation::FileAccess::Secret;
        ok = ini.WriteString(args[1], args[2], stored);
    }
    if (!ok) {
        ctx.err << "ovtool: " << path << ": cannot be written\n";
        return kFailed;
    }
    return kOk;
}

} // namespace

QList<VerbInfo> SecretVerbs()
{
    return {{QStringLiteral("secret set"), kSecretUsage,
             QStringLiteral("stores one line of stdin as an obscured password; the file stays private"),
             &SecretSet}};
}

} // namespace ov::tool
