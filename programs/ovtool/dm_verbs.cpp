// ovtool dm: the data monitor of a program folder without its window: the query configuration,
// the settings of section Main, one run as Start does it, the reset of the high-water mark, and
// the text of an output file.
//
// Every verb takes --home DIR (default: the program folder). Passwords are never arguments:
// `dm set KEY --stdin` reads one line; `dm show` prints them as ***. Messages are the data
// monitor's own texts (its language file in the folder, else English). Exit codes: 0 done, 1
// refused (validation, invalid value, no configuration), 2 usage, 3 failed (a run that failed, a
// file that could not be written), 5 a run stopped by Ctrl-C or SIGTERM.

#include "programs/ovtool/ovtool.h"

#include "data_monitor/data_monitor_engine.h"
#include "data_monitor/dm_connection.h"
#include "data_monitor/dm_settings.h"
#include "data_monitor/instance_lock.h"
#include "data_monitor/mark_reset.h"
#include "data_monitor/query_config.h"
#include "foundation/code_page.h"
#include "foundation/file_io.h"
#include "foundation/ini_values.h"
#include "foundation/program_folder.h"
#include "foundation/res_manager.h"
#include "foundation/zlib_container.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>

#include <optional>

namespace ov::tool {
namespace {

namespace dm = ov::data_monitor;

// Exit code of a run that Ctrl-C or SIGTERM stopped; Run is the only verb that returns it, for
// RunOutcome::Cancelled, next to the kOk, kNotFound and kFailed codes the other verbs share.
constexpr int kCancelled = 5;

// Each usage text serves both UsageError and the verb table at the end, so the help line and the
// error a verb prints are the same text.
const QString kQuerySetUsage = QStringLiteral(
    "dm query set --select S --from F --where W --field C --type Integer|DateTime|Double|String "
    "[--not-in-use] [--home DIR]");
const QString kQueryShowUsage = QStringLiteral("dm query show [--home DIR]");
const QString kSetUsage = QStringLiteral("dm set KEY (VALUE | --stdin) [--home DIR]");
const QString kShowUsage = QStringLiteral("dm show [--home DIR]");
const QString kRunUsage = QStringLiteral("dm run [--home DIR]");
const QString kResetUsage = QStringLiteral("dm reset (--clear | --set VALUE) [--home DIR]");
const QString kCatUsage = QStringLiteral("dm cat FILE");

// Takes "--name VALUE" out of args. Nothing when absent; `bad` set when the value is missing.
std::optional<QString> TakeValue(QStringList& args, const QString& name, bool* bad)
{
    // Only the first occurrence of the name is taken. For example, ["--home", "X", "run"] yields
    // "X" and leaves ["run"]. A second "--home" stays in args, and callers that require args to
    // end up empty reject it. The next argument is taken as it stands, so "--select --from" yields
    // "--from" as the value.
    const qsizetype at = args.indexOf(name);
    if (at < 0)
        return std::nullopt;
    // A trailing name without a value is still removed, so the leftover-argument check does not
    // report it a second time; `bad` carries the error instead.
    if (at + 1 >= args.size()) {
        *bad = true;
        args.removeAt(at);
        return std::nullopt;
    }
    const QString value = args[at + 1];
    args.remove(at, 2);
    return value;
}

// The program folder of the verb (--home DIR, else the program folder).
std::optional<QString> TakeHome(QStringList& args, bool* bad)
{
    // When --home is present without a value, TakeValue has set `bad` and this still returns the
    // program folder. Callers therefore test `bad` before they use the result.
    const auto home = TakeValue(args, QStringLiteral("--home"), bad);
    if (!home)
        return foundation::ProgramFolder();
    // A path that is not an existing directory sets `bad` and yields nothing. A relative path is
    // made absolute against the current directory.
    if (!QFileInfo(*home).isDir()) {
        *bad = true;
        return std::nullopt;
    }
    return QDir(*home).absolutePath();
}

// The data monitor's texts of a program folder.
struct Texts
{
    // The language file comes from the folder's TDataMonitorFiles. The lambda that Lookup returns
    // captures `this`, so it is only valid while this Texts object lives. In Run, `texts` outlives
    // the engine that holds the lookup.
    explicit Texts(const dm::TDataMonitorFiles& files) { Resources.LoadResourceFile(files.Language()); }
    dm::TextLookup Lookup()
    {
        return [this](const foundation::TText& text) { return Resources.Lookup(text); };
    }
    QString Tr(const foundation::TText& text) { return Resources.Lookup(text); }
    foundation::TResManager Resources;
};

// All options are taken out before any check. A leftover argument, a missing value, a bad --home,
// or a --type outside ComparatorTypeTexts is a usage error. Absent --select, --from, --where and
// --field become empty strings, and editor.Check decides whether those are acceptable.
int QuerySet(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    bool bad = false;
    const auto home = TakeHome(args, &bad);
    dm::TQueryEditor editor;
    const auto select = TakeValue(args, QStringLiteral("--select"), &bad);
    const auto from = TakeValue(args, QStringLiteral("--from"), &bad);
    const auto where = TakeValue(args, QStringLiteral("--where"), &bad);
    const auto field = TakeValue(args, QStringLiteral("--field"), &bad);
    const auto type = TakeValue(args, QStringLiteral("--type"), &bad);
    // The query is in use unless --not-in-use is given.
    editor.InUse = !TakeFlag(args, QStringLiteral("--not-in-use"));
    if (bad || !home || !args.isEmpty() || !type || !dm::ComparatorTypeTexts().contains(*type))
        return UsageError(ctx, kQuerySetUsage);
    editor.Select = select.value_or(QString());
    editor.From = from.value_or(QString());
    editor.Where = where.value_or(QString());
    editor.Field = field.value_or(QString());
    editor.Type = *type;
    const dm::TDataMonitorFiles files(*home);
    Texts texts(files);
    // Check returns an empty text when it accepts the query. Otherwise it returns the refusal in
    // the folder's language, which gives exit 1 with nothing written.
    const QString refused = editor.Check(texts.Lookup());
    if (!refused.isEmpty()) {
        ctx.err << refused << '\n';
        return kNotFound;
    }
    if (!editor.Save(files.QueryConfiguration())) {
        ctx.err << texts.Tr(OV_DM_TEXT("rsCannotSaveConfiguration", "Cannot save configuration.")) << '\n';
        return kFailed;
    }
    // The statement printed is the one the editor composed from the parts, after a successful
    // save.
    ctx.out << "SQL=" << editor.Statement() << '\n';
    return kOk;
}

int QueryShow(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    bool bad = false;
    const auto home = TakeHome(args, &bad);
    if (bad || !home || !args.isEmpty())
        return UsageError(ctx, kQueryShowUsage);
    const dm::TDataMonitorFiles files(*home);
    // Exists is false when the query file is missing, which gives exit 1. Nothing is printed on
    // standard output in that case.
    const dm::TQueryConfiguration query = dm::LoadQueryConfiguration(files.QueryConfiguration());
    if (!query.Exists) {
        ctx.err << "ovtool: " << files.QueryConfiguration() << ": no such file\n";
        return kNotFound;
    }
    ctx.out << "SECTION=" << query.Section << '\n'
            << "PARAMETERNAME=" << query.ParameterName << '\n'
            << "PARAMETERDISPLAYNAME=" << query.ParameterDisplayName << '\n'
            << "PARAMETERTYPE=" << query.ParameterType << '\n'
            << "SQL=" << query.Sql << '\n';
    return kOk;
}

// Whether the value fits the key (the bounds the window's fields have).
bool ValidValue(const QString& key, const QString& value)
{
    // A value with CR, LF or NUL is refused for every key. The value goes into a single key=value
    // entry of the configuration file.
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')) || value.contains(QChar(0)))
        return false;
    // toInt fails on empty or non-numeric text such as "5x", so such a value is out of range. For
    // SCHEDULE_VALUE, "60" passes and "61" or "0" fails. Keys not named below accept any
    // single-line text.
    const auto inRange = [&value](int min, int max) {
        bool ok = false;
        const int n = value.toInt(&ok);
        return ok && n >= min && n <= max;
    };
    if (key == QLatin1String("DATA_SOURCE"))
        return inRange(0, 3);
    if (key == QLatin1String("SCHEDULE_VALUE"))
        return inRange(1, 60);
    if (key == QLatin1String("SCHEDULE_UNIT"))
        return inRange(0, 2);
    if (key == QLatin1String("WINDOWS_AUTHENTICATION") || key == QLatin1String("USE_SYSTEM_DSN") ||
        key == QLatin1String("FILE_COPY"))
        return value == QLatin1String("0") || value == QLatin1String("1");
    return true;
}

int Set(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    bool bad = false;
    const auto home = TakeHome(args, &bad);
    const bool fromStdin = TakeFlag(args, QStringLiteral("--stdin"));
    // With --stdin the only argument left is KEY; without it, KEY and VALUE.
    if (bad || !home || args.size() != (fromStdin ? 1 : 2))
        return UsageError(ctx, kSetUsage);
    // The key is compared upper-cased, so "data_source" names DATA_SOURCE. Messages still echo the
    // spelling the user typed.
    const QString key = args[0].toUpper();
    const dm::TDataMonitorFiles files(*home);
    Texts texts(files);
    // Mark keys are not configuration keys. The message points to `dm reset` for them.
    if (!dm::ConfigurationKeys().contains(key)) {
        ctx.err << "ovtool: " << args[0] << " is not a configuration key of section Main"
                << (dm::MarkKeys().contains(key) ? " (marks change with ovtool dm reset)" : "") << '\n';
        return kNotFound;
    }
    // A password key is refused on the command line before anything is read from standard input.
    if (dm::IsPasswordKey(key) && !fromStdin)
        return UsageError(ctx, kSetUsage, QStringLiteral("a password is read from standard input (--stdin)"));
    QString value;
    if (fromStdin) {
        // No line on standard input is a usage error, not an empty value.
        const auto line = ReadStdinLine();
        if (!line)
            return UsageError(ctx, kSetUsage, QStringLiteral("no value on standard input"));
        value = *line;
    } else {
        value = args[1];
    }
    // ValidValue applies the same bounds to a value from standard input as to one given as an
    // argument.
    if (!ValidValue(key, value)) {
        ctx.err << texts.Tr(OV_DM_TEXT("rsInvalidValue", "Invalid value.")) << '\n';
        return kNotFound;
    }
    // Only this one key of section Main is written before the save. A failed save gives exit 3.
    auto store = dm::ConfigurationStore(files);
    store.WriteString(dm::kMainSection, key, value);
    if (!store.Save()) {
        ctx.err << texts.Tr(OV_DM_TEXT("rsCannotSaveConfiguration", "Cannot save configuration.")) << '\n';
        return kFailed;
    }
    return kOk;
}

QString DateText(const QDateTime& value)
{
    // The "no date" value prints as an empty text rather than a formatted date.
    return dm::IsNoDate(value) ? QString() : foundation::FormatDateTimeMdy(value);
}

int Show(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    bool bad = false;
    const auto home = TakeHome(args, &bad);
    if (bad || !home || !args.isEmpty())
        return UsageError(ctx, kShowUsage);
    const dm::TDataMonitorFiles files(*home);
    auto store = dm::ConfigurationStore(files);
    const dm::TDataMonitorSettings s = dm::ReadSettings(store);
    // An empty password prints as empty and a set one as "***", which shows whether a password is
    // stored without revealing it.
    const auto secret = [](const QString& password) {
        return password.isEmpty() ? QString() : QStringLiteral("***");
    };
    const auto flag = [](bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); };
    // The order of this list is the output order. Entry 9 must stay SYSTEM_DSN, because the
    // masking below addresses it by index.
    const QList<QPair<QString, QString>> values{
        {QStringLiteral("DATA_SOURCE"), QString::number(int(s.DataSource))},
        {QStringLiteral("ACCESS_DB_FILE"), s.AccessDbFile},
        {QStringLiteral("ACCESS_DB_PASSWORD"), secret(s.AccessDbPassword)},
        {QStringLiteral("SERVER_ID"), s.ServerId},
        {QStringLiteral("SERVER_PASSWORD"), secret(s.ServerPassword)},
        {QStringLiteral("SERVER_NAME"), s.ServerName},
        {QStringLiteral("DATABASE_NAME"), s.DatabaseName},
        {QStringLiteral("WINDOWS_AUTHENTICATION"), flag(s.WindowsAuthentication)},
        {QStringLiteral("USE_SYSTEM_DSN"), flag(s.UseSystemDsn)},
        {QStringLiteral("SYSTEM_DSN"), s.UseSystemDsn ? s.SystemDsn : QString()},
        {QStringLiteral("DSN_USER_ID"), s.DsnUserId},
        {QStringLiteral("DSN_PASSWORD"), secret(s.DsnPassword)},
        {QStringLiteral("FILE_FOLDER"), s.FileFolder},
        {QStringLiteral("FILE_FILTER"), s.FileFilter},
        {QStringLiteral("FILE_COPY"), flag(s.FileCopy)},
        {QStringLiteral("OUTPUT_PATH"), s.OutputPath},
        {QStringLiteral("SCHEDULE_VALUE"), QString::number(s.ScheduleValue)},
        {QStringLiteral("SCHEDULE_UNIT"), QString::number(int(s.ScheduleUnit))},
    };
    QList<QPair<QString, QString>> all = values;
    // A user-written connection string may hold a password typed into it.
    if (!s.UseSystemDsn)
        all[9].second = s.SystemDsn.isEmpty() ? QString() : dm::MaskConnectionSecrets(s.SystemDsn);
    // The marks and the last-found values come from the same store and are printed after the
    // settings.
    const dm::TMarks marks = dm::ReadMarks(store);
    const dm::TLastFound last = dm::ReadLastFound(store);
    all.append({QStringLiteral("LAST_RETRIEVED_INTEGER"), QString::number(marks.Integer)});
    all.append({QStringLiteral("LAST_RETRIEVED_DATE"), DateText(marks.Date)});
    all.append({QStringLiteral("LAST_RETRIEVED_DOUBLE"), foundation::FormatFloat(marks.Double)});
    all.append({QStringLiteral("LAST_RETRIEVED_STRING"), marks.String});
    // An invalid file mark prints as an empty value.
    all.append({QStringLiteral("LAST_RETRIEVED_FILE_MARK"),
                marks.File.Valid ? dm::FormatFileMark(marks.File) : QString()});
    all.append({QStringLiteral("LAST_FOUND_DATA_DATE"), DateText(last.Date)});
    all.append({QStringLiteral("LAST_FOUND_DATA_NUMBER"), QString::number(last.Number)});
    for (const auto& [key, value] : all)
        ctx.out << key << '=' << value << '\n';
    return kOk;
}

// The engine's lines on standard output.
class TLinesView : public dm::IDataMonitorView
{
public:
    // Flushing after each line makes the engine's log appear while the run is under way.
    // ClearLines does nothing because printed lines cannot be taken back.
    explicit TLinesView(QTextStream& out) : out_(out) {}
    void ClearLines() override {}
    void AddLine(const QString& line) override
    {
        out_ << line << '\n';
        out_.flush();
    }

private:
    QTextStream& out_;
};

QString AlreadyRunning(Texts& texts)
{
    return dm::AlreadyRunningMessage(texts.Lookup());
}

int Run(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    bool bad = false;
    const auto home = TakeHome(args, &bad);
    if (bad || !home || !args.isEmpty())
        return UsageError(ctx, kRunUsage);
    const dm::TDataMonitorFiles files(*home);
    Texts texts(files);
    // Holding the folder's instance lock keeps a second monitor from running on the same folder.
    // When the lock is taken, the verb exits 3 with the data monitor's own message.
    dm::TInstanceLock lock(*home);
    if (!lock.TryLock()) {
        ctx.err << AlreadyRunning(texts) << '\n';
        return kFailed;
    }
    TLinesView view(ctx.out);
    dm::TDataMonitorEnvironment environment;
    environment.ProgramFolder = *home;
    environment.Lookup = texts.Lookup();
    // The configuration is loaded before RunOnce so that the run uses the folder's settings.
    dm::TDataMonitorEngine engine(view, environment);
    engine.LoadConfiguration();

    TInterruptGuard guard;
    QEventLoop loop;
    // RunFinished is connected before the run starts, and the interrupt guard is armed before it
    // too. A finish or a Ctrl-C during RunOnce then reaches the loop or the engine's Stop.
    QObject::connect(&engine, &dm::TDataMonitorEngine::RunFinished, &loop, &QEventLoop::quit);
    guard.Poll([&] { engine.Stop(); }, [&] { engine.Stop(); });
    engine.RunOnce(false);
    loop.exec();
    // LastOutcome is read only after the loop returns. An outcome not listed falls through to exit
    // 3.
    switch (engine.LastOutcome()) {
    case dm::RunOutcome::Completed:
        return kOk;
    case dm::RunOutcome::ValidationFailed:
        return kNotFound;
    case dm::RunOutcome::Failed:
        return kFailed;
    case dm::RunOutcome::Cancelled:
        return kCancelled;
    }
    return kFailed;
}

int Reset(const QStringList& argsIn, Context& ctx)
{
    QStringList args = argsIn;
    bool bad = false;
    const auto home = TakeHome(args, &bad);
    const bool clear = TakeFlag(args, QStringLiteral("--clear"));
    const auto value = TakeValue(args, QStringLiteral("--set"), &bad);
    // `clear == value.has_value()` rejects both giving --clear and --set together and giving
    // neither.
    if (bad || !home || !args.isEmpty() || clear == value.has_value())
        return UsageError(ctx, kResetUsage);
    const dm::TDataMonitorFiles files(*home);
    Texts texts(files);
    // A running monitor keeps its marks in memory: the mark is changed only while none runs.
    dm::TInstanceLock lock(*home);
    if (!lock.TryLock()) {
        ctx.err << AlreadyRunning(texts) << '\n';
        return kFailed;
    }
    auto store = dm::ConfigurationStore(files);
    const dm::TDataMonitorSettings settings = dm::ReadSettings(store);
    dm::TMarks marks = dm::ReadMarks(store);
    const dm::TQueryConfiguration query = dm::LoadQueryConfiguration(files.QueryConfiguration());
    // The comparator type decides how a --set value is parsed. An unknown type stops the verb
    // before the marks are touched.
    const dm::ComparatorType type = dm::EffectiveComparatorType(settings, query);
    if (type == dm::ComparatorType::Unknown) {
        ctx.err << "ovtool: the comparator type \"" << query.ParameterType
                << "\" is none of Integer, DateTime, Double, String: no mark was changed\n";
        return kNotFound;
    }
    dm::TMarkReset reset(marks, type);
    dm::ResetResult result = dm::ResetResult::Done;
    if (clear) {
        reset.Clear();
    } else if (type == dm::ComparatorType::DateTime) {
        // A date-time must be exactly 14 characters after trimming. A 12-character text is refused
        // as an invalid value without being parsed.
        const QString text = value->trimmed();
        const auto stamp = text.size() == 14 ? foundation::ParseDateTime14(text) : std::nullopt;
        result = stamp ? reset.SetDateTime(stamp->date(), stamp->time()) : dm::ResetResult::InvalidValue;
    } else {
        // For the other types, SetText parses the text for the comparator type and reports
        // InvalidValue when it does not fit.
        result = reset.SetText(*value);
    }
    if (result == dm::ResetResult::InvalidValue) {
        ctx.err << texts.Tr(OV_DM_TEXT("rsInvalidValue", "Invalid value.")) << '\n';
        return kNotFound;
    }
    bool saved = false;
    // Store writes the changed marks and reports through `saved` whether the file was saved.
    reset.Store(store, &saved);
    if (!saved) {
        ctx.err << texts.Tr(OV_DM_TEXT("rsCannotSaveConfiguration", "Cannot save configuration.")) << '\n';
        return kFailed;
    }
    return kOk;
}

int Cat(const QStringList& args, Context& ctx)
{
    if (args.size() != 1)
        return UsageError(ctx, kCatUsage);
    // CheckReadable guards the dereference of ReadWholeFile below. An unreadable file gives the
    // usage exit code.
    if (!CheckReadable(ctx, args[0]))
        return kUsage;
    // The bytes are unpacked from the container first, then decoded from the system code page.
    const QString text =
        foundation::DecodeSystemCodePage(foundation::UnpackContainer(*foundation::ReadWholeFile(args[0])));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    // Lines end with CRLF, so a final CRLF leaves an empty last element. For example, "a\r\nb\r\n"
    // splits into ["a", "b", ""], and dropping the last element prints only a and b.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (const QString& line : lines)
        ctx.out << line << '\n';
    return kOk;
}

} // namespace

