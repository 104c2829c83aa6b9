// Remote input in a session: on the host, "input" and "heartbeat" from the controller go
// through the session input gate and the host queue to the input helper, whose grants follow
// the session's permissions; on the controller, numbered input events and paced typing go out
// on the control channel and "input.blocked" comes back.
#include "service/api_error.h"
#include "text/capability.h"
#include "link/desk_client.h"
#include "text/protocol_texts.h"
#include "media/helper_grants.h"
#include "media/host_input.h"
#include "media/input_helper_client.h"
#include "media/input_pacer.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <QPointer>

namespace fv {

namespace {

const QString kInputControl = wireName(Capability::inputControl);


// The session's permission epoch; a session map whose epoch is no number counts as 0 here.
qint64 epochOf(const DeskClient& client)
{
    try {
        return client.epoch();
    } catch (...) {
        return 0;
    }
}

bool helperSideFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const HelperError&) {
        return true;
    } catch (const TimeoutError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

void DeskClient::installRemoteInput()
{
    m_inputs = std::make_unique<HostInput>(*clock, inputGate,
                                          HostInput::Hooks{
                                              [this] { return currentSessionId(); },
                                              // What the inactivity limit reads as the controller's activity.
                                              [this] { lastActivityAt = clock->nowMs(); },
                                              [this](const Json& message) { sendControl(message); },
                                          });
    QObject::connect(m_inputs.get(), &HostInput::changed, this, &DeskClient::notifyListeners);

    HelperGrants::Hooks grantHooks;
    grantHooks.hosting = [this] { return currentSession && host() && !pending(); };
    grantHooks.hostAuthorized = [this] { return currentSession && host() && hostAuthorized(); };
    grantHooks.sessionEpoch = [this] { return epochOf(*this); };
    grantHooks.controlDisplayId = [this] { return controlDisplayId; };
    grantHooks.inputAvailable = [this] { return inputAvailable; };
    grantHooks.turnControlOff = [this] { return setControl(false); };
    grantHooks.notice = [this](const QString& text) {
        notice = text;
        noticeSessionId = currentSessionId();
        notifyListeners();
    };
    grantHooks.userMessage = [](std::exception_ptr error) { return userMessage(error); };
    m_grants = std::make_unique<HelperGrants>(*nativeInput, *m_inputs, *secrets, std::move(grantHooks));
    QObject::connect(m_grants.get(), &HelperGrants::changed, this, &DeskClient::notifyListeners);

    ControllerInput::Hooks inputHooks;
    inputHooks.canControl = [this] { return canControl(); };
    inputHooks.interrupted = [this] { return bool(peerInterruptTimer); };
    inputHooks.sessionId = [this] { return currentSessionId(); };
    inputHooks.epoch = [this] { return epochOf(*this); };
    inputHooks.sendControl = [this](const Json& message) { sendControl(message); };
    inputHooks.notify = [this](const QString& text) { notify(text); };
    inputHooks.nextSeq = [this] { return nextControlSeq(); };
    m_input = std::make_unique<ControllerInput>(*clock, std::move(inputHooks));
    QObject::connect(m_input.get(), &ControllerInput::typingStatusChanged, this, &DeskClient::notifyListeners);

    controlHandlers[QStringLiteral("input")] = [](DeskClient& client, Json message) -> QCoro::Task<void> {
        auto handled = client.hostInputMessage(std::move(message));
        co_await std::move(handled);
    };
    controlHandlers[QStringLiteral("heartbeat")] = [](DeskClient& client, Json message) -> QCoro::Task<void> {
        auto handled = client.hostHeartbeat(std::move(message));
        co_await std::move(handled);
    };
    controlHandlers[QStringLiteral("input.blocked")] = [](DeskClient& client, Json message) -> QCoro::Task<void> {
        client.inputBlockedReceived(message);
        co_return;
    };
}

// ---- Controller

void DeskClient::sendInput(const Json& event)
{
    m_input->sendInput(event);
}

void DeskClient::typeText(const QString& text)
{
    m_input->typeText(text);
}

void DeskClient::stopTyping()
{
    m_input->stopTyping();
}

void DeskClient::releaseKeys()
{
    m_input->releaseKeys();
}

bool DeskClient::typing() const
{
    return m_input->typing();
}

QString DeskClient::typingStatus() const
{
    return m_input->typingStatus();
}

void DeskClient::inputBlockedReceived(const Json& message)
{
    if (!currentSession || host())
        return;
    const Json reason = message.value("reason", Json());
    if (const auto text = inputBlockedText(reason))
        notify(*text);
    if (reason.is_string())
        m_input->inputBlocked(QString::fromStdString(reason.get<std::string>()));
}

void DeskClient::notify(const QString& text)
{
    if (m_notices.notify(text, clock->nowMs()))
        notifyListeners();
}

// ---- Host

bool DeskClient::remoteControlLive() const
{
    return currentSession && host() && !pending() && hostAuthorized() && capabilities().contains(kInputControl);
}

bool DeskClient::inputBlockedRecently() const
{
    return m_inputs->inputBlockedRecently();
}

bool DeskClient::remoteInputPaused() const
{
    return m_inputs->remoteInputPaused();
}

QCoro::Task<void> DeskClient::pauseRemoteInputWhile(std::function<QCoro::Task<void>()> action,
                                                    std::optional<QString> sessionId)
{
    auto paused = m_inputs->pauseRemoteInputWhile(std::move(action), std::move(sessionId));
    co_await std::move(paused);
}

void DeskClient::hostWindowChanged(bool focused, bool pointerInside)
{
    m_grants->hostWindowChanged(focused, pointerInside);
}

QCoro::Task<void> DeskClient::ensurePortalConsent()
{
    auto consented = m_grants->ensurePortalConsent();
    co_await std::move(consented);
}

QCoro::Task<std::optional<QString>> DeskClient::controlTargetFor(QString displayId)
{
    auto target = m_grants->controlTargetFor(std::move(displayId));
    co_return co_await std::move(target);
}

std::optional<QString> DeskClient::portalHint() const
{
    return m_grants->portalHint();
}

QString DeskClient::helperFailure(std::exception_ptr error) const
{
    return m_grants->helperFailure(error);
}

QCoro::Task<void> DeskClient::stopRemoteControl(QString why)
{
    auto stopped = m_grants->stopRemoteControl(std::move(why));
    co_await std::move(stopped);
}

QCoro::Task<void> DeskClient::hostInputMessage(Json message)
{
    if (!currentSession || !host() || !hostAuthorized() || !nativeInput->supported)
        co_return;
    const QString sessionId = *currentSessionId();
    QPointer<DeskClient> self(this);
    std::exception_ptr failure;
    try {
        auto handled = m_inputs->handleInput(std::move(message), sessionId);
        co_await std::move(handled);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    auto failed = helperRequestFailed(failure, sessionId);
    co_await std::move(failed);
}

QCoro::Task<void> DeskClient::hostHeartbeat(Json)
{
    if (!currentSession || !host() || !hostAuthorized() || !inputGate.allowed || !nativeInput->supported)
        co_return;
    const QString sessionId = *currentSessionId();
    QPointer<DeskClient> self(this);
    std::exception_ptr failure;
    try {
        auto beat = m_grants->helperHeartbeat(sessionId);
        co_await std::move(beat);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self)
        co_return;
    auto failed = helperRequestFailed(failure, sessionId);
    co_await std::move(failed);
}

QCoro::Task<void> DeskClient::helperRequestFailed(std::exception_ptr failure, QString sessionId)
{
    if (HelperGrants::ignoredFailure(failure))
        co_return;
    if (!helperSideFailure(failure))
        std::rethrow_exception(failure);
    if (currentSessionId() != sessionId)
        co_return;
    auto stopped = stopRemoteControl(helperFailure(failure));
    co_await std::move(stopped);
}

void DeskClient::inputSessionAccepted()
{
    m_inputs->sessionAccepted();
    m_grants->forgetGrant();
    const bool allow = capabilities().contains(kInputControl) && (!host() || hostAuthorized());
    inputGate.grant(epochOf(*this), allow);
}

void DeskClient::inputSessionEnded()
{
    inputGate.grant(inputGate.epoch + 1, false);
    m_grants->forgetGrant();
    m_inputs->queue().clear();
}

void DeskClient::inputAfterPermissions()
{
    if (!currentSession)
        return;
    const bool wasAllowed = inputGate.allowed;
    const bool allow = capabilities().contains(kInputControl) && (!host() || hostAuthorized());
    inputGate.grant(epochOf(*this), allow);
    if (!host())
        return;
    if (!inputGate.allowed)
        m_inputs->queue().clear();
    if (!nativeInput->supported || m_grants->grantedEpoch() < 0)
        return;
    if (inputGate.allowed) {
        // A grant for the new epoch before the next input; a failure shows on that input.
        if (controlOpen()) {
            HelperGrants* grants = m_grants.get();
            startDetached(grants->helperOp([grants] { return grants->ensureInputGrant(); }),
                          reportDetachedFailure(QStringLiteral("Granting input for the new epoch")));
        }
    } else if (wasAllowed) {
        startDetached(m_grants->revokeHelper(), reportDetachedFailure(QStringLiteral("Revoking the input helper")));
    }
}

QCoro::Task<QStringList> DeskClient::controlForConsent(QStringList grant)
{
    if (!grant.contains(kInputControl))
        co_return grant;
    QPointer<DeskClient> self(this);
    {
        auto probe = nativeInput->probe();
        co_await std::move(probe);
    }
    if (!self)
        co_return grant;
    if (!nativeInput->supported) {
        grant.removeAll(kInputControl);
        co_return grant;
    }
    try {
        auto consented = m_grants->ensurePortalConsent();
        co_await std::move(consented);
    } catch (const HelperError&) {
        if (!self)
            throw;
        grant.removeAll(kInputControl);
        notice = QStringLiteral("Keyboard and mouse stay off: ") + helperFailure(std::current_exception())
            + QStringLiteral(".");
        notifyListeners();
    }
    co_return grant;
}

QCoro::Task<void> DeskClient::helperReadyForControl()
{
    QPointer<DeskClient> self(this);
    if (!nativeInput->supported) {
        auto probe = nativeInput->probe();
        co_await std::move(probe);
        if (!self)
            co_return;
        if (!nativeInput->supported)
            throw StateError(nativeInput->reason);
    }
    try {
        auto consented = m_grants->ensurePortalConsent();
        co_await std::move(consented);
    } catch (const HelperError&) {
        if (!self)
            throw;
        throw StateError(QStringLiteral("Keyboard and mouse stay off: ") + helperFailure(std::current_exception()));
    }
}

} // namespace fv
