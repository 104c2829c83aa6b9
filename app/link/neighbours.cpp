/*
 * Keeps the plain state behind sound sharing, wake-on-LAN and update hints, without sending
 * anything itself. Connection events drive the wake-on-LAN state: signing in fills it, while going
 * offline and signing out each clear only their own share. The update part turns the service's
 * JSON into one hint, which is later asked for by endpoint key. The coroutines here wait for
 * nothing, so their work is complete as soon as they have run.
 */
#include "link/neighbours.h"

#include "link/endpoint_rules.h"
#include "link/web_origin.h"
#include "platform/preferences.h"

namespace fv {

QString AudioCaptureGuard::unavailableReason()
{
    return QStringLiteral("Sharing this computer's sound is not available on Linux yet: the host sends its screen "
                          "without sound");
}

QCoro::Task<bool> AudioCaptureGuard::probe()
{
    audio = false;
    reason = unavailableReason();
    co_return false;
}

void WakeOnLan::load(Preferences& preferences)
{
    enabled = preferences.getBool(QStringLiteral("wolEnabled")).value_or(false);
}

QCoro::Task<void> WakeOnLan::onAuthenticated(QStringList features, QString newDeviceId, QString newEndpointKey,
                                             bool nowSignedIn, std::optional<bool> nowStored)
{
    // A stored target belongs to one device at one endpoint, so a change of either forgets it
    // before the new answer is applied.
    if (newDeviceId != deviceId || newEndpointKey != endpointKey) {
        deviceId = newDeviceId;
        endpointKey = newEndpointKey;
        forgetTarget();
    }
    online = true;
    signedIn = nowSignedIn;
    canSend = features.contains(QStringLiteral("wol.send"));
    // An empty value means the caller does not know, and what is stored stays as it is.
    if (nowStored) {
        stored = *nowStored;
        if (!*nowStored)
            forgetTarget();
    }
    co_return;
}

void WakeOnLan::onOffline()
{
    online = false;
    canSend = false;
}

void WakeOnLan::onSignedOut()
{
    forgetTarget();
    signedIn = false;
}

QCoro::Task<void> WakeOnLan::handleWake(nlohmann::ordered_json)
{
    co_return;
}

void UpdateService::setUpdate(const nlohmann::ordered_json& update, const QString& endpointKey, const QString& webOrigin)
{
    try {
        if (!update.is_object()) {
            hint.reset();
            return;
        }
        const auto text = [&](const char* key) {
            const auto it = update.find(key);
            return it != update.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
        };
        // Only a JSON true counts; the text "true" or a number leaves the update optional.
        const bool required = update.value("required", nlohmann::ordered_json()).is_boolean() && update["required"].get<bool>();
        const QString latest = text("latestVersion");
        // An optional update without a valid version is no hint at all, while a required one is
        // kept even then, with an empty latestVersion.
        if (!required && !validVersion(latest)) {
            hint.reset();
            return;
        }
        Hint next;
        next.required = required;
        const QString minimum = text("minimumVersion");
        next.minimumVersion = validVersion(minimum) ? minimum : QString();
        next.latestVersion = validVersion(latest) ? latest : QString();
        const auto link = safeWebUrl(text("downloadUrl"));
        // A link to another origin is replaced by the downloads page of webOrigin.
        if (link && originOf(*link) == webOrigin)
            next.downloadUrl = link->toString();
        else
            next.downloadUrl = webOrigin + QStringLiteral("/downloads");
        next.endpointKey = endpointKey;
        hint = next;
    } catch (...) {
        hint.reset();
    }
}

QCoro::Task<void> UpdateService::startUpdates(QStringList)
{
    co_return;
}

bool UpdateService::updateRequired(const QString& endpointKey) const
{
    // A hint left from another endpoint does not count here.
    return hint && hint->endpointKey == endpointKey && hint->required;
}

} // namespace fv
