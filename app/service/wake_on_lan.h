#pragma once
// The desk's wake-on-LAN state, kept up to date by the link to the service.
#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

namespace fv {

class Preferences;

// The desk's wake-on-LAN state as the link drives it.
class WakeOnLan {
public:
    virtual ~WakeOnLan() = default;
    bool enabled = false;
    bool online = false;
    bool canSend = false;
    bool signedIn = false;
    QString deviceId;
    QString endpointKey;
    std::optional<bool> stored;

    // Reads the preference `wolEnabled` (absent: false).
    virtual void load(Preferences& preferences);
    virtual QCoro::Task<void> onAuthenticated(QStringList features, QString deviceId, QString endpointKey,
                                              bool signedIn, std::optional<bool> stored);
    virtual void onOffline();
    virtual void onSignedOut();
    // A "wol.wake" push of the service; never raises.
    virtual QCoro::Task<void> handleWake(nlohmann::ordered_json message);

protected:
    // Forgets the registered wake target.
    virtual void forgetTarget() { stored.reset(); }
};

} // namespace fv
