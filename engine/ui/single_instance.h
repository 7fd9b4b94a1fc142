#pragma once
// One running main program per program folder.
//
// The first instance holds a lock file in the program folder (a lock of a process that has ended
// counts as free; a program folder the user cannot write to has the lock in the user's runtime
// folder instead) and listens on a local socket whose name is derived from the program folder, so
// that two program folders run side by side. A later start finds the lock taken, connects, sends
// "RESTORE" and ends with exit code 0; the first instance then restores its window and brings it
// to the front (the Restore signal). The socket accepts connections of the same user only, and a
// peer can do nothing but ask for the window.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace ov::engine::ui {

class TSingleInstance : public QObject
{
    Q_OBJECT

public:
    // `programFolder` empty: ProgramFolder().
    explicit TSingleInstance(const QString& programFolder = {}, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // Takes the lock and starts listening; false when another instance holds it.
    bool TryBecomeFirst();
    // Asks the first instance to restore its window; waits at most `timeoutMs` for it to listen.
    // False when it could not be reached.
    bool SignalFirst(int timeoutMs = 3000) const;

    QString LockPath() const { return lockPath_; }
    QString ServerName() const { return serverName_; }

    // The name of the handover socket for a program folder.
    static QString ServerNameFor(const QString& programFolder);

Q_SIGNALS:
    void Restore();

private:
    void OnConnection();

    QString lockPath_;
    QString serverName_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
};

} // namespace ov::engine::ui
