#pragma once
// The link of this desk to the service: the signaling socket and its generation, opening it
// and sending `authenticate`, the heartbeat, the watchdogs and the reconnect timer, the
// outage and hold counters, going offline, being replaced by another window, the blocked-desk
// notice, and the one `linkState` that every screen reads.
//
// The link decodes every incoming frame and hands it to its owner (`frameReceived`); the owner
// keeps the frames in order. What the link needs to know of the desk (whether a session is
// held or runs live, whether sign-in or a block keeps it offline) it asks through `LinkDesk`.
#include "service/client_timings.h"
#include "service/signaling_socket.h"

#include <nlohmann/json.hpp>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QCoroTask>
#include <memory>
#include <optional>

namespace fv {

class Clock;
class Preferences;
class Timer;

// Stops a timer and lets it go; safe inside the timer's own timeout.
void cancelTimer(std::unique_ptr<Timer>& timer);

// The state of the signaling link as the screens show it.
enum class LinkState {
    offline,    // no link and none under way: going online is up to the user
    connecting, // an attempt the user started runs (registration, opening the socket, waiting for
                // `authenticated`), or start-up is about to begin one
    retrying,   // the link is on its way back by itself: a reconnect is scheduled, or an
                // automatic attempt runs after an outage
    online,     // the service answered `authenticated`
};

// What the link asks of the desk that owns it.
class LinkDesk {
public:
    virtual ~LinkDesk() = default;
    // A session runs live that the service keeps through its grace period: the shorter
    // heartbeat and watchdog apply.
    virtual bool liveSessionTimers() const = 0;
    // A session of this desk is held through an outage.
    virtual bool holdsSession() const = 0;
    // Sign-in or a block keeps the desk offline: no reconnect is scheduled.
    virtual bool reconnectBlocked() const = 0;
    // The endpoint key the blocked notice is compared with.
    virtual QString endpointKey() const = 0;
};

class ServiceLink : public QObject {
    Q_OBJECT
public:
    // `timings` belong to the owner and outlive the link.
    ServiceLink(LinkDesk& desk, Clock& clock, Preferences& preferences, const LinkTimings& timings,
                SocketFactory sockets, QObject* parent = nullptr);
    ~ServiceLink() override;

    // ---- State
    // The one state of the link that every text about it reads; `reconnectingByItself` is
    // part of `retrying`.
    LinkState linkState() const;
    bool isOnline() const { return m_online; }
    bool isConnecting() const { return m_connecting; }
    // Start-up has read the preferences and will go online once it has finished.
    bool startupConnect() const { return m_startupConnect; }
    bool automaticConnect() const { return m_automaticConnect; }
    bool everOnline() const { return m_everOnline; }
    // Another window or computer took this desk over (close code 4409).
    bool replaced() const { return m_replaced; }
    // The user chose to stay offline; cleared by the next attempt.
    bool offline() const { return m_offline; }
    // The choice to stay offline is remembered for the next start.
    bool offlineChosen() const { return m_offlineChosen; }
    // Why the last attempt failed, while a reconnect may still mend it.
    const QString& linkError() const { return m_linkError; }
    // Counts every attempt and every end of the link; a flow that waited re-checks it.
    int generation() const { return m_generation; }
    SignalingSocket* socket() const { return m_socket.get(); }
    // The close code of the current socket once it ended: the code the service announced on it
    // ("service.closing") right before closing, else the socket's own. (Qt 6.4 reports a
    // received 1012 as 1002, so a restart is known only from the announcement.)
    std::optional<int> closeCode() const;
    bool reconnectScheduled() const { return m_reconnectTimer != nullptr; }
    int reconnectAttempts() const { return m_reconnectAttempts; }
    int holdAttempts() const { return m_holdAttempts; }
    // The client is on its way back by itself.
    bool reconnectingByItself() const;
    // What "authenticated" told.
    const QStringList& serviceFeatures() const { return m_serviceFeatures; }
    int graceSeconds() const { return m_graceSeconds; }
    std::optional<bool> relayAvailable() const { return m_relayAvailable; }
    bool graceOffered() const;
    // The sessions the last `authenticate` claimed back, and whether it claimed a held one.
    const QStringList& resumeIds() const { return m_resumeIds; }
    bool resumeClaimed() const { return m_resumeClaimed; }
    std::optional<qint64> lastIncoming() const { return m_lastIncoming; }
    qint64 heartbeatPeriod() const;
    std::optional<qint64> heartbeatPeriodInUse() const { return m_heartbeatPeriodInUse; }
    qint64 watchdogLimit() const;
    // The notice of a blocked desk, for the current endpoint only.
    QString blockedNotice() const;

