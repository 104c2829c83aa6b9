#pragma once
// Keeps the service's online visibility of this desk (`/v1/devices/me/presence`) equal to the
// user's "Show this desk as online to others" setting. Failures are quiet: the setting stays
// stored here, `state` tells the privacy panel what to show, and the sync is tried again on
// later checks. One request at a time; a result for another desk identity is dropped.
//
// Limits: a failed read while the wish is on is retried after 30 s, 120 s, then every 600 s;
// the count starts over after a successful read, when the desk goes offline and when its
// identity changes. A service without the presence API (404, 405) is not asked again until the
// desk goes offline and comes back.
#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <array>
#include <memory>
#include <optional>

namespace fv {

class Clock;
class Timer;

enum class PresenceState { synced, pending, unsupported, failed };
// "PresenceState.synced" and so on.
QString presenceStateName(PresenceState state);

// What presence reads of the desk, and its two requests (with the device credential).
class PresenceDesk {
public:
    virtual ~PresenceDesk() = default;
    virtual QString presenceDeviceId() const = 0;
    virtual bool presenceOnline() const = 0;
    // The user's setting: show this desk as online to others.
    virtual bool presenceWish() const = 0;
    // GET (no body) or PUT {visible} of the presence; throws ApiError and other failures.
    virtual QCoro::Task<nlohmann::ordered_json> presenceRequest(QString method,
                                                                std::optional<nlohmann::ordered_json> body) = 0;
};

class PresenceSync : public QObject {
    Q_OBJECT
public:
    static constexpr std::array<qint64, 3> retryDelaysMs{30'000, 120'000, 600'000};

    explicit PresenceSync(Clock& clock, QObject* parent = nullptr);
    ~PresenceSync() override;

    PresenceState state() const { return m_state; }
    // Brings the service in line with the wish when it can, and sets `state`. The desk must
    // outlive this object or be checked no more (`dispose`).
    void check(PresenceDesk& desk);
    // No check or state change happens afterwards; a pending retry is cancelled.
    void dispose();

Q_SIGNALS:
    void changed();

private:
    void request(PresenceDesk& desk, bool wish, bool reading);
    QCoro::Task<void> run(PresenceDesk* desk, bool wish, bool reading, QString device);
    void quietRetry();
    void stopRetry();
    void set(PresenceState state);

    Clock& m_clock;
    QString m_forDevice;
    std::optional<bool> m_serviceVisible;
    bool m_serviceChecked = false;
    std::optional<bool> m_serviceSupports;
    bool m_inFlight = false;
    std::optional<bool> m_failedWish;
    PresenceDesk* m_lastDesk = nullptr;
    bool m_disposed = false;
    std::unique_ptr<Timer> m_retryTimer;
    int m_retryCount = 0;
    PresenceState m_state = PresenceState::synced;
};

} // namespace fv
