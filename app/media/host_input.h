#pragma once
// The host's handling of remote input for one desk: the session input gate, the
// "input" control message (validation, gate, late releases, queue, the helper's verdict),
// "input.blocked" answers with their rate limit and the own-window mark, the pauses while a
// prompt on the host is open, and the pump that hands queued events to the input helper one
// at a time on the serial chain of helper operations.
#include "media/host_input_queue.h"
#include "media/remote_input_event.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace fv {

class Clock;
class Timer;

class HostInput : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<std::optional<QString>()> sessionId; // the current session, none without one
        std::function<void()> noteActivity;                // remote activity for the inactivity timer
        std::function<void(const nlohmann::ordered_json&)> sendControl;
    };
    // How queued events reach the helper: `chain` runs a step on the serial chain of helper
    // operations; `send` makes sure of the grant and sends one "input" request (`args` holds
    // `seq` and `event`) for the session, answering the helper's result.
    struct HelperRoute {
        std::function<QCoro::Task<void>(std::function<QCoro::Task<void>()>)> chain;
        std::function<QCoro::Task<nlohmann::ordered_json>(QString sessionId, nlohmann::ordered_json args)> send;
    };
    static constexpr qint64 blockedIntervalMs = 3000;
    static constexpr qint64 appWindowMarkMs = 5000;

    // With a gate of its own.
    HostInput(Clock& clock, Hooks hooks, QObject* parent = nullptr);
    // With the desk's gate, which others grant too.
    HostInput(Clock& clock, InputGate& gate, Hooks hooks, QObject* parent = nullptr);
    ~HostInput() override;

    void setHelperRoute(HelperRoute route) { m_route = std::move(route); }

    InputGate& gate;
    HostInputQueue& queue() { return m_queue; }
    std::optional<QString> sessionId() const { return m_hooks.sessionId(); }

    // A session was accepted: a fresh gate, an empty queue, no own-window mark.
    void sessionAccepted();

    // One "input" message of the current session, after the caller checked that this desk
    // hosts it, that it is authorized and that native input is supported. Returns once the
    // event has been dealt with; helper errors of its request are raised.
    QCoro::Task<void> handleInput(nlohmann::ordered_json message, QString sessionId);
    // A refused event that is a release of a press the helper has or will get.
    bool lateRelease(qint64 epoch, const InputEvent& event) const;
    // Sends "input.blocked" with the reason, at most once per reason in 3 s.
    void inputBlocked(const QString& reason);
    // A "host_app_window" was sent less than 5 s ago and a session is current.
    bool inputBlockedRecently() const;

    bool remoteInputPaused() const;
    // Pauses remote input for the session (every session when none) while the action runs.
    QCoro::Task<void> pauseRemoteInputWhile(std::function<QCoro::Task<void>()> action,
                                            std::optional<QString> sessionId = std::nullopt);

Q_SIGNALS:
    // The own-window mark or the pause state changed: the screens rebuild.
    void changed();

private:
    // The gate given, or the own one when none: the own gate is bound only once this object's
    // construction has begun.
    HostInput(Clock& clock, InputGate* sharedGate, Hooks hooks, QObject* parent);

    QCoro::Task<QueuedInputPtr> queueInput(QString sessionId, qint64 seq, InputEvent event);
    QCoro::Task<void> pumpInputs();
    QCoro::Task<void> sendNextInput();
    bool isCurrent(const QueuedInput& item) const;

    InputGate m_ownGate;
    Clock& m_clock;
    Hooks m_hooks;
    HelperRoute m_route;
    HostInputQueue m_queue;
    bool m_pumping = false;
    std::vector<std::optional<QString>> m_pauses;
    std::map<QString, qint64> m_blockedSentAt;
    std::optional<qint64> m_appWindowBlockedAt;
    std::unique_ptr<Timer> m_appWindowTimer;
};

} // namespace fv
