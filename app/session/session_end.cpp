// Ending a session: the one path every end takes on either side. The end report goes to the
// service before anything is cleared, "stop" to the partner; then the session's object goes
// and the desk shows the end, closes the resources and makes the late reports.
#include "session/session.h"

#include "service/api_error.h"
#include "service/client_timings.h"
#include "service/service_link.h"
#include "session/control_channel.h"
#include "session/session_inactivity.h"
#include "session/session_minimize.h"
#include "session/session_peer.h"
#include "session/files/session_files.h"
#include "text/end_reasons.h"
#include "media/host_input.h"
#include "media/rtc_engine.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <QPointer>
#include <QUrl>

namespace fv {

QCoro::Task<void> Session::end(QString reason, EndOptions options)
{
    if (m_ending)
        co_return;
    QPointer<Session> self(this);
    m_ending = true;

    const QString sessionId = id();
    m_inactivity->stop();
    m_minimize->stop();

    EndOutcome outcome;
    outcome.reason = reason;
    outcome.sessionId = sessionId;
    outcome.role = viewerRole();
    outcome.peerRaw = peerRawName();
    outcome.wasHost = host();
    outcome.wasPending = pending();
    const ConsentPrompt* prompt = m_link.requestPrompt();
    outcome.choosingScreen = outcome.wasHost && outcome.wasPending && prompt && prompt->choosingScreen(sessionId);
    outcome.peer = peerName();
    if (options.remote)
        outcome.ender = options.endedBy;
    else if (!options.fromPeer)
        outcome.ender = outcome.role;
    else if (options.peerEndedBy)
        outcome.ender = options.peerEndedBy;
    else
        outcome.ender = outcome.wasHost ? QStringLiteral("controller") : QStringLiteral("host");
    outcome.peerWasAway = options.fromPeer && (m_partnerAway || m_partnerLinkLost);
    outcome.graceAtEnd = m_link.linkGraceSeconds();
    // The end clears the hold and the partner's outage; nothing of them ticks any more.
    outcome.wasHeld = held();
    clearHold();
    m_partnerAway.reset();
    m_partnerLinkLost = false;
    m_partnerLinkLostAt.reset();
    m_reconnectedAt.reset();
    m_permissionsUnsynced = false;
    cancelTimer(m_holdTicker);
    // A request that ends without a yes lets go of the encoder started while it was asked.
    if (outcome.wasHost && outcome.wasPending && m_link.peerConnections())
        m_link.peerEngine().prepareVideoSender(0, 0);

    EndStart start;
    start.reason = reason;
    start.sessionId = sessionId;
    start.wasHost = outcome.wasHost;
    start.wasPending = outcome.wasPending;
    start.unattended = unattended();
    start.peerDeskId = m_state.peer().deskId;
    start.ender = outcome.ender;
    outcome.authText = m_link.endStarted(start);

    // The session's native resources are taken now and closed after the state is gone.
    outcome.closers = m_peer->takeClosers(std::exchange(m_captureStream, std::nullopt));
    // Nothing more is sent or taken in on the files channel; what waited goes with a notice.
    m_files->sessionEnded();
    if (auto helper = m_link.inputHelperCloser())
        outcome.closers.push_back(std::move(*helper));

    if (!options.remote && !options.fromPeer && m_link.linkOnline()) {
        // No input of this session is admitted while the end is reported.
        InputGate& gate = m_link.hostInput().gate;
        gate.grant(gate.epoch + 1, false);
        try {
            const QString path = QStringLiteral("/v1/sessions/")
                + QString::fromLatin1(QUrl::toPercentEncoding(sessionId)) + QStringLiteral("/end");
            Json body = Json::object();
            body["reason"] = reason.toStdString();
            auto answered = withTimeout(m_link.callApi(QStringLiteral("POST"), path, std::move(body)),
                                        m_link.linkTimings().endReport, m_link.deskClock());
            co_await std::move(answered);
        } catch (...) {
            if (self && retryableConnectError(std::current_exception()))
                m_link.saveEndReport(sessionId, reason);
        }
        if (!self)
            co_return;
        outcome.reported = true;
    }
    m_link.endReportAttempted();

    {
        Json stop = Json::object();
        stop["v"] = 1;
        stop["type"] = "stop";
        stop["reason"] = reason.toStdString();
        if (options.remote) {
            if (const auto by = endedByRole(options.endedBy ? Json(options.endedBy->toStdString()) : Json()))
                stop["endedBy"] = by->toStdString();
        }
        sendControl(stop);
        m_control->close();
    }

    outcome.options = std::move(options);
    // This object is gone once the desk has taken the outcome: nothing of it is touched below.
    auto over = m_link.sessionOver(std::move(outcome));
    co_await std::move(over);
}

} // namespace fv
