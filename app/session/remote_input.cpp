// Remote input in a session: on the host, "input" and "heartbeat" from the controller go
// through the input gate and the host queue to the input helper, whose grants follow the
// session's permissions; on the controller, "input.blocked" comes back. The input objects
// themselves are the desk's: the helper's grants and its serial chain span sessions.
#include "session/session.h"

#include "service/api_error.h"
#include "text/capability.h"
#include "text/protocol_texts.h"
#include "media/helper_grants.h"
#include "media/host_input.h"
#include "media/input_helper_client.h"
#include "media/input_pacer.h"
#include "platform/async.h"
#include "platform/failure_log.h"

#include <QPointer>

namespace fv {

namespace {

const QString kInputControl = wireName(Capability::inputControl);

// Sorts a captured exception by rethrowing it: HelperError and TimeoutError give true, everything
// else false. On true, hostInputMessage and hostHeartbeat stop remote control; on false they pass
// the exception on. `failure` must hold an exception, because rethrowing a null pointer is
// undefined.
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

void Session::inputBlockedReceived(const Json& message)
{
    if (host())
        return;
    // A missing reason becomes null here. The notice depends on what inputBlockedText makes of the
    // value, while the controller's input is told only of a real string, since get<std::string>()
    // throws on any other JSON type.
    const Json reason = message.value("reason", Json());
    if (const auto text = inputBlockedText(reason))
        m_link.notify(*text);
    if (reason.is_string())
        m_link.controllerInput().inputBlocked(QString::fromStdString(reason.get<std::string>()));
}

QCoro::Task<void> Session::hostInputMessage(Json message)
{
    if (!host() || !hostAuthorized() || !m_link.helperClient().supported)
        co_return;
    QPointer<Session> self(this);
    // C++ allows no co_await inside a catch handler, so the exception is carried out of it and
    // helperRequestFailed can be awaited further down.
    std::exception_ptr failure;
    try {
        auto handled = m_link.hostInput().handleInput(std::move(message), id());
        co_await std::move(handled);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (HelperGrants::ignoredFailure(failure))
        co_return;
    // The checks up to here touch no member, so they may run even if the session was destroyed
    // during the wait; `self` has to be tested before helperRequestFailed is called.
    if (!helperSideFailure(failure))
        std::rethrow_exception(failure);
    if (!self)
        co_return;
    auto failed = helperRequestFailed(failure);
    co_await std::move(failed);
}

QCoro::Task<void> Session::hostHeartbeat(Json)
{
    // The gate is checked here as well, so a heartbeat without input permission never gets as far
    // as helperHeartbeat.
    if (!host() || !hostAuthorized() || !m_link.hostInput().gate.allowed || !m_link.helperClient().supported)
        co_return;
    QPointer<Session> self(this);
    std::exception_ptr failure;
    try {
        auto beat = m_link.helperGrants().helperHeartbeat(id());
        co_await std::move(beat);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    if (HelperGrants::ignoredFailure(failure))
        co_return;
    if (!helperSideFailure(failure))
        std::rethrow_exception(failure);
    if (!self)
        co_return;
    auto failed = helperRequestFailed(failure);
    co_await std::move(failed);
}

QCoro::Task<void> Session::helperRequestFailed(std::exception_ptr failure)
{
    HelperGrants& grants = m_link.helperGrants();
    auto stopped = grants.stopRemoteControl(grants.helperFailure(failure));
    co_await std::move(stopped);
}

// accepted() calls this after it has replaced m_state, so capabilities() and epoch() are those of
// the accepted session. The grant of an earlier session is forgotten before the gate is set. On an
// unattended host the gate stays shut while hostAuthorized() is false, even if input control was
// granted.
void Session::inputAccepted()
{
    m_link.hostInput().sessionAccepted();
    m_link.helperGrants().forgetGrant();
    const bool allow = capabilities().contains(kInputControl) && (!host() || hostAuthorized());
    m_link.hostInput().gate.grant(epoch(), allow);
}

void Session::inputAfterPermissions()
{
    InputGate& gate = m_link.hostInput().gate;
    // Read before gate.grant() overwrites it: the helper is revoked only on the step from allowed
    // to denied, not on each later change that leaves input denied.
    const bool wasAllowed = gate.allowed;
    const bool allow = capabilities().contains(kInputControl) && (!host() || hostAuthorized());
    gate.grant(epoch(), allow);
    if (!host())
        return;
    // Input still queued under the old permission must not be sent once the gate is shut.
    if (!gate.allowed)
        m_link.hostInput().queue().clear();
    HelperGrants& grants = m_link.helperGrants();
    if (!m_link.helperClient().supported || grants.grantedEpoch() < 0)
        return;
    if (gate.allowed) {
        // A grant for the new epoch before the next input; a failure shows on that input.
        if (controlOpen()) {
            // The detached operation may outlive this session, so it captures the desk's
            // HelperGrants, which spans sessions, and not `this`.
            HelperGrants* chain = &grants;
            startDetached(chain->helperOp([chain] { return chain->ensureInputGrant(); }),
                          reportDetachedFailure(QStringLiteral("Granting input for the new epoch")));
        }
    } else if (wasAllowed) {
        startDetached(grants.revokeHelper(), reportDetachedFailure(QStringLiteral("Revoking the input helper")));
    }
}

QCoro::Task<QStringList> Session::controlForConsent(QStringList grant)
{
    if (!grant.contains(kInputControl))
        co_return grant;
    QPointer<Session> self(this);
    InputHelperClient& helper = m_link.helperClient();
    {
        auto probe = helper.probe();
        co_await std::move(probe);
    }
    // With the session gone, neither m_link nor the helper may be touched any more, so the list
    // goes back unchanged, input control included.
    if (!self)
        co_return grant;
    if (!helper.supported) {
        grant.removeAll(kInputControl);
        co_return grant;
    }
    try {
        auto consented = m_link.helperGrants().ensurePortalConsent();
        co_await std::move(consented);
    } catch (const HelperError&) {
        // The notice needs members, so a destroyed session passes the HelperError on. Otherwise
        // only input control is taken out and the other capabilities stay granted.
        if (!self)
            throw;
        grant.removeAll(kInputControl);
        m_link.sessionNotice(QStringLiteral("Keyboard and mouse stay off: ")
                                 + m_link.helperGrants().helperFailure(std::current_exception()) + QStringLiteral("."),
                             std::nullopt);
        Q_EMIT changed();
    }
    co_return grant;
}

// Returns normally only if the helper is supported and the consent went through. An unsupported
// helper or a HelperError from the consent becomes a StateError whose text says why, unless the
// session vanished meanwhile. It probes only while the helper does not count as supported, whereas
// controlForConsent probes each time input control is asked for.
QCoro::Task<void> Session::helperReadyForControl()
{
    QPointer<Session> self(this);
    InputHelperClient& helper = m_link.helperClient();
    if (!helper.supported) {
        auto probe = helper.probe();
        co_await std::move(probe);
        if (!self)
            co_return;
        if (!helper.supported)
            throw StateError(helper.reason);
    }
    try {
        auto consented = m_link.helperGrants().ensurePortalConsent();
        co_await std::move(consented);
    } catch (const HelperError&) {
        if (!self)
            throw;
        throw StateError(QStringLiteral("Keyboard and mouse stay off: ")
                         + m_link.helperGrants().helperFailure(std::current_exception()));
    }
}

} // namespace fv
