/*
 * Checks version texts and web addresses and builds the origin of a URL. The JSON overloads take
 * strings only and hand their text to the QString overloads, which hold the rules. An address that
 * fails one check ends there with nullopt.
 */
#include "text/web_rules.h"

#include "text/text_rules.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

namespace fv {

namespace {

int defaultPort(const QString& scheme)
{
    if (scheme == u"https")
        return 443;
    if (scheme == u"http")
        return 80;
    return -1;
}

} // namespace

bool validVersion(const QString& text)
{
    // \A and \z bind the pattern to the whole text; "$" would also match before a final line feed.
    static const QRegularExpression pattern(QStringLiteral("\\A[0-9]+\\.[0-9]+\\.[0-9]+(-[0-9A-Za-z.-]+)?\\z"));
    return text.size() <= 32 && pattern.match(text).hasMatch();
}

bool validVersion(const nlohmann::ordered_json& value)
{
    return value.is_string() && validVersion(jsonText(value));
}

bool isLocalWebHost(const QString& host)
{
    return host == u"127.0.0.1" || host == u"localhost" || host == u"::1" || host == u"[::1]";
}

std::optional<QUrl> safeWebUrl(const QString& value)
{
    // Length is measured before trimming, so surrounding blanks count towards the 2048.
    if (value.isEmpty() || value.size() > 2048)
        return std::nullopt;
    const QUrl url(trimJs(value), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // The second test refuses an "@" in the authority even when userInfo() is empty.
    if (!url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains(u'@'))
        return std::nullopt;
    const QString scheme = url.scheme();
    if (scheme == u"https" || (scheme == u"http" && isLocalWebHost(url.host())))
        return url;
    return std::nullopt;
}

std::optional<QUrl> safeWebUrl(const nlohmann::ordered_json& value)
{
    if (!value.is_string())
        return std::nullopt;
    return safeWebUrl(jsonText(value));
}

QString originOf(const QUrl& url)
{
    const QString host = url.host(QUrl::FullyEncoded);
    QString origin = url.scheme() + u"://" + (host.contains(u':') ? u'[' + host + u']' : host);
    const int port = url.port();
    if (port >= 0 && port != defaultPort(url.scheme()))
        origin += u':' + QString::number(port);
    return origin;
}

} // namespace fv
