/*
 * Builds the online client's settings from the main settings and checks them. OnlineSettingsFrom
 * copies the fields and turns the stored Windows-authentication text into a flag. BaseUrl and
 * ProxyPort derive the values used on the wire. OnlineSettingsComplete decides whether the
 * credentials are enough to connect.
 */
#include "delivery/online_settings.h"

#include "foundation/ini_values.h"

namespace ov::delivery {

TOnlineSettings OnlineSettingsFrom(const transformer::TMainSettings& main)
{
    TOnlineSettings s;
    s.Url = main.ZrtWebUrl;
    s.ServerName = main.ZrtWebServerName;
    s.DatabaseName = main.ZrtWebDatabaseName;
    s.ServerId = main.ZrtWebServerId;
    s.ServerPassword = main.ZrtWebServerPassword;
    s.UserName = main.ZrtWebUserName;
    s.UserPassword = main.WebUserPassword;
    // Only the text "Y", trimmed and in any case, turns the switch on: " y " is true, while "Yes"
    // and "N" are false.
    s.UseWindowsAuthentication =
        main.ZrtWebUseWindowsAuthentication.trimmed().compare(QLatin1String("Y"), Qt::CaseInsensitive) == 0;
    s.TimeOutSeconds = main.ZrtWebTimeOut;
    s.PrimaryLab = main.PrimaryLab;
    s.TransformerPageUrl = main.DownloadTransformerServerUrl;
    s.DebugInternet = main.DebugInternet;
    s.CaFile = main.ZrtWebCaFile;
    s.AuthenticatedProxy = main.AuthenticatedProxy;
    s.ProxyServerName = main.ProxyServerName;
    s.ProxyServerPort = main.ProxyServerPort;
    s.ProxyUserName = main.ProxyUserName;
    s.ProxyPassword = main.ProxyPassword;
    return s;
}

QString BaseUrl(const QString& url)
{
    return url.endsWith(QLatin1Char('/')) ? url : url + QLatin1Char('/');
}

quint16 ProxyPort(const QString& text)
{
    // Text that gives no integer, or one outside 1 to 65535, yields 8080: "abc" and "0" give 8080,
    // while "3128" gives 3128.
    const auto value = foundation::ParseInteger(text.trimmed());
    if (!value || *value < 1 || *value > 65535)
        return 8080;
    return static_cast<quint16>(*value);
}

bool OnlineSettingsComplete(const TOnlineSettings& s)
{
    // A field of blanks only counts as empty.
    auto blank = [](const QString& text) { return text.trimmed().isEmpty(); };
    if (blank(s.Url) || blank(s.ServerName) || blank(s.DatabaseName) || blank(s.UserName) ||
        blank(s.UserPassword))
        return false;
    // With Windows authentication, the database account and its password are not needed.
    return s.UseWindowsAuthentication || (!blank(s.ServerId) && !blank(s.ServerPassword));
}

} // namespace ov::delivery
