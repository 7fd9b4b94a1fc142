#pragma once
// The device logs and the service-wide error log.
//
// Both live in "DeviceLogs" in the program folder: the log of device n in the sub-folder "n", the
// error log directly in "DeviceLogs", one file per day named year, month, day (4 + 2 + 2 digits)
// and ".log". Each line is the local time as "hh:mm:ss.zzz", ";", the entry and CR LF. A file is
// opened for appending (created when missing, mode 0660), written with one call and closed for
// every line, so lines of several devices in the shared error log never interleave.
//
// Entries are localisation keys with ";"-separated parameters ("rsDeviceInPortConnectedSuccessfully;
// Analyser 1"). An error entry goes to the error log, and to the device log when the device's
// `WriteLog` is at least 1; an info entry goes to the device log only, when `WriteLog` is at least
// 1. Traffic lines ("[RCV]: " or "[SND]: " followed by the raw bytes) are written to the device log
// when `WriteLog` is at least 2. Entries pass through RedactPasswords; traffic is written as
// received.
//
// Port trace files (`WriteLog` 3): "DeviceLogs/" + device name + "_InPort.log" (or "_OutPort.log").
// A "/" in the device name becomes "_", so a name cannot point outside "DeviceLogs".

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace ov::devices {

enum class LogKind { Info, Error };

class TDeviceLog
{
public:
    TDeviceLog(const QString& deviceLogsFolder, int deviceNumber, int writeLog);

    void Entry(LogKind kind, const QString& entry) const;
    void Info(const QString& entry) const { Entry(LogKind::Info, entry); }
    void Error(const QString& entry) const { Entry(LogKind::Error, entry); }
    // `prefix` is "[RCV]: " or "[SND]: ".
    void Traffic(const char* prefix, const QByteArray& bytes) const;

    int WriteLog() const { return writeLog_; }
    const QString& RootFolder() const { return root_; }
    QString DeviceFolder() const;
    QString DeviceLogPath(const QDateTime& when = QDateTime::currentDateTime()) const;
    QString ErrorLogPath(const QDateTime& when = QDateTime::currentDateTime()) const;
    // The port trace file of a port side ("In" or "Out") of the named device.
    QString PortTracePath(const QString& deviceName, const char* side) const;

    static QString DailyFileName(const QDateTime& when);

private:
    QString root_;
    int number_ = 0;
    int writeLog_ = 0;
};

// Appends bytes to a file with one write (created with mode 0660 when missing). False on failure.
bool AppendToFile(const QString& path, const QByteArray& bytes);

} // namespace ov::devices
