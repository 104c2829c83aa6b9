#pragma once
// The update hint that every "authenticated" message of the service carries, the links the
// desk accepts from the service for its own site, and the update texts the screens share.
#include <nlohmann/json_fwd.hpp>

#include <QString>
#include <QUrl>
#include <optional>

namespace fv {

// A link the service names for this product's own pages: a safe web address that is on the
// product's web domain (the build setting FV_WEB_DOMAIN, or a sub-domain of it) over https, or
// on the web console's own scheme, host and port. None for anything else.
std::optional<QUrl> ownSiteUrl(const QString& link, const QString& webOrigin);
std::optional<QUrl> ownSiteUrl(const nlohmann::ordered_json& link, const QString& webOrigin);

struct UpdateHint {
    bool required = false;
    QString minimumVersion; // "" when absent or not a valid version
    QString latestVersion;  // "" likewise
    QUrl downloadUrl;       // always set

    // The `update` member of "authenticated": none unless it is an object that requires an
    // update or names a valid latest version. Malformed members count as absent; a download
    // link that is not the product's own becomes the web console's "/downloads" page.
    static std::optional<UpdateHint> fromJson(const nlohmann::ordered_json& value, const QString& webOrigin);
    bool operator==(const UpdateHint&) const = default;
};

// "Farolivent <v> is available"
QString updateAvailableText(const QString& version);
// "Minimum version <m> · Latest version <l> · This app <app version>", each part only when known.
QString updateVersionsText(const UpdateHint& hint);
// The host's notice when it declines an unattended request while an update is required.
QString updateUnattendedText(const QString& peer);

} // namespace fv
