#pragma once
// One session tab of a desk: its current `Session` and what outlives a session there. The
// status line and the notice stay after the session ends, and so do the desk last asked for and
// how, the request in flight and the picture, so that an ended tab can show what happened and
// connect again. The desk owns its tabs and works on them; the screens read them through it.
#include "session/session_link.h"

#include <QString>

#include <memory>
#include <optional>

namespace fv {

class Session;
class Timer;
class VideoRenderer;

struct SessionTab {
    SessionTab();
    ~SessionTab();
    SessionTab(const SessionTab&) = delete;
    SessionTab& operator=(const SessionTab&) = delete;

    // The picture: the host's own capture, or the stream the controller receives. Declared
    // before the session, which draws into it, so that it goes last.
    std::unique_ptr<VideoRenderer> renderer;
    // The current session; it goes once its end has run.
    std::unique_ptr<Session> session;
    // An end without a session runs.
    bool ending = false;
    QString statusText = QStringLiteral("Offline");
    QString notice;
    // The session the notice is about.
    std::optional<QString> noticeSessionId;
    // The request of the controller: in flight, the desk it went to and how, the service's
    // request id until its session arrives, and what the user may do after a refusal.
    bool requesting = false;
    QString lastTarget;
    bool lastUnattended = false;
    std::optional<qint64> requestedAt;
    std::optional<QString> pendingRequestId;
    std::optional<QString> requestAction;
    // The own request the service has not answered yet, and the timer that gives up on it.
    std::optional<QString> ownRequestId;
    std::unique_ptr<Timer> ownRequestTimer;
    // The controller's side of unattended access.
    ControllerAuthState authState = ControllerAuthState::none;
    QString authMessage;
};

} // namespace fv
