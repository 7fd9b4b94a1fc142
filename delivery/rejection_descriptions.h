#pragma once
// The rejection descriptions file "ovctmrjd.ini" of the program folder and the choice of the
// rejection kinds that count for notifications.
//
// The file holds lines "error number=description" (CR LF), zlib-compressed when written here; a
// plain file is read too. A file that is missing, unreadable, empty, or longer than 1000 lines
// gives no list; otherwise every line whose part before the first "=" (trimmed) is an integer
// becomes an item with the description after it (trimmed). A file with no such line gives no
// list either. An item is "on" (counts for notifications) unless its number is listed in
// REJECTION_NOT_NOTIFICATION (comma-separated).
//
// Get (GetRejectionDescriptions) reads "select * from ErrorDescription order by ErrorID" through
// a connection the caller opened and replaces the file atomically; the old file stays when
// anything fails.

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>

namespace ov::delivery {

inline constexpr int kMaxRejectionDescriptionLines = 1000;

struct TRejectionDescription
{
    int Number = 0;
    QString Description;
    bool Notify = true; // checked: not listed in REJECTION_NOT_NOTIFICATION
};

QString RejectionDescriptionsFile(const QString& programFolder); // "ovctmrjd.ini"

// The items of the file with their check marks; nothing when there is no usable list.
std::optional<QList<TRejectionDescription>> ReadRejectionDescriptions(const QString& path,
                                                                      const QString& notNotification);

// The numbers of the items that are off, comma-joined (the value of REJECTION_NOT_NOTIFICATION).
QString NotNotificationValue(const QList<TRejectionDescription>& items);

// Writes "number=description" lines compressed, replacing the file safely. Line breaks inside a
// description become blanks.
bool WriteRejectionDescriptions(const QString& path, const QList<TRejectionDescription>& items);

struct TGetResult
{
    bool Ok = false;
    int Count = 0;   // descriptions written
    QString Message; // why it failed
};

// Runs the query on the open connection and writes the file. The rows keep the server's order.
TGetResult GetRejectionDescriptions(QSqlDatabase& database, const QString& path);

} // namespace ov::delivery
