#pragma once
// Wake-on-LAN for one desk: registering this desk as a target with the service, relaying the
// service's "wol.wake" pushes as magic packets on the local network, and waking another desk of
// the account (asking the service, then following the wake until that desk is online).
#include "service/account_texts.h"
#include "service/wol_network.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace fv {

class Clock;
class Preferences;

// The steps of following a wake: 1 s polls for at most 20 s while the helper sends, then 5 s
// polls for at most 180 s while the desk wakes.
struct WakeTimings {
    qint64 fastStepMs = 1000;
    qint64 fastPhaseMs = 20000;
    qint64 slowStepMs = 5000;
    qint64 slowPhaseMs = 180000;
};

enum class WakePhase { asking, sending, sent, failed, online, stillOffline, refused };
// "WakePhase.asking" and so on.
QString wakePhaseName(WakePhase phase);

// Where the wake of one desk stands, with the text shown for it.
struct DeskWake {
    WakePhase phase = WakePhase::asking;
    QString text;
    QDateTime at;
    // Asking, sending or sent: a second wake of the same desk is not started.
    bool busy() const { return phase == WakePhase::asking || phase == WakePhase::sending || phase == WakePhase::sent; }
};

// The calls to the service, with the account's credential when `account` is true, else the
// desk's. Throws what the API throws.
using WolApi = std::function<QCoro::Task<nlohmann::ordered_json>(
    QString method, QString path, std::optional<nlohmann::ordered_json> body, bool account)>;

class WakeOnLan : public QObject {
    Q_OBJECT
public:
    // Without a network the Linux one is used. `send` decides where relayed packets go.
    explicit WakeOnLan(std::shared_ptr<WolNetwork> network = nullptr, WolSendOptions send = {},
                       WakeTimings timings = {});
    ~WakeOnLan() override;

    // The owner's service calls, clock and preferences; they outlive this object or detach it.
    void attach(WolApi api, Clock* clock, Preferences* preferences);

    // ---- State
    bool enabled() const { return m_enabled; }
    bool online() const { return m_online; }
    // The service's features hold "wol.send".
    bool serviceOffers() const { return m_serviceOffers; }
    bool signedIn() const { return m_signedIn; }
    const QString& status() const { return m_status; }
    const std::optional<WolTarget>& registered() const { return m_registered; }
    const std::optional<bool>& stored() const { return m_stored; }
    const QString& endpointKey() const { return m_endpointKey; }
    const QString& deviceId() const { return m_deviceId; }
    // When this desk last sent at least one magic packet for a wake (this run only).
    const std::optional<QDateTime>& lastHelped() const { return m_lastHelped; }
    const std::map<QString, DeskWake>& wakes() const { return m_wakes; }
    std::optional<DeskWake> wakeOf(const QString& deviceId) const;
    // The preference that remembers a registration at this endpoint under this identity.
    QString reportedKey() const;

    // ---- Calls of the desk
    // Reads the preference `wolEnabled` (absent: false).
    virtual void load(Preferences& preferences);
    virtual QCoro::Task<void> onAuthenticated(QStringList features, QString deviceId, QString endpointKey,
                                              bool signedIn, std::optional<bool> stored);
    virtual void onOffline();
    virtual void onSignedOut();
    // A "wol.wake" push of the service: sends the magic packets and reports; never raises.
    virtual QCoro::Task<void> handleWake(nlohmann::ordered_json message);
    // Forgets the registered target (the identity it belonged to is gone or changed).
    void forgetTarget();
    // Drops the online records of desks that are not online in `devices` and whose record is
    // from `time` or before; true when any went.
    bool forgetEndedWakes(const QList<AccountDevice>& devices, const QDateTime& time);

    // ---- Verbs
    // Registers or removes this desk's target as `enabled` and the link allow; one at a time.
    QCoro::Task<void> sync(bool force = false);
    QCoro::Task<void> setEnabled(bool value);
    // Wakes `device` and follows it; `onOnline` runs once it is online. Never raises.
    QCoro::Task<void> wake(AccountDevice device, std::function<QCoro::Task<void>()> onOnline);

Q_SIGNALS:
    void changed();
    // A sync ended: the next waiting one may start.
    void syncEnded(QPrivateSignal);

private:
    QCoro::Task<void> syncPass(bool force);
    QCoro::Task<void> report(QString wakeId, bool sent, QString reason);
    void setWake(const QString& deviceId, int generation, WakePhase phase, const QString& text);
    bool current(const QString& deviceId, int generation) const;
    QString postErrorText(std::exception_ptr error) const;
    std::optional<WolTarget> discover();

    std::shared_ptr<WolNetwork> m_network;
    WolSendOptions m_send;
    WakeTimings m_timings;
    WolApi m_api;
    Clock* m_clock = nullptr;
    Preferences* m_preferences = nullptr;

    bool m_enabled = false;
    bool m_online = false;
    bool m_serviceOffers = false;
    bool m_signedIn = false;
    QString m_status;
    std::optional<WolTarget> m_registered;
    std::optional<bool> m_stored;
    QString m_endpointKey;
    QString m_deviceId;
    std::optional<WolTarget> m_discovered;
    std::optional<qint64> m_discoveredAt; // monotonic ms
    bool m_syncing = false;
    std::optional<QDateTime> m_lastHelped;
    std::map<QString, DeskWake> m_wakes;
    std::map<QString, int> m_wakeGenerations;
};

} // namespace fv
