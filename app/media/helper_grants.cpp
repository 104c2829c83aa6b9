/*
 * Sends the host's input to the helper and keeps the helper's grant in step with the session. The
 * constructor gives HostInput a route whose chain is helperOp and whose sender is ensureInputGrant
 * followed by helperCall. m_helperEpoch numbers the grants and is stamped on session requests,
 * while m_grantedEpoch remembers the session epoch last granted, with -1 asking for a new grant.
 * When the helper fails or exits, stopRemoteControl shuts the gate before it tears the rest down.
 * The coroutines use this object after each wait, so it must outlive them.
 */
#include "media/helper_grants.h"

#include "platform/async.h"
#include "platform/secure_store.h"
#include "platform/signal_await.h"

namespace fv {

using Json = nlohmann::ordered_json;

namespace {
// Exists only so that a coroutine can await a signal. Its Q_OBJECT sits in a source file, which is
// why the moc output is included at the end.
class StepSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void finished();
};
} // namespace

// One link of the serial chain; the next operation waits for its signal.
struct HelperGrants::Step {
    StepSignal signal;
    bool done = false;
    // The flag is set before the signal goes out, so an operation that arrives during the emission
    // does not wait for a signal already sent.
    void finish()
    {
        done = true;
        Q_EMIT signal.finished();
    }
};

HelperGrants::HelperGrants(InputHelperClient& helper, HostInput& hostInput, SecureStore& secureStore, Hooks hooks,
                           QObject* parent)
    : QObject(parent), m_helper(helper), m_hostInput(hostInput), m_secureStore(secureStore), m_hooks(std::move(hooks))
{
    m_helper.onExited = [this] { helperExited(); };
    // The sender must not call helperOp itself: HostInput already runs it inside a chain step, and
    // a nested step would wait for the one it is part of.
    m_hostInput.setHelperRoute({
        [this](std::function<QCoro::Task<void>()> action) { return helperOp(std::move(action)); },
        [this](QString sessionId, Json args) -> QCoro::Task<Json> {
            {
                auto grant = ensureInputGrant();
                co_await std::move(grant);
            }
            auto call = helperCall(std::move(sessionId), QStringLiteral("input"), std::move(args));
            co_return co_await std::move(call);
        },
    });
}

HelperGrants::~HelperGrants()
{
    // Both callbacks capture this object, so they are taken back before it goes.
    m_helper.onExited = nullptr;
    m_hostInput.setHelperRoute({});
}

// Callers queue in the order of their calls, because the tail is replaced before the first
// suspension. With A running, B waits for A's step and C for B's. The local pointer keeps the
// awaited step alive after the tail has moved on.
QCoro::Task<void> HelperGrants::helperOp(std::function<QCoro::Task<void>()> action)
{
    auto previous = m_tail;
    auto mine = std::make_shared<Step>();
    m_tail = mine;
    // A finished predecessor must be skipped: its signal has passed and waiting for it would not
    // end.
    if (previous && !previous->done) {
        auto previousDone = nextSignal(&previous->signal, &StepSignal::finished);
        co_await std::move(previousDone);
    }
    std::exception_ptr error;
    try {
        // The action stays in this coroutine's frame until the step ends, which keeps the captures
        // of a lambda coroutine alive while it runs.
        auto step = action();
        co_await std::move(step);
    } catch (...) {
        error = std::current_exception();
    }
    // Runs after a failure too; otherwise one failed action would block every later operation.
    mine->finish();
    if (error)
        std::rethrow_exception(error);
}

// The epoch is read at the time of the call, so a repeated request carries the number of the
// newest grant. The arguments are copied last and would replace a session field of the same name.
Json HelperGrants::sessionRequest(const QString& sessionId, const Json& args) const
{
    Json request = Json::object();
    request["sessionId"] = sessionId.toStdString();
    request["permissionEpoch"] = m_helperEpoch;
    if (args.is_object())
        for (auto it = args.begin(); it != args.end(); ++it)
            request[it.key()] = it.value();
    return request;
}

