// Permissions and epochs: the host narrows at once and tells the controller over the control
// channel; widening goes through the service, whose `session.permissions` brings the
// authoritative list and the new epoch to both sides.
#include "session/session.h"
#include "session/session_chat.h"

#include "service/api_error.h"
#include "session/message_checks.h"
#include "session/files/session_files.h"
#include "session/session_media.h"
#include "text/capability.h"
#include "text/protocol_texts.h"
#include "media/helper_grants.h"
#include "media/host_input.h"
#include "media/input_helper_client.h"
#include "platform/json_fields.h"

#include <QPointer>
#include <QUrl>

namespace fv {

namespace {

const QString kInputControl = wireName(Capability::inputControl);
const QString kAudioListen = wireName(Capability::audioListen);

} // namespace

// Only the allow paths of setPermission and setControl call this, before they touch
// m_record.allowed, so a refusal leaves the record as it was. The narrowing paths skip it and keep
// working while held.
void Session::refuseWideningWhileHolding() const
{
    if (held())
        throw StateError(QStringLiteral("You can allow more once Farolivent is back in touch with the service. Turning "
                                        "things off and Stop work now."));
}

// Both sides pass through here. The host runs the received list through its own record first,
// while the controller takes the list as it came. A missing, fractional or negative epoch drops
// the whole message.
QCoro::Task<void> Session::applyPermissions(Json received, Json epochValue)
{
    // The service numbers every change; a list under an older epoch than the one in force is
    // late and must not re-open what a newer change closed.
    if (!epochValue.is_number_integer() || epochValue.get<qint64>() < 0)
        co_return;
    // An equal epoch passes: with 7 in force, 6 is dropped while 7 and 8 are applied.
    if (epochValue.get<qint64>() < epoch())
        co_return;
    // Copied before the state changes, because afterNarrowing finds what was withdrawn by
    // comparing this list with capabilities() at the time of its call.
    const QStringList previous = capabilities();
    const bool announce = !host() && !pending() && !awaitingAuth();
    const QStringList next = host() ? m_record.narrow(received) : textsIn(received);
    m_state.setCapabilities(CapabilitySet::fromWire(next), epochValue.get<qint64>());
    afterNarrowing(previous, announce);
    Q_EMIT changed();
    co_return;
}

// Brings input, clipboard, sound and file transfers in line with the capabilities now in force, so
// the state must already hold the new set. It returns the transfers it stopped; with tell false
// the caller has to pass them to tellCancelled itself.
QStringList Session::afterNarrowing(const QStringList& previous, bool announce, bool tell)
{
    inputAfterPermissions();
    const QString clipboardRead = wireName(Capability::clipboardRead);
    // Pending requests are dropped only on a real withdrawal: clipboard reading was in the old
    // list and is absent from the new one.
    if (previous.contains(clipboardRead) && !capabilities().contains(clipboardRead))
        m_chat->forgetClipboardRequests();
    m_media->applyRemoteAudio();
    m_media->applyLocalAudio();
    const QStringList stopped = m_files->stopWithdrawnTransfers();
    if (tell)
        m_files->tellCancelled(stopped);
    if (announce) {
        const auto raw = peerRawName();
        if (const auto text = permissionChangeNotice(raw.value_or(QString()), previous, capabilities()))
            m_link.localNotify(*text);
    }
    return stopped;
}

// Takes effect without waiting for the service: the state first, then the side effects, then the
// message to the peer. On the controller it does nothing and returns an empty list.
QStringList Session::narrowLocally(const QStringList& remove)
{
    if (!host())
        return {};
    const QStringList previous = capabilities();
    QStringList remaining;
    for (const auto& c : previous)
        if (!remove.contains(c))
            remaining << c;
    m_state.setCapabilities(CapabilitySet::fromWire(remaining));
    // The transfers stopped here are cancelled towards the peer once the service was told.
    const QStringList stopped = afterNarrowing(previous, false, false);
    Json message = Json::object();
    message["v"] = 1;
    message["type"] = "permission";
    // The epoch lets receivePermission on the other side ignore this message when a newer list has
    // already arrived there.
    message["permissionEpoch"] = epoch();
    message["capabilities"] = jsonTexts(remaining);
    sendControl(message);
    Q_EMIT changed();
    return stopped;
}

// The flag decides what a lost connection means. A narrowing that can't be delivered now is
// remembered in m_permissionsUnsynced and ends without an error; a widening is not kept for later,
// and its connection error reaches the caller.
QCoro::Task<void> Session::postPermissions(QStringList set, bool narrowing)
{
    if (held()) {
        if (narrowing)
            m_permissionsUnsynced = true;
        co_return;
    }
    Json body = Json::object();
    body["capabilities"] = jsonTexts(set);
    std::exception_ptr failure;
    // The session can be destroyed while the request is awaited. After that no member may be
    // touched, so the coroutine ends quietly even if the call failed.
    QPointer<Session> self(this);
    try {
        const QString path = QStringLiteral("/v1/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(id()))
            + QStringLiteral("/permissions");
        auto call = m_link.callApi(QStringLiteral("POST"), path, body);
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    if (narrowing && retryableConnectError(failure)) {
        m_permissionsUnsynced = true;
        co_return;
    }
    std::rethrow_exception(failure);
}

// Sends the list in force now, so several narrowings missed during an outage are made good by one
// request.
QCoro::Task<void> Session::resyncPermissions()
{
    if (!m_permissionsUnsynced || held() || !host())
        co_return;
    // Cleared before the request, because postPermissions sets it again when the connection fails;
    // clearing it afterwards would lose that mark.
    m_permissionsUnsynced = false;
    try {
        auto call = postPermissions(capabilities(), true);
        co_await std::move(call);
    } catch (...) {
        // The host's narrowing stands locally; the service's next list shows what it knows.
    }
}

// Input control has its own path through setControl. For the rest, turning off acts locally before
// the service is asked, while turning on only asks.
QCoro::Task<void> Session::setPermission(QString capability, bool allow)
{
    if (capability == kInputControl) {
        auto call = setControl(allow);
        co_await std::move(call);
        co_return;
    }
    // Computer sound can be allowed only while this host sends sound tracks.
    if ((capability == kAudioListen && allow && !hostPermissionChoices().contains(kAudioListen))
        || !canOfferClipboard())
        co_return;
    QStringList set = capabilities();
    QStringList stopped;
    if (allow) {
        // A capability can be turned on only if it is among the requested ones and available on
        // this machine; otherwise the call ends without an error.
        const QStringList requested = m_state.requested().wireNames();
        if (!requested.contains(capability) || !m_link.localCapabilities().contains(capability))
            co_return;
        refuseWideningWhileHolding();
        // Only this copy grows. The state in force stays as it is until a list from the service
        // comes through applyPermissions.
        if (!set.contains(capability))
            set << capability;
        if (!m_record.allowed.contains(capability))
            m_record.allowed << capability;
    } else {
        set.removeAll(capability);
        m_record.allowed.removeAll(capability);
        stopped = narrowLocally({capability});
    }
    QPointer<Session> self(this);
    std::exception_ptr failure;
    try {
        auto call = postPermissions(set, !allow);
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    // The peer hears of the stopped transfers whether the service took the change or not.
    if (self)
        m_files->tellCancelled(stopped);
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> Session::setControl(bool allow)
{
    if (!host() || !hostAuthorized() || !m_link.nativeInputAvailable() || !controllableShare())
        co_return;
    QPointer<Session> self(this);
    if (allow) {
        refuseWideningWhileHolding();
        {
            auto ready = helperReadyForControl();
            co_await std::move(ready);
        }
        if (!self)
            co_return;
        // Read after the wait for the helper, so changes made to the permissions in the meantime
        // are part of the list that is posted.
        QStringList set = capabilities();
        if (!set.contains(kInputControl))
            set << kInputControl;
        if (!m_record.allowed.contains(kInputControl))
            m_record.allowed << kInputControl;
        auto call = postPermissions(set, false);
        co_await std::move(call);
        co_return;
    }
    // Input stops here and now; the helper's grant goes while the service is told.
    HostInput& input = m_link.hostInput();
    input.gate.grant(epoch(), false);
    m_record.allowed.removeAll(kInputControl);
    input.queue().clear();
    // A QCoro task starts running when it is created, so the revocation proceeds alongside the
    // request below and is awaited later. The empty coroutine gives the other branch the same type
    // when no helper runs.
    auto revoke = m_link.helperClient().running() ? m_link.helperGrants().revokeHelper()
                                                  : []() -> QCoro::Task<void> { co_return; }();
    const QStringList stopped = narrowLocally({kInputControl});
    QStringList set = capabilities();
    set.removeAll(kInputControl);
    // The error is kept in a variable because C++ forbids co_await inside a catch block, and the
    // revocation must still be awaited before the error goes on.
    std::exception_ptr failure;
    try {
        auto call = postPermissions(set, true);
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        m_files->tellCancelled(stopped);
    co_await std::move(revoke);
    if (failure)
        std::rethrow_exception(failure);
}

// Can only take away: the result is the overlap of the current and the offered list. With A and B
// in force and B and C offered, B remains and C is ignored.
QCoro::Task<void> Session::receivePermission(Json message)
{
    if (host() || pending() || !validPermissionHint(message))
        co_return;
    if (message["permissionEpoch"].get<qint64>() < epoch())
        co_return;
    const QStringList offered = textsIn(message["capabilities"]);
    const QStringList previous = capabilities();
    QStringList next;
    for (const auto& c : previous)
        if (offered.contains(c))
            next << c;
    // The new list is a subset of the old one, so equal sizes mean nothing was withdrawn and no
    // notice or signal is due.
    if (next.size() == previous.size())
        co_return;
    m_state.setCapabilities(CapabilitySet::fromWire(next));
    // Host and pending sessions have already returned, so this is the same announce condition as
    // in applyPermissions.
    afterNarrowing(previous, !awaitingAuth());
    Q_EMIT changed();
}

} // namespace fv
