#pragma once
// The "Rejection Options" page of the Settings window without its widgets: the load options of
// the rejection log window and the rejection kinds that count for notifications.
//
// Load shows REJECTION_LOAD_OPTION ("Default" 0, "Advanced" 1), REJECTION_LOAD_DEFAULT_DAYS and
// REJECTION_LOAD_USE_FUNCTION, and the list of the rejection descriptions file with each item
// checked unless it is listed in REJECTION_NOT_NOTIFICATION; without a usable file there is no
// list (the page shows only "Get Rejection Descriptions"). Apply: with "Default" 30 days and the
// function off are stored; with "Advanced" the days must lie in 1..365 ("Invalid Default Days to
// Load."); REJECTION_NOT_NOTIFICATION = the numbers of the unchecked items (kept as stored when
// there is no list). When nothing changed nothing is written.
//
// GetDescriptions runs Get on an open connection (on the thread that owns it), replaces the
// descriptions file and loads the list again; the changed flag then compares with the new list.

#include "delivery/rejection_descriptions.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <optional>

namespace ov::delivery {

struct TRejectionPageValues
{
    int LoadOption = 0; // 0 Default, 1 Advanced
    QString DefaultDays = QStringLiteral("30");
    bool UseFunction = false;
    std::optional<QList<TRejectionDescription>> Items;

    bool operator==(const TRejectionPageValues& other) const;
};

enum class TRejectionField { DefaultDays, Items };

struct TRejectionPageProblem
{
    TRejectionField Field = TRejectionField::DefaultDays;
    QString Message;
};

class TRejectionOptionsPage
{
public:
    explicit TRejectionOptionsPage(const QString& programFolder);

    TRejectionPageValues Values;

    void Load();
    bool Changed() const { return !(Values == loaded_); }
    std::optional<TRejectionPageProblem> Apply();

    // "Select All" / "Select None".
    void SelectAll();
    void SelectNone();

    TGetResult GetDescriptions(QSqlDatabase& database);

private:
    void LoadList(const QString& notNotification);

    QString programFolder_;
    TRejectionPageValues loaded_;
    QString storedNotNotification_;
};

} // namespace ov::delivery
