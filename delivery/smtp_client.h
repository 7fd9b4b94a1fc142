#pragma once
// SendOne: one mail to one recipient over SMTP (libcurl), with a bounded time and without letting
// a password travel in clear.
//
//   - Sender and recipient must be strict addresses (mail_message.h IsValidMailAddress), else
//     NotSent without connecting. With authentication required, an empty user name or password
//     gives AuthenticationFailed without connecting.
//   - Port 465 speaks TLS from the start; on any other port STARTTLS is used whenever the server
//     offers it. Certificates and host names are always verified, against the system's store and
//     the PEM file of TSmtpServer::CaFile.
//   - A login (AUTH LOGIN after EHLO) is sent only inside TLS, except to a server on loopback or
//     when AllowPlainLogin is set; a server that offers no TLS then gets no login and the mail is
//     not sent.
//   - The connect and each server answer wait at most TimeoutSeconds, the whole mail four times as
//     long. `abort` (checked about once a second) ends the exchange early.
//   - EHLO names this machine's host name.
// A login the server refuses gives AuthenticationFailed; every other failure NotSent. The reason
// is a short text for notes and never holds the password. No protocol trace is written anywhere.
//
// Blocking: call it from a worker thread (TMailQueue, the Test Send of the Email Notification
// page), never from a window's thread.

#include "delivery/mail_settings.h"

#include <QString>
#include <QStringList>

#include <atomic>

namespace ov::delivery {

enum class TSendResult : int {
    Sent = 1,
    NotSent = -1,
    AuthenticationFailed = -2,
};

struct TSendOutcome
{
    TSendResult Result = TSendResult::NotSent;
    QString Reason; // empty when sent
};

TSendOutcome SendOne(const TSmtpServer& server, const QStringList& bodyLines, const QString& subject,
                     const QString& recipient, const QString& sender,
                     const std::atomic_bool* abort = nullptr);

// True for "localhost" and literal loopback addresses (127.0.0.0/8, ::1).
bool IsLoopbackHost(const QString& host);

// The name EHLO gives: the machine's host name reduced to letters, digits, "." and "-"
// ("localhost" when nothing is left).
QString EhloName();

} // namespace ov::delivery
