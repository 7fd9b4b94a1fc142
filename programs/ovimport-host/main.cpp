// ovimport-host: runs the QC product's import component (foundation/ov_import.h) for one caller,
// so that a component that crashes or hangs takes only this process with it.
//
//   ovimport-host --parent PID
//
// The caller speaks a line protocol on standard input and output; nothing else is given on the
// command line or in the environment (the connection string carries a password). A request is a
// word and its arguments, an answer "ok" or "error" and its values; arguments and values are
// percent-encoded UTF-8, separated by one blank, and each line ends with LF:
//   load PATH          loads the library (the process moves into its folder), checks its members
//                      and version: ok VERSION OPTIONAL (1 when the delivery-id members exist)
//   create             makes the instance                          ok
//   connect STRING     ov_import_set_connection_string             ok | error TEXT
//   line-import 0|1    ov_import_set_line_import                   ok | error TEXT
//   file PATH          ov_import_file_import(PATH, 1)              ok 1 | ok 0 TEXT | error TEXT
//   desktop-file PATH  ov_import_desktop_file_import               likewise
//   string LINE        ov_import_string_import                     ok REPORT | error TEXT
//   delivery-id ID     ov_import_set_delivery_id                   ok | error TEXT
//   delivered ID       ov_import_delivered                         ok 1|0 | error TEXT
//   quit               ends the process
// TEXT is the component's error: its kind, a line break and the message. A request out of order
// (a call before load or create) answers "error" with the kind "ProtocolError".
//
// The process dies with its caller (PR_SET_PDEATHSIG) and exits when its input ends. Whatever
// the component writes to standard output goes to standard error, so that it cannot break the
// protocol.

#include "foundation/ov_import.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QList>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct TComponent
{
    void* Handle = nullptr;
    ov_import_create_fn Create = nullptr;
    ov_import_destroy_fn Destroy = nullptr;
    ov_import_set_connection_string_fn SetConnectionString = nullptr;
    ov_import_set_line_import_fn SetLineImport = nullptr;
    ov_import_file_import_fn FileImport = nullptr;
    ov_import_desktop_file_import_fn DesktopFileImport = nullptr;
    ov_import_string_import_fn StringImport = nullptr;
    ov_import_last_error_fn LastError = nullptr;
    ov_import_free_text_fn FreeText = nullptr;
    ov_import_set_delivery_id_fn SetDeliveryId = nullptr;
    ov_import_delivered_fn Delivered = nullptr;
    ov_import* Instance = nullptr;
};

int protocolOut = -1;

