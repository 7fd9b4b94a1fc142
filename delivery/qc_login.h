#pragma once
// The per-Transformer login to the QC database.
//
// A login needs the Transformer's upload set (server, database, account and password, or Windows
// authentication, or the QC product's desktop database instead of all four) and an operator of the
// QC database with his password. The operator's password is remembered for the session only, with
// a logged-in mark; both are cleared when the list is loaded and when the online database is
// downloaded again.
//
// The database work (connecting, the operator check) runs where the shared connection lives: the
// functions that take a TQcDatabase may block for the connection time-out and belong in the
// database thread (delivery/db_worker.h) when a window waits for them. The functions that read or
// change Transformer records belong to the thread that owns the records (the window thread).
//
//   EnsureQcLogin(i) (before database work on a Transformer):
//     1. a Transformer with `DoNotUseQCHarborDatabase`: true;
//     2. online mode: OpenShared(form A on LK_QCDAO); failure shows "Unable to connect to %s
//        database." with "Zentiq Real Time Online" and gives false; success sets both marks;
//     3. otherwise AutoLogin, and when that fails the login dialog (the opener), true on OK.
//   AutoLogin(i): the stored upload set and the remembered operator password must be complete
//     (operator and password; without the desktop database server and database, and without
//     Windows authentication account and password); then OpenShared(form A) and the operator
//     check; success sets the logged-in mark.

#include "delivery/connection_forms.h"
#include "delivery/import_settings.h"
#include "delivery/qc_database.h"
#include "foundation/prompter.h"
#include "transformer/transformer_registry.h"

#include <QString>

#include <functional>
#include <optional>

namespace ov::delivery {

// The three uses of the login dialog.
enum class TLoginUse { Login, Import, Embedded };

// The fields of the dialog, for the focus after a failed check.
enum class TLoginField { Account, Password, Server, Database, User, UserPassword };

struct TLoginProblem
{
    TLoginField Field;
    QString Message;
};

// The checks of the dialog's OK, in their order: without the desktop database, unless Windows
// authentication, account ("Please input a SQL Server ID.") and password ("Please input a SQL
// Server Password."); server ("Please select a SQL Server Name."); database ("Please select a SQL
// Database Name."); then user ("Please select a User Name.") and user password ("Please input a User
// Password."). Nothing when all pass.
std::optional<TLoginProblem> CheckLoginValues(const TLoginValues& values, const QString& user,
                                              const QString& userPassword, bool desktop);

struct TLoginOutcome
{
    enum class TStatus { Accepted, ConnectFailed, Refused, NotAuthorized };
    TStatus Status = TStatus::ConnectFailed;
    int ProfileMask = -1;
    QString Message; // the text to show (empty when accepted)
    QString Detail;  // the database's own error, for notes

    bool Accepted() const { return Status == TStatus::Accepted; }
};

// OpenShared(form A of the values), then the operator check; for the import use the profile must
// have the bit 0x1000 ("User %s is not authorized to perform Import Settings."). A failed
// connection gives "Unable to connect to %s database." with the product name.
TLoginOutcome ConfirmLogin(TQcDatabase& db, const TLoginValues& values, const TDesktopDatabase& desktop,
                           const QString& user, const QString& userPassword, TLoginUse use,
                           const QString& productName);

// The connection-string form A of a stored upload set with its remembered operator password, when
// complete enough for an automatic login.
struct TAutoLoginPlan
{
    QString ConnectionString;
    QString User;
    QString UserPassword;
};

class TQcLogin
{
public:
    explicit TQcLogin(transformer::TTransformerRegistry& registry);

    // Where EnsureQcLogin's messages go; unattended (notes of the Qt log) when not set. Not owned.
    foundation::TPrompter* Prompter = nullptr;

    TDesktopDatabase Desktop;
    QString ProductName = QStringLiteral("Zentiq Real Time");
    QString InstallFolder; // the QC product's install folder (`ZentiqInstallPath`)
    bool OnlineMode = false;
    QString OnlineDatabaseFile; // LK_QCDAO

    bool OnlineLoggedIn() const { return onlineLoggedIn_; }

    // Window thread: the plan of an automatic login, or nothing when the stored values are not
    // complete.
    std::optional<TAutoLoginPlan> PrepareAutoLogin(int index) const;
    // Database thread: connects and checks the operator.
    static bool RunAutoLogin(TQcDatabase& db, const TAutoLoginPlan& plan);
    // Window thread: the marks.
    void SetLoggedIn(int index, bool loggedIn);
    void SetOnlineLoggedIn(bool loggedIn);
    // Clears every Transformer's remembered operator password and logged-in mark.
    void ClearLogins();

    // How database work reaches the database: directly (callers that own it in their thread) or
    // through the database thread, waiting for the answer (the windows, TDbWorker::RunAndWait).
    using TDatabaseJob = std::function<bool(TQcDatabase& db)>;
    using TDatabaseRun = std::function<bool(const TDatabaseJob& job)>;
    using TDialogOpener = std::function<bool(int index)>;

    // Both halves at once.
    bool AutoLogin(int index, const TDatabaseRun& run);
    bool AutoLogin(int index, TQcDatabase& db);
    bool EnsureQcLogin(int index, const TDatabaseRun& run, const TDialogOpener& openDialog);
    bool EnsureQcLogin(int index, TQcDatabase& db, const TDialogOpener& openDialog);

    // The OK of the login dialog for a Transformer once ConfirmLogin accepted: copies server,
    // database, account, password, user, operator password and Windows authentication into the
    // record, saves the upload set and sets the logged-in mark. False (nothing changed in memory)
    // when the definition file cannot be written.
    bool AcceptLogin(int index, const TLoginValues& values, const QString& user, const QString& userPassword);

    // The OK of "Select Database and Settings" for an item: for every Transformer of the item (in
    // order) the import set and the options text are saved and copied into its record. Stops at the
    // first definition file that cannot be written: false, with that Transformer's display name.
    bool AcceptImportSelection(const QList<int>& indexes, const TLoginValues& values, const QString& user,
                               const TImportSettings& options, QString* failedName = nullptr);

    transformer::TTransformerRegistry& Registry() { return registry_; }

private:
    transformer::TTransformerRegistry& registry_;
    foundation::TUnattendedPrompter unattended_;
    bool onlineLoggedIn_ = false;
};

} // namespace ov::delivery