QList<VerbInfo> DataMonitorVerbs()
{
    // Every entry reuses its verb's usage constant, so the help text matches the errors the verb
    // prints.
    return {
        {QStringLiteral("dm query set"), kQuerySetUsage,
         QStringLiteral("writes the user-defined query of the data monitor; prints SQL=<statement>"),
         QuerySet},
        {QStringLiteral("dm query show"), kQueryShowUsage,
         QStringLiteral(
             "the query in force: SECTION=, PARAMETERNAME=, PARAMETERDISPLAYNAME=, PARAMETERTYPE=, SQL="),
         QueryShow},
        {QStringLiteral("dm set"), kSetUsage,
         QStringLiteral("writes a key of section Main of LKDataMonitor.ini (passwords only with --stdin)"),
         Set},
        {QStringLiteral("dm show"), kShowUsage,
         QStringLiteral("KEY=value of LKDataMonitor.ini (passwords as ***, dates MM/DD/YYYY_hh:mm:ss)"),
         Show},
        {QStringLiteral("dm run"), kRunUsage,
         QStringLiteral("one data monitor run as Start does it (0 completed, 1 validation failed, 3 failed, "
                        "5 stopped by Ctrl-C/SIGTERM)"),
         Run},
        {QStringLiteral("dm reset"), kResetUsage,
         QStringLiteral("clears or sets the high-water mark (date-times as YYYYMMDDhhmmss)"), Reset},
        {QStringLiteral("dm cat"), kCatUsage,
         QStringLiteral("the lines of a data monitor output file, inflated"), Cat},
    };
}

} // namespace ov::tool
