#pragma once
// ovtool: the administrator's command-line tool. Every verb follows the same conventions:
// results on standard output (plain text, one item per line; lists also as --json), messages
// on standard error, exit code 0 for success, 1 for "not found", 2 for usage errors and files
// that cannot be read.

#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>
#include <optional>

namespace ov::delivery {
struct TOnlineSettings;
}
namespace ov::foundation {
class TStopSignals;
}

namespace ov::tool {

enum ExitCode : int { kOk = 0, kNotFound = 1, kUsage = 2, kFailed = 3 };

struct Context
{
    QTextStream& out;
    QTextStream& err;
};

using VerbFn = int (*)(const QStringList& args, Context& ctx);

struct VerbInfo
{
    QString name;    // "ini dump"
    QString usage;   // "ini dump FILE"
    QString summary; // one line for --help
    VerbFn run;
};

// Each group of verbs registers itself here; main.cpp lists the groups.
QList<VerbInfo> IniVerbs();
QList<VerbInfo> TxmlVerbs();
QList<VerbInfo> ChecksumVerbs();
QList<VerbInfo> DeviceVerbs();
QList<VerbInfo> DamgrVerbs();
QList<VerbInfo> QcVerbs();
QList<VerbInfo> TransformVerbs();
QList<VerbInfo> TransformerVerbs();
QList<VerbInfo> WatchVerbs();
QList<VerbInfo> MailVerbs();
QList<VerbInfo> OnlineVerbs();
QList<VerbInfo> DownloadVerbs();
// ovtool online download without URL and DEST: the lab setup and code lists (download_verbs.cpp).
int OnlineDownloadLists(const QStringList& args, Context& ctx);
// True, with the message on standard error, when the online URL or server database is not set.
bool RefuseIncompleteOnlineSettings(const delivery::TOnlineSettings& settings, Context& ctx);
QList<VerbInfo> DbVerbs();
QList<VerbInfo> SecretVerbs();
QList<VerbInfo> DeliverVerbs();
QList<VerbInfo> DataMonitorVerbs();
QList<VerbInfo> ImportVerbs();
QList<VerbInfo> ConfigVerbs();
QList<VerbInfo> BdVerbs();

// Prints "usage: ovtool USAGE" to standard error and returns kUsage.
int UsageError(Context& ctx, const QString& usage, const QString& message = {});

// Removes a flag such as "--json" from args; true when it was there.
bool TakeFlag(QStringList& args, const QString& flag);

// Checks that a path names a readable regular file; prints the reason to standard error when not.
bool CheckReadable(Context& ctx, const QString& path);

// One line of standard input without its line end (CR LF or LF); nothing at the end of input.
// Secrets come this way, never on the command line.
std::optional<QString> ReadStdinLine();

// Text of a JSON string literal (quotes included).
QString JsonString(const QString& text);

// Ctrl-C and SIGTERM while a verb waits for its work in an event loop: from construction until
// destruction the signals are held instead of ending the program (the previous handlers are
// restored afterwards). Once Poll() was called, the event loop hands them over: the first calls
// `onFirst` (ask the work to stop), any later one `onNext` (stop it at once).
class TInterruptGuard
{
public:
    TInterruptGuard();
    ~TInterruptGuard();
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;

    void Poll(std::function<void()> onFirst, std::function<void()> onNext);
    // The number of signals handed over so far.
    int Handled() const;

private:
    std::unique_ptr<foundation::TStopSignals> signals_;
};

} // namespace ov::tool
