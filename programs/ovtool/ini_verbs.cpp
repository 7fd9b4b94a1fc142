// ovtool verbs on settings files: ini dump, ini get, ini set.

#include "programs/ovtool/ovtool.h"

#include "foundation/file_io.h"
#include "foundation/ini_image.h"
#include "foundation/ini_manager2.h"
#include "foundation/zlib_container.h"

#include <QFileInfo>

namespace ov::tool {
namespace {

using foundation::TINIManager2;

int IniDump(const QStringList& args, Context& ctx)
{
    if (args.size() != 1)
        return UsageError(ctx, QStringLiteral("ini dump FILE"));
    if (!CheckReadable(ctx, args[0]))
        return kUsage;
    for (const QString& line : foundation::SplitLines(TINIManager2::ReadFileText(args[0])))
        ctx.out << line << '\n';
    return kOk;
}

int IniGet(const QStringList& args, Context& ctx)
{
    if (args.size() != 3)
        return UsageError(ctx, QStringLiteral("ini get FILE SECTION KEY"));
    if (!CheckReadable(ctx, args[0]))
        return kUsage;
    TINIManager2 ini(args[0]);
    if (!ini.SectionExists(args[1])) {
        ctx.err << "ovtool: no section [" << args[1] << "]\n";
        return kNotFound;
    }
    if (!ini.ValueExists(args[1], args[2])) {
        ctx.err << "ovtool: no key " << args[2] << " in section [" << args[1] << "]\n";
        return kNotFound;
    }
    ctx.out << ini.ReadString(args[1], args[2]) << '\n';
    return kOk;
}

int IniSet(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    const bool plain = TakeFlag(args, QStringLiteral("--plain"));
    const bool compressed = TakeFlag(args, QStringLiteral("--compressed"));
    if (args.size() != 4 || (plain && compressed))
        return UsageError(ctx, QStringLiteral("ini set FILE SECTION KEY VALUE [--plain|--compressed]"));
    const QString& path = args[0];
    bool wasCompressed = true;
    if (QFileInfo::exists(path)) {
        if (!CheckReadable(ctx, path))
            return kUsage;
        foundation::UnpackContainer(*foundation::ReadWholeFile(path), &wasCompressed);
    }
    TINIManager2 ini(path);
    ini.Compressed = plain ? false : (compressed ? true : wasCompressed);
    ini.WriteString(args[1], args[2], args[3]);
    if (!ini.Save()) {
        ctx.err << "ovtool: " << path << ": cannot be written\n";
        return kUsage;
    }
    return kOk;
}

} // namespace

QList<VerbInfo> IniVerbs()
{
    return {
        {QStringLiteral("ini dump"), QStringLiteral("ini dump FILE"),
         QStringLiteral("prints a settings file's text, decompressed"), &IniDump},
        {QStringLiteral("ini get"), QStringLiteral("ini get FILE SECTION KEY"),
         QStringLiteral("prints one value (exit 1 when the section or key is missing)"), &IniGet},
        {QStringLiteral("ini set"), QStringLiteral("ini set FILE SECTION KEY VALUE [--plain|--compressed]"),
         QStringLiteral("writes one value; keeps the file's form unless told, creates it compressed"),
         &IniSet},
    };
}

} // namespace ov::tool
