// The C interface of the reference import component (foundation/ov_import.h) over TReferenceImport.
// No exception leaves these functions; each instance holds its own state.

#include "foundation/ov_import.h"
#include "tools/import_component/reference_import.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

// Defines the handle that the C functions pass around. Each handle owns one TReferenceImport and a
// UTF-8 copy of its last error. The pointer that ov_import_last_error returns therefore stays
// valid until a later call on the same handle replaces LastError. Handles share no state, so two
// handles can use different connections.
struct ov_import
{
    explicit ov_import(const QString& settingsFile) : Import(settingsFile) {}

    ov::tools::TReferenceImport Import;
    std::string LastError; // UTF-8, what ov_import_last_error returns
};

namespace {

// "ComponentForImport.ini" beside this library.
QString SettingsFile()
{
    // dladdr on a function exported by this library reports the path of the shared object that
    // holds it. If the lookup fails, an empty path comes back, and TReferenceImport then uses
    // default database settings and the default timeout.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ov_import_abi_version), &info) == 0 || info.dli_fname == nullptr)
        return {};
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname))
        .absoluteDir()
        .filePath(QStringLiteral("ComponentForImport.ini"));
}

void Keep(ov_import* c)
{
    // Copies the import's own error text. The import clears that text after a successful call, so
    // success here also clears the error the caller sees.
    c->LastError = c->Import.LastError().toStdString();
}

void Keep(ov_import* c, const char* kind, const char* message)
{
    // Uses the same "kind newline message" layout as TReferenceImport::Fail, so a caller can
    // always split at the first newline.
    c->LastError = std::string(kind) + "\n" + message;
}

int Outcome(ov_import* c, ov::tools::ImportOutcome outcome)
{
    Keep(c);
    // Imported gives 1, NotImported gives 0 and Raised gives -1, the usual result of every import
    // entry point.
    switch (outcome) {
    case ov::tools::ImportOutcome::Imported:
        return 1;
    case ov::tools::ImportOutcome::NotImported:
        return 0;
    case ov::tools::ImportOutcome::Raised:
        break;
    }
    // Reached for Raised and for any value outside the enum.
    return -1;
}

// Runs `work`, turning an exception into a raised error.
template <typename F>
auto Guard(ov_import* c, decltype(std::declval<F>()()) raised, F&& work) -> decltype(work())
{
    // The type of `raised` is deduced from what `work` returns, so the fallback and the normal
    // result have the same type (int or char*).
    try {
        return work();
    } catch (const std::exception& e) {
        // Keep can throw while it builds a std::string. The inner try stops that from crossing the
        // C boundary, and LastError may then keep its previous text.
        try {
            Keep(c, "InternalError", e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            Keep(c, "InternalError", "unknown error");
        } catch (...) {
        }
    }
    return raised;
}

} // namespace

extern "C" {

int ov_import_abi_version(void)
{
    return OV_IMPORT_ABI_VERSION;
}

ov_import* ov_import_create(void)
{
    try {
        // An allocation failure or an exception from the constructor becomes a null handle. No
        // error text is available for it.
        return new ov_import(SettingsFile());
    } catch (...) {
        return nullptr;
    }
}

void ov_import_destroy(ov_import* c)
{
    try {
        // Deleting a null handle does nothing.
        delete c;
    } catch (...) {
    }
}

int ov_import_set_connection_string(ov_import* c, const char* s)
{
    // There is no handle to record an error in. ov_import_last_error(nullptr) gives a fixed
    // ArgumentError text instead.
    if (c == nullptr)
        return -1;
    return Guard(c, -1, [&] {
        if (s == nullptr) {
            Keep(c, "ArgumentError", "no connection string");
            return -1;
        }
        const bool ok = c->Import.SetConnectionString(QString::fromUtf8(s));
        Keep(c);
        return ok ? 0 : -1;
    });
}

int ov_import_set_line_import(ov_import* c, int on)
{
    if (c == nullptr)
        return -1;
    // Any nonzero value switches line import on. While it is off, ov_import_string_import fails
    // with an ArgumentError.
    c->Import.SetLineImport(on != 0);
    return 0;
}

int ov_import_file_import(ov_import* c, const char* path, int flag)
{
    if (c == nullptr)
        return -1;
    return Guard(c, -1, [&] {
        // The flag must be exactly 1; for example, 0 or 2 returns -1. FileImport is not reached in
        // that case, so a pending delivery id stays set for the next import.
        if (path == nullptr || flag != 1) {
            Keep(c, "ArgumentError", "a file path and the flag 1 are required");
            return -1;
        }
        return Outcome(c, c->Import.FileImport(QString::fromUtf8(path)));
    });
}

int ov_import_desktop_file_import(ov_import* c, const char* path)
{
    if (c == nullptr)
        return -1;
    return Guard(c, -1, [&] {
        if (path == nullptr) {
            Keep(c, "ArgumentError", "no file path");
            return -1;
        }
        // Same import as ov_import_file_import, without the flag check.
        return Outcome(c, c->Import.FileImport(QString::fromUtf8(path)));
    });
}

char* ov_import_string_import(ov_import* c, const char* line)
{
    if (c == nullptr)
        return nullptr;
    return Guard(c, static_cast<char*>(nullptr), [&]() -> char* {
        if (line == nullptr) {
            Keep(c, "ArgumentError", "no line");
            return nullptr;
        }
        // An empty optional means the import failed and has recorded why. Keep copies that reason,
        // or clears the error on success.
        const std::optional<QString> report = c->Import.StringImport(QString::fromUtf8(line));
        Keep(c);
        if (!report)
            return nullptr;
        const QByteArray bytes = report->toUtf8();
        // One extra byte is allocated for the terminator. QByteArray keeps a '\0' after its data,
        // so the memcpy of size+1 bytes copies it too. The caller must release the text with
        // ov_import_free_text, which uses the matching free.
        char* text = static_cast<char*>(std::malloc(size_t(bytes.size()) + 1));
        if (text == nullptr) {
            Keep(c, "InternalError", "out of memory");
            return nullptr;
        }
        std::memcpy(text, bytes.constData(), size_t(bytes.size()) + 1);
        return text;
    });
}

const char* ov_import_last_error(ov_import* c)
{
    // A null handle gets a pointer to a string literal, which never needs freeing.
    return c == nullptr ? "ArgumentError\nno instance" : c->LastError.c_str();
}

void ov_import_free_text(char* text)
{
    std::free(text);
}

int ov_import_set_delivery_id(ov_import* c, const char* id)
{
    if (c == nullptr)
        return -1;
    return Guard(c, -1, [&] {
        // Short-circuit evaluation means SetDeliveryId is never called with a null id. The
        // branches below then choose which error to record.
        const bool ok = id != nullptr && c->Import.SetDeliveryId(QString::fromUtf8(id));
        if (id == nullptr)
            Keep(c, "ArgumentError", "no delivery id");
        else
            Keep(c);
        return ok ? 0 : -1;
    });
}

int ov_import_delivered(ov_import* c, const char* id)
{
    if (c == nullptr)
        return -1;
    return Guard(c, -1, [&] {
        if (id == nullptr) {
            Keep(c, "ArgumentError", "no delivery id");
            return -1;
        }
        // Returns 1 if the id was recorded as delivered, 0 if not, and -1 on a connection or query
        // error.
        return Outcome(c, c->Import.Delivered(QString::fromUtf8(id)));
    });
}

} // extern "C"
