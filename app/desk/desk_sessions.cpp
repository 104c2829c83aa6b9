// The desk's side of its sessions: the intake of a request that makes a Session, the end as
// the desk shows it once the session's object is gone (status line, host notice, closers,
// late reports), the end report resent, the ends forwarded for the partner, the memory of
// refusals of this desk's own requests, and what a session asks of the desk.
#include "desk/desk.h"
#include "platform/errors.h"
#include "session/controller_auth.h"
#include "session/files/session_files.h"

#include "service/api_error.h"
#include "service/web_origin.h"
#include "session/close_resources.h"
#include "session/session_media.h"
#include "session/session_hold.h"
#include "session/session_peer.h"
#include "session/quality_governor.h"
#include "media/audio_capture_guard.h"
#include "text/desk_ids.h"
#include "text/end_reasons.h"
#include "text/iso_time.h"
#include "text/text_rules.h"
#include "media/helper_grants.h"
#include "media/host_input.h"
#include "media/input_helper_client.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/failure_log.h"
#include "platform/json_fields.h"
#include "platform/memory.h"
#include "platform/preferences.h"

#include <QPointer>
#include <QUrl>
#include <chrono>

namespace fv {

namespace {

// The end report's path, with the session id percent-encoded.
QString endPath(const QString& id)
{
    return QStringLiteral("/v1/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(id)) + QStringLiteral("/end");
}

Json reasonBody(const QString& reason)
{
    Json body = Json::object();
    body["reason"] = reason.toStdString();
    return body;
}

// A member as text: a string as it is, another value as its JSON text, none when missing or null.
std::optional<QString> textOrValueAt(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return jsonText(*it);
}

// Gives none for a missing member and for one that is not a string, so a time sent as a number
// counts as absent.
std::optional<QDateTime> isoAt(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return parseIsoTime(QString::fromStdString(it->get<std::string>()));
}

// Chooses the host's line about an end: a request that timed out, then the label of the reason,
// then a general sentence. A reason of blanks only, or one whose label is empty, gets the general
// sentence.
QString hostEndNotice(const std::function<QString(const QString&)>& label, const QString& peer, const QString& reason,
                      bool wasPending, bool choosingScreen)
{
    const QString trimmed = trimJs(reason);
    // The expiry comes in two spellings and both count. It needs `wasPending` too: the same reason
    // for a session that was no longer pending gets its label instead.
    if (wasPending && (trimmed == QLatin1String("request_timeout") || trimmed == QLatin1String("Request expired"))) {
        // Accepted but not answered in time: the person did not miss it.
        if (choosingScreen)
            return QStringLiteral("The request from ") + peer
                + QStringLiteral(" timed out while a screen was being chosen");
        return QStringLiteral("You missed a request from ") + peer;
    }
    if (!trimmed.isEmpty()) {
        const QString text = label(reason);
        if (!text.isEmpty())
            return text;
    }
    return QStringLiteral("The session with ") + peer + QStringLiteral(" ended");
}

} // namespace

// ---- The current session

void Desk::noteControl(SessionTab& tab)
{
    if (tab.m_session)
        tab.m_session->noteControl();
}

// Tells whether an error from the service answers the "authenticated" message sent for its
// session. `m_authenticatedSent` holds the time of sending by session ID, and a match uses the
// entry up.
bool Desk::answersAuthenticated(SessionTab& tab, const Json& message)
{
    const auto it = message.find("sessionId");
    if (it == message.end() || !it->is_string())
        return false;
    const auto sent = tab.m_authenticatedSent.find(QString::fromStdString(it->get<std::string>()));
    if (sent == tab.m_authenticatedSent.end())
        return false;
    QString code;
    if (const auto error = message.find("error"); error != message.end() && error->is_object()) {
        const auto c = error->find("code");
        if (c != error->end() && c->is_string())
            code = QString::fromStdString(c->get<std::string>());
    }
    static const QStringList answers{QStringLiteral("INVALID_REQUEST"), QStringLiteral("HOST_REQUIRED"),
                                     QStringLiteral("SESSION_STATE"), QStringLiteral("SESSION_NOT_FOUND")};
    // Another error code is no answer to that message, so the entry stays for the real one.
    if (!answers.contains(code))
        return false;
    // The time is copied first because erasing invalidates the iterator. An answer that comes
    // after `authenticatedAnswer` has passed also removes the entry, but returns false.
    const qint64 at = sent->second;
    tab.m_authenticatedSent.erase(sent);
    return clock->nowMs() - at < timings.authenticatedAnswer;
}

// Takes a session the service announces and decides whether this tab drops, withdraws, declines or
// updates it, or makes it the tab's Session. The order matters: whose session it is gets settled
// before the tab's state is touched, and begin() comes last.
QCoro::Task<void> Desk::sessionRequested(SessionTab& tab, Json message)
{
    const auto sessionIt = message.find("session");
    if (sessionIt == message.end() || !sessionIt->is_object())
        throw FormatError(QStringLiteral("The service sent a request without a session"));
    const Json session = *sessionIt;
    const QString id = textAt(session, "id").value_or(QString());
    requestsOnQuit.removeAll(id);
    // A request already declined while quitting makes no session, even if it is announced again.
    if (!id.isEmpty() && declinedOnQuit.contains(id))
        co_return;
    if (id.isEmpty())
        throw FormatError(QStringLiteral("The service sent a request without a session id"));
    const bool ownController = textAt(session, "controllerDeviceId") == std::optional<QString>(identity().deviceId());
    // An opened tab takes only the sessions it asked for; the own tab takes the others, and
    // withdraws one of this desk's that no tab asked for.
    const bool opened = &tab != m_own;
    if (opened && !ownController)
        co_return;
    if (!opened && ownController) {
        const auto requestId = textAt(session, "requestId");
        // A session without a request ID cannot be matched with the list, so it is not withdrawn
        // here.
        if (requestId && !tab.m_ownRequestIds.contains(*requestId)) {
            cancelRequest(id);
            co_return;
        }
    }
    if (tab.m_session) {
        // The tab holds one session at a time. Another one is declined at the service when this
        // desk would be its host, so that the caller gets an answer; in other cases it is ignored.
        if (id != tab.m_session->id()) {
            if (textAt(session, "hostDeviceId") == std::optional<QString>(identity().deviceId())) {
                const QString path = QStringLiteral("/v1/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(id))
                    + QStringLiteral("/consent");
                auto decline = api(QStringLiteral("POST"), path,
                                   Json{{"accept", false}, {"capabilities", Json::array()}});
                co_await std::move(decline);
            }
            co_return;
        }
        // The same session announced again updates the existing object; making a new one would
        // throw away its running state.
        auto again = tab.m_session->requestedAgain(session);
        co_await std::move(again);
        co_return;
    }

    // A session map that breaks the rules is refused here, before anything of it is kept.
    SessionState state = SessionState::fromService(session, identity().deviceId());
    tab.m_authMessage.clear();
    tab.m_session = std::make_unique<Session>(tab, std::move(state), session);
    // Changes in the session and in its files reach the desk's listeners through these
    // connections, which Qt drops when either object is destroyed.
    QObject::connect(tab.m_session.get(), &Session::changed, this, &Desk::notifyListeners);
    QObject::connect(&tab.m_session->files(), &files::SessionFiles::changed, this, &Desk::notifyListeners);
    Session* current = tab.m_session.get();
    QPointer<Session> guard(current);
    // The session is here, so the step that request() put off with its timer is taken now.
    ownRequestSeen(tab, id);
    tab.m_ownSessionIds << id;
    // Another request's session leaves the pending ID alone, so that the awaited one can still be
    // recognized.
    if (tab.m_pendingRequestId && textAt(session, "requestId") == tab.m_pendingRequestId)
        tab.m_pendingRequestId.reset();
    if (!opened)
        hostNotice.clear();

    // The session is made and then ended at once instead of being ignored, so the end goes through
    // Session::end() with its reason. begin() is not reached.
    if (quitting()) {
        auto stop = current->end(QStringLiteral("app_closed"));
        co_await std::move(stop);
        co_return;
    }
    // The host's counterpart of the relay check in request(). The display text is needed because
    // finishEnd() shows it in place of the reason's general label.
    if (current->host() && relayOnly && link().relayAvailable() == std::optional<bool>(false)) {
        EndOptions options;
        options.display = QStringLiteral("A request from ") + current->peerName() + QStringLiteral(" was refused: ")
            + QStringLiteral("Relay-only is selected on this device, but this service offers no TURN relay.");
        auto stop = current->end(QStringLiteral("relay_required"), options);
        co_await std::move(stop);
        co_return;
    }
    // Has to be set before begin(): endStarted() turns an "authentication_failed" end into the
    // failed state only when authentication counts as running, and pending is the first of those
    // states.
    if (!current->host() && current->unattended())
        tab.m_authState = ControllerAuthState::pending;
    auto begun = current->begin();
    co_await std::move(begun);
}

// ---- Ending

QCoro::Task<void> Desk::end(QString reason, EndOptions options)
{
    auto ending = end(*m_own, std::move(reason), std::move(options));
    co_await std::move(ending);
}

// With a session the work is left to Session::end(). Without one, a small outcome is put together
// here and sent through finishEnd(), so that resources and status are still cleaned up.
QCoro::Task<void> Desk::end(SessionTab& tab, QString reason, EndOptions options)
{
    if (tab.m_session) {
        auto ending = tab.m_session->end(std::move(reason), std::move(options));
        co_await std::move(ending);
        co_return;
    }
    // An end is already being finished; a second one would repeat its cleanup.
    if (tab.m_ending)
        co_return;
    // No session: only what the desk shows of an end, and the records the end leaves.
    tab.m_ending = true;
    EndStart start;
    start.reason = reason;
    EndOutcome outcome;
    outcome.reason = reason;
    // An end the service reported names its ender in `endedBy`, one the partner reported in
    // `peerEndedBy`. The first wins if both flags are set, and a local end names nobody.
    if (options.remote)
        outcome.ender = options.endedBy;
    else if (options.fromPeer)
        outcome.ender = options.peerEndedBy;
    outcome.peer = QStringLiteral("Host");
    outcome.authText = endStarted(tab, start);
    if (auto helper = inputHelperCloser(tab))
        outcome.closers.push_back(std::move(*helper));
    // Without a session ID finishEnd() sends no report, so nobody needs to wait for one:
    // destroying the object wakes a waiting endReported().
    tab.m_endDone.reset();
    // Moved last, because the ender above is still read from these options.
    outcome.options = std::move(options);
    auto finished = finishEnd(tab, std::move(outcome));
    co_await std::move(finished);
}

// The first half of an end, before the session goes: it opens the wait for the report, clears the
// hold, notes a refusal and settles the authentication state. The result is the authentication
// text that finishEnd() shows ahead of any other, or none.
std::optional<QString> Desk::endStarted(SessionTab& tab, const EndStart& start)
{
    tab.m_endDone = std::make_unique<QObject>();
    clearHold(tab);
    if (start.sessionId && !start.wasHost) {
        // Refusals are kept by the host's desk ID. When the session does not know it, the desk
        // last asked for in this tab stands in.
        const QString deskId = start.peerDeskId.isEmpty() ? tab.m_lastTarget : start.peerDeskId;
        std::optional<std::chrono::microseconds> waited;
        // Only a request that was still pending has a waiting time; an answered one leaves it
        // empty, so its length is not taken for waiting.
        if (start.wasPending && tab.m_requestedAt)
            waited = std::chrono::milliseconds(clock->nowMs() - *tab.m_requestedAt);
        // Must come before the state is changed below, since it asks whether authentication had
        // succeeded, and that state is reset to none.
        const OwnRefusal kind = refusalOf(tab.m_authState == ControllerAuthState::authenticated, start.ender, waited,
                                          start.reason, start.unattended);
        noteRefusal(*start.sessionId, deskId, kind, clock->nowMs());
    }
    std::optional<QString> authText;
    if (!start.wasHost) {
        const bool running = tab.m_authState == ControllerAuthState::pending
            || tab.m_authState == ControllerAuthState::passwordRequired
            || tab.m_authState == ControllerAuthState::codeRequired
            || tab.m_authState == ControllerAuthState::authenticating;
        // Only an attempt still under way becomes failed. A lockout or a failure noted earlier
        // keeps its own, more exact message.
        if (start.reason == QLatin1String("authentication_failed") && running) {
            tab.m_authState = ControllerAuthState::failed;
            tab.m_authMessage = QStringLiteral("Unattended authentication failed");
        }
    }
    // These three outcomes outlive the session, so the user can still read why access failed. Any
    // other state goes back to none.
    if (tab.m_authState == ControllerAuthState::failed || tab.m_authState == ControllerAuthState::lockedOut
        || tab.m_authState == ControllerAuthState::unsupported)
        authText = tab.m_authMessage;
    else
        tab.m_authState = ControllerAuthState::none;
    return authText;
}

std::optional<Closer> Desk::inputHelperCloser(const SessionTab& tab)
{
    // The input helper belongs to the own tab, so the end of an opened tab leaves it running.
    // detach() hands over the closing, which closeResources() carries out later.
    if (&tab != m_own || !nativeInput->running())
        return std::nullopt;
    return nativeInput->detach();
}

QCoro::Task<void> Desk::sessionOver(SessionTab& tab, EndOutcome outcome)
{
    // The session's object goes now; its end goes on here.
    tab.m_session.reset();
    // With the session gone, this flag alone keeps end() from starting a second end for the tab.
    tab.m_ending = true;
    auto finished = finishEnd(tab, std::move(outcome));
    co_await std::move(finished);
}

// The second half of an end: revoke input, update the texts, close resources, report to the
// service, refresh the lists. The references below point into `outcome`, which lives in the
// coroutine's frame and so lasts across the waits. The tab and the desk may not last, hence the
// checks after them.
QCoro::Task<void> Desk::finishEnd(SessionTab& tab, EndOutcome outcome)
{
    QPointer<Desk> self(this);
    const std::optional<QString>& sessionId = outcome.sessionId;
    const QString& reason = outcome.reason;
    const EndOptions& options = outcome.options;
    const std::optional<QString>& role = outcome.role;
    const std::optional<QString>& peerRaw = outcome.peerRaw;
    const std::optional<QString>& ender = outcome.ender;
    const bool wasHost = outcome.wasHost;
    const QString peerRole = wasHost ? QStringLiteral("controller") : QStringLiteral("host");

    // Nothing of the session is admitted or granted any more (the own tab alone hosts).
    if (&tab == m_own) {
        // The epoch goes up by one, from 7 to 8 for instance, with admission off, so a grant of
        // the earlier epoch no longer counts. Clearing the queue drops input that was accepted but
        // not yet carried out.
        m_inputs->gate.grant(m_inputs->gate.epoch + 1, false);
        m_grants->forgetGrant();
        m_inputs->queue().clear();
    }
    // A notice that belongs to another session stays.
    if (sessionId && tab.m_noticeSessionId == sessionId) {
        tab.m_notice.clear();
        tab.m_noticeSessionId.reset();
    }
    if (sessionId)
        tab.m_authenticatedSent.erase(*sessionId);

    // The authentication text comes first, then the text given with the end, then the reason's
    // label. An end with no session and no text leaves the line as it was.
    if (sessionId || outcome.authText || options.display)
        tab.m_statusText = outcome.authText ? *outcome.authText
            : options.display
            ? *options.display
            : endReasonLabel(reason, role.value_or(QString()), peerRaw.value_or(QString()), ender.value_or(QString()));
    if (wasHost) {
        const auto label = [&](const QString& r) {
            return endReasonLabel(r, QStringLiteral("host"), peerRaw.value_or(QString()), ender.value_or(QString()));
        };
        setHostNotice(options.display
                          ? *options.display
                          : hostEndNotice(label, outcome.peer, reason, outcome.wasPending, outcome.choosingScreen));
        // Set after setHostNotice(), which clears `endReason`; the other way round the reason
        // would be lost. setRelayOnly() reads it later to withdraw a relay notice.
        endReason = reason;
        tab.m_statusText = link().isOnline() ? QStringLiteral("Ready to connect") : QStringLiteral("Offline");
    }
    // A held session's end: the line says so while the link is on its way back.
    if (outcome.wasHeld && !link().isOnline() && !link().offline())
        tab.m_statusText = holdEndedText() + QStringLiteral(" Reconnecting…");
    if (sessionId) {
        // Remembers a disconnect reported by the partner, with its time, the link's generation and
        // the texts shown, provided the link is online and the ender equals `role`. Any other
        // session's end clears the record, so it does not outlast a newer end.
        if (options.fromPeer && link().isOnline() && reason == QLatin1String("peer_disconnected") && ender == role)
            tab.m_lastPeerDisconnect = PeerDisconnect{clock->nowMs(), link().generation(), wasHost,
                                                      wasHost ? hostNotice : QString(), tab.m_statusText};
        else
            tab.m_lastPeerDisconnect.reset();
    }
    // The tab is free from here on: closing and reporting may take a while, and listeners should
    // see the end before that.
    tab.m_ending = false;
    notifyListeners();

    if (!outcome.closers.empty()) {
        auto closed = closeResources(std::move(outcome.closers), *clock);
        const auto failures = co_await std::move(closed);
        if (!self)
            co_return;
        // The tab may have been closed while the resources were. Of several failures only the
        // first is shown.
        if (!failures.empty() && hasTab(tab))
            tab.m_notice = QStringLiteral("Some native resources reported a cleanup error: ")
                + failures.front().message;
    }
    // The session's media threads have freed their buffers: hand that memory back.
    if (sessionId)
        returnFreeMemory();
    notifyListeners();

    // An end that came from the service, or one already reported, needs no report. The rest divide
    // into ends the partner reported, handled by kind, and ends made here, posted at once.
    if (sessionId && !options.remote && !outcome.reported) {
        if (options.fromPeer) {
            const QString late = lateReportReason(reason, role.value_or(QString()));
            // A reason that belongs to the service is not posted in its place. The end is kept as
            // a record instead, and confirmForwardedEnds() looks in a later history whether the
            // service really ended the session.
            if (isServiceOwnedReason(reason) && !confirmedEnds.contains(*sessionId)) {
                const QString code = peerRole == QLatin1String("host") ? QStringLiteral("host_stopped")
                                                                       : QStringLiteral("controller_stopped");
                // Keeps the history generation of now, so that only a newer list can settle it,
                // and the text now on show, so that it can later be exchanged for the label.
                ForwardedEnd record{
                    m_lists.historyGeneration(), code, wasHost,
                    endReasonLabel(code, role.value_or(QString()), peerRaw.value_or(QString()), peerRole),
                    wasHost ? hostNotice : tab.m_statusText};
                // One record for each session: an older one for this ID is removed before the new
                // one is added at the end.
                for (qsizetype i = 0; i < forwardedEnds.size(); ++i)
                    if (forwardedEnds[i].first == *sessionId) {
                        forwardedEnds.removeAt(i);
                        break;
                    }
                forwardedEnds.append({*sessionId, record});
                // The list holds 16 records; a seventeenth pushes out the oldest.
                while (forwardedEnds.size() > 16)
                    forwardedEnds.removeFirst();
            } else if (outcome.peerWasAway) {
                const QString id = *sessionId;
                // The partner was away, so the service gets the grace time to confirm the end
                // itself. The check runs when the timer fires, not now, because the confirmation
                // may arrive in between.
                auto timer = clock->singleShot(timings.graceDelay(outcome.graceAtEnd), [this, id, late] {
                    if (!confirmedEnds.contains(id))
                        startDetached(reportEnd(id, late, nullptr));
                });
                // The desk keeps the timer, not the tab, so closing the tab does not drop the
                // report.
                m_lateReports.push_back(std::move(timer));
            } else if (!confirmedEnds.contains(*sessionId)) {
                // No tab is passed, so a failed post on the partner's behalf is not saved for
                // another try. The report of an end made here passes its tab and is saved.
                auto reported = reportEnd(*sessionId, late, nullptr);
                co_await std::move(reported);
            }
        } else {
            auto reported = reportEnd(*sessionId, reason, &tab);
            co_await std::move(reported);
        }
        if (!self)
            co_return;
    }
    // Brings the ended session into the lists. A failure is swallowed because the end itself is
    // complete by now.
    if (link().isOnline()) {
        try {
            auto refreshed = refresh();
            co_await std::move(refreshed);
        } catch (...) {
        }
    }
}

void Desk::setHostNotice(const QString& text)
{
    hostNotice = text;
    hostNoticeAt = text.isEmpty() ? std::nullopt : std::optional<qint64>(clock->nowMs());
    // A new notice has no reason until the caller sets one afterwards. An empty text removes the
    // notice together with its time.
    endReason.reset();
}

void Desk::localNotify(const QString& text)
{
    m_notices.localNotify(text);
}

void Desk::clearHold(SessionTab& tab)
{
    if (tab.m_session)
        tab.m_session->clearHold();
    // Other tabs may still be held, and the link must go on holding for them; it is told only when
    // the last hold is gone.
    if (!anyHeld())
        link().holdEnded();
}

void Desk::holdExpired(const QString& sessionId)
{
    // Called from the session's own timers: the end, which lets go of the session, runs after
    // they have returned.
    QMetaObject::invokeMethod(
        this,
        [this, sessionId] {
            startDetached(expireHold(sessionId), reportDetachedFailure(QStringLiteral("Ending a held session")));
        },
        Qt::QueuedConnection);
}

// Gives null when no tab has the session, which is normal for timers and queued calls that run
// after its end.
SessionTab* Desk::tabOfSession(const QString& sessionId)
{
    for (const auto& tab : m_sessionTabs)
        if (tab->m_session && tab->m_session->id() == sessionId)
            return tab.get();
    return nullptr;
}

QCoro::Task<void> Desk::expireHold(QString sessionId)
{
    SessionTab* tab = tabOfSession(sessionId);
    // The call was queued, so the session may have resumed, begun to end or vanished since the
    // timer fired. Each of these makes the expiry void.
    if (!tab || !tab->m_session->held() || tab->m_session->ending())
        co_return;
    EndOptions options;
    options.display = holdEndedText();
    auto ending = end(*tab, QStringLiteral("connection_lost"), options);
    co_await std::move(ending);
}

// Remembers the latest 64 confirmed ends; the sixty-fifth drops the oldest. A repeated ID moves to
// the end, so it is kept as long as a new one. The reporting code looks here to avoid posting an
// end the service already knows.
void Desk::endConfirmed(const QString& sessionId)
{
    confirmedEnds.removeAll(sessionId);
    confirmedEnds.append(sessionId);
    while (confirmedEnds.size() > 64)
        confirmedEnds.removeFirst();
}

// Waits until the object made by endStarted() is destroyed, which marks the end as reported.
// Without one there is nothing to wait for and it returns at once.
QCoro::Task<void> Desk::endReported(SessionTab& tab)
{
    if (tab.m_endDone)
        co_await nextSignal(tab.m_endDone.get(), &QObject::destroyed);
}

void Desk::setRelayOnly(bool value)
{
    // The choice cannot change under an own session that is past its request; the call then does
    // nothing. A pending request does not block it.
    if (m_own->m_session && !m_own->m_session->pending())
        return;
    relayOnly = value;
    // The notice said that a request was refused because of this setting, so it no longer fits
    // once the setting is changed.
    if (endReason == QLatin1String("relay_required"))
        setHostNotice(QString());
    notifyListeners();
    preferences->setBool(QStringLiteral("relayOnly"), value);
}

// ---- What a session asks of this desk

QCoro::Task<Json> Desk::callApi(QString method, QString path, std::optional<Json> body)
{
    auto answered = api(std::move(method), std::move(path), std::move(body));
    co_return co_await std::move(answered);
}

QString Desk::ownDeviceId() const
{
    return identity().deviceId();
}

QStringList Desk::localCapabilities() const
{
    return identity().localCapabilities();
}

bool Desk::linkOnline() const
{
    return link().isOnline();
}

int Desk::linkGeneration() const
{
    return link().generation();
}

int Desk::linkGraceSeconds() const
{
    return link().graceSeconds();
}

std::optional<qint64> Desk::lastServiceFrameAt() const
{
    return link().lastIncoming();
}

QString Desk::webOrigin() const
{
    return const_cast<Desk*>(this)->accountState().webOrigin();
}

bool Desk::soundAvailable() const
{
    return audioGuard && audioGuard->audio;
}

QString Desk::soundUnavailableReason() const
{
    if (soundAvailable())
        return {};
    // Before the start-up probe has run the guard gives no reason yet; this build never shares.
    if (!audioGuard || audioGuard->reason.isEmpty())
        return AudioCaptureGuard::unavailableReason();
    return audioGuard->reason;
}

// The mode is normalized first, so choosing the current one in another spelling changes nothing.
// The choice applies to this tab and its running session, and through `qualityPreference` to later
// requests from any tab; other tabs' running sessions keep theirs.
void Desk::setQualityMode(SessionTab& tab, const QString& mode)
{
    const QString normal = normalQualityMode(mode);
    if (normal == tab.m_qualityMode)
        return;
    tab.m_qualityMode = normal;
    qualityPreference = normal;
    if (tab.m_session)
        tab.m_session->media().qualityModeChosen(normal);
    notifyListeners();
    // A preference that cannot be written leaves the choice for this run only.
    if (Preferences* prefs = preferences)
        prefs->setString(QStringLiteral("qualityMode"), normal);
}

// Posts an end and swallows the failure, so callers can go on with their cleanup. With `retryIn`,
// a failure worth retrying is saved for later; with null it is forgotten. The pointer may be stale
// after the wait, so hasTab() has to approve it before it is used.
QCoro::Task<void> Desk::reportEnd(QString sessionId, QString reason, SessionTab* retryIn)
{
    QPointer<Desk> self(this);
    try {
        const QString path = endPath(sessionId);
        Json body = reasonBody(reason);
        {
            auto posted = api(QStringLiteral("POST"), path, std::move(body));
            co_await std::move(posted);
        }
    } catch (...) {
        // A tab closed meanwhile leaves the report to the desk.
        if (self && retryIn && retryableConnectError(std::current_exception())) {
            if (hasTab(*retryIn))
                retryIn->m_savedEndReport = EndReport{sessionId, reason};
            else
                m_closedTabReports.push_back(EndReport{sessionId, reason});
        }
    }
}

// Returns true when the report should be kept for another try. Success and a final refusal both
// return false, as posting again would gain nothing. The timeout keeps one stuck post from holding
// up the reports after it.
QCoro::Task<bool> Desk::postSavedEndReport(EndReport report)
{
    try {
        const QString path = endPath(report.sessionId);
        Json body = reasonBody(report.reason);
        auto answered = withTimeout(api(QStringLiteral("POST"), path, std::move(body)), timings.endReportResend,
                                    *clock);
        co_await std::move(answered);
    } catch (...) {
        co_return retryableConnectError(std::current_exception());
    }
    co_return false;
}

QCoro::Task<void> Desk::resendEndReport(SessionTab& tab)
{
    if (!tab.m_savedEndReport)
        co_return;
    const EndReport report = *tab.m_savedEndReport;
    // Taken out before posting, so a second call during the wait does not send it twice.
    tab.m_savedEndReport.reset();
    QPointer<Desk> self(this);
    auto posting = postSavedEndReport(report);
    const bool kept = co_await std::move(posting);
    if (!self || !kept)
        co_return;
    // A tab closed meanwhile hands the report to the desk. An open one takes it back only if no
    // newer report has been saved there during the wait.
    if (!hasTab(tab))
        m_closedTabReports.push_back(report);
    else if (!tab.m_savedEndReport)
        tab.m_savedEndReport = report;
}

QCoro::Task<void> Desk::resendClosedTabReports()
{
    if (m_closedTabReports.empty())
        co_return;
    // The whole list is taken out before the first post. Reports that arrive during the loop, and
    // those put back below, go into the emptied member and do not disturb the iteration. If the
    // second of three fails in a retryable way, that one alone returns.
    const std::vector<EndReport> reports = std::exchange(m_closedTabReports, {});
    QPointer<Desk> self(this);
    for (const EndReport& report : reports) {
        auto posting = postSavedEndReport(report);
        const bool kept = co_await std::move(posting);
        if (!self)
            co_return;
        if (kept)
            m_closedTabReports.push_back(report);
    }
}

// Checks the forwarded ends against the session history of the given generation. Where the service
// still lists a session as running, its end is reported now, and a text still on show is replaced
// by the record's label.
QCoro::Task<void> Desk::confirmForwardedEnds(int generation)
{
    if (forwardedEnds.isEmpty())
        co_return;
    std::map<QString, Json> byId;
    for (const auto& entry : m_lists.sessionHistory())
        if (entry.is_object())
            if (const auto id = textOrValueAt(entry, "id"))
                byId.emplace(*id, entry);
    QPointer<Desk> self(this);
    bool any = false;
    // A copy is walked because the list changes below and may grow during the waits.
    const auto records = forwardedEnds;
    for (const auto& [id, record] : records) {
        // The history must be newer than the record: an end noted at generation 4 is left alone by
        // list 4, which may predate it, and is checked with list 5.
        if (record.after >= generation)
            continue;
        // Removed by ID, since positions in the live list may have moved. This comes before the
        // post, so each record is handled once, whatever the outcome.
        for (qsizetype i = 0; i < forwardedEnds.size(); ++i)
            if (forwardedEnds[i].first == id) {
                forwardedEnds.removeAt(i);
                break;
            }
        if (confirmedEnds.contains(id))
            continue;
        const auto it = byId.find(id);
        if (it == byId.end())
            continue;
        // These states mean that the service has not seen the end. Any other state, or a session
        // missing from the history, needs no report.
        const QString state = textOrValueAt(it->second, "state").value_or(QString());
        if (state != QLatin1String("requested") && state != QLatin1String("accepted")
            && state != QLatin1String("connected"))
            continue;
        {
            auto reported = reportEnd(id, record.code, nullptr);
            co_await std::move(reported);
        }
        if (!self)
            co_return;
        any = true;
        // Replaced only where the old text is still on show, so a newer message is not
        // overwritten.
        if (!record.shown.isEmpty()) {
            if (record.host && record.shown == hostNotice)
                setHostNotice(record.label);
            else if (!record.host)
                for (const auto& tab : m_sessionTabs)
                    if (record.shown == tab->m_statusText)
                        tab->m_statusText = record.label;
        }
    }
    // One refresh after the loop covers all the reports made in it.
    if (any) {
        notifyListeners();
        try {
            {
                auto refreshed = refresh();
                co_await std::move(refreshed);
            }
        } catch (...) {
        }
    }
}

// Rebuilds the memory of refusals from the history, for sessions this desk asked for and has not
// judged yet. noteRefusal() stores the results, including "none", so an entry is not judged again
// while its ID is remembered.
void Desk::refusalsFromHistory()
{
    const qint64 now = clock->nowMs();
    for (const auto& entry : m_lists.sessionHistory()) {
        if (!entry.is_object()
            || textOrValueAt(entry, "controllerDeviceId") != std::optional<QString>(identity().deviceId()))
            continue;
        const QString id = textOrValueAt(entry, "id").value_or(QString());
        if (id.isEmpty() || refusalIds.contains(id))
            continue;
        const auto endedAt = isoAt(entry, "endedAt");
        if (!endedAt)
            continue;
        const qint64 endedMs = endedAt->toMSecsSinceEpoch();
        // The age counts from the session's end, and one exactly as old as `refusalMemory` is
        // already out, the same limit that ownRefusal() uses.
        if (now - endedMs >= timings.refusalMemory)
            continue;
        const auto createdAt = isoAt(entry, "createdAt");
        const auto acceptedAt = isoAt(entry, "acceptedAt");
        std::optional<std::chrono::microseconds> waited;
        // Only a request that was never accepted has a waiting time: created at 10:00:00 and ended
        // at 10:00:30, it waited 30 seconds.
        if (!acceptedAt && createdAt)
            waited = std::chrono::milliseconds(endedMs - createdAt->toMSecsSinceEpoch());
        // For an accepted one it is the time from acceptance to the end: accepted at 10:00:05 and
        // ended at 10:00:20 gives 15 seconds. Without acceptance it is zero.
        const std::chrono::microseconds afterAccept = acceptedAt
            ? std::chrono::milliseconds(endedMs - acceptedAt->toMSecsSinceEpoch())
            : std::chrono::microseconds(0);
        const OwnRefusal kind = refusalOf(entry.contains("authenticatedAt"), textOrValueAt(entry, "endedBy"), waited,
                                          textOrValueAt(entry, "reason").value_or(QString()),
                                          SessionRecord::modeOf(entry) == QLatin1String("unattended"), afterAccept);
        noteRefusal(id, textOrValueAt(entry, "hostPublicId").value_or(QString()), kind, endedMs);
    }
}

// Files a session's refusal under the host's desk ID. `refusalIds` makes the first judgement of a
// session final, so one made live by endStarted() is not replaced by what the history suggests
// later.
void Desk::noteRefusal(const QString& sessionId, const QString& hostDeskId, OwnRefusal kind, qint64 atMs)
{
    if (!sessionId.isEmpty()) {
        if (refusalIds.contains(sessionId))
            return;
        // Remembered before the kind is looked at, so a session that was no refusal also counts as
        // judged. The list keeps the latest 256.
        refusalIds.append(sessionId);
        while (refusalIds.size() > 256)
            refusalIds.removeFirst();
    }
    const QString desk = normalizeDeskId(hostDeskId);
    if (kind == OwnRefusal::none || desk.isEmpty())
        return;
    const auto it = ownRefusals.find(desk);
    // The history need not be in order of time: with a record at 2,000, one at 1,000 is dropped,
    // while one of the same time or later replaces it.
    if (it != ownRefusals.end() && it->second.atMs > atMs)
        return;
    ownRefusals[desk] = RefusalRecord{atMs, kind};
}

OwnRefusal Desk::ownRefusal(const QString& deskId) const
{
    const auto it = ownRefusals.find(normalizeDeskId(deskId));
    // An expired record counts as no refusal but stays in the map until a later one for that desk
    // replaces it.
    if (it == ownRefusals.end() || clock->nowMs() - it->second.atMs >= timings.refusalMemory)
        return OwnRefusal::none;
    return it->second.kind;
}

} // namespace fv
