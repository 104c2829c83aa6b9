#include "service/wake_on_lan.h"

#include "platform/preferences.h"

namespace fv {

void WakeOnLan::load(Preferences& preferences)
{
    enabled = preferences.getBool(QStringLiteral("wolEnabled")).value_or(false);
}

QCoro::Task<void> WakeOnLan::onAuthenticated(QStringList features, QString newDeviceId, QString newEndpointKey,
                                             bool nowSignedIn, std::optional<bool> nowStored)
{
    if (newDeviceId != deviceId || newEndpointKey != endpointKey) {
        deviceId = newDeviceId;
        endpointKey = newEndpointKey;
        forgetTarget();
    }
    online = true;
    signedIn = nowSignedIn;
    canSend = features.contains(QStringLiteral("wol.send"));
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

} // namespace fv
