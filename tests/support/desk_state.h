#pragma once
// Puts a desk into a state without going through a service or a session: the ids and token it
// would have been given (through the identity's own verb), and the desk-wide states that the
// product reaches only through the link, a session or start-up. Tests use these in place of
// writing the desk's fields.
#include "desk/desk.h"
#include "media/audio_capture_guard.h"

namespace fv {

struct DeskStateAccess {
    static void setName(Desk& desk, const QString& name) { desk.m_name = name; }
    static void setInitializing(Desk& desk, bool on) { desk.m_initializing = on; }
    static void setStatus(Desk& desk, const QString& text) { setStatus(*desk.m_own, text); }
    static void setStatus(SessionTab& tab, const QString& text) { tab.m_statusText = text; }
    static void setNotice(Desk& desk, const QString& text) { setNotice(*desk.m_own, text); }
    static void setNotice(SessionTab& tab, const QString& text) { tab.m_notice = text; }
    static void setLocalInput(Desk& desk, bool available, const std::optional<QString>& status)
    {
        desk.inputAvailable = available;
        if (status)
            desk.m_inputStatus = *status;
    }
    static void setSound(Desk& desk, bool audio) { desk.audioGuard->audio = audio; }
    static void setRequested(Desk& desk, const QString& deskId) { setRequested(*desk.m_own, deskId); }
    static void setRequested(SessionTab& tab, const QString& deskId) { tab.m_lastTarget = deskId; }
    static void addOwnRequest(Desk& desk, const QString& requestId) { desk.m_own->m_ownRequestIds << requestId; }
    static void setEnded(Desk& desk, const QString& reason, const QString& hostNotice)
    {
        desk.endReason = reason;
        desk.hostNotice = hostNotice;
    }
    static void setRelayOnly(Desk& desk, bool on) { desk.relayOnly = on; }
    static void setRequesting(Desk& desk, bool on) { setRequesting(*desk.m_own, on); }
    static void setRequesting(SessionTab& tab, bool on) { tab.m_requesting = on; }
    static void setUnattendedAvailable(Desk& desk, bool on) { desk.m_unattendedAvailable = on; }
    static LinkTimings& timings(Desk& desk) { return desk.timings; }
    static void setControllerAuth(Desk& desk, ControllerAuthState state, const QString& message)
    {
        desk.m_own->m_authState = state;
        desk.m_own->m_authMessage = message;
    }
    static void setUnattendedRequest(Desk& desk, bool on) { desk.m_own->m_lastUnattended = on; }
    static void setAuthenticatedSent(Desk& desk, const QString& sessionId, qint64 atMs)
    {
        desk.m_own->m_authenticatedSent[sessionId] = atMs;
    }
    static void setLists(Desk& desk, const Json& addressBook, Json sessionHistory)
    {
        desk.m_lists.setLists(addressBook, std::move(sessionHistory));
    }
    // The missed requests and the announcement of an `authenticated` message.
    static void setMissed(Desk& desk, const Json& missed) { desk.m_lists.setMissed(missed); }
    static void setAnnouncement(Desk& desk, const Json& announcement)
    {
        desk.m_announcements.fromSocket(announcement, desk.endpointKey(), desk.accountState().webOrigin(), false);
        desk.notifyListeners();
    }
};

} // namespace fv

namespace fvtest {

inline void registeredAs(fv::Desk& desk, const QString& deviceId, const QString& publicId = QStringLiteral("123456789"),
                         const QString& token = QStringLiteral("tok"))
{
    desk.identity().adopt(fv::Registration{deviceId, publicId, token});
}

// The computer's name as the user changed it.
inline void named(fv::Desk& desk, const QString& name)
{
    fv::DeskStateAccess::setName(desk, name);
}
// Start-up still reads the stored state (`on`), or has finished.
inline void startingUp(fv::Desk& desk, bool on)
{
    fv::DeskStateAccess::setInitializing(desk, on);
}
// The status line and the notice banner show `text`.
inline void withStatus(fv::Desk& desk, const QString& text)
{
    fv::DeskStateAccess::setStatus(desk, text);
}
inline void withStatus(fv::SessionTab& tab, const QString& text)
{
    fv::DeskStateAccess::setStatus(tab, text);
}
inline void withNotice(fv::Desk& desk, const QString& text)
{
    fv::DeskStateAccess::setNotice(desk, text);
}
inline void withNotice(fv::SessionTab& tab, const QString& text)
{
    fv::DeskStateAccess::setNotice(tab, text);
}
// The input helper's probe found local input available or not, with its status text.
inline void withLocalInput(fv::Desk& desk, bool available, std::optional<QString> status = std::nullopt)
{
    fv::DeskStateAccess::setLocalInput(desk, available, status);
}
// The sound of this computer may be shared or not.
inline void withSound(fv::Desk& desk, bool audio)
{
    fv::DeskStateAccess::setSound(desk, audio);
}
// The last request went to `deskId`.
inline void requested(fv::Desk& desk, const QString& deskId)
{
    fv::DeskStateAccess::setRequested(desk, deskId);
}
inline void requested(fv::SessionTab& tab, const QString& deskId)
{
    fv::DeskStateAccess::setRequested(tab, deskId);
}

// The desk made the request `requestId` itself (as `request` notes it before posting).
inline void ownRequest(fv::Desk& desk, const QString& requestId)
{
    fv::DeskStateAccess::addOwnRequest(desk, requestId);
}
// The last session ended with `reason`, and the host was told `hostNotice`.
inline void endedWith(fv::Desk& desk, const QString& reason, const QString& hostNotice)
{
    fv::DeskStateAccess::setEnded(desk, reason, hostNotice);
}
// Relay-only was chosen (without storing the choice).
inline void relayOnly(fv::Desk& desk, bool on)
{
    fv::DeskStateAccess::setRelayOnly(desk, on);
}
// The address book and the session history as a refresh would have read them.
inline void withLists(fv::Desk& desk, const fv::Json& addressBook, fv::Json sessionHistory = fv::Json::array())
{
    fv::DeskStateAccess::setLists(desk, addressBook, std::move(sessionHistory));
}
// The session code's limits, to change after the client was made.
inline fv::LinkTimings& timingsOf(fv::Desk& desk)
{
    return fv::DeskStateAccess::timings(desk);
}
// The controller's unattended authentication stands at `state`, with `message` to show.
inline void withControllerAuth(fv::Desk& desk, fv::ControllerAuthState state, const QString& message = {})
{
    fv::DeskStateAccess::setControllerAuth(desk, state, message);
}
// A `session.authenticated` for `sessionId` went out at `atMs`.
inline void sentAuthenticated(fv::Desk& desk, const QString& sessionId, qint64 atMs)
{
    fv::DeskStateAccess::setAuthenticatedSent(desk, sessionId, atMs);
}
// The build lets this desk offer unattended access.
inline void offeringUnattended(fv::Desk& desk, bool on)
{
    fv::DeskStateAccess::setUnattendedAvailable(desk, on);
}

} // namespace fvtest
