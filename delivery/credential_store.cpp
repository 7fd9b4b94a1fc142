/*
 * Saves a Transformer's upload or import credential set into its definition-file section, and
 * mirrors the same values into the record in memory. Save functions gather key/value pairs and
 * hand them to Write in one batch. Passwords and import settings are first protected with
 * ProtectCredential under the set's CredentialKey. The Apply functions store the clear values in
 * the record. With a desktop database present, only the user, and for imports the settings, are
 * kept; the login fields stay as they were. SecretDecodes checks a revealed secret after the fact.
 */
#include "delivery/credential_store.h"

#include "foundation/ini_manager.h"
#include "transformer/connection_key.h"

#include <QList>
#include <QPair>

namespace ov::delivery {
namespace {

using Pairs = QList<QPair<QString, QString>>;

QString Bool(bool on)
{
    // The file holds the flag as "1" or "0".
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

bool Write(const transformer::TConduitRec& rec, const Pairs& pairs)
{
    // Without a file or a section nothing is written and the save reports failure.
    if (rec.DefinitionFile.isEmpty() || rec.SectionName.isEmpty())
        return false;
    foundation::TINIManager ini(rec.DefinitionFile);
    // Secret access is set before WriteChanges, which creates or replaces the file.
    ini.Access = foundation::FileAccess::Secret;
    QList<foundation::TIniChange> changes;
    // Every pair targets the record's own section, and all of them go into one WriteChanges call.
    for (const auto& [key, value] : pairs)
        changes.append({rec.SectionName, key, value});
    return ini.WriteChanges(changes);
}

} // namespace

bool SaveUploadSet(const transformer::TConduitRec& rec, const TLoginValues& v, const QString& user,
                   const TDesktopDatabase& desktop)
{
    // The user ID is written in every case, also with a desktop database.
    Pairs pairs{{QStringLiteral("QCHarborUserID"), user}};
    if (!desktop.Present()) {
        // The key comes from the values being saved. After a server change, a password stored
        // under the old key no longer decodes (see SecretDecodes).
        pairs += {{QStringLiteral("QCHarborID"), v.Account},
                  {QStringLiteral("QCHarborPassword"),
                   transformer::ProtectCredential(v.Password, CredentialKey(v, desktop))},
                  {QStringLiteral("QCHarborServer"), v.Server},
                  {QStringLiteral("QCHarborDatabase"), v.Database},
                  {QStringLiteral("QCHarborUseWindowsAuthentication"), Bool(v.WindowsAuthentication)}};
    }
    return Write(rec, pairs);
}

bool SaveImportSet(const transformer::TConduitRec& rec, const TLoginValues& v, const QString& user,
                   const QString& importSettings, const TDesktopDatabase& desktop)
{
    const QString key = CredentialKey(v, desktop);
    Pairs pairs{
        {QStringLiteral("QCHarborUserIDImport"), user},
        {QStringLiteral("QCHarborImportSettings"), transformer::ProtectCredential(importSettings, key)}};
    if (!desktop.Present()) {
        pairs += {{QStringLiteral("QCHarborIDImport"), v.Account},
                  {QStringLiteral("QCHarborPasswordImport"), transformer::ProtectCredential(v.Password, key)},
                  {QStringLiteral("QCHarborServerImport"), v.Server},
                  {QStringLiteral("QCHarborDatabaseImport"), v.Database},
                  {QStringLiteral("QCHarborUseWindowsAuthenticationImport"), Bool(v.WindowsAuthentication)}};
    }
    return Write(rec, pairs);
}

void ApplyUploadSet(transformer::TConduitRec& rec, const TLoginValues& v, const QString& user,
                    const TDesktopDatabase& desktop)
{
    rec.QCHarborUserID = user;
    if (desktop.Present())
        return;
    rec.QCHarborID = v.Account;
    // The record holds the clear password; only the file gets the protected form.
    rec.QCHarborPassword = v.Password;
    rec.QCHarborServer = v.Server;
    rec.QCHarborDatabase = v.Database;
    rec.UseWindowsAuthentication = v.WindowsAuthentication;
}

void ApplyImportSet(transformer::TConduitRec& rec, const TLoginValues& v, const QString& user,
                    const QString& importSettings, const TDesktopDatabase& desktop)
{
    rec.QCHarborUserIDImport = user;
    rec.ImportSettings = importSettings;
    if (desktop.Present())
        return;
    rec.QCHarborIDImport = v.Account;
    rec.QCHarborPasswordImport = v.Password;
    rec.QCHarborServerImport = v.Server;
    rec.QCHarborDatabaseImport = v.Database;
    rec.UseWindowsAuthenticationImport = v.WindowsAuthentication;
}

bool SecretDecodes(const QString& revealed)
{
    for (QChar c : revealed) {
        // Every code below 0x20 counts, tab included, as does DEL. An empty string yields true.
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

} // namespace ov::delivery
