#pragma once
// Puts a desk into a state without going through a service or a session: the ids and token it
// would have been given (through the identity's own verb), and the desk-wide states that the
// product reaches only through the link, a session or start-up. Tests use these in place of
// writing the client's fields.
#include "link/desk_client.h"
#include "media/audio_capture_guard.h"

namespace fv {

struct DeskStateAccess {
    static void setName(DeskClient& desk, const QString& name) { desk.m_name = name; }
    static void setInitializing(DeskClient& desk, bool on) { desk.m_initializing = on; }
    static void setStatus(DeskClient& desk, const QString& text) { desk.display = text; }
    static void setNotice(DeskClient& desk, const QString& text) { desk.notice = text; }
    static void setLocalInput(DeskClient& desk, bool available, const std::optional<QString>& status)
    {
        desk.inputAvailable = available;
        if (status)
            desk.m_inputStatus = *status;
    }
    static void setSound(DeskClient& desk, bool audio) { desk.audioGuard->audio = audio; }
    static void setHeld(DeskClient& desk, const std::optional<QString>& sessionId) { desk.heldSessionId = sessionId; }
    static void setRequested(DeskClient& desk, const QString& deskId) { desk.targetDeskId = deskId; }
    static void addOwnRequest(DeskClient& desk, const QString& requestId) { desk.ownRequestIds << requestId; }
    static void setEnded(DeskClient& desk, const QString& reason, const QString& hostNotice)
    {
        desk.endReason = reason;
        desk.hostNotice = hostNotice;
    }
    static void setRelayOnly(DeskClient& desk, bool on) { desk.relayOnly = on; }
    static void setUnattendedAvailable(DeskClient& desk, bool on) { desk.m_unattendedAvailable = on; }
    static LinkTimings& timings(DeskClient& desk) { return desk.timings; }
    static void setLists(DeskClient& desk, const Json& addressBook, Json sessionHistory)
    {
        desk.m_lists.setLists(addressBook, std::move(sessionHistory));
    }
};

} // namespace fv

namespace fvtest {

inline void registeredAs(fv::DeskClient& desk, const QString& deviceId,
                         const QString& publicId = QStringLiteral("123456789"),
                         const QString& token = QStringLiteral("tok"))
{
    desk.identity().adopt(fv::Registration{deviceId, publicId, token});
}

// The computer's name as the user changed it.
inline void named(fv::DeskClient& desk, const QString& name) { fv::DeskStateAccess::setName(desk, name); }
// Start-up still reads the stored state (`on`), or has finished.
inline void startingUp(fv::DeskClient& desk, bool on) { fv::DeskStateAccess::setInitializing(desk, on); }
// The status line and the notice banner show `text`.
inline void withStatus(fv::DeskClient& desk, const QString& text) { fv::DeskStateAccess::setStatus(desk, text); }
inline void withNotice(fv::DeskClient& desk, const QString& text) { fv::DeskStateAccess::setNotice(desk, text); }
// The input helper's probe found local input available or not, with its status text.
inline void withLocalInput(fv::DeskClient& desk, bool available, std::optional<QString> status = std::nullopt)
{
    fv::DeskStateAccess::setLocalInput(desk, available, status);
}
// The sound of this computer may be shared or not.
inline void withSound(fv::DeskClient& desk, bool audio) { fv::DeskStateAccess::setSound(desk, audio); }
// The desk holds `sessionId` through a service outage.
inline void holding(fv::DeskClient& desk, const std::optional<QString>& sessionId) { fv::DeskStateAccess::setHeld(desk, sessionId); }
// The last request went to `deskId`.
inline void requested(fv::DeskClient& desk, const QString& deskId) { fv::DeskStateAccess::setRequested(desk, deskId); }

// The desk made the request `requestId` itself (as `request` notes it before posting).
inline void ownRequest(fv::DeskClient& desk, const QString& requestId) { fv::DeskStateAccess::addOwnRequest(desk, requestId); }
// The last session ended with `reason`, and the host was told `hostNotice`.
inline void endedWith(fv::DeskClient& desk, const QString& reason, const QString& hostNotice)
{
    fv::DeskStateAccess::setEnded(desk, reason, hostNotice);
}
// Relay-only was chosen (without storing the choice).
inline void relayOnly(fv::DeskClient& desk, bool on) { fv::DeskStateAccess::setRelayOnly(desk, on); }
// The address book and the session history as a refresh would have read them.
inline void withLists(fv::DeskClient& desk, const fv::Json& addressBook, fv::Json sessionHistory = fv::Json::array())
{
    fv::DeskStateAccess::setLists(desk, addressBook, std::move(sessionHistory));
}
// The session code's limits, to change after the client was made.
inline fv::LinkTimings& timingsOf(fv::DeskClient& desk) { return fv::DeskStateAccess::timings(desk); }
// The build lets this desk offer unattended access.
inline void offeringUnattended(fv::DeskClient& desk, bool on) { fv::DeskStateAccess::setUnattendedAvailable(desk, on); }

} // namespace fvtest
