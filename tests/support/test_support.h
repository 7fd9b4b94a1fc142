#pragma once
// Shared test helpers.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <iosfwd>

namespace ov::test {

// A temporary program folder that OVCTM_HOME points to for the life of the object.
class TempProgramFolder
{
public:
    TempProgramFolder();
    ~TempProgramFolder();
    QString Path() const { return dir_.path(); }
    QString File(const QString& name) const { return dir_.filePath(name); }
    // Writes bytes to a file below the folder (folders are created) and returns its path.
    QString Write(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir dir_;
    QByteArray oldHome_;
    bool hadHome_ = false;
};

QByteArray ReadAll(const QString& path);

// The folder of the test fixtures (tests/data).
QString DataPath(const QString& name);

// The name of an unprivileged user to run a subject as (for permission tests when running as
// root), or empty when there is none.
QString UnprivilegedUser();
bool RunningAsRoot();

struct ProcessResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program (no shell) and waits for it; `asUser` runs it through setpriv as that user.
ProcessResult RunProcess(const QString& program, const QStringList& args, const QString& asUser = {},
                         int timeoutMs = 60000, const QByteArray& input = {});

// Creates the process's QCoreApplication unless one exists (kept for the life of the process).
void EnsureCoreApplication();

// Waits until `done` holds, at most `timeoutMs`; false when the time ran out. Runs the event loop
// between checks where there is an application object, else sleeps.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 60000, int stepMs = 10);

} // namespace ov::test

// GoogleTest prints Qt strings as text in failure messages (found by argument-dependent lookup, so
// they live in QString's namespace).
void PrintTo(const QString& text, std::ostream* os);
void PrintTo(const QStringList& list, std::ostream* os);
