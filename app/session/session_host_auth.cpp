/*
 * Runs the host's side of two challenge exchanges with a controller: signing in to an unattended
 * session, and proving a device key that the host may then trust. A sign-in goes from the accepted
 * request through the challenge, the verified answer and, if wanted, an authenticator code to the
 * start of capture and input. Enrollment shares the answer handler, but stops at a candidate that
 * a person confirms or cancels. Each exchange carries a nonce that answers must repeat, and sends
 * one result at most. After a wait, the code checks that the object and session still exist before
 * going on.
 */
#include "session/session_host_auth.h"

#include "media/host_input.h"
#include "media/input_helper_client.h"
#include "media/local_streams.h"
#include "media/media_stream.h"
#include "media/rtc_peer_connection.h"
#include "media/video_renderer.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/failure_log.h"
#include "platform/json_fields.h"
#include "platform/method_channel.h"
#include "platform/random.h"
#include "service/api_error.h"
#include "service/device_identity.h"
#include "session/control_channel.h"
#include "session/session.h"
#include "session/session_inactivity.h"
#include "session/session_peer.h"

#include <QUrl>
#include <QVariantMap>

namespace fv {

namespace {

const QString kInputControl = QStringLiteral("input.control");
// Taken out of the grant in accept and skipped again in authorize, so an unattended sign-in
// doesn't grant it.
const QString kAudioListen = QStringLiteral("audio.listen");

// The id is percent-encoded, so a slash in it can't add a path segment: "a/b" becomes "a%2Fb".
QString sessionPath(const QString& id, const char* tail)
{
    return QStringLiteral("/v1/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(id)) + QLatin1String(tail);
}

// Accepts an empty pointer and leaves one behind, so callers may cancel without knowing whether
// the timer was armed.
void cancel(std::unique_ptr<Timer>& timer)
{
    if (timer)
        timer->stop();
    timer.reset();
}

} // namespace

QString EnrollCandidate::fingerprint() const
{
    return keyFingerprint(decodeBase64Url(publicKey, 32).value_or(QByteArray()));
}

// The reason is text sent by the controller. It only selects a sentence and isn't shown itself; an
// unknown or empty one gets the general sentence at the end.
QString describeEnrollDecline(const QString& reason, const QString& peer)
{
    if (reason == QLatin1String("browser"))
        return peer
            + QStringLiteral(
                   " is a browser. Browsers have no device key, so they cannot be trusted devices; they can sign "
                   "in with the unattended password instead. Nothing was stored.");
    if (reason == QLatin1String("declined"))
        return QStringLiteral("The person at ") + peer
            + QStringLiteral(" declined to let this computer trust it. Nothing was stored.");
    if (reason == QLatin1String("unavailable"))
        return peer
            + QStringLiteral(
                   " could not answer with its device key right now, so it was not added. Nothing was stored; you can "
                   "try again.");
    return peer + QStringLiteral(" did not agree to be trusted. Nothing was stored.");
}

SessionHostAuth::SessionHostAuth(Session& session, SessionLink& link) : m_session(session), m_link(link) {}

// Both timers call back into this object, so they are stopped before its members go.
SessionHostAuth::~SessionHostAuth()
{
    cancel(m_authTimer);
    cancel(m_enrollTimer);
}

void SessionHostAuth::install(ControlChannel& channel)
{
    channel.handle(QStringLiteral("auth.response"), [this](Json message) { return response(std::move(message)); });
    channel.handle(QStringLiteral("auth.code.response"), [this](Json message) { return code(std::move(message)); });
    // The handler type expects a coroutine, while this message needs no waiting, so the plain
    // method is wrapped.
    channel.handle(QStringLiteral("auth.unsupported"), [this](Json message) -> QCoro::Task<void> {
        unsupported(message);
        co_return;
    });
    // The challenge travels on the control channel, so it has to wait until that channel opens.
    QObject::connect(&channel, &ControlChannel::opened, this, [this] { challenge(); });
}

// ---- The request

QCoro::Task<void> SessionHostAuth::accept(UnattendedDecision decision)
{
    const QString peer = m_session.peerName();
    const QString id = m_session.id();
    QPointer<SessionHostAuth> self(this);
    // Stored before the consent is posted, because the channel may open during the call and
    // challenge() does nothing without a decision.
    m_decision = decision;
    // Armed before the call, so a controller that never opens the channel is timed out as well.
    armAuthTimer();
    QStringList grant = decision.capabilities;
    grant.removeAll(kAudioListen);
    // The upper limit for later: authorize grants nothing that is missing from this list.
    m_session.m_record.allowed = grant;
    std::exception_ptr failure;
    try {
        auto post = m_link.callApi(QStringLiteral("POST"), sessionPath(id, "/consent"),
                                   Json{{"accept", true}, {"capabilities", jsonTexts(grant)}});
        co_await std::move(post);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure) {
        m_link.setStatusLine(QStringLiteral("Verifying unattended request from ") + peer);
        Q_EMIT changed();
        co_return;
    }
    // Only this pair of code and cause means that the service wants a newer program on this desk.
    // It gets its own message and an explicit decline; other failures get the general text.
    bool outdated = false;
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        outdated = e.code == std::optional<QString>(QStringLiteral("UPDATE_REQUIRED"))
            && e.cause == std::optional<QString>(QStringLiteral("min_version"));
    } catch (...) {
    }
    // Without this the timeout could start a second refusal during the decline below.
    cancel(m_authTimer);
    EndOptions options;
    // Keeps end() from posting an end report of its own for this request.
    options.remote = true;
    if (outdated) {
        try {
            auto decline = m_link.callApi(QStringLiteral("POST"), sessionPath(id, "/consent"),
                                          Json{{"accept", false}, {"capabilities", Json::array()}});
            // Whether the decline arrives makes no difference here, since the session ends either
            // way.
            co_await std::move(decline);
        } catch (...) {
        }
        if (!self)
            co_return;
        options.display = QStringLiteral("Refused an unattended request from ") + peer
            + QStringLiteral(": this version of Farolivent must be updated first.");
    } else {
        options.display = QStringLiteral("Could not answer the unattended request from ") + peer;
    }
    auto stop = m_session.end(QStringLiteral("host_rejected"), options);
    co_await std::move(stop);
}

// ---- The sign-in timer

void SessionHostAuth::armAuthTimer(qint64 ms)
{
    // Arming replaces the earlier timer, so the request, the challenge and the code prompt each
    // get a window of their own instead of sharing one.
    cancel(m_authTimer);
    m_authTimer = m_link.deskClock().singleShot(
        ms, [this] { authTimerFired(); }, this);
}

void SessionHostAuth::authTimerFired()
{
    // A firing that comes after the sign-in or during an end must not refuse the session.
    if (authorized() || m_session.ending())
        return;
    // There is no exchange if the channel didn't open in time; then there is no nonce to answer
    // and the session just ends.
    if (m_exchange) {
        // Marks the exchange as answered, so that a response arriving now is dropped by
        // response().
        m_exchange->responded = true;
        sendAuthResult(*m_exchange, AuthOutcome::failure(QStringLiteral("timeout")));
    }
    // A timer callback can't wait for the end, so it runs on its own and a failure goes to the
    // failure report.
    startDetached(
        refuse(QStringLiteral("authentication_failed"),
               QStringLiteral("Unattended request from ") + m_session.peerName() + QStringLiteral(" timed out")),
        reportDetachedFailure(QStringLiteral("Ending an unattended request that timed out")));
}

// Ends the session as this desk's own decision: with default options, end() reports it to the
// service when the link is up and names this side as the ender.
QCoro::Task<void> SessionHostAuth::refuse(QString reason, QString display)
{
    cancel(m_authTimer);
    EndOptions options;
    options.display = display;
    auto stop = m_session.end(reason, options);
    co_await std::move(stop);
}

QCoro::Task<void> SessionHostAuth::refuseSignIn(std::shared_ptr<HostAuthSession> exchange, AuthOutcome outcome,
                                                QString reason, QString display)
{
    // The result has to go first, because ending the session closes the control channel that
    // carries it.
    sendAuthResult(*exchange, outcome);
    auto stop = refuse(reason, display);
    co_await std::move(stop);
}

void SessionHostAuth::sendAuthResult(HostAuthSession& exchange, const AuthOutcome& outcome)
{
    // The first result stands. If the timeout has already sent its failure, a later refusal or
    // success for the same exchange sends nothing, so the controller doesn't get two contradicting
    // answers.
    if (exchange.resultSent)
        return;
    exchange.resultSent = true;
    m_session.sendControl(outcome.message(exchange.nonce));
}

// ---- The challenge

void SessionHostAuth::challenge()
{
    const SessionRecord& record = m_session.record();
    UnattendedHost* host = m_link.unattendedHost();
    // Needs a stored decision from accept() and no exchange so far. The second condition makes a
    // repeated opening of the channel harmless: a new nonce would invalidate the answer already on
    // its way.
    if (!m_session.host() || !m_session.unattended() || record.id != m_session.id() || !m_decision || m_exchange
        || !host || m_session.ending())
        return;
    const QString device = record.controllerDeviceId;
    const QStringList methods = host->methodsFor(device, m_decision->methods);
    // If no method is left for this controller, the decision's own list is used just to build the
    // challenge. It is still sent, because the lockout result that follows refers to its nonce.
    m_exchange = std::make_shared<HostAuthSession>(
        device, methods.isEmpty() ? m_decision->methods : methods, QStringLiteral("unattended"), m_session.id(),
        m_link.deskClock().nowMs(), newNonce(RandomSource::system()), m_session.peerName());
    m_session.sendControl(m_exchange->challenge());
    if (methods.isEmpty()) {
        // No answer is expected after a lockout, so one that comes anyway is ignored.
        m_exchange->responded = true;
        sendAuthResult(*m_exchange, AuthOutcome::lockedOut(host->lockFor(device).value_or(0)));
        startDetached(refuse(QStringLiteral("authentication_failed"),
                             QStringLiteral("Refused ") + m_session.peerName()
                                 + QStringLiteral(": locked out after failed passwords")),
                      reportDetachedFailure(QStringLiteral("Refusing a locked-out controller")));
        return;
    }
    // The controller gets the full window from the challenge on, however long the consent and the
    // connection took.
    armAuthTimer();
    Q_EMIT changed();
}

// ---- The answer

QCoro::Task<void> SessionHostAuth::response(Json message)
{
    // A copy, not a reference, so the mode and id read here stay fixed across the waits below.
    const SessionRecord record = m_session.record();
    const QString sessionId = m_session.id();
    if (record.id.isEmpty() || record.id != sessionId)
        co_return;
    const bool unattended = record.mode == QLatin1String("unattended");
    // The session's mode alone decides which exchange an answer belongs to. An attended session
    // can only answer an enrollment, and an unattended one only its sign-in.
    std::shared_ptr<HostAuthSession> exchange = unattended ? m_exchange : m_enroll;
    UnattendedHost* host = m_link.unattendedHost();
    // An answer that is late, repeated or meant for another nonce is dropped silently, without
    // ending the session.
    if (!exchange || exchange->responded || exchange->sessionId != sessionId
        || textAt(message, "nonce") != exchange->nonce || !host)
        co_return;
    QPointer<SessionHostAuth> self(this);
    std::optional<AuthOutcome> outcome;
    std::exception_ptr failure;
    try {
        auto building = m_session.transcript(exchange->nonce, exchange->purpose);
        const std::optional<QString> transcript = co_await std::move(building);
        if (!self)
            co_return;
        auto checking = host->verify(exchange, message, transcript);
        outcome = co_await std::move(checking);
    } catch (...) {
        failure = std::current_exception();
    }
    // The transcript and the check both take time, and the session may have ended or changed
    // meanwhile; its outcome must not be applied to another one.
    if (!self || m_session.id() != sessionId || m_session.ending())
        co_return;
    // An exception means that the check couldn't be carried out, not that the proof was wrong.
    // Enrollment then stops and the session goes on, while a sign-in ends the session.
    if (failure) {
        exchange->responded = true;
        sendAuthResult(*exchange, AuthOutcome::failure(QStringLiteral("unsupported")));
        if (!unattended) {
            cancel(m_enrollTimer);
            m_enroll.reset();
            setEnrollStatus(QStringLiteral("Checking the controller's device key failed: ") + userMessage(failure));
            co_return;
        }
        auto stop = refuse(QStringLiteral("authentication_failed"),
                           QStringLiteral("Unattended verification failed: ") + userMessage(failure));
        co_await std::move(stop);
        co_return;
    }
    // Without an outcome there is nothing to decide: no result is sent and the running timer still
    // limits the wait.
    if (!outcome)
        co_return;
    if (!unattended) {
        // From here on the wait is for a person to compare fingerprints, and that has no time
        // limit.
        cancel(m_enrollTimer);
        if (outcome->ok) {
            // No result is sent yet. The exchange is kept next to the candidate so that
            // confirmEnroll or cancelEnroll can tell the controller how it ended.
            m_candidate = EnrollCandidate{exchange->controllerDeviceId, m_session.state().peer().deskId,
                                          m_session.peerRawName().value_or(QStringLiteral("Controller")),
                                          outcome->publicKey.value_or(QString())};
            setEnrollStatus(QStringLiteral("Compare the fingerprint with the controller screen."));
        } else {
            sendAuthResult(*exchange, *outcome);
            m_enroll.reset();
            setEnrollStatus(QStringLiteral("The controller could not prove its device key: ")
                            + hostAuthReason(outcome->reason.value_or(QString())) + QStringLiteral("."));
        }
        co_return;
    }
    if (outcome->ok) {
        // A correct first answer is enough unless the host wants an authenticator code. In that
        // case the original message goes along, because it says whether the controller can supply
        // one.
        if (!host->wantsCode()) {
            auto finishing = finishSignIn(exchange, *outcome);
            co_await std::move(finishing);
        } else {
            auto asking = requestCode(exchange, *outcome, message);
            co_await std::move(asking);
        }
        co_return;
    }
    auto stop = refuseSignIn(exchange, *outcome, QStringLiteral("authentication_failed"),
                             QStringLiteral("Refused unattended access for ") + m_session.peerName()
                                 + QStringLiteral(": ") + hostAuthReason(*outcome->reason));
    co_await std::move(stop);
}

QCoro::Task<void> SessionHostAuth::requestCode(std::shared_ptr<HostAuthSession> exchange, AuthOutcome outcome,
                                               Json message)
{
    const QString peer = m_session.peerName();
    // Checked before asking, so a controller that can't send a code is told at once instead of
    // running into the timeout.
    if (!offersCodeFactor(message)) {
        auto stop = refuseSignIn(exchange, AuthOutcome::failure(QStringLiteral("unsupported")),
                                 QStringLiteral("authenticator_required"),
                                 QStringLiteral("Refused unattended access for ") + peer
                                     + QStringLiteral(": its Farolivent cannot send an authenticator code"));
        co_await std::move(stop);
        co_return;
    }
    // Wrong codes have a lock of their own, separate from the one challenge() looks at, so a
    // correct password doesn't get around it.
    if (const auto lock = m_link.unattendedHost()->codeLockFor(exchange->controllerDeviceId)) {
        auto stop = refuseSignIn(exchange, AuthOutcome::lockedOut(*lock), QStringLiteral("authentication_failed"),
                                 QStringLiteral("Refused ") + peer
                                     + QStringLiteral(": locked out after wrong authenticator codes"));
        co_await std::move(stop);
        co_return;
    }
    // The first answer's outcome waits on the exchange until the code is checked. All three fields
    // are set before the request goes out, because code() drops a message while codeAsked is
    // false.
    exchange->pendingOutcome = std::move(outcome);
    exchange->codeAsked = true;
    exchange->codeExpiresAt = m_link.deskClock().nowMs() + HostAuthSession::codeWindowMs;
    m_session.sendControl(exchange->codeRequest());
    // Uses the same length as the expiry just set, so the timeout falls together with the end of
    // the code's validity.
    armAuthTimer(HostAuthSession::codeWindowMs);
    m_link.setStatusLine(QStringLiteral("Waiting for the authenticator code from ") + peer);
    Q_EMIT changed();
}

QCoro::Task<void> SessionHostAuth::code(Json message)
{
    const SessionRecord record = m_session.record();
    const QString sessionId = m_session.id();
    const std::shared_ptr<HostAuthSession> exchange = m_exchange;
    UnattendedHost* host = m_link.unattendedHost();
    // A code counts only for the current sign-in, after it was asked for and while none has been
    // used. One sent early or twice is dropped.
    if (record.id != sessionId || record.mode != QLatin1String("unattended") || !exchange
        || exchange->sessionId != sessionId || textAt(message, "nonce") != exchange->nonce || !exchange->codeAsked
        || exchange->codeUsed || !host)
        co_return;
    QPointer<SessionHostAuth> self(this);
    std::optional<AuthOutcome> outcome;
    std::exception_ptr failure;
    try {
        // A message without a code passes JSON null on to the check instead of failing here.
        auto checking = host->verifyCode(exchange, message.value("code", Json()));
        outcome = co_await std::move(checking);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_session.id() != sessionId || m_session.ending())
        co_return;
    if (failure) {
        auto stop = refuseSignIn(exchange, AuthOutcome::failure(QStringLiteral("unsupported")),
                                 QStringLiteral("authentication_failed"),
                                 QStringLiteral("Unattended verification failed: ") + userMessage(failure));
        co_await std::move(stop);
        co_return;
    }
    // As in response(), no outcome leaves the exchange as it is, with the timer still running.
    if (!outcome)
        co_return;
    if (outcome->ok) {
        auto finishing = finishSignIn(exchange, *outcome);
        co_await std::move(finishing);
        co_return;
    }
    // A failed check ends the whole session; there is no second try within it.
    auto stop = refuseSignIn(exchange, *outcome, QStringLiteral("authentication_failed"),
                             QStringLiteral("Refused unattended access for ") + m_session.peerName()
                                 + QStringLiteral(": ") + hostCodeReason(*outcome->reason));
    co_await std::move(stop);
}

// Handles a controller that can't or won't prove a device key. No result goes back, since it was
// the controller that broke off.
void SessionHostAuth::unsupported(const Json& message)
{
    // Only the enrollment exchange takes it: before authorisation the dispatcher drops it.
    if (!m_enroll || m_enroll->responded || textAt(message, "nonce") != m_enroll->nonce)
        return;
    cancel(m_enrollTimer);
    // Set before the pointer is dropped, because a coroutine or the timer may still hold the same
    // exchange and must see it as finished.
    m_enroll->responded = true;
    m_enroll.reset();
    const QString reason = textAt(message, "reason").value_or(QString());
    // Makes canEnroll() false from now on, so trusting this controller isn't offered again.
    if (reason == QLatin1String("browser"))
        m_session.m_peerKeyCapable = false;
    setEnrollStatus(describeEnrollDecline(reason, m_session.peerName()));
}

// ---- The start of the authorised session

QCoro::Task<void> SessionHostAuth::finishSignIn(std::shared_ptr<HostAuthSession> exchange, AuthOutcome outcome)
{
    const QString sessionId = m_session.id();
    QPointer<SessionHostAuth> self(this);
    std::exception_ptr failure;
    try {
        auto authorizing = authorize(exchange, outcome);
        co_await std::move(authorizing);
    } catch (...) {
        failure = std::current_exception();
    }
    // If the session is gone or another exchange has taken over, the failure belongs to something
    // already finished and nobody needs to be told.
    if (!failure || !self || m_session.id() != sessionId || m_exchange != exchange || m_session.ending())
        co_return;
    // If authorize had already sent its success, sendAuthResult drops this failure, but the
    // session still ends.
    auto stop = refuseSignIn(exchange, AuthOutcome::failure(QStringLiteral("unsupported")),
                             QStringLiteral("host_capture_ended"),
                             QStringLiteral("The unattended session could not start safely: ") + userMessage(failure));
    co_await std::move(stop);
}

QCoro::Task<void> SessionHostAuth::authorize(std::shared_ptr<HostAuthSession> exchange, AuthOutcome outcome)
{
    const QString sessionId = m_session.record().id;
    QPointer<SessionHostAuth> self(this);
    // Run after the waits below. The pointer is tested first, so a destroyed object isn't touched,
    // and the throw lands in finishSignIn, which stays silent for the same conditions.
    auto ensureLive = [&] {
        if (!self || m_session.id() != sessionId || m_exchange != exchange || m_session.ending())
            throw StateError(QStringLiteral("The session ended"));
    };
    UnattendedScreen screen;
    {
        // The screen comes first because whether it is eligible decides on input control below.
        auto choosing = chooseScreen();
        screen = co_await std::move(choosing);
    }
    ensureLive();
    const QStringList local = m_link.localCapabilities();
    QStringList granted;
    // A capability must be requested, available on this desk, allowed by the sign-in's outcome and
    // part of what accept() granted. If chat, clipboard.read and input.control are requested but
    // the outcome allows only chat and input.control, clipboard.read falls away even though the
    // other lists contain it.
    for (const QString& capability : m_session.state().requested().wireNames())
        if (local.contains(capability) && outcome.allowed.contains(capability)
            && m_session.record().allowed.contains(capability) && capability != kAudioListen)
            granted << capability;
    // Input needs both a screen suited to it and native input on this desk. Only when both are
    // there is the remaining question put to controlForConsent, whose list replaces the grant.
    if (!screen.eligible || !m_link.nativeInputAvailable()) {
        granted.removeAll(kInputControl);
    } else if (granted.contains(kInputControl)) {
        auto control = m_session.controlForConsent(granted);
        granted = co_await std::move(control);
        ensureLive();
    }
    m_session.m_controllableShare = screen.eligible;
    m_session.m_controlDisplayId = screen.displayId;
    const QStringList former = m_session.capabilities();
    m_session.m_record.allowed = granted;
    QStringList narrowed;
    // Only what the session already had can remain, so the sign-in narrows its capabilities and
    // doesn't add to them.
    for (const QString& capability : former)
        if (granted.contains(capability))
            narrowed << capability;
    m_session.m_state.setCapabilities(CapabilitySet::fromWire(narrowed));
    exchange->principal = outcome.principal;
    m_link.setStatusLine(QStringLiteral("Unattended session — ") + m_session.peerName());
    Q_EMIT changed();
    {
        // Capture starts before the success is sent, so a screen that can't be captured becomes a
        // refusal, not a session without a picture.
        auto attaching = attachMedia(screen);
        co_await std::move(attaching);
    }
    ensureLive();
    // The new list is a subset of the former, so a smaller size is enough to show a change. Going
    // from four to three is posted; an equal size means the lists are the same and the call is
    // saved.
    if (narrowed.size() < former.size()) {
        auto posting = m_link.callApi(QStringLiteral("POST"), sessionPath(sessionId, "/permissions"),
                                      Json{{"capabilities", jsonTexts(narrowed)}});
        co_await std::move(posting);
        ensureLive();
    }
    // Until here the sign-in timer also covers capture and the permissions call. Nothing below
    // waits, so the last liveness check holds for the remaining steps.
    cancel(m_authTimer);
    exchange->authorized = true;
    // Opens the gate for the current epoch, or keeps it shut without input control. It comes
    // before the result, so input that the controller sends right after the success isn't refused.
    m_link.hostInput().gate.grant(m_session.epoch(), narrowed.contains(kInputControl));
    sendAuthResult(*exchange, outcome);
    m_link.sessionAuthenticated(sessionId);
    // The inactivity limit counts from the sign-in: before it the controller could do nothing.
    m_session.inactivity().start();
    Q_EMIT changed();
}

QCoro::Task<UnattendedScreen> SessionHostAuth::chooseScreen()
{
    MethodChannel* channel = MethodChannels::instance().channel(displayMediaChannelName());
    auto listing = channel->invoke(QStringLiteral("getSources"),
                                   QVariantMap{{QStringLiteral("types"), QStringList{QStringLiteral("screen")}}});
    const MethodResult result = co_await std::move(listing);
    QStringList sources;
    if (result.isSuccess())
        for (const QVariant& item : result.value.toMap().value(QStringLiteral("sources")).toList()) {
            const QVariantMap source = item.toMap();
            const QString id = source.value(QStringLiteral("id")).toString();
            // The type is checked again even though only screens were asked for, and entries
            // without an id are skipped because capture needs one.
            if (!id.isEmpty() && source.value(QStringLiteral("type")).toString() == QLatin1String("screen"))
                sources << id;
        }
    // A failed listing and an empty one end the same way; finishSignIn turns the exception into a
    // refusal.
    if (sources.isEmpty())
        throw StateError(QStringLiteral("No capturable screen"));
    std::vector<HelperDisplay> displays;
    // The helper's displays matter only where native input exists. Without it the list stays empty
    // and the choice rests on the sources and the configured monitor.
    if (m_link.nativeInputAvailable()) {
        QPointer<SessionHostAuth> self(this);
        InputHelperClient& helper = m_link.helperClient();
        {
            auto probing = helper.probe();
            co_await std::move(probing);
        }
        if (!self)
            throw StateError(QStringLiteral("The session ended"));
        for (const Json& display : helper.displays) {
            const auto id = display.value("id", Json());
            // Ids may come as text or as numbers and are compared as text, so 7 becomes "7". Any
            // other kind gives an empty id.
            displays.push_back({id.is_string()       ? QString::fromStdString(id.get<std::string>())
                                    : id.is_number() ? QString::fromStdString(id.dump())
                                                     : QString(),
                                textAt(display, "name").value_or(QString()),
                                display.value("primary", Json(false)) == Json(true)});
        }
        // The helper was needed only for the list, so it is closed before the choice is made.
        auto closing = helper.close();
        co_await std::move(closing);
        if (!self)
            throw StateError(QStringLiteral("The session ended"));
    }
    UnattendedHost* host = m_link.unattendedHost();
    co_return chooseUnattendedSource(sources, displays, host ? host->monitor() : std::nullopt);
}

QCoro::Task<void> SessionHostAuth::attachMedia(UnattendedScreen screen)
{
    const QString sessionId = m_session.id();
    const std::shared_ptr<RtcPeerConnection> connection = m_session.peer().connection();
    if (!connection)
        throw StateError(QStringLiteral("No connection"));
    QVariantMap constraints{
        {QStringLiteral("audio"), false},
        {QStringLiteral("video"),
         QVariantMap{{QStringLiteral("deviceId"), QVariantMap{{QStringLiteral("exact"), screen.sourceId}}},
                     {QStringLiteral("mandatory"), QVariantMap{{QStringLiteral("frameRate"), 30.0}}}}}};
    MethodChannel* channel = MethodChannels::instance().channel(displayMediaChannelName());
    QPointer<SessionHostAuth> self(this);
    auto capture = channel->invoke(QStringLiteral("getDisplayMedia"),
                                   QVariantMap{{QStringLiteral("constraints"), constraints}});
    const MethodResult result = co_await std::move(capture);
    const QString streamId = result.value.toMap().value(QStringLiteral("streamId")).toString();
    if (!result.isSuccess() || streamId.isEmpty())
        throw StateError(result.message.isEmpty() ? QStringLiteral("The screen could not be captured.")
                                                  : result.message);
    // The session hasn't taken over the stream yet, so its end can't have closed it. Without the
    // stop here, capture would run on with no owner.
    if (!self || m_session.id() != sessionId || m_session.ending()) {
        stopCaptureStream(streamId);
        throw StateError(QStringLiteral("Session ended"));
    }
    // From now on the stream belongs to the session: end() takes this id and closes the capture
    // with its other resources.
    m_session.m_captureStream = streamId;
    m_session.m_sharedDisplayId = screen.displayId;
    const std::shared_ptr<MediaStream> stream = LocalStreams::instance().stream(streamId);
    std::shared_ptr<MediaStreamTrack> video;
    if (stream)
        for (const auto& track : stream->getTracks())
            if (!video && track->kind() == MediaKind::Video)
                video = track;
    if (!video)
        throw StateError(QStringLiteral("No video track"));
    for (const auto& transceiver : connection->getTransceivers()) {
        const auto receiver = transceiver->receiver();
        // The receiver's track tells the kind of a transceiver even while its sender has no track
        // yet.
        const auto track = receiver ? receiver->track() : nullptr;
        const auto sender = transceiver->sender();
        if (!track || track->kind() != MediaKind::Video || !sender)
            continue;
        // Replacing the track of an existing sender puts the screen into the connection without
        // negotiating it again.
        auto replacing = sender->replaceTrack(video);
        co_await std::move(replacing);
        if (!self)
            throw StateError(QStringLiteral("Session ended"));
    }
    m_link.pictureRenderer().setSource(stream);
}

// ---- Trusting the controller's device key

bool SessionHostAuth::canEnroll() const
{
    UnattendedHost* host = m_link.unattendedHost();
    // Unattended sessions are left out because response() looks only at the sign-in exchange
    // there, so an enrollment would go unanswered. A pending or held session and a controller
    // known to be without a key are excluded too.
    return host && host->enrollable() && m_session.host() && !m_session.pending() && !m_session.unattended()
        && !m_session.held() && m_session.peerKeyCapable();
}

bool SessionHostAuth::peerTrusted() const
{
    UnattendedHost* host = m_link.unattendedHost();
    return host && m_session.host() && host->trusts(m_session.record().controllerDeviceId);
}

bool SessionHostAuth::enrollInProgress() const
{
    // Covers both stages: waiting for the controller's proof, and waiting for the person to
    // confirm the candidate.
    return m_session.host() && !m_session.pending() && (m_enroll || m_candidate);
}

void SessionHostAuth::setEnrollStatus(const QString& text)
{
    m_enrollStatus = text;
    // A new status displaces the session's host action note; clearing the status leaves that note
    // alone.
    if (!text.isEmpty())
        m_session.clearHostActionNote();
    Q_EMIT changed();
}

void SessionHostAuth::startEnroll()
{
    m_session.refuseWideningWhileHolding();
    if (!canEnroll())
        throw StateError(QStringLiteral("Trusting a device is not available now"));
    // Starting again discards an earlier candidate. An answer to the previous challenge carries
    // the old nonce and no longer matches.
    m_candidate.reset();
    // Only the device key is offered as a method, since a password would say nothing about which
    // device is to be trusted.
    m_enroll = std::make_shared<HostAuthSession>(
        m_session.record().controllerDeviceId, QStringList{QStringLiteral("device-key")}, QStringLiteral("enroll"),
        m_session.id(), m_link.deskClock().nowMs(), newNonce(RandomSource::system()));
    m_session.sendControl(m_enroll->challenge());
    cancel(m_enrollTimer);
    const std::shared_ptr<HostAuthSession> exchange = m_enroll;
    m_enrollTimer = m_link.deskClock().singleShot(
        HostAuthSession::answerWindowMs,
        [this, exchange] {
            // The timer compares against the exchange it was armed for, so it can't cancel a newer
            // one or one already answered.
            if (m_enroll != exchange || exchange->responded)
                return;
            exchange->responded = true;
            sendAuthResult(*exchange, AuthOutcome::failure(QStringLiteral("timeout")));
            m_enroll.reset();
            setEnrollStatus(QStringLiteral("The controller did not answer in time."));
        },
        this);
    setEnrollStatus(QStringLiteral("Waiting for the controller to prove its device key…"));
}

QCoro::Task<void> SessionHostAuth::confirmEnroll(QStringList capabilities)
{
    UnattendedHost* host = m_link.unattendedHost();
    if (!m_candidate || !host)
        co_return;
    if (!host->enrollable()) {
        // Nothing can be stored: the controller is told at once instead of waiting for nothing.
        cancelEnroll();
        co_return;
    }
    m_session.refuseWideningWhileHolding();
    // Candidate and exchange are taken out before the wait, so a second confirmation or a cancel
    // during saving finds nothing left to act on.
    const EnrollCandidate candidate = *m_candidate;
    m_candidate.reset();
    const std::shared_ptr<HostAuthSession> exchange = m_enroll;
    m_enroll.reset();
    QPointer<SessionHostAuth> self(this);
    std::exception_ptr failure;
    try {
        auto trusting = host->trustDevice(candidate.controllerDeviceId, candidate.publicId, candidate.name,
                                          candidate.publicKey, capabilities);
        co_await std::move(trusting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // The controller is told and the status set before the error goes on to the caller.
    if (failure) {
        if (exchange)
            sendAuthResult(*exchange, AuthOutcome::failure(QStringLiteral("not_trusted")));
        setEnrollStatus(QStringLiteral("The device could not be saved as trusted."));
        std::rethrow_exception(failure);
    }
    // Success is sent only after the device has been stored, so the controller doesn't take itself
    // for trusted when saving failed.
    if (exchange) {
        AuthOutcome ok;
        ok.ok = true;
        sendAuthResult(*exchange, ok);
    }
    setEnrollStatus(candidate.name + QStringLiteral(" is now trusted for unattended access."));
}

void SessionHostAuth::cancelEnroll()
{
    // A result is due only when the proof was accepted and the controller waits for the decision.
    // Before that, dropping the exchange is enough: a later answer finds none, and the timer sees
    // that its exchange is gone.
    if (m_candidate && m_enroll)
        sendAuthResult(*m_enroll, AuthOutcome::failure(QStringLiteral("not_trusted")));
    m_candidate.reset();
    m_enroll.reset();
    setEnrollStatus(QStringLiteral("The device was not added."));
}

} // namespace fv