    // ---- Attempts
    // Starts an attempt: clears the replaced, blocked and offline marks, cancels a scheduled
    // reconnect and answers the attempt's generation.
    int beginAttempt(bool automatic);
    void attemptSettled();
    void setStartupConnect(bool value);
    // Reads and clears the remembered choice to stay offline.
    void loadOfflineChoice();
    void clearOfflineChoice();
    void setLinkError(const QString& text);
    void claimResume(bool held) { m_resumeClaimed = held; }
    void resumeSettled() { m_resumeClaimed = false; }
    // Opens the socket at `url` and waits until it is ready, failed or out of `limitMs`; the
    // link's socket signals feed `frameReceived` while `generation` is current.
    QCoro::Task<void> open(QUrl url, qint64 limitMs, int generation);
    // Sends `authenticate` claiming `resumeIds`, then arms the authentication watchdog and the
    // heartbeat.
    void authenticate(nlohmann::ordered_json frame, QStringList resumeIds, int generation);
    // Writes one frame; false while there is no socket.
    bool send(const nlohmann::ordered_json& frame);
    // "authenticated" arrived.
    void markOnline(QStringList features, int graceSeconds, std::optional<bool> relayAvailable);
    void armWatchdog();

    // ---- Ends of the link
    // The link ends: a new generation, no socket (answered for closing), not online, the
    // heartbeat and watchdog stopped.
    std::unique_ptr<SignalingSocket> drop();
    void closeSocket(std::unique_ptr<SignalingSocket> socket);
    void scheduleReconnect();
    void cancelReconnect();
    // A session of the desk starts to be held: the hold reconnects count from the start.
    void holdStarted() { m_holdAttempts = 0; }
    // The desk's held session ended or came back.
    void holdEnded() { m_holdAttempts = 0; }
    // The user's choice to stay offline (remembered for the next start when `remember`).
    void stayOffline(bool remember);
    void markReplaced();
    void block(const QString& text);

Q_SIGNALS:
    void changed();
    // A frame of the service, decoded and an object.
    void frameReceived(const nlohmann::ordered_json& frame, int generation);
    // A frame that is not text, not JSON, nested too deep or not an object.
    void unreadableFrame(int generation);
    // The socket failed or ended while `generation` was current.
    void socketFailed(int generation, const QString& message);
    void socketEnded(int generation);
    // A scheduled reconnect is due.
    void reconnectDue();
    // A frame the link wrote of its own (`authenticate`, heartbeats).
    void frameSent(const QString& type);
    // The authentication or signaling watchdog ran out.
    void timedOut(const QString& text);

private:
    void intake(const std::optional<QString>& text, int generation);
    void armHeartbeat();
    void sendOwn(const nlohmann::ordered_json& frame);

    LinkDesk& m_desk;
    Clock& m_clock;
    Preferences& m_preferences;
    const LinkTimings& m_timings;
    SocketFactory m_sockets;

    bool m_online = false;
    bool m_connecting = false;
    bool m_startupConnect = false;
    bool m_automaticConnect = false;
    bool m_everOnline = false;
    bool m_replaced = false;
    bool m_offline = false;
    bool m_offlineChosen = false;
    QString m_linkError;
    int m_generation = 0;
    std::unique_ptr<SignalingSocket> m_socket;
    std::optional<qint64> m_lastIncoming; // ms since the epoch
    std::optional<int> m_announcedClose;
    std::unique_ptr<Timer> m_watchdogTimer;
    std::unique_ptr<Timer> m_heartbeatTimer;
    int m_heartbeatTicks = 0;
    std::optional<qint64> m_heartbeatPeriodInUse;
    std::unique_ptr<Timer> m_reconnectTimer;
    int m_reconnectAttempts = 0;
    int m_holdAttempts = 0;
    QStringList m_serviceFeatures;
    int m_graceSeconds = 0;
    std::optional<bool> m_relayAvailable;
    bool m_resumeClaimed = false;
    QStringList m_resumeIds;
    QString m_blockedNotice;
    std::optional<QString> m_blockedEndpoint;
};

} // namespace fv
