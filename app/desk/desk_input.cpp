// The desk's remote input objects, which its current session uses: the host's "input"
// handling with its gate and queue, the helper's grants on one serial chain, and the
// controller's numbered input and paced typing.
#include "desk/desk.h"

#include "service/api_error.h"
#include "media/helper_grants.h"
#include "media/host_input.h"
#include "media/input_helper_client.h"
#include "media/input_pacer.h"
#include "platform/clock.h"
#include "session/session_peer.h"

namespace fv {

namespace {

} // namespace

// The host input is built first because HelperGrants is constructed from it, and the own tab's
// controller input comes last. The hooks look up m_own->m_session on each call instead of
// capturing a session, so the same objects keep working while sessions come and go.
void Desk::installRemoteInput()
{
    m_inputs = std::make_unique<HostInput>(*clock,
                                           HostInput::Hooks{
                                               [this] { return currentSessionId(); },
                                               // What the inactivity limit reads as the controller's activity.
                                               [this] {
                                                   if (m_own->m_session)
                                                       m_own->m_session->noteActivity();
                                               },
                                               [this](const Json& message) {
                                                   if (m_own->m_session)
                                                       m_own->m_session->sendControl(message);
                                               },
                                           });
    QObject::connect(m_inputs.get(), &HostInput::changed, this, &Desk::notifyListeners);

    HelperGrants::Hooks grantHooks;
    // Hosting means a host-side session that is no longer pending. hostAuthorized below asks the
    // session for its authorization instead and does not look at pending.
    grantHooks.hosting = [this] {
        return m_own->m_session && m_own->m_session->host() && !m_own->m_session->pending();
    };
    grantHooks.hostAuthorized = [this] {
        return m_own->m_session && m_own->m_session->host() && m_own->m_session->hostAuthorized();
    };
    // Without a session the epoch reads 0 and the display id below is empty, so the grants get a
    // defined answer at any moment.
    grantHooks.sessionEpoch = [this] { return m_own->m_session ? m_own->m_session->epoch() : 0; };
    grantHooks.controlDisplayId = [this] {
        return m_own->m_session ? m_own->m_session->controlDisplayId() : std::nullopt;
    };
    grantHooks.inputAvailable = [this] { return inputAvailable; };
    grantHooks.turnControlOff = [this]() -> QCoro::Task<void> {
        if (!m_own->m_session)
            co_return;
        // Nothing is read from the session after this await, so the hook does not depend on it
        // still being there once control is off.
        auto off = m_own->m_session->setControl(false);
        co_await std::move(off);
    };
    grantHooks.notice = [this](const QString& text) { m_own->sessionNotice(text, currentSessionId()); };
    grantHooks.userMessage = [](std::exception_ptr error) { return userMessage(error); };
    m_grants = std::make_unique<HelperGrants>(*nativeInput, *m_inputs, *secrets, std::move(grantHooks));
    QObject::connect(m_grants.get(), &HelperGrants::changed, this, &Desk::notifyListeners);
    installControllerInput(*m_own);
}

// Every session hook is bound to the given tab, not to m_own, so each tab's typing and input
// follow that tab's session. Only notify goes through the desk, which has one notice store for all
// tabs.
void Desk::installControllerInput(SessionTab& tab)
{
    // The tab owns its input, so the hooks never outlive it.
    SessionTab* owner = &tab;
    ControllerInput::Hooks inputHooks;
    // With no session both this and interrupted answer false: nothing can be controlled, and
    // nothing counts as interrupted either.
    inputHooks.canControl = [owner] { return owner->m_session && owner->m_session->canControl(); };
    inputHooks.interrupted = [owner] { return owner->m_session && owner->m_session->peer().interrupted(); };
    inputHooks.sessionId = [owner] {
        // The explicit optional is needed because a QString and std::nullopt have no common type
        // for the conditional.
        return owner->m_session ? std::optional<QString>(owner->m_session->id()) : std::nullopt;
    };
    inputHooks.epoch = [owner] { return owner->m_session ? owner->m_session->epoch() : 0; };
    inputHooks.sendControl = [owner](const Json& message) {
        if (owner->m_session)
            owner->m_session->sendControl(message);
    };
    inputHooks.notify = [this](const QString& text) { notify(text); };
    tab.m_input = std::make_unique<ControllerInput>(*clock, std::move(inputHooks));
    QObject::connect(tab.m_input.get(), &ControllerInput::typingStatusChanged, this, &Desk::notifyListeners);
}

void Desk::notify(const QString& text)
{
    // The store decides whether the text counts as new. A repeat that comes too soon returns
    // false, and the listeners are not woken for it.
    if (m_notices.notify(text, clock->nowMs()))
        notifyListeners();
}

bool Desk::inputBlockedRecently() const
{
    return m_inputs->inputBlockedRecently();
}

bool Desk::remoteInputPaused() const
{
    return m_inputs->remoteInputPaused();
}

QCoro::Task<void> Desk::pauseRemoteInputWhile(std::function<QCoro::Task<void>()> action,
                                              std::optional<QString> sessionId)
{
    // Both arguments are moved on into the host input's task, so they must not be used here
    // afterwards.
    auto paused = m_inputs->pauseRemoteInputWhile(std::move(action), std::move(sessionId));
    co_await std::move(paused);
}

void Desk::hostWindowChanged(bool focused, bool pointerInside)
{
    m_grants->hostWindowChanged(focused, pointerInside);
}

std::optional<QString> Desk::portalHint() const
{
    return m_grants->portalHint();
}

} // namespace fv