// Sends the request and repeats it at most once. If a request with epoch 4 is refused for a
// recoverable reason, grantHelper raises the epoch to 5 and the repetition carries 5. A second
// refusal goes to the caller.
QCoro::Task<Json> HelperGrants::helperCall(QString sessionId, QString type, Json args)
{
    bool regrant = false;
    try {
        auto first = m_helper.call(type, sessionRequest(sessionId, args));
        co_return co_await std::move(first);
    } catch (const HelperError& error) {
        // The session may have ended or control may have been withdrawn during the wait, and a new
        // grant must not undo that.
        const auto current = m_hostInput.sessionId();
        if (!error.recoverable() || !current || *current != sessionId || !m_hostInput.gate.allowed)
            throw;
        regrant = true;
    }
    // Done outside the handler because co_await is not allowed in a catch block.
    if (regrant) {
        auto grant = grantHelper();
        co_await std::move(grant);
    }
    auto again = m_helper.call(type, sessionRequest(sessionId, args));
    co_return co_await std::move(again);
}

QCoro::Task<void> HelperGrants::ensureInputGrant()
{
    // A grant holds for one session epoch. When that changes, or after a reset to -1, the next
    // input or heartbeat renews it here.
    if (m_hooks.hostAuthorized() && m_hostInput.gate.allowed && m_helper.supported
        && m_grantedEpoch != m_hooks.sessionEpoch()) {
        auto grant = grantHelper();
        co_await std::move(grant);
    }
}

QCoro::Task<void> HelperGrants::grantHelper()
{
    const auto session = m_hostInput.sessionId();
    if (!session)
        co_return;
    {
        auto consented = ensurePortalConsent();
        co_await std::move(consented);
    }
    // Read after the consent, since the session's epoch can change while the system dialog is
    // open.
    m_grantedEpoch = m_hooks.sessionEpoch();
    // Raised for each grant and not reset, so two grants from this object do not share a number.
    ++m_helperEpoch;
    Json grant = Json::object();
    grant["sessionId"] = session->toStdString();
    grant["permissionEpoch"] = m_helperEpoch;
    grant["allowControl"] = true;
    if (const auto display = m_hooks.controlDisplayId())
        grant["displayId"] = display->toStdString();
    auto granted = m_helper.call(QStringLiteral("grant"), std::move(grant));
    co_await std::move(granted);
}

// The session id is taken now, because the session may be gone when the chain reaches this step.
// The request itself is built inside the step and so names the epoch of any grant made by the
// steps before it.
QCoro::Task<void> HelperGrants::revokeHelper()
{
    const QString session = m_hostInput.sessionId().value_or(QString());
    m_hostInput.queue().clear();
    auto revoked = helperOp([this, session]() -> QCoro::Task<void> {
        bool failed = false;
        try {
            auto revoke = m_helper.call(QStringLiteral("revoke"), sessionRequest(session, Json::object()));
            co_await std::move(revoke);
        } catch (...) {
            // Only noted here, as the handler cannot await the close.
            failed = true;
        }
        // No grant may outlive the wish to revoke it.
        if (failed) {
            auto closed = m_helper.close();
            co_await std::move(closed);
        }
    });
    co_await std::move(revoked);
    m_grantedEpoch = -1;
}

QCoro::Task<void> HelperGrants::helperHeartbeat(QString sessionId)
{
    auto beat = helperOp([this, sessionId]() -> QCoro::Task<void> {
        // Checked inside the step: while the beat waited its turn, the session may have changed or
        // control may have ended. Such a beat is dropped silently.
        const auto current = m_hostInput.sessionId();
        if (!current || *current != sessionId || !m_hostInput.gate.allowed)
            co_return;
        {
            auto grant = ensureInputGrant();
            co_await std::move(grant);
        }
        auto call = helperCall(sessionId, QStringLiteral("heartbeat"));
        co_await std::move(call);
    });
    co_await std::move(beat);
}

// Closes the helper directly and not through helperOp, so it does not wait behind queued steps.
QCoro::Task<void> HelperGrants::stopRemoteControl(QString why)
{
    // The gate is shut before the first wait, so a second failure report, or an exit reported
    // while the helper closes, ends here and gives no second notice.
    if (!m_hostInput.gate.allowed)
        co_return;
    m_hostInput.gate.grant(m_hooks.sessionEpoch(), false);
    m_hostInput.queue().clear();
    {
        auto closed = m_helper.close();
        co_await std::move(closed);
    }
    m_grantedEpoch = -1;
    if (m_hooks.turnControlOff) {
        try {
            auto off = m_hooks.turnControlOff();
            co_await std::move(off);
        } catch (...) {
            // Only logged, so that the user still gets the notice below.
            logFailure(QStringLiteral("Turning remote control off"), std::current_exception());
        }
    }
    m_hooks.notice(QStringLiteral("Remote keyboard and mouse were turned off: ") + why
                   + QStringLiteral(". Allow control again to retry."));
}

