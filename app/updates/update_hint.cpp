/*
 * Turns the update hint sent by the service into checked values, and builds the texts shown about
 * it. UpdateHint::fromJson judges the members one by one and passes the link through ownSiteUrl,
 * so a bad member is replaced without losing the rest.
 */
#include "updates/update_hint.h"

#include "text/text_rules.h"
#include "text/web_rules.h"
#include "updates/update_types.h"

#include <nlohmann/json.hpp>

#include <QStringList>

#ifndef FV_WEB_DOMAIN
#define FV_WEB_DOMAIN ""
#endif

namespace fv {

namespace {

// A member of another type gives the same empty text as an absent one.
QString stringMember(const nlohmann::ordered_json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? jsonText(*it) : QString();
}

} // namespace

std::optional<QUrl> ownSiteUrl(const QString& link, const QString& webOrigin)
{
    const auto url = safeWebUrl(link);
    if (!url)
        return std::nullopt;
    const QString domain = QStringLiteral(FV_WEB_DOMAIN).toLower();
    const QString host = url->host().toLower();
    // The dot keeps look-alikes out: for the domain "d.test", the host "a.d.test" passes and
    // "xd.test" does not.
    if (!domain.isEmpty() && url->scheme() == u"https" && (host == domain || host.endsWith(u'.' + domain)))
        return url;
    const QUrl origin(webOrigin, QUrl::StrictMode);
    // port() gives -1 when an address names none, so an explicit port on one side alone does not
    // match.
    if (origin.isValid() && !origin.host().isEmpty() && origin.scheme() == url->scheme()
        && origin.host().compare(url->host(), Qt::CaseInsensitive) == 0 && origin.port() == url->port())
        return url;
    return std::nullopt;
}

std::optional<QUrl> ownSiteUrl(const nlohmann::ordered_json& link, const QString& webOrigin)
{
    if (!link.is_string())
        return std::nullopt;
    return ownSiteUrl(jsonText(link), webOrigin);
}

std::optional<UpdateHint> UpdateHint::fromJson(const nlohmann::ordered_json& value, const QString& webOrigin)
{
    if (!value.is_object())
        return std::nullopt;
    UpdateHint hint;
    const auto required = value.find("required");
    // Takes a JSON true alone; the text "true" or the number 1 counts as not required.
    hint.required = required != value.end() && required->is_boolean() && required->get<bool>();
    const QString latest = stringMember(value, "latestVersion");
    hint.latestVersion = validVersion(latest) ? latest : QString();
    // {"required": true} alone is enough for a hint, while a valid minimum version alone is not.
    if (!hint.required && hint.latestVersion.isEmpty())
        return std::nullopt;
    const QString minimum = stringMember(value, "minimumVersion");
    hint.minimumVersion = validVersion(minimum) ? minimum : QString();
    const auto link = value.find("downloadUrl");
    const auto own = link == value.end() ? std::nullopt : ownSiteUrl(*link, webOrigin);
    // Joined as text, so `webOrigin` is expected without a slash at its end.
    hint.downloadUrl = own ? *own : QUrl(webOrigin + u"/downloads");
    return hint;
}

QString updateAvailableText(const QString& version)
{
    return u"Farolivent " + version + u" is available";
}

QString updateVersionsText(const UpdateHint& hint)
{
    // Parts are collected before joining, so a missing one leaves no stray separator.
    QStringList parts;
    if (!hint.minimumVersion.isEmpty())
        parts.append(u"Minimum version " + hint.minimumVersion);
    if (!hint.latestVersion.isEmpty())
        parts.append(u"Latest version " + hint.latestVersion);
    if (validVersion(appVersion()))
        parts.append(u"This app " + appVersion());
    return parts.join(u" · ");
}

QString updateUnattendedText(const QString& peer)
{
    return u"Refused an unattended request from " + peer + u": this version of Farolivent must be updated first.";
}

} // namespace fv
