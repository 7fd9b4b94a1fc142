/*
 * Runs the administrator's command-line tool: it gathers the verb tables of every group, matches
 * the leading words of the arguments against the verb names, and calls the matched verb's function
 * with the remaining arguments and a Context that wraps standard output and standard error. It
 * also holds the small helpers that verbs share: usage errors, flag removal, a readability check,
 * reading one line of standard input and quoting JSON strings. The exit code is the verb's return
 * value, or kUsage when no verb matches.
 */
#include "programs/ovtool/ovtool.h"

#include "foundation/file_io.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <iostream>
#include <string>

namespace ov::tool {

int UsageError(Context& ctx, const QString& usage, const QString& message)
{
    // The message defaults to empty, and then only the usage line is printed.
    if (!message.isEmpty())
        ctx.err << "ovtool: " << message << '\n';
    ctx.err << "usage: ovtool " << usage << '\n';
    // Returning kUsage (2) lets a verb write `return UsageError(...)` directly.
    return kUsage;
}

bool TakeFlag(QStringList& args, const QString& flag)
{
    // removeAll drops every occurrence, so "--json --json" counts as one flag and leaves neither
    // copy in args.
    return args.removeAll(flag) > 0;
}

bool CheckReadable(Context& ctx, const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        ctx.err << "ovtool: " << path << ": no such file\n";
        return false;
    }
    if (!info.isFile()) {
        ctx.err << "ovtool: " << path << ": not a regular file\n";
        return false;
    }
    // The content is discarded; only whether the read succeeded matters, after existence and file
    // type have been checked in that order.
    if (!foundation::ReadWholeFile(path)) {
        ctx.err << "ovtool: " << path << ": cannot be read\n";
        return false;
    }
    return true;
}

std::optional<QString> ReadStdinLine()
{
    std::string line;
    // getline fails only at end of input or on a stream error; an empty line still gives an empty
    // string, not nullopt.
    if (!std::getline(std::cin, line))
        return std::nullopt;
    // Only one trailing CR is removed, so "abc\r\n" and "abc\n" both give "abc".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

QString JsonString(const QString& text)
{
    QString out = QStringLiteral("\"");
    for (QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QString::asprintf("\\u%04x", c.unicode());
            else
                out += c;
        }
    }
    return out + QLatin1Char('"');
}

} // namespace ov::tool

namespace {

// The order of the groups is the order of the help listing, and because the match below needs a
// strictly longer name, it also decides which of two equally long matches wins.
QList<ov::tool::VerbInfo> AllVerbs()
{
    QList<ov::tool::VerbInfo> verbs;
    verbs += ov::tool::IniVerbs();
    verbs += ov::tool::TxmlVerbs();
    verbs += ov::tool::ChecksumVerbs();
    verbs += ov::tool::DeviceVerbs();
    verbs += ov::tool::DamgrVerbs();
    verbs += ov::tool::QcVerbs();
    verbs += ov::tool::TransformVerbs();
    verbs += ov::tool::TransformerVerbs();
    verbs += ov::tool::WatchVerbs();
    verbs += ov::tool::MailVerbs();
    verbs += ov::tool::OnlineVerbs();
    verbs += ov::tool::DbVerbs();
    verbs += ov::tool::SecretVerbs();
    verbs += ov::tool::DeliverVerbs();
    verbs += ov::tool::DataMonitorVerbs();
    verbs += ov::tool::ImportVerbs();
    verbs += ov::tool::ConfigVerbs();
    return verbs;
}

void PrintHelp(QTextStream& out, const QList<ov::tool::VerbInfo>& verbs)
{
    // leftJustified pads the usage to 52 columns but does not cut longer ones, which push their
    // summary further right.
    out << "usage: ovtool VERB [ARGUMENTS]\n\n"
           "Administrator's tool of the QC data acquisition suite. Results go to standard output,\n"
           "messages to standard error. Exit codes: 0 success, 1 not found or refused, 2 usage\n"
           "error or unreadable file, 3 failed (unreachable server, failed write).\n\nVerbs:\n";
    for (const auto& v : verbs)
        out << "  " << v.usage.leftJustified(52) << ' ' << v.summary << '\n';
    out << "\n  --version                                            prints the version\n";
}

} // namespace

int main(int argc, char** argv)
{
    // The application object must exist before arguments() is called.
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    ov::tool::Context ctx{out, err};
    QStringList args = app.arguments().mid(1);
    const auto verbs = AllVerbs();

    // No arguments is a usage error (help on stderr, exit 2); an explicit help request prints to
    // stdout and exits 0.
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h") ||
        args.first() == QLatin1String("help")) {
        PrintHelp(args.isEmpty() ? err : out, verbs);
        return args.isEmpty() ? ov::tool::kUsage : ov::tool::kOk;
    }
    if (args.first() == QLatin1String("--version")) {
        out << "ovtool " << OV_VERSION << '\n';
        return ov::tool::kOk;
    }

    // Verbs are one or two words ("ini get", "checksum"); the longest match wins.
    const ov::tool::VerbInfo* found = nullptr;
    int words = 0;
    for (const auto& v : verbs) {
        const QStringList parts = v.name.split(QLatin1Char(' '));
        // With "ini get FILE", a one-word verb "ini" would match with 1 word and "ini get" with 2,
        // so "ini get" is kept and FILE stays as its argument.
        if (parts.size() <= args.size() && args.mid(0, parts.size()) == parts && parts.size() > words) {
            found = &v;
            words = parts.size();
        }
    }
    if (!found) {
        // Only the first two arguments are shown, since no verb name is longer than that.
        err << "ovtool: unknown verb '" << args.mid(0, 2).join(QLatin1Char(' ')) << "'\n";
        PrintHelp(err, verbs);
        return ov::tool::kUsage;
    }
    args = args.mid(words);
    // "--help" anywhere after the verb words wins over running the verb, even alongside valid
    // arguments.
    if (args.contains(QLatin1String("--help"))) {
        out << "usage: ovtool " << found->usage << '\n' << found->summary << '\n';
        return ov::tool::kOk;
    }
    const int rc = found->run(args, ctx);
    // Both streams buffer, so everything the verb wrote is flushed before main returns its code.
    out.flush();
    err.flush();
    return rc;
}
