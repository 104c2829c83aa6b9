/*
 * Carries one request and its answer between the two desks over the control channel.
 * minimizeHostApp sends a request under a fresh id and starts the wait; on the host, hostMinimize
 * checks it, tries to minimize and replies with that id; back on the controller, windowResult
 * accepts only the reply to the request still open. Both handlers are installed on either side and
 * look at the session's role for each message. Once stop has run, its flag silences the wait, both
 * handlers and a minimize that is still being awaited.
 */
#include "session/session_minimize.h"

#include "session/control_channel.h"
#include "session/session.h"
#include "session/session_link.h"
#include "media/host_input.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/window_control.h"
#include "text/protocol_texts.h"

#include <QPointer>
#include <QUuid>

namespace fv {

using Json = nlohmann::ordered_json;

SessionMinimize::SessionMinimize(Session& session, SessionLink& link) : m_session(session), m_link(link) {}

SessionMinimize::~SessionMinimize() = default;

void SessionMinimize::install(ControlChannel& channel)
{
    channel.handle(QStringLiteral("window.minimize"),
                   [this](Json message) { return hostMinimize(std::move(message)); });
    channel.handle(QStringLiteral("window.result"), [this](Json message) { return windowResult(std::move(message)); });
}

void SessionMinimize::minimizeHostApp()
{
    if (!m_session.canControl())
        throw StateError(QStringLiteral("Keyboard and mouse are not allowed in this session"));
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // One request is open at a time: asking again replaces the id, so an answer to the earlier
    // request no longer matches and is dropped.
    m_requestId = id;
    m_session.sendControl(Json{{"v", 1}, {"type", "window.minimize"}, {"id", id.toStdString()}});
    m_link.notify(QStringLiteral("Asking the host to minimize Farolivent…"));
    // The timer belongs to this session: it goes with it, and an end stops it first.
    m_answerTimer = m_link.deskClock().singleShot(answerWaitMs, [this, id] {
        // The id stays set after this notice, so an answer that comes after the 3 s is still
        // reported by windowResult.
        if (m_stopped || m_session.ending() || m_requestId != id)
            return;
        m_link.notify(
            QStringLiteral("The host did not answer: it runs an older Farolivent. Ask the person there to minimize "
                           "it, or to update Farolivent."));
    });
}

bool SessionMinimize::offersMinimizeFor(const QString& text) const
{
    // The notice is recognized by its whole text, so a changed wording must come from
    // inputBlockedText for both sides of this comparison.
    return !m_stopped && m_session.canControl() && text == inputBlockedText(Json("host_app_window"));
}

void SessionMinimize::stop()
{
    // Nothing sets this back: a stopped object stays silent for the rest of its life.
    m_stopped = true;
    m_answerTimer.reset();
    m_requestId.reset();
    m_lastMinimizeAt.reset();
    m_hostActionNote.clear();
}

QCoro::Task<void> SessionMinimize::hostMinimize(Json message)
{
    if (m_stopped || !m_session.host())
        co_return;
    const auto idValue = message.find("id");
    if (idValue == message.end() || !idValue->is_string())
        co_return;
    const QString id = QString::fromStdString(idValue->get<std::string>());
    // The id is sent back in the answer, so its length is bounded. The ids made by minimizeHostApp
    // have 36 characters, well below the 64 allowed.
    if (id.isEmpty() || id.size() > maxIdLength)
        co_return;
    QPointer<SessionMinimize> self(this);
    QString reason;
    const qint64 now = m_link.deskClock().nowMs();
    // Only a request that passes all three checks sets the time, so refused ones do not prolong
    // the spacing. After an attempt at 10000 ms, one at 11500 is too soon and one at 12000 goes
    // through. An attempt that fails to minimize counts too.
    if (!m_session.remoteControlLive()) {
        reason = QStringLiteral("not_allowed");
    } else if (m_link.hostInput().remoteInputPaused()) {
        reason = QStringLiteral("host_confirming");
    } else if (m_lastMinimizeAt && now - *m_lastMinimizeAt < spacingMs) {
        reason = QStringLiteral("too_soon");
    } else {
        // Noted before the wait: a second request meanwhile is too soon.
        m_lastMinimizeAt = now;
        auto minimizing = WindowControl::minimize();
        const bool minimized = co_await std::move(minimizing);
        // The session may have ended or this object may be gone after the wait; then no answer is
        // sent.
        if (!self || m_stopped)
            co_return;
        if (!minimized)
            reason = QStringLiteral("unavailable");
    }
    // An empty reason is the mark of success: "ok" is derived from it, and "reason" is sent only
    // with a refusal.
    Json answer{{"v", 1},
                {"type", "window.result"},
                {"inReplyTo", id.toStdString()},
                {"action", "minimize"},
                {"ok", reason.isEmpty()}};
    if (!reason.isEmpty())
        answer["reason"] = reason.toStdString();
    m_session.sendControl(answer);
    if (reason.isEmpty()) {
        m_hostActionNote = minimizedForText(m_session.peerName());
        Q_EMIT changed();
    }
}

QCoro::Task<void> SessionMinimize::windowResult(Json message)
{
    if (m_stopped || m_session.host() || !m_requestId)
        co_return;
    const auto reply = message.find("inReplyTo");
    const auto ok = message.find("ok");
    // A reply to another id, for another action or without a boolean "ok" is ignored and leaves
    // the request and its timer running.
    if (reply == message.end() || !reply->is_string()
        || QString::fromStdString(reply->get<std::string>()) != *m_requestId
        || message.value("action", Json()) != "minimize" || ok == message.end() || !ok->is_boolean())
        co_return;
    m_requestId.reset();
    m_answerTimer.reset();
    m_link.notify(ok->get<bool>() ? QStringLiteral("Farolivent was minimized on the remote.")
                                  : minimizeRefusedText(message.value("reason", Json())));
}

} // namespace fv
