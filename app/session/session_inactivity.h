#pragma once
// The inactivity limit of one session. The host measures remote activity and ends the session
// with "inactivity_timeout" once the controller has done nothing for the desk's chosen number
// of minutes; one minute before, it warns the controller ("inactivity.warning"), and activity
// or the controller's "keep" takes the warning back ("inactivity.cleared"). The controller only
// shows the warning and answers it.
#include "session/inactivity_tracker.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QObject>
#include <memory>
#include <optional>

namespace fv {

class ControlChannel;
class Session;
class SessionLink;
class Timer;

class SessionInactivity : public QObject {
    Q_OBJECT
public:
    // An "inactivity.keep" counts as activity at most once in this long.
    static constexpr qint64 keepSpacingMs = 1000;

    SessionInactivity(Session& session, SessionLink& link);
    ~SessionInactivity() override;

    // Puts the handlers of "inactivity.warning", "inactivity.cleared" and "inactivity.keep"
    // into `channel`'s table.
    void install(ControlChannel& channel);

    // Starts the limit when it applies: on a host whose session runs and whose controller is
    // authorized, with a limit set and none running yet.
    void start();
    // Remote activity on the host.
    void noteActivity();
    // The desk's limit changed to `minutes` (0: off): it takes effect at once.
    void limitChanged(int minutes);
    // The keep button of the banner: activity on the host, the answer to the warning on the
    // controller.
    void keepSession();
    // The session is ending: no check runs any more.
    void stop();

    // When the session will end for inactivity, as the banner counts down to it (ms on the
    // desk's clock); none while no warning is out.
    std::optional<qint64> inactivityEndsAt() const;
    const std::optional<InactivityTracker>& tracker() const { return m_tracker; }

Q_SIGNALS:
    void changed();

private:
    void schedule();
    void tick();
    void sendCleared();
    QCoro::Task<void> warningReceived(nlohmann::ordered_json message);
    QCoro::Task<void> clearedReceived(nlohmann::ordered_json message);
    QCoro::Task<void> keepReceived(nlohmann::ordered_json message);

    Session& m_session;
    SessionLink& m_link;
    std::optional<InactivityTracker> m_tracker;
    std::unique_ptr<Timer> m_timer;
    std::optional<qint64> m_lastKeepAt;   // host: the last "inactivity.keep" that counted
    std::optional<qint64> m_warnedEndsAt; // controller: when the host will end the session
    bool m_stopped = false;
};

} // namespace fv
