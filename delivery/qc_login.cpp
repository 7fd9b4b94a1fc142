/*
 * Checks and applies the logins of Transformers to the QC database. CheckLoginValues and
 * ConfirmLogin serve the login dialog: the first tests the fields in a fixed order, the second
 * connects through the shared TQcDatabase and checks the operator. TQcLogin keeps its marks in the
 * registry's records. PrepareAutoLogin reads a record on the calling thread, RunAutoLogin does the
 * database half inside a job handed to a TDatabaseRun, and the mark is set back on the calling
 * thread after the job returns. AcceptLogin and AcceptImportSelection save first and copy into the
 * records only after the save succeeded.
 */
#include "delivery/qc_login.h"

#include "delivery/credential_store.h"
#include "foundation/localisation.h"
#include "foundation/str_funcs.h"

namespace ov::delivery {
namespace {

bool Blank(const QString& text)
{
    // Whitespace-only text counts as blank. Passwords are tested with isEmpty instead, so a
    // password made only of blanks passes.
    return text.trimmed().isEmpty();
}

} // namespace

std::optional<TLoginProblem> CheckLoginValues(const TLoginValues& v, const QString& user,
                                              const QString& userPassword, bool desktop)
{
    // With the desktop database none of the account, password, server or database fields are
    // checked, only the operator fields.
    if (!desktop) {
        if (!v.WindowsAuthentication) {
            if (Blank(v.Account))
                return TLoginProblem{TLoginField::Account,
                                     OV_TR("rsInputSQLServerID", "Please input a SQL Server ID.")};
            if (v.Password.isEmpty())
                return TLoginProblem{TLoginField::Password, OV_TR("rsInputSQLServerPassword",
                                                                  "Please input a SQL Server Password.")};
        }
        if (Blank(v.Server))
            return TLoginProblem{TLoginField::Server,
                                 OV_TR("rsSelectSQLServerName", "Please select a SQL Server Name.")};
        if (Blank(v.Database))
            return TLoginProblem{TLoginField::Database,
                                 OV_TR("rsSelectSQLServerDatabase", "Please select a SQL Database Name.")};
    }
    // The first failing check wins. For example, a blank account together with a blank user
    // reports only Account.
    if (Blank(user))
        return TLoginProblem{TLoginField::User, OV_TR("rsSelectUserName", "Please select a User Name.")};
    if (userPassword.isEmpty())
        return TLoginProblem{TLoginField::UserPassword,
                             OV_TR("rsInputUserPassword", "Please input a User Password.")};
    return std::nullopt;
}

TLoginOutcome ConfirmLogin(TQcDatabase& db, const TLoginValues& values, const TDesktopDatabase& desktop,
                           const QString& user, const QString& userPassword, TLoginUse use,
                           const QString& productName)
{
    // Status starts as ConnectFailed. Each path below either sets its own status or returns this
    // one with the connect message.
    TLoginOutcome outcome;
    const auto formA = FormA(values, desktop);
    if (!formA || !db.OpenShared(*formA)) {
        outcome.Status = TLoginOutcome::TStatus::ConnectFailed;
        outcome.Message = foundation::FormatArgs(
            OV_TR("rsCannontConnectQCHarborDatabase", "Unable to connect to %s database."), {productName});
        // Detail holds the connection's own error only when FormA produced a string; otherwise no
        // connect was attempted.
        outcome.Detail = formA ? db.LastError() : QStringLiteral("a value holds a line break");
        return outcome;
    }
    const TOperatorCheck check = OperatorCheck(db, user, userPassword);
    if (!check.Accepted()) {
        outcome.Status = TLoginOutcome::TStatus::Refused;
        outcome.Message = check.Message();
        return outcome;
    }
    // The mask is copied before the import test, so a NotAuthorized outcome still carries it.
    outcome.ProfileMask = check.ProfileMask;
    // Only the import use tests the bit. A mask of 0x0FFF gives 0x0FFF & 0x1000 = 0, so
    // NotAuthorized; 0x1001 passes. Login and Embedded accept any mask.
    if (use == TLoginUse::Import && (check.ProfileMask & kImportSettingsProfileBit) == 0) {
        outcome.Status = TLoginOutcome::TStatus::NotAuthorized;
        outcome.Message =
            foundation::FormatArgs(OV_TR("rsNotAuthorizedForImportSettings",
                                         "User %s is not authorized to perform Import Settings."),
                                   {user});
        return outcome;
    }
    outcome.Status = TLoginOutcome::TStatus::Accepted;
    return outcome;
}

TQcLogin::TQcLogin(transformer::TTransformerRegistry& registry) : registry_(registry) {}

std::optional<TAutoLoginPlan> TQcLogin::PrepareAutoLogin(int index) const
{
    const transformer::TConduitRec* rec = registry_.Transformer(index);
    // Needs both the stored operator and the password remembered for the session. After
    // ClearLogins that password is empty, so no automatic login happens until the dialog is
    // accepted again.
    if (!rec || Blank(rec->QCHarborUserID) || rec->LoginPassword.isEmpty())
        return std::nullopt;
    const TLoginValues v = UploadValues(*rec);
    // With the desktop database present, the server fields are not required here; FormA still
    // decides whether a string can be built.
    if (!Desktop.Present()) {
        if (Blank(v.Server) || Blank(v.Database))
            return std::nullopt;
        // A password stored under another server or account no longer decodes: not configured.
        if (!v.WindowsAuthentication &&
            (Blank(v.Account) || v.Password.isEmpty() || !SecretDecodes(v.Password)))
            return std::nullopt;
    }
    const auto formA = FormA(v, Desktop);
    if (!formA)
        return std::nullopt;
    return TAutoLoginPlan{*formA, rec->QCHarborUserID, rec->LoginPassword};
}

bool TQcLogin::RunAutoLogin(TQcDatabase& db, const TAutoLoginPlan& plan)
{
    // The operator check runs only when the connection opened. Either failure gives false, without
    // saying which one.
    return db.OpenShared(plan.ConnectionString) && OperatorCheck(db, plan.User, plan.UserPassword).Accepted();
}

void TQcLogin::SetLoggedIn(int index, bool loggedIn)
{
    // An index with no record is ignored.
    if (transformer::TConduitRec* rec = registry_.Transformer(index))
        rec->LoggedIn = loggedIn;
}

void TQcLogin::SetOnlineLoggedIn(bool loggedIn)
{
    onlineLoggedIn_ = loggedIn;
}

void TQcLogin::ClearLogins()
{
    // The loop ends at the first index for which the registry returns no record, so records after
    // a gap would keep their marks.
    for (int i = 0; transformer::TConduitRec* rec = registry_.Transformer(i); ++i) {
        rec->LoggedIn = false;
        rec->LoginPassword.clear();
    }
    onlineLoggedIn_ = false;
}

bool TQcLogin::AutoLogin(int index, const TDatabaseRun& run)
{
    const auto plan = PrepareAutoLogin(index);
    // The job captures the local plan by reference, so run must execute it before returning. A
    // direct call or a waiting hand-off to the database thread both do this.
    if (!plan || !run([&plan](TQcDatabase& db) { return RunAutoLogin(db, *plan); }))
        return false;
    // Set here on the caller's thread rather than inside the job, because the records belong to
    // that thread.
    SetLoggedIn(index, true);
    return true;
}

bool TQcLogin::AutoLogin(int index, TQcDatabase& db)
{
    // Runs the job at once, on the given database and the current thread.
    return AutoLogin(index, [&db](const TDatabaseJob& job) { return job(db); });
}

bool TQcLogin::EnsureQcLogin(int index, const TDatabaseRun& run, const TDialogOpener& openDialog)
{
    const transformer::TConduitRec* rec = registry_.Transformer(index);
    if (!rec)
        return false;
    // Such a Transformer needs no login, and its marks are left as they are.
    if (rec->DoNotUseQCHarborDatabase)
        return true;
    if (OnlineMode) {
        const auto formA = OnlineFormA(OnlineDatabaseFile);
        // Without a Prompter the message goes to the unattended_ member.
        if (!formA || !run([&formA](TQcDatabase& db) { return db.OpenShared(*formA); })) {
            (Prompter ? *Prompter : unattended_)
                .ShowError(foundation::FormatArgs(
                    OV_TR("rsCannontConnectQCHarborDatabase", "Unable to connect to %s database."),
                    {OV_TR("rsXQDatabaseName", "Zentiq Real Time Online")}));
            return false;
        }
        // In online mode no operator check is made; a successful connection alone sets both marks.
        SetLoggedIn(index, true);
        onlineLoggedIn_ = true;
        return true;
    }
    if (AutoLogin(index, run))
        return true;
    // A missing opener counts as a refused dialog.
    return openDialog && openDialog(index);
}

bool TQcLogin::EnsureQcLogin(int index, TQcDatabase& db, const TDialogOpener& openDialog)
{
    return EnsureQcLogin(
        index, [&db](const TDatabaseJob& job) { return job(db); }, openDialog);
}

bool TQcLogin::AcceptLogin(int index, const TLoginValues& values, const QString& user,
                           const QString& userPassword)
{
    transformer::TConduitRec* rec = registry_.Transformer(index);
    // Saving comes first and the record is changed only after the save succeeded, so a failed
    // write leaves memory as it was.
    if (!rec || !SaveUploadSet(*rec, values, user, Desktop))
        return false;
    ApplyUploadSet(*rec, values, user, Desktop);
    rec->LoginPassword = userPassword;
    rec->LoggedIn = true;
    return true;
}

bool TQcLogin::AcceptImportSelection(const QList<int>& indexes, const TLoginValues& values,
                                     const QString& user, const TImportSettings& options, QString* failedName)
{
    // Formatted once; the same text goes to every Transformer of the selection.
    const QString text = options.Format();
    for (int index : indexes) {
        transformer::TConduitRec* rec = registry_.Transformer(index);
        // Indexes without a record are skipped and do not count as a failure.
        if (!rec)
            continue;
        // Transformers before the failing one stay saved and updated; nothing is rolled back.
        if (!SaveImportSet(*rec, values, user, text, Desktop)) {
            if (failedName)
                *failedName = rec->DisplayName;
            return false;
        }
        ApplyImportSet(*rec, values, user, text, Desktop);
    }
    return true;
}

} // namespace ov::delivery
