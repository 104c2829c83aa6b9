#pragma once
// What the client object uses of its neighbours: sound sharing, wake-on-LAN and updates.
// Each is an interface that keeps the state the link relies on; the media and update parts
// of the App put their full behaviour behind it.
#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace fv {

class Preferences;

// Whether this computer's sound may be shared. This build never shares it.
class AudioCaptureGuard {
public:
    virtual ~AudioCaptureGuard() = default;
    bool audio = false;
    QString reason;
    // Records whether sound can be shared and answers it; never raises.
    virtual QCoro::Task<bool> probe();
    static QString unavailableReason();
};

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

// The update hint of the service and the updater's start-up, as the link drives them.
class UpdateService {
public:
    virtual ~UpdateService() = default;
    struct Hint {
        bool required = false;
        QString minimumVersion;
        QString latestVersion;
        QString downloadUrl;
        QString endpointKey;
    };
    std::optional<Hint> hint;

    // Takes the `update` value of "authenticated" for the endpoint key; never raises.
    virtual void setUpdate(const nlohmann::ordered_json& update, const QString& endpointKey, const QString& webOrigin);
    // Clears leftovers of an earlier update; `arguments` are the launch arguments.
    virtual QCoro::Task<void> startUpdates(QStringList arguments);
    // Called after every notification of the client.
    virtual void maybeAutoUpdate() {}
    bool updateRequired(const QString& endpointKey) const;
};

} // namespace fv
