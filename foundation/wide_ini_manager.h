#pragma once
// The data monitor's settings store: the TINIManager2 design on wide text. Plain files are UTF-8
// (a byte-order mark for UTF-8 or UTF-16 LE is honoured when reading); compressed files hold the
// text in the system code page. Section headers may be doubled ("[[Sub]]" after "[Main]" opens
// "Main|Sub"), values keep their quotes, integer bounds apply only when both are above zero, and
// Save always unloads so the next access reads the file back. Unreadable, too large and damaged
// files and refused writes (CR, LF or NUL) are handled as in TINIManager2.

#include "foundation/file_io.h"
#include "foundation/ini_image.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

namespace ov::foundation::wide {

class TINIManager
{
public:
    TINIManager();
    explicit TINIManager(const QString& fileName);

    const QString& FileName() const { return fileName_; }
    void SetFileName(const QString& path);

    bool Compressed = false;
    bool WriteBlankValues = true;
    bool SortByKey = false;
    bool SortByValue = false;
    // FileAccess::Secret for files that hold passwords (see file_io.h).
    FileAccess Access = FileAccess::KeepExisting;

    // Shows an error text to the user; set by the program's window layer. Without it a failed
    // save is silent.
    std::function<void(const QString&)> ShowError;

    bool Load();
    void Unload();
    // Saves and unloads. On failure, when `errorText` is not empty, passes it to ShowError.
    bool Save(const QString& errorText = QString());

    QStringList ReadSections();
    QStringList ReadSection(const QString& section);
    bool SectionExists(const QString& section);
    bool ValueExists(const QString& section, const QString& key);

    QString ReadString(const QString& section, const QString& key, const QString& def = QString());
    int ReadInteger(const QString& section, const QString& key, int def, int min = 0, int max = 0);
    bool ReadBool(const QString& section, const QString& key, bool def);
    double ReadFloat(const QString& section, const QString& key, double def);
    QDateTime ReadDateTime(const QString& section, const QString& key, const QDateTime& def);

    // False (nothing changes, and Save fails until the next Load) when the section, key or value
    // holds CR, LF or NUL.
    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool WriteInteger(const QString& section, const QString& key, int value);
    bool WriteBool(const QString& section, const QString& key, bool value);
    bool WriteFloat(const QString& section, const QString& key, double value);
    bool WriteDateTime(const QString& section, const QString& key, const QDateTime& value);

    bool EraseSection(const QString& section);
    bool DeleteKey(const QString& section, const QString& key, bool saveNow);

    // Decodes file bytes (already inflated) by the store's rules: byte-order marks, else UTF-8
    // when the bytes are valid UTF-8, else the system code page.
    static QString DecodeText(const QByteArray& bytes);

private:
    void EnsureLoaded();

    QString fileName_;
    bool loaded_ = false;
    bool unreadable_ = false; // the file exists but could not be read or is damaged: never replace it
    bool refused_ = false;    // a write was refused since the last Load
    IniImage image_;
};

} // namespace ov::foundation::wide
