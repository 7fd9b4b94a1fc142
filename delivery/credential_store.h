#pragma once
// Saving a Transformer's QC database credential sets into its definition-file section.
//
// Upload set: `QCHarborUserID`; without the desktop database also `QCHarborID`,
// `QCHarborPassword` (protected with the upload set's connection key), `QCHarborServer`,
// `QCHarborDatabase`, `QCHarborUseWindowsAuthentication`.
// Import set: `QCHarborUserIDImport`, `QCHarborImportSettings` (protected with the import set's
// key); without the desktop database also `QCHarborIDImport`, `QCHarborPasswordImport`,
// `QCHarborServerImport`, `QCHarborDatabaseImport`, `QCHarborUseWindowsAuthenticationImport`.
//
// The keys of one save are written in one replacement of the file, which stays private to the
// suite: all of them, or (false) none. The operator's password is never stored.

#include "delivery/connection_forms.h"
#include "transformer/conduit_rec.h"

#include <QString>

namespace ov::delivery {

bool SaveUploadSet(const transformer::TConduitRec& rec, const TLoginValues& values, const QString& user,
                   const TDesktopDatabase& desktop);
bool SaveImportSet(const transformer::TConduitRec& rec, const TLoginValues& values, const QString& user,
                   const QString& importSettings, const TDesktopDatabase& desktop);

// The same values in the record in memory.
void ApplyUploadSet(transformer::TConduitRec& rec, const TLoginValues& values, const QString& user,
                    const TDesktopDatabase& desktop);
void ApplyImportSet(transformer::TConduitRec& rec, const TLoginValues& values, const QString& user,
                    const QString& importSettings, const TDesktopDatabase& desktop);

// False for a revealed secret that holds control characters: it was stored under another
// connection key (the server, database or account changed since) and no longer decodes.
bool SecretDecodes(const QString& revealed);

} // namespace ov::delivery
