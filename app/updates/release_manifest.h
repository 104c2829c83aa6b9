#pragma once
// The release manifest the service publishes for each package kind, how it is proven with the
// release-signing key and judged against this copy, and the order of versions.
#include "updates/update_types.h"

#include <nlohmann/json_fwd.hpp>

#include <QByteArray>
#include <QString>
#include <optional>

namespace fv {

// -1, 0 or 1 as `a` is older than, equal to or newer than `b`. Core numbers and numeric
// pre-release identifiers are compared as whole numbers of any length. Callers pass valid
// versions; a text with fewer than three core numbers raises ArgumentError.
int compareVersions(const QString& a, const QString& b);

// The signed description of one release.
struct ReleaseManifest {
    QString version;
    QString platform;
    QString arch;
    QString channel;
    QString downloadUrl;
    QString sha256;
    QString artifact;
    QString signature; // Base64 of a 64-byte Ed25519 signature over signedText()

    // A JSON object holding the eight members as strings (others are ignored); anything else
    // throws UpdateError malformed.
    static ReleaseManifest fromJson(const nlohmann::ordered_json& json);
    // The first seven members in order, joined by "\n", no line feed at the end.
    QString signedText() const;
};

// The 32-byte key of a 44-character Base64 text; none for anything else.
std::optional<QByteArray> releasePublicKey(const QString& base64);
// The key built into the app (the build setting FV_RELEASE_PUBLIC_KEY); none when the build
// has no well-formed key, and then every manifest fails its signature check.
std::optional<QByteArray> releasePublicKey();

// The manifest when it is signed by `key`, fits `package`, is well formed and is newer than
// `runningVersion`; otherwise throws the UpdateError of the first check that fails. The
// signature is checked before anything else of the content.
ReleaseManifest verifyManifest(const nlohmann::ordered_json& json, UpdatePackage package,
                               const std::optional<QByteArray>& key, const QString& runningVersion = appVersion());

// "The service offered Farolivent <v>, which is not newer than this app (<app version>).
// Nothing was installed."
QString updateNotNewerText(const QString& version);

} // namespace fv
