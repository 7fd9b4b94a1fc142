// ovtool verbs on settings files: ini dump, ini get, ini set.
//
// A file that cannot be read, or a compressed file that does not decompress (within the settings
// bound, kMaxSettingsFileBytes), is reported with exit 2 and never rewritten: it stays
// byte-identical. `ini set` refuses a section, key or value with CR, LF or NUL in it (exit 2), and
// writes the file private to the suite (FileAccess::Secret): any settings file may hold a password
// (definition files have names of their own), and an administrator's tool must not leave one
// readable by others.

#include "programs/ovtool/ovtool.h"

#include "foundation/code_page.h"
#include "foundation/file_io.h"
#include "foundation/ini_image.h"
#include "foundation/ini_manager2.h"
#include "foundation/zlib_container.h"

#include <QFileInfo>

#include <optional>

namespace ov::tool {
namespace {

using foundation::SettingsFileState;
using foundation::TINIManager2;

// Reads a settings file the verb is to read (or, with `mayBeMissing`, create); prints the reason
// and returns nothing when it cannot be used.
std::optional<foundation::TSettingsFile> ReadChecked(Context& ctx, const QString& path, bool mayBeMissing)
{
    if (mayBeMissing && !QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return foundation::TSettingsFile{};
    if (!CheckReadable(ctx, path))
        return std::nullopt;
    foundation::TSettingsFile file = foundation::ReadSettingsFile(path);
    const qsizetype boundMiB = foundation::kMaxSettingsFileBytes >> 20;
    switch (file.State) {
    case SettingsFileState::Readable:
        return file;
    case SettingsFileState::Damaged:
        ctx.err << "ovtool: " << path << ": damaged: a compressed file that does not decompress within "
                << boundMiB << " MiB; left as it is\n";
        return std::nullopt;
    case SettingsFileState::Missing:
    case SettingsFileState::Unreadable:
        break;
    }
    ctx.err << "ovtool: " << path << ": cannot be read (a settings file is at most " << boundMiB
            << " MiB); left as it is\n";
    return std::nullopt;
}

int IniDump(const QStringList& args, Context& ctx)
{
    if (args.size() != 1)
        return UsageError(ctx, QStringLiteral("ini dump FILE"));
    const auto file = ReadChecked(ctx, args[0], false);
    if (!file)
        return kUsage;
    for (const QString& line : foundation::SplitLines(foundation::DecodeSystemCodePage(file->Content)))
        ctx.out << line << '\n';
    return kOk;
}

int IniGet(const QStringList& args, Context& ctx)
{
    if (args.size() != 3)
        return UsageError(ctx, QStringLiteral("ini get FILE SECTION KEY"));
    if (!ReadChecked(ctx, args[0], false))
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
    const QString usage = QStringLiteral("ini set FILE SECTION KEY VALUE [--plain|--compressed]");
    if (args.size() != 4 || (plain && compressed))
        return UsageError(ctx, usage);
    for (const QString& text : {args[1], args[2], args[3]}) {
        if (!foundation::IsStorableIniText(text))
            return UsageError(ctx, usage,
                              QStringLiteral("a section, key or value cannot hold CR, LF or NUL"));
    }
    const QString& path = args[0];
    const auto file = ReadChecked(ctx, path, true);
    if (!file)
        return kUsage;
    TINIManager2 ini(path);
    ini.Access = foundation::FileAccess::Secret;
    // The file keeps its form unless told; a new file is compressed.
    const bool wasCompressed = file->State == SettingsFileState::Missing || file->Compressed;
    ini.Compressed = plain ? false : (compressed ? true : wasCompressed);
    // The store reads the file again and refuses to replace it if it has become unreadable since.
    if (!ini.WriteString(args[1], args[2], args[3]) || !ini.Save()) {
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
         QStringLiteral("writes one value, the file private to the suite; keeps the file's form unless told, "
                        "creates it compressed"),
         &IniSet},
    };
}

} // namespace ov::tool
