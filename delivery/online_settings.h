#pragma once
// The settings of the online server client, taken from the main settings (ovctm.ini, read by
// transformer/main_settings.h): the server's base URL and the credentials sent with every request,
// the Transformer download page, the transport (browser-like by default, direct through an
// authenticated proxy with AUTHENTICATED_PROXY), diagnostic mode, the authorities trusted for https
// and the laboratory's number. Passwords are held in clear here; they go on the wire in the
// password text form (foundation/obscure.h).

#include "transformer/main_settings.h"

#include <QString>

namespace ov::delivery {

struct TOnlineSettings
{
    QString Url; // ZRT_WEB_URL as stored
    QString ServerName;
    QString DatabaseName;
    QString ServerId;
    QString ServerPassword;
    QString UserName;
    QString UserPassword;
    bool UseWindowsAuthentication = false;
    int TimeOutSeconds = 30; // ZRT_WEB_TIME_OUT: one automatic upload
    int PrimaryLab = 0;
    QString TransformerPageUrl; // the completed Transformer download page URL
    bool DebugInternet = false;
    QString CaFile; // PEM file of extra trusted authorities, or empty

    bool AuthenticatedProxy = false;
    QString ProxyServerName;
    QString ProxyServerPort; // as stored; see ProxyPort
    QString ProxyUserName;
    QString ProxyPassword;
};

TOnlineSettings OnlineSettingsFrom(const transformer::TMainSettings& main);

// The base URL: the URL with "/" appended when it does not end in one.
QString BaseUrl(const QString& url);

// The proxy port: PROXY_SERVER_PORT read as an integer, 8080 when it is not a number (or not a
// port number).
quint16 ProxyPort(const QString& text);

// The online settings are complete when URL, server name, database name, operator name and
// operator password are not blank, and, without Windows authentication, the database account and
// its password neither.
bool OnlineSettingsComplete(const TOnlineSettings& settings);

} // namespace ov::delivery
