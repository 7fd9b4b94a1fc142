#pragma once
// The mail settings of the main settings file, as the sending of notifications uses them.
//
// Notifications are configured when the SMTP server address and the sender address are set and
// the recipient list holds at least one line; empty recipient lines never receive mail. A port
// outside 1..65535 (the settings allow up to 100000) is taken as 25.

#include "transformer/main_settings.h"

#include <QString>
#include <QStringList>

namespace ov::delivery {

// Where and how one mail is handed over.
struct TSmtpServer
{
    QString Host;
    int Port = 25;
    int TimeoutSeconds = 30; // the connect and each server answer; a whole mail gets four times as much
    bool RequireAuthentication = false;
    QString UserName;
    QString Password;
    QString CaFile;               // PEM certificates trusted besides the system's
    bool AllowPlainLogin = false; // a login outside TLS to a server that is not on loopback
};

struct TMailSettings
{
    TSmtpServer Server;
    QString Sender;
    QStringList Recipients; // as stored, empty lines included
    bool ForWatchedFolder = true;
    bool ForAutoPost = true;
    double ConnectionLostMinutes = 5; // 0: no connection-lost mails
};

TMailSettings MailSettingsFrom(const transformer::TMainSettings& main);
// The stored settings of the program folder's "ovctm.ini".
TMailSettings ReadMailSettings(const QString& programFolder);

// The port that is dialled for a stored SMTP_SERVER_PORT.
int EffectiveSmtpPort(int stored);

// SMTP server and sender set, and at least one recipient line.
bool NotificationsConfigured(const TMailSettings& settings);

// The recipients that receive mail: the trimmed lines that are not empty, in list order.
QStringList MailRecipients(const QStringList& lines);

} // namespace ov::delivery
