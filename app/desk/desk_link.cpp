// The signaling link: opening it (`connect`), the `authenticate` frame, the one write path
// `send`, and what happens when the service ends the socket.
#include "service/api_error.h"
#include "desk/desk.h"
#include "text/end_reasons.h"
#include "service/endpoint_rules.h"
#include "platform/json_fields.h"
#include "service/resume_rules.h"
#include "service/service_credentials.h"
#include "service/status_when_back.h"
#include "text/text_rules.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"

namespace fv {

namespace {

// Used twice by replaced(): as the text handed to disconnect, and afterwards in each tab's status,
// alone or behind the end reason's label.
const QString kReplacedText = QStringLiteral(
    "This desk went online in another Farolivent window or on another computer.");

// Thrown inside a connect attempt that a newer connect or disconnect superseded.
struct Superseded {};

} // namespace

// Runs one connectAttempt and sorts its outcome. A superseded attempt reports nothing, while a
// failed one becomes a disconnect plus a notice or a link error. Failures of the attempt are
// caught here and do not reach the caller as exceptions.
QCoro::Task<void> Desk::connect(bool automatic)
{
    ServiceLink& line = link();
    // An automatic attempt also gives up while another window has the desk or a blocked notice
    // stands; one started by the user may go past both. Either kind stops when an attempt is
    // running, the link is online or a socket still exists.
    if ((automatic && line.replaced()) || (automatic && !blockedNotice().isEmpty()) || line.isConnecting()
        || line.isOnline() || line.socket())
        co_return;
    // This returns before beginAttempt, so there is no attempt to settle. The wish to connect is
    // remembered for after the sign-in.
    if (accountState().signInBlocking()) {
        accountState().setResumeAfterSignIn(true);
        notifyListeners();
        co_return;
    }
    const bool held = anyHeld();
    // The generation is this attempt's ticket: later steps compare it with the link's and stop
    // acting when it has moved on.
    const int generation = line.beginAttempt(automatic);
    m_own->m_notice.clear();
    // An automatic retry keeps a text that tells of a lost session, which "Reconnecting" would
    // otherwise wipe out, and held sessions keep their hold status. A retry of a link that was
    // never online still says "Connecting", whatever its attempt count.
    const bool keepLost = automatic && saysSessionLost(m_own->m_statusText);
    if (!held && !keepLost)
        m_own->m_statusText = automatic && line.reconnectAttempts() > 0 && line.everOnline()
            ? QStringLiteral("Reconnecting to the service…")
            : QStringLiteral("Connecting");
    notifyListeners();

    QPointer<Desk> self(this);
    std::exception_ptr failure;
    bool superseded = false;
    try {
        {
            auto attempt = connectAttempt(automatic, held, generation);
            co_await std::move(attempt);
        }
    } catch (const Superseded&) {
        superseded = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // The link settles its attempt when it is destroyed, which the desk does last while it is
    // destroyed itself (the QPointer still holds then): nothing below may run.
    if (!self || !m_link)
        co_return;
    bool resumeAfter = false;
    // A failure is handled only while its attempt still owns the link. Otherwise the disconnect
    // below would tear down the socket of a newer one.
    if (failure && !superseded && line.generation() == generation) {
        const bool retryable = retryableConnectError(failure);
        std::optional<QString> code;
        // Rethrowing is the way to read the code from an exception_ptr. Anything but an ApiError
        // leaves the code empty and so ends in the general branch.
        try {
            std::rethrow_exception(failure);
        } catch (const ApiError& e) {
            code = e.code;
        } catch (...) {
        }
        // Retrying cannot help until the user has signed in, so the link goes down without a
        // reconnect. The resume is only noted here and runs after the attempt is settled and the
        // listeners are told.
        if (code == QLatin1String("SIGN_IN_REQUIRED")) {
            accountState().setResumeAfterSignIn(true);
            {
                auto going = disconnect(QStringLiteral("Offline"), false);
                co_await std::move(going);
            }
            resumeAfter = true;
        } else if (code == QLatin1String("DEVICE_BLOCKED")) {
            {
                auto going = disconnect(QStringLiteral("Offline"), false);
                co_await std::move(going);
            }
            m_own->m_notice = blockedNotice();
        } else {
            {
                auto going = disconnect(QStringLiteral("Offline"), retryable);
                co_await std::move(going);
            }
            const QString text = connectErrorMessage(failure, endpoint);
            // A retryable failure goes to the link error, and also to the notice only if the user
            // started the attempt and the link was online before. A background retry that fails on
            // the network thus raises no notice, while a failure that is not retried does so each
            // time.
            if (retryable) {
                line.setLinkError(text);
                if (!automatic && line.everOnline())
                    m_own->m_notice = text;
            } else {
                m_own->m_notice = text;
            }
        }
    }
    // The disconnects above suspend, so the desk is checked again before its link is touched.
    if (!self)
        co_return;
    line.attemptSettled();
    notifyListeners();
    if (resumeAfter)
        resumeAfterSignIn();
}

// Without a held session this saves the endpoint, loads the account, registers the desk and keeps
// its identity before it opens the socket. With one it skips all that and authenticates with the
// token already in use. It throws Superseded when it should end silently; other failures pass to
// connect.
QCoro::Task<void> Desk::connectAttempt(bool automatic, bool held, int generation)
{
    QPointer<Desk> self(this);
    // Needed after an await, since the desk may be gone or the link taken over by then. self is
    // tested first because link() must not be called on a destroyed desk.
    const auto check = [&] {
        if (!self || link().generation() != generation)
            throw Superseded();
    };
    // This comes before the endpoint is saved, so a refused one never reaches the preferences.
    if (!validEndpoint(endpoint))
        throw StateError(QStringLiteral("Use HTTPS, or HTTP on localhost for development"));
    link().claimResume(held);
    if (!held) {
        endpoint = endpointKeyOf(endpoint);
        preferences->setString(QStringLiteral("endpoint"), endpoint);
        preferences->setString(QStringLiteral("name"), m_name);
        // Only the user's own connect undoes the choice to stay offline; an automatic one must
        // leave it standing.
        if (!automatic)
            link().clearOfflineChoice();
        {
            auto reading = accountState().loadStoredAccount();
            co_await std::move(reading);
        }
        check();
        {
            auto configuring = accountState().loadAuthConfig();
            co_await std::move(configuring);
        }
        check();
        // Asked again because connect asked before the stored account and the sign-in
        // configuration were loaded. The attempt is wound up right here, and Superseded keeps
        // connect from reporting it as a failure.
        if (accountState().signInBlocking()) {
            accountState().setResumeAfterSignIn(true);
            {
                auto going = disconnect(QStringLiteral("Offline"), false);
                co_await std::move(going);
            }
            link().attemptSettled();
            notifyListeners();
            resumeAfterSignIn();
            throw Superseded();
        }
        // Taken before the registration and recorded only after it has succeeded, so a change in
        // between is not recorded as already advertised.
        const bool unattended = unattendedSupported();
        // The registration is read as it arrives, so that a malformed answer never replaces a
        // valid stored identity, and ids and tokens outside their limits (a token of a million
        // characters would be kept and sent with every request) are refused like missing ones.
        auto registering = identity().registerDesk();
        const Registration answer = co_await std::move(registering);
        check();
        {
            // Keeping the identity comes before adopt, so when it fails the exception leaves the
            // running desk with the identity it had.
            auto keeping = identity().keepIdentity(*answer.deviceId, *answer.token);
            co_await std::move(keeping);
        }
        check();
        if (const auto text = identity().takeReRegisteredNotice())
            m_own->m_notice = *text;
        identity().adopt(answer);
        identity().setAdvertised(unattended);
    }

    QUrl url(endpoint + QStringLiteral("/v1/signaling"));
    // An https endpoint gives a wss URL and an http one a ws URL, so the signaling link is
    // encrypted whenever the endpoint is.
    url.setScheme(endpoint.startsWith(QLatin1String("https:")) ? QStringLiteral("wss") : QStringLiteral("ws"));
    {
        auto opened = link().open(url, held ? timings.heldSocketReady : timings.socketReady, generation);
        co_await std::move(opened);
    }
    check();

    // Read only now that the socket is open, so a session whose hold ended during the wait is not
    // claimed. resumeClaim splits the ids between resume and resumeMore, depending on whether the
    // service supports several sessions.
    const QStringList resumeIds = heldSessions();
    const ResumeClaim claim = resumeClaim(resumeIds,
                                          link().serviceFeatures().contains(QStringLiteral("session.multi")));
    Json frame = Json::object();
    frame["type"] = "authenticate";
    frame["token"] = identity().token().toStdString();
    frame["features"] = advertisedFeatures();
    frame["client"] = m_clientInfo.toJson();
    if (claim.resume)
        frame["resume"] = claim.resume->toStdString();
    if (claim.resumeMore) {
        Json more = Json::array();
        for (const QString& id : *claim.resumeMore)
            more.push_back(id.toStdString());
        frame["resumeMore"] = more;
    }
    // The link gets the whole list of held ids, not just those that the claim put into the frame.
    link().authenticate(frame, resumeIds, generation);
}

void Desk::send(const Json& frame)
{
    send(*m_own, frame);
}

// A signal is dropped while the tab's partner is away or its session is held; other types pass.
// frameSent is emitted only for a frame that the link accepted.
void Desk::send(SessionTab& tab, const Json& frame)
{
    // A frame without a string type gets an empty type here and is still handed to the link.
    const auto type = frame.is_object() && frame.contains("type") && frame["type"].is_string()
        ? QString::fromStdString(frame["type"].get<std::string>())
        : QString();
    if (type == QLatin1String("signal") && (tab.m_session && (tab.m_session->partnerAway() || tab.m_session->held())))
        return;
    if (!link().send(frame))
        return;
    Q_EMIT frameSent(type);
}

// Ends the wait for the tab's own request. A different id leaves it alone: with "a" waiting, "b"
// changes nothing, while "a" or no id clears both the request and its timer.
void Desk::ownRequestSeen(SessionTab& tab, const std::optional<QString>& id)
{
    if (id && tab.m_ownRequestId && *tab.m_ownRequestId != *id)
        return;
    tab.m_ownRequestId.reset();
    cancelTimer(tab.m_ownRequestTimer);
}

// A failure from an older socket is ignored. The message is wrapped in a NetworkError so that
// userMessage words it like any other network failure.
void Desk::onSocketFailed(int generation, const QString& message)
{
    if (generation != link().generation())
        return;
    startDetached(
        disconnect(userMessage(std::make_exception_ptr(NetworkError(NetworkError::Kind::WebSocket, message)))));
}

// Handles a close by the service in order: received events first, then the reasons that end held
// sessions, and last the takeover or the disconnect. Each await may let a newer attempt or the
// desk's destruction in, hence the repeated checks.
QCoro::Task<void> Desk::onSocketEnd(int generation)
{
    SignalingSocket* socket = link().socket();
    if (generation != link().generation() || !socket)
        co_return;
    // Code and reason are copied before the wait below, during which a disconnect could drop the
    // socket.
    const std::optional<int> code = link().closeCode();
    const QString reason = socket->closeReason();
    QPointer<Desk> self(this);
    {
        auto settled = eventChainSettled(timings.closeChainWait);
        co_await std::move(settled);
    }
    if (!self || generation != link().generation())
        co_return;
    for (const auto& tab : m_sessionTabs)
        ownRequestSeen(*tab);
    notifyListeners();
    // The service no longer knows this identity, so it is forgotten and the next attempt registers
    // anew. The held sessions must end first: with one still held, connectAttempt would skip the
    // registration.
    if (!link().isOnline() && reason.contains(QLatin1String("DEVICE_UNKNOWN"))) {
        {
            auto ending = endHeldSessions();
            co_await std::move(ending);
        }
        if (!self)
            co_return;
        {
            auto forgetting = identity().forgetIdentity();
            co_await std::move(forgetting);
        }
        if (!self)
            co_return;
    }
    const int closeCode = code.value_or(0);
    // This comes before the disconnect below, which asks signInBlocking before it holds a session
    // or schedules a reconnect. The block check after it likewise precedes the questions about a
    // blocked desk.
    if (signedOutClose(closeCode, reason)) {
        {
            auto ending = endHeldSessions();
            co_await std::move(ending);
        }
        if (!self)
            co_return;
        signInRequiredByService(false);
    }
    if (deskBlockedClose(closeCode, reason)) {
        {
            auto ending = endHeldSessions();
            co_await std::move(ending);
        }
        if (!self)
            co_return;
        blockedByService(QStringLiteral("This desk is blocked.") + QStringLiteral(" Write to ") + supportEmail()
                         + QLatin1Char('.'));
    }
    // The handlers above may have moved the link on already; then this socket's end has nothing
    // left to do.
    if (generation != link().generation())
        co_return;
    // Code 4409 means that the desk went online elsewhere. Reconnecting would take it back from
    // there, so that path does not retry, while other closes, including one without a code, do.
    if (code == 4409) {
        auto replacing = replaced();
        co_await std::move(replacing);
    } else {
        auto going = disconnect(QStringLiteral("Signaling disconnected"), true, code);
        co_await std::move(going);
    }
}

QCoro::Task<void> Desk::replaced()
{
    // Marked before anything suspends, so that an automatic connect gives up from here on.
    link().markReplaced();
    // Each tab whose session just ended because its partner went away is told the end was this
    // computer's, while the end's text still shows.
    struct Affected {
        SessionTab* tab = nullptr;
        std::optional<PeerDisconnect> record;
        bool affected = false;
    };
    // The snapshot is taken before disconnect, which ends sessions and overwrites the very texts
    // compared here.
    std::vector<Affected> tabsNow;
    for (const auto& tab : m_sessionTabs) {
        // The exchange empties the tab's record, so one partner's departure is explained at most
        // once.
        std::optional<PeerDisconnect> record = std::exchange(tab->m_lastPeerDisconnect, std::nullopt);
        if (record) {
            const qint64 age = clock->nowMs() - record->atMs;
            const bool stillShown = record->host ? hostNotice == record->hostNotice
                                                 : tab->m_statusText == record->display;
            // A record counts only for this link generation, within the time window and while its
            // text still shows. A clock set back by 200 ms can give an age of -200, which is
            // refused too.
            if (record->generation != link().generation() || age > timings.peerDisconnectWindow || age < 0
                || !stillShown)
                record.reset();
        }
        const bool affected = tab->m_session != nullptr || record.has_value();
        tabsNow.push_back(Affected{tab.get(), std::move(record), affected});
    }
    QPointer<Desk> self(this);
    {
        auto going = disconnect(kReplacedText, false, 4409);
        co_await std::move(going);
    }
    if (!self)
        co_return;
    const QString label = endReasonLabel(QStringLiteral("connection_lost"), QStringLiteral("host"));
    for (const Affected& entry : tabsNow) {
        // Tabs can be closed while disconnect is awaited, so each is looked up before it is
        // written to.
        if (!hasTab(*entry.tab))
            continue;
        if (entry.record && entry.record->host) {
            setHostNotice(label);
            endReason = QStringLiteral("connection_lost");
        }
        // Written after disconnect, which sets statuses of its own. A tab that lost a session
        // shows the label, a full stop and the takeover text; an idle one shows the takeover text
        // alone.
        entry.tab->m_statusText = entry.affected ? label + QStringLiteral(". ") + kReplacedText : kReplacedText;
    }
    notifyListeners();
}

} // namespace fv
