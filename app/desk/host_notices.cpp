/*
 * Copies what the desk and its session show now into one plain value, from which the banner's
 * lines are then worked out without touching the session again. It also carries a host's change of
 * a right to the session it was meant for.
 */
#include "desk/host_notices.h"

#include "desk/desk.h"
#include "session/session_chat.h"
#include "session/session_host_auth.h"
#include "session/session_peer.h"

namespace fv {

HostNoticeFacts hostNoticeFacts(const Desk& client)
{
    HostNoticeFacts facts;
    const Session* session = client.session();
    // A session in which this desk is not the host counts as none: the default facts go back and
    // nothing more is read.
    if (!session || !session->host())
        return facts;
    facts.host = true;
    facts.portalHint = client.portalHint();
    facts.holdLine = session->holdLine();
    // Live means no longer pending, so a request still waiting for an answer is not live.
    facts.live = !session->pending();
    facts.interrupted = session->peer().interrupted();
    facts.partnerAwayLine = session->partnerAwayLine();
    facts.reconnectedRecently = session->reconnectedRecently();
    facts.remoteInputPaused = client.remoteInputPaused();
    facts.inputBlockedRecently = client.inputBlockedRecently();
    facts.peerRecording = session->peerRecording();
    facts.peerName = session->peerName();
    facts.minimizedNotice = session->hostActionNote();
    facts.enrollStatus = session->hostAuth().enrollStatus();
    facts.clipboardStatus = session->chatPart().clipboardStatus();
    return facts;
}

QStringList hostBannerNotices(const Desk& client)
{
    return hostBannerNotices(hostNoticeFacts(client));
}

QCoro::Task<void> setPermission(Desk& client, QString capability, bool on, std::optional<QString> sessionId)
{
    Session* session = client.session();
    // The switch may have been shown for a session that has since ended or been replaced.
    // Comparing ids keeps the change from landing on its successor.
    if (!session || client.currentSessionId() != sessionId)
        co_return;
    auto changing = session->setPermission(std::move(capability), on);
    co_await std::move(changing);
}

} // namespace fv