// A plain callback cannot await, so the shutdown runs detached.
void HelperGrants::helperExited()
{
    if (m_hooks.hosting() && m_hostInput.gate.allowed)
        startDetached(stopRemoteControl(QStringLiteral("the input helper stopped")));
}

// The error is rethrown to recover its type. The texts are clauses that fit after "turned off: ";
// a helper code not listed gives the helper's own message.
QString HelperGrants::helperFailure(std::exception_ptr error) const
{
    try {
        std::rethrow_exception(error);
    } catch (const HelperError& e) {
        if (e.code == QLatin1String("CONSENT_DENIED"))
            return QStringLiteral("the system dialog did not allow remote interaction");
        if (e.code == QLatin1String("CONSENT_REVOKED"))
            return QStringLiteral("it was stopped from the system\u2019s screen-sharing indicator");
        if (e.code == QLatin1String("CONSENT_FAILED"))
            return QStringLiteral("the system\u2019s remote desktop service did not answer (") + e.message
                + QStringLiteral(")");
        if (e.code == QLatin1String("HELPER_TIMEOUT"))
            return QStringLiteral("the input helper stopped responding");
        if (e.code == QLatin1String("HELPER_CLOSED"))
            return QStringLiteral("the input helper stopped");
        if (e.code == QLatin1String("DISPLAY_UNAVAILABLE"))
            return QStringLiteral("the shared screen is no longer connected");
        if (e.code == QLatin1String("INPUT_FAILED"))
            return QStringLiteral("this computer could not apply the input (") + e.message + QStringLiteral(")");
        return e.message;
    } catch (...) {
        if (m_hooks.userMessage)
            return m_hooks.userMessage(std::current_exception());
        return describe(std::current_exception());
    }
}

// Codes outside the list, and errors that do not come from the helper, return false.
bool HelperGrants::ignoredFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HelperError& e) {
        for (const char* code : {"PERMISSION_DENIED", "STALE_SEQUENCE", "STALE_EPOCH", "INVALID_EVENT",
                                 "INVALID_REQUEST", "HEARTBEAT_EXPIRED"})
            if (e.code == QLatin1String(code))
                return true;
        return false;
    } catch (...) {
        return false;
    }
}

QCoro::Task<void> HelperGrants::ensurePortalConsent()
{
    if (!m_helper.consentIsPortal || m_helper.consented)
        co_return;
    std::optional<QString> stored;
    auto reading = m_secureStore.read(portalTokenKey);
    const SecureResult read = co_await std::move(reading);
    if (read.ok() && !read.value.isEmpty())
        stored = read.value;
    // Without a stored token a dialog is expected, so the hint is shown before the request is
    // made.
    if (!stored) {
        m_portalHint = QStringLiteral(
            "In the system dialog choose your screen and switch on \u201CAllow Remote Interaction\u201D");
        Q_EMIT changed();
    }
    std::exception_ptr error;
    try {
        auto consenting = m_helper.consent(stored);
        const auto token = co_await std::move(consenting);
        // Written only when it differs from the stored token; with nothing stored, a returned
        // token differs too.
        if (token && token != stored) {
            auto writing = m_secureStore.write(portalTokenKey, *token); // a failed write only costs a dialog later
            co_await std::move(writing);
        }
    } catch (...) {
        error = std::current_exception();
    }
    // The hint goes away on success and failure alike, before an error is passed on.
    m_portalHint.reset();
    Q_EMIT changed();
    if (error)
        std::rethrow_exception(error);
}

// Answers with the same id when the probe lists that display, else with none. The list is read
// after the probe, and the helper is closed whether or not the display was found.
QCoro::Task<std::optional<QString>> HelperGrants::controlTargetFor(QString displayId)
{
    if (!m_hooks.inputAvailable())
        co_return std::nullopt;
    {
        auto probing = m_helper.probe();
        co_await std::move(probing);
    }
    bool found = false;
    for (const auto& display : m_helper.displays) {
        // Entries without a text id are passed over; get<std::string>() would throw on them.
        auto id = display.find("id");
        if (id != display.end() && id->is_string() && QString::fromStdString(id->get<std::string>()) == displayId)
            found = true;
    }
    auto closed = m_helper.close();
    co_await std::move(closed);
    co_return found ? std::optional<QString>(displayId) : std::nullopt;
}

void HelperGrants::hostWindowChanged(bool focused, bool pointerInside)
{
    m_helper.setHostWindow(focused, pointerInside);
}

} // namespace fv

#include "helper_grants.moc"
