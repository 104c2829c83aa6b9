// What the updates read from the service: a release manifest (JSON, read with the bounded
// reader) checked against a release-signing key made at start, the same manifest signed again
// with that key so that the checks after the signature see it too, the update hint of the
// "authenticated" message and the links it names, and a key text. Anything malformed is refused
// with an UpdateError; a manifest taken is signed, fits its package and is newer than this copy;
// versions compare the same both ways round.
#include "platform/errors.h"
#include "updates/release_manifest.h"
#include "updates/update_hint.h"
#include "wire/bounded_json.h"

#include "updates/release_signing.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

const QString kRunning = QStringLiteral("1.0.3");
const QString kOrigin = QStringLiteral("https://console.farolivent.test");

const fvtest::ReleaseKeys& keys()
{
    static const fvtest::ReleaseKeys made = fvtest::ReleaseKeys::make();
    return made;
}

void compareBothWays(const QString& a, const QString& b)
{
    try {
        const int ab = fv::compareVersions(a, b);
        check(ab >= -1 && ab <= 1 && fv::compareVersions(b, a) == -ab);
    } catch (const fv::ArgumentError&) {
    }
}

// The manifest against `key`: when taken, everything the checks promise holds of it.
void verify(const Json& json, const std::optional<QByteArray>& key, bool resigned)
{
    for (const auto package : {fv::UpdatePackage::linuxDeb, fv::UpdatePackage::linuxTarball}) {
        try {
            const fv::ReleaseManifest manifest = fv::verifyManifest(json, package, key, kRunning);
            check(resigned);
            check(manifest.platform == fv::packagePlatform(package) && manifest.arch == fv::packageArch(package));
            check(manifest.channel == QLatin1String("stable"));
            check(manifest.artifact.toLower().endsWith(fv::packageExtension(package)));
            check(fv::compareVersions(manifest.version, kRunning) > 0 && manifest.sha256.size() == 64);
        } catch (const fv::UpdateError& error) {
            // A manifest signed with the key never fails on its signature.
            check(!resigned || error.failure != fv::UpdateFailure::signature);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto key = fv::releasePublicKey(QString::fromUtf8(text.data(), qsizetype(text.size()))))
        check(key->size() == 32);

    const auto json = fv::wire::parseBoundedJson<Json>(text);
    if (!json)
        return 0;

    for (const Json* hint : {&*json, json->is_object() && json->contains("update") ? &(*json)["update"] : nullptr}) {
        if (!hint)
            continue;
        if (const auto update = fv::UpdateHint::fromJson(*hint, kOrigin)) {
            check(update->downloadUrl.isValid() && !update->downloadUrl.isEmpty());
            compareBothWays(update->latestVersion, update->minimumVersion);
            compareBothWays(update->latestVersion, kRunning);
        }
        if (hint->is_object() && hint->contains("downloadUrl")) {
            if (const auto link = fv::ownSiteUrl((*hint)["downloadUrl"], kOrigin))
                check(link->isValid()
                      && (link->scheme() == QLatin1String("https") || link->scheme() == QLatin1String("http")));
        }
    }

    verify(*json, QByteArray(keys().publicKey), false);
    try {
        const fv::ReleaseManifest manifest = fv::ReleaseManifest::fromJson(*json);
        compareBothWays(manifest.version, kRunning);
        verify(keys().signedManifest(*json), QByteArray(keys().publicKey), true);
    } catch (const fv::UpdateError& error) {
        check(error.failure == fv::UpdateFailure::malformed);
    }
    return 0;
}
