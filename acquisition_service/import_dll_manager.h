#pragma once
// TImportDLLManager: a bidirectional device's import component. The component (the QC product's
// ComponentForImport.so, foundation/ov_import.h) runs in its own long-lived ovimport-host process
// (delivery/import_host.h), one per device, so that a component that crashes or hangs takes only
// that process with it.
//
// Create loads the library, makes the instance and switches line import on. SetConnectionString
// hands the string over (only the keys of form C are taken: see ConnectionStringRefusal).
// StringImport imports one point line under its delivery id (hex SHA-256 of the line), so that a
// line imported before a crash, resent by the instrument or retried from the spool gives the same
// report and no second row. Each call is bounded by the time-out; when it runs out, or the helper
// ends, the helper is killed and made again (library, instance, line import, connection string)
// before the next call.
//
// The last import error is the component's error without its first line (the kind), line breaks
// as blanks, at most 200 characters.
//
// Not thread-safe: the device's worker uses it.

#include <QString>

#include <memory>
#include <optional>

namespace ov::delivery {
class TImportHost;
}

namespace ov::acquisition_service {

inline constexpr int kLastImportErrorLength = 200;
inline constexpr int kDefaultBDImportTimeOut = 10; // seconds, `ImportTimeOut` of `MasterComm`

// The library registered for the service: the value `Library` of
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes\ComponentForImport.ImportComponent.
QString RegisteredImportLibrary();

// The keys a device's connection string may hold: Initial Catalog, Data Source, Integrated
// Security, User ID, Password (letter case ignored), each once. Anything else (Driver, FILEDSN, ...)
// would make the database layer load code of the string's choosing. Why the string is refused
// (naming the key, never a value), or nothing.
std::optional<QString> ConnectionStringRefusal(const QString& text);

// The delivery id of a point line: hex SHA-256 of its UTF-8 text.
QString PointLineDeliveryId(const QString& pointLine);

class TImportDLLManager
{
public:
    TImportDLLManager(QString libraryPath, QString hostPath, int timeOutSeconds = kDefaultBDImportTimeOut);
    ~TImportDLLManager();
    TImportDLLManager(const TImportDLLManager&) = delete;
    TImportDLLManager& operator=(const TImportDLLManager&) = delete;

    // Starts the helper, loads the library, creates the instance, switches line import on.
    bool Create();
    bool Created() const { return created_; }
    // False with the last import error when the string is refused (by the key rule or the
    // component) or the component is not there.
    bool SetConnectionString(const QString& text);
    // The report, or nothing (the last import error says why).
    std::optional<QString> StringImport(const QString& pointLine);
    const QString& LastImportError() const { return lastError_; }
    // Ends the helper.
    void Stop();

private:
    bool Restart();
    void KeepError(const QString& message);

    QString libraryPath_;
    QString hostPath_;
    int timeOut_;
    std::unique_ptr<delivery::TImportHost> host_;
    bool created_ = false;
    QString connectionString_; // accepted by the component
    QString lastError_;
};

} // namespace ov::acquisition_service
