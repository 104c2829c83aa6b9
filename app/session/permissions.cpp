// Permissions and epochs: the host narrows at once and tells the controller over the control
// channel; widening goes through the service, whose `session.permissions` brings the
// authoritative list and the new epoch to both sides.
#include "service/api_error.h"
#include "text/capability.h"
#include "link/desk_client.h"
#include "platform/json_fields.h"
#include "session/message_checks.h"
#include "text/protocol_texts.h"
#include "media/helper_grants.h"
#include "media/host_input.h"
#include "media/input_helper_client.h"

#include <QPointer>
#include <QUrl>

namespace fv {

namespace {

const QString kInputControl = wireName(Capability::inputControl);
const QString kAudioListen = wireName(Capability::audioListen);

} // namespace

void DeskClient::refuseWideningWhileHolding() const
{
    if (heldSessionId)
        throw StateError(QStringLiteral(
            "You can allow more once Farolivent is back in touch with the service. Turning things off and Stop work now."));
}

bool DeskClient::canOfferClipboard() const
{
    return currentSession && host() && !pending() && hostAuthorized();
}

QCoro::Task<void> DeskClient::applyPermissions(Json received, Json epochValue)
{
    if (!currentSession)
        co_return;
    // The service numbers every change; a list under an older epoch than the one in force is
    // late and must not re-open what a newer change closed.
    if (!epochValue.is_number_integer() || epochValue.get<qint64>() < 0)
        co_return;
    if (epochValue.get<qint64>() < epoch())
        co_return;
    const QStringList previous = capabilities();
    const bool announce = !host() && !pending() && !awaitingAuth();
    const QStringList next = host() ? (sessionRecord ? sessionRecord->narrow(received) : QStringList()) : textsIn(received);
    currentSession->setCapabilities(CapabilitySet::fromWire(next), epochValue.get<qint64>());
    afterNarrowing(previous, announce);
    notifyListeners();
    co_return;
}

void DeskClient::afterNarrowing(const QStringList& previous, bool announce)
{
    inputAfterPermissions();
    if (announce && currentSession) {
        const auto raw = peerRawName();
        if (const auto text = permissionChangeNotice(raw.value_or(QString()), previous, capabilities()))
            localNotify(*text);
    }
}

void DeskClient::narrowLocally(const QStringList& remove)
{
    if (!currentSession || !host())
        return;
    const QStringList previous = capabilities();
    QStringList remaining;
    for (const auto& c : previous)
        if (!remove.contains(c))
            remaining << c;
    currentSession->setCapabilities(CapabilitySet::fromWire(remaining));
    afterNarrowing(previous, false);
    Json message = Json::object();
    message["v"] = 1;
    message["type"] = "permission";
    message["permissionEpoch"] = epoch();
    message["capabilities"] = jsonTexts(remaining);
    sendControl(message);
    notifyListeners();
}

QCoro::Task<void> DeskClient::postPermissions(QString sessionId, QStringList set, bool narrowing)
{
    if (heldSessionId) {
        if (narrowing)
            permissionsUnsynced = true;
        co_return;
    }
    Json body = Json::object();
    body["capabilities"] = jsonTexts(set);
    std::exception_ptr failure;
    QPointer<DeskClient> self(this);
    try {
        const QString path = QStringLiteral("/v1/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(sessionId))
            + QStringLiteral("/permissions");
        auto call = api(QStringLiteral("POST"), path, body);
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    if (narrowing && retryableConnectError(failure) && currentSessionId() == sessionId) {
        permissionsUnsynced = true;
        co_return;
    }
    std::rethrow_exception(failure);
}

QCoro::Task<void> DeskClient::resyncPermissions()
{
    if (!permissionsUnsynced || heldSessionId || !currentSession || !host())
        co_return;
    permissionsUnsynced = false;
    const QString id = *currentSessionId();
    try {
        auto call = postPermissions(id, capabilities(), true);
        co_await std::move(call);
    } catch (...) {
        // The host's narrowing stands locally; the service's next list shows what it knows.
    }
}

QCoro::Task<void> DeskClient::setPermission(QString capability, bool allow, std::optional<QString> sessionId)
{
    if (sessionId && currentSessionId() != sessionId)
        co_return;
    if (capability == kInputControl) {
        auto call = setControl(allow);
        co_await std::move(call);
        co_return;
    }
    // Sound is switched by the media layer, which shares no sound from this host.
    if (capability == kAudioListen || !canOfferClipboard())
        co_return;
    const QString id = *currentSessionId();
    QStringList set = capabilities();
    if (allow) {
        const QStringList requested = currentSession->requested().wireNames();
        if (!requested.contains(capability) || !identity().localCapabilities().contains(capability))
            co_return;
        refuseWideningWhileHolding();
        if (!set.contains(capability))
            set << capability;
        if (sessionRecord && !sessionRecord->allowed.contains(capability))
            sessionRecord->allowed << capability;
    } else {
        set.removeAll(capability);
        if (sessionRecord)
            sessionRecord->allowed.removeAll(capability);
        narrowLocally({capability});
    }
    std::exception_ptr failure;
    try {
        auto call = postPermissions(id, set, !allow);
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> DeskClient::setControl(bool allow)
{
    if (!currentSession || !host() || !hostAuthorized() || !inputAvailable || !controllableShare)
        co_return;
    const QString id = *currentSessionId();
    QPointer<DeskClient> self(this);
    if (allow) {
        refuseWideningWhileHolding();
        {
            auto ready = helperReadyForControl();
            co_await std::move(ready);
        }
        if (!self || currentSessionId() != id)
            co_return;
        QStringList set = capabilities();
        if (!set.contains(kInputControl))
            set << kInputControl;
        if (sessionRecord && !sessionRecord->allowed.contains(kInputControl))
            sessionRecord->allowed << kInputControl;
        auto call = postPermissions(id, set, false);
        co_await std::move(call);
        co_return;
    }
    // Input stops here and now; the helper's grant goes while the service is told.
    inputGate.grant(epoch(), false);
    if (sessionRecord)
        sessionRecord->allowed.removeAll(kInputControl);
    m_inputs->queue().clear();
    auto revoke = nativeInput->running() ? m_grants->revokeHelper() : []() -> QCoro::Task<void> { co_return; }();
    narrowLocally({kInputControl});
    QStringList set = capabilities();
    set.removeAll(kInputControl);
    std::exception_ptr failure;
    try {
        auto call = postPermissions(id, set, true);
        co_await std::move(call);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await std::move(revoke);
    if (failure)
        std::rethrow_exception(failure);
}

void DeskClient::receivePermission(const Json& message)
{
    if (!currentSession || host() || pending() || !validPermissionHint(message))
        return;
    if (message["permissionEpoch"].get<qint64>() < epoch())
        return;
    const QStringList offered = textsIn(message["capabilities"]);
    const QStringList previous = capabilities();
    QStringList next;
    for (const auto& c : previous)
        if (offered.contains(c))
            next << c;
    if (next.size() == previous.size())
        return;
    currentSession->setCapabilities(CapabilitySet::fromWire(next));
    afterNarrowing(previous, !awaitingAuth());
    notifyListeners();
}

} // namespace fv