bool WriteAnswer(const QByteArray& line)
{
    QByteArray bytes = line + '\n';
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(protocolOut, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

QByteArray Encode(const QByteArray& value)
{
    return value.toPercentEncoding();
}

bool Answer(const char* status, const QList<QByteArray>& values = {})
{
    QByteArray line(status);
    for (const QByteArray& v : values)
        line += ' ' + Encode(v);
    return WriteAnswer(line);
}

bool Error(const QByteArray& kind, const QByteArray& message)
{
    return Answer("error", {kind + '\n' + message});
}

QByteArray LastError(const TComponent& c)
{
    const char* text = c.LastError(c.Instance);
    return text == nullptr ? QByteArray() : QByteArray(text);
}

template <typename T> bool Symbol(void* handle, T& into, const char* name)
{
    into = reinterpret_cast<T>(dlsym(handle, name));
    return into != nullptr;
}

bool Load(TComponent& c, const QByteArray& path)
{
    if (c.Handle != nullptr)
        return Error("ProtocolError", "a library is loaded already");
    const QFileInfo info(QString::fromUtf8(path));
    if (!info.isAbsolute() || !info.isFile())
        return Error("LoadError", "the library " + path + " does not exist");
    // The component runs in its own folder, as the QC product installed it.
    if (!QDir::setCurrent(info.absolutePath()))
        return Error("LoadError", "cannot change into the folder of " + path);
    c.Handle = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (c.Handle == nullptr) {
        const char* why = dlerror();
        return Error("LoadError", why == nullptr ? QByteArray("cannot load ") + path : QByteArray(why));
    }
    ov_import_abi_version_fn version = nullptr;
    const bool all = Symbol(c.Handle, version, "ov_import_abi_version") &&
                     Symbol(c.Handle, c.Create, "ov_import_create") &&
                     Symbol(c.Handle, c.Destroy, "ov_import_destroy") &&
                     Symbol(c.Handle, c.SetConnectionString, "ov_import_set_connection_string") &&
                     Symbol(c.Handle, c.SetLineImport, "ov_import_set_line_import") &&
                     Symbol(c.Handle, c.FileImport, "ov_import_file_import") &&
                     Symbol(c.Handle, c.DesktopFileImport, "ov_import_desktop_file_import") &&
                     Symbol(c.Handle, c.StringImport, "ov_import_string_import") &&
                     Symbol(c.Handle, c.LastError, "ov_import_last_error") &&
                     Symbol(c.Handle, c.FreeText, "ov_import_free_text");
    if (!all)
        return Error("LoadError", "the library lacks members of the import component interface");
    const int v = version();
    if (v != OV_IMPORT_ABI_VERSION)
        return Error("LoadError", "the library has interface version " + QByteArray::number(v) + ", not " +
                                      QByteArray::number(OV_IMPORT_ABI_VERSION));
    const bool optional = Symbol(c.Handle, c.SetDeliveryId, "ov_import_set_delivery_id") &&
                          Symbol(c.Handle, c.Delivered, "ov_import_delivered");
    if (!optional) {
        c.SetDeliveryId = nullptr;
        c.Delivered = nullptr;
    }
    return Answer("ok", {QByteArray::number(v), optional ? "1" : "0"});
}

bool Serve(TComponent& c, const QByteArray& word, const QList<QByteArray>& args)
{
    auto arg = [&](int i) { return args.value(i); };
    if (word == "load" && args.size() == 1)
        return Load(c, arg(0));
    if (c.Handle == nullptr)
        return Error("ProtocolError", "no library is loaded");
    if (word == "create") {
        if (c.Instance != nullptr)
            return Error("ProtocolError", "the instance exists already");
        c.Instance = c.Create();
        return c.Instance != nullptr ? Answer("ok") : Error("CreateError", "the component cannot be created");
    }
    if (c.Instance == nullptr)
        return Error("ProtocolError", "no instance was created");
    if (word == "connect" && args.size() == 1)
        return c.SetConnectionString(c.Instance, arg(0).constData()) == 0 ? Answer("ok")
                                                                          : Answer("error", {LastError(c)});
    if (word == "line-import" && args.size() == 1)
        return c.SetLineImport(c.Instance, arg(0) == "1" ? 1 : 0) == 0 ? Answer("ok")
                                                                       : Answer("error", {LastError(c)});
    if ((word == "file" || word == "desktop-file") && args.size() == 1) {
        const int r = word == "file" ? c.FileImport(c.Instance, arg(0).constData(), 1)
                                     : c.DesktopFileImport(c.Instance, arg(0).constData());
        if (r == 1)
            return Answer("ok", {"1"});
        if (r == 0)
            return Answer("ok", {"0", LastError(c)});
        return Answer("error", {LastError(c)});
    }
    if (word == "string" && args.size() == 1) {
        char* report = c.StringImport(c.Instance, arg(0).constData());
        if (report == nullptr)
            return Answer("error", {LastError(c)});
        const QByteArray text(report);
        c.FreeText(report);
        return Answer("ok", {text});
    }
    if ((word == "delivery-id" || word == "delivered") && args.size() == 1) {
        if (c.SetDeliveryId == nullptr)
            return Error("Unsupported", "the component does not record deliveries");
        if (word == "delivery-id")
            return c.SetDeliveryId(c.Instance, arg(0).constData()) == 0 ? Answer("ok")
                                                                        : Answer("error", {LastError(c)});
        const int r = c.Delivered(c.Instance, arg(0).constData());
        if (r < 0)
            return Answer("error", {LastError(c)});
        return Answer("ok", {r == 1 ? "1" : "0"});
    }
    return Error("ProtocolError", "unknown request " + word);
}

// Reads one line (LF-terminated) from fd; false at the end of the input.
bool ReadLine(int fd, QByteArray& buffer, QByteArray& line)
{
    for (;;) {
        const qsizetype end = buffer.indexOf('\n');
        if (end >= 0) {
            line = buffer.left(end);
            buffer.remove(0, end + 1);
            return true;
        }
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer.append(chunk, n);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Die with the caller; a caller that is gone already is noticed by its pid.
    if (argc != 3 || std::strcmp(argv[1], "--parent") != 0) {
        std::fputs("usage: ovimport-host --parent PID (the suite's programs start it)\n", stderr);
        return 2;
    }
    const long parent = std::strtol(argv[2], nullptr, 10);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != pid_t(parent))
        return 3;

    // The protocol gets private copies of standard input and output; the component's own writes go
    // to standard error and its reads find nothing.
    const int protocolIn = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    protocolOut = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (protocolIn < 0 || protocolOut < 0 || devNull < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0 ||
        ::dup2(devNull, STDIN_FILENO) < 0)
        return 3;
    ::close(devNull);
    ::signal(SIGPIPE, SIG_IGN);

    // Components built on Qt find their plugins through the application object.
    QCoreApplication app(argc, argv);
    TComponent component;
    QByteArray buffer;
    QByteArray line;
    while (ReadLine(protocolIn, buffer, line)) {
        QList<QByteArray> parts = line.split(' ');
        const QByteArray word = parts.takeFirst();
        if (word == "quit")
            break;
        for (QByteArray& p : parts)
            p = QByteArray::fromPercentEncoding(p);
        if (!Serve(component, word, parts))
            break;
    }
    if (component.Instance != nullptr)
        component.Destroy(component.Instance);
    // The library stays loaded: a component's static objects may still be referenced at exit.
    return 0;
}
