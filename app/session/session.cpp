// How a session sees itself: role, pending or active, capabilities, epoch, names and what the
// user may do, all derived from the service's state and the fixed record; the events of the
// service for the session, and its control channel's built-in kinds.
#include "session/session.h"

#include "service/api_error.h"
#include "service/client_timings.h"
#include "service/link_timing.h"
#include "service/service_link.h"
#include "session/consent_prompt.h"
#include "session/auth_transcript.h"
#include "session/control_channel.h"
#include "session/controller_auth.h"
#include "session/session_chat.h"
#include "session/session_inactivity.h"
#include "session/session_minimize.h"
#include "session/session_media.h"
#include "session/session_hold.h"
#include "session/session_peer.h"
#include "session/files/desk_files.h"
#include "session/files/session_files.h"
#include "session/session_summaries.h"
#include "session/view_only_reason.h"
#include "text/capability.h"
#include "text/desk_ids.h"
#include "text/end_reasons.h"
#include "text/i18n.h"
#include "text/text_rules.h"
#include "media/input_pacer.h"
#include "media/local_streams.h"
#include "media/media_stream.h"
#include "media/rtc_peer_connection.h"
#include "service/device_identity.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/failure_log.h"
#include "platform/json_fields.h"
#include "session/session_host_auth.h"

#include <QPointer>

#include <set>

namespace fv {

// Takes the fixed record from the service's first copy of the session; requestedAgain() and
// accepted() compare later copies with it. The parts receive a reference to a session that is
// still being built.
Session::Session(SessionLink& link, SessionState state, const Json& session, QObject* parent)
    : QObject(parent), m_link(link), m_state(std::move(state)), m_record(SessionRecord::of(session)),
      m_control(std::make_unique<ControlChannel>(m_state.id())), m_peer(std::make_unique<SessionPeer>(*this, link)),
      m_files(std::make_unique<files::SessionFiles>(*this, link, link.deskFiles())),
      m_auth(std::make_unique<ControllerAuth>(*this, link)), m_chat(std::make_unique<SessionChat>(*this, link)),
      m_inactivity(std::make_unique<SessionInactivity>(*this, link)),
      m_minimize(std::make_unique<SessionMinimize>(*this, link)),
      m_hostAuth(std::make_unique<SessionHostAuth>(*this, link))
{
    // The parts' own change signals are passed on, so a listener needs to watch only
    // Session::changed.
    connect(m_hostAuth.get(), &SessionHostAuth::changed, this, &Session::changed);
    connect(m_minimize.get(), &SessionMinimize::changed, this, &Session::changed);
    connect(m_chat.get(), &SessionChat::changed, this, &Session::changed);
    connect(m_inactivity.get(), &SessionInactivity::changed, this, &Session::changed);
    // Ends a request nobody answered within 60 seconds. accepted() cancels the timer, and the
    // pending() check covers a session that left that state in another way.
    m_requestTimer = m_link.deskClock().singleShot(60'000, [this] {
        if (pending())
            startDetached(end(QStringLiteral("request_timeout")),
                          reportDetachedFailure(QStringLiteral("Ending an unanswered request")));
    });
    m_requestExpiresAt = m_link.deskClock().nowMs() + requestWindow(session);
    // Kept on the controller so that controllerStatusLine() can later explain why a session is
    // view only.
    if (!host())
        m_offeredCapabilities = textsAt(session, "capabilities");
    // This connects controlOpened() to the channel's opened signal before the media part is
    // connected below. Qt calls slots in the order of connection, so "hello" is sent before the
    // media part reacts to the opening.
    installControlHandlers();
    m_media = std::make_unique<SessionMedia>(*this, link);
    QObject::connect(m_control.get(), &ControlChannel::opened, this, [this] { m_media->controlOpened(); });
    // A controller signed in unattended tells its features again, now to an authorized peer.
    QObject::connect(m_auth.get(), &ControllerAuth::signedIn, this, [this] { m_media->controlOpened(); });
}

Session::~Session()
{
    // The timer's callback captures `this`, so it must not fire once destruction has begun.
    cancelTimer(m_requestTimer);
    // The files and the peer go before the channels they were handed.
    m_media.reset();
    m_hostAuth.reset();
    m_files.reset();
    m_auth.reset();
    m_peer.reset();
    m_control.reset();
}

bool Session::unattended() const
{
    return m_record.mode == QLatin1String("unattended");
}

// True on both sides of an attended session, but never on the controller of an unattended one.
// Code that runs on both sides therefore tests `!host() || hostAuthorized()`. The null check
// covers the destructor, which resets m_hostAuth while other parts still exist.
bool Session::hostAuthorized() const
{
    // An unattended controller is authorized once its sign-in succeeded and the session started.
    return !unattended() || (host() && m_hostAuth && m_hostAuth->authorized());
}

std::optional<QString> Session::hostPrincipal() const
{
    return m_hostAuth ? m_hostAuth->principal() : std::nullopt;
}

// Only the controller of an unattended session waits for a sign-in; the host's side of the same
// question is hostAuthorized().
bool Session::awaitingAuth() const
{
    return unattended() && !host() && m_link.controllerAuthState() != ControllerAuthState::authenticated;
}

bool Session::canChat() const
{
    if (pending())
        return false;
    if (host() && !hostAuthorized())
        return false;
    return m_state.capabilities().contains(Capability::chat);
}

// The controller's view of input control; remoteControlLive() is the host's. Each is false on the
// other side and while the request is pending.
bool Session::canControl() const
{
    return !pending() && !host() && !awaitingAuth() && m_state.capabilities().contains(Capability::inputControl);
}

bool Session::canOfferClipboard() const
{
    return host() && !pending() && hostAuthorized();
}

bool Session::remoteControlLive() const
{
    return host() && !pending() && hostAuthorized() && m_state.capabilities().contains(Capability::inputControl);
}

std::optional<QString> Session::peerRawName() const
{
    // The other desk chose this name: it is only ever shown cleaned (one line, no hidden
    // controls, bounded), and every sentence that names the peer starts from here.
    const auto raw = m_state.peer().name;
    if (!raw)
        return std::nullopt;
    return displayName(*raw);
}

// A name can be present and still be empty after cleaning, so both cases fall back to the
// partner's role.
QString Session::peerName() const
{
    if (const auto name = peerRawName(); name && !name->isEmpty())
        return *name;
    return host() ? QStringLiteral("Controller") : QStringLiteral("Host");
}

QString Session::viewerRole() const
{
    return host() ? QStringLiteral("host") : QStringLiteral("controller");
}

// A host sends the same code whether it declines or stops, while a controller that gives up before
// the answer cancels its request.
QString Session::ownStopCode() const
{
    if (host())
        return QStringLiteral("host_stopped");
    return pending() ? QStringLiteral("request_cancelled") : QStringLiteral("controller_stopped");
}

QString Session::requestTarget() const
{
    const QString id = m_state.peer().deskId.isEmpty() ? QString() : formatDeskId(m_state.peer().deskId);
    return id.isEmpty() ? peerName() : peerName() + QStringLiteral(" (") + id + QLatin1Char(')');
}

QString Session::connectedStatus() const
{
    if (!unattended())
        return QStringLiteral("Connected");
    if (host())
        return hostAuthorized() ? QStringLiteral("Unattended session — ") + peerName()
                                : QStringLiteral("Verifying unattended request from ") + peerName();
    return awaitingAuth() ? QStringLiteral("Authenticating with the host") : QStringLiteral("Connected");
}

// A capability is on offer only if the controller requested it and this desk has it too. Input
// control also needs native input and a share that can be controlled. Nothing is offered while the
// request is pending or before an unattended controller is authorized.
QStringList Session::hostPermissionChoices() const
{
    if (!host() || pending() || !hostAuthorized())
        return {};
    const QStringList requested = m_state.requested().wireNames();
    const QStringList local = m_link.localCapabilities();
    auto offered = [&](const QString& name) { return requested.contains(name) && local.contains(name); };
    QStringList out;
    if (offered(wireName(Capability::inputControl)) && m_link.nativeInputAvailable() && controllableShare())
        out << wireName(Capability::inputControl);
    for (Capability capability : {Capability::chat, Capability::filesSend, Capability::filesReceive,
                                  Capability::clipboardWrite, Capability::clipboardRead})
        if (offered(wireName(capability)))
            out << wireName(capability);
    // Sound is offered only while this host sends it; it cannot start sound later.
    bool sendsSound = false;
    // If the capture stream is not set or no longer registered, no track is found and sound is
    // left out.
    if (m_captureStream)
        if (const auto stream = LocalStreams::instance().stream(*m_captureStream))
            for (const auto& track : stream->getTracks())
                sendsSound = sendsSound || track->kind() == MediaKind::Audio;
    if (sendsSound)
        out << wireName(Capability::audioListen);
    return out;
}

// The first line that applies wins: on the controller the own outage, then the partner's, then a
// recent reconnection, each without the route. While there is no working peer connection, and on
// the host, the link's status line is used. Otherwise the sentence is built here: an attended
// session with a nameless host, no desk ID, no route and input control gives "Connected to Host ·
// Control allowed".
QString Session::controllerStatusLine() const
{
    const auto& route = m_peer->route();
    const QString routeSuffix = route ? QStringLiteral(" · ") + route->label() : QString();
    // An outage of either side's link to the service says so first.
    if (!host()) {
        if (auto line = holdLine())
            return *line;
        if (auto line = partnerAwayLine())
            return *line;
        if (reconnectedRecently())
            return reconnectedText();
    }
    if (host() || awaitingAuth() || !m_peer->connected() || m_peer->interrupted())
        return m_link.statusLine() + routeSuffix;
    QString line = (unattended() ? QStringLiteral("Unattended session with") : QStringLiteral("Connected to"))
        + QLatin1Char(' ') + peerName();
    {
        const QString id = formatDeskId(m_state.peer().deskId);
        if (!id.isEmpty())
            line += QStringLiteral(" (") + id + QLatin1Char(')');
    }
    line += QStringLiteral(" · ");
    // viewOnlyReason() also learns whether control was held earlier in this session, which
    // noteControl() records.
    line += canControl()
        ? QStringLiteral("Control allowed")
        : QStringLiteral("View only · ") + viewOnlyReason(m_hadControl, m_offeredCapabilities, unattended());
    return line + routeSuffix;
}

bool Session::controlOpen() const
{
    return m_control->open();
}

// Chat and clipboard messages count as activity of the user, others such as "hello" or
// "recording.seen" do not. The type is checked to be a string first, because get_ref() throws on
// any other JSON type.
void Session::sendControl(const Json& message)
{
    static const std::set<std::string> activities = {"chat", "clipboard", "clipboard.request"};
    if (const auto type = message.find("type");
        type != message.end() && type->is_string() && activities.count(type->get_ref<const std::string&>()))
        noteActivity();
    m_control->send(message);
}

// Only ever sets the mark, so a later loss of input control does not erase that it was once held.
void Session::noteControl()
{
    if (canControl())
        m_hadControl = true;
}

const QString& Session::hostActionNote() const
{
    return m_minimize->hostActionNote();
}

void Session::clearHostActionNote()
{
    m_minimize->clearHostActionNote();
}

void Session::noteActivity()
{
    m_inactivity->noteActivity();
}

// Ends the session with a sentence of its own, because the stop code alone would read like an
// ordinary stop by this side.
QCoro::Task<void> Session::tampered()
{
    EndOptions options;
    options.display = QStringLiteral("The service changed this session's details; it was ended for safety");
    auto ending = end(host() ? QStringLiteral("host_stopped") : QStringLiteral("controller_stopped"), options);
    co_await std::move(ending);
}

// A repeated request that matches the record changes nothing: no new prompt is opened and the
// timer is not restarted.
QCoro::Task<void> Session::requestedAgain(Json session)
{
    if (!m_record.matches(session)) {
        auto tamper = tampered();
        co_await std::move(tamper);
    }
}

// Starts the pending phase. An unattended host awaits consentUnattended() and opens no prompt; an
// attended host opens the prompt and returns without waiting for the decision; a controller only
// shows whom it is waiting for. The status line is set before changed() is emitted, so listeners
// read the new text.
QCoro::Task<void> Session::begin()
{
    if (host()) {
        if (unattended()) {
            m_link.setStatusLine(QStringLiteral("Unattended request from ") + peerName());
            Q_EMIT changed();
            auto answer = consentUnattended();
            co_await std::move(answer);
            co_return;
        }
        m_link.setStatusLine(QStringLiteral("Incoming connection"));
        Q_EMIT changed();
        if (ConsentPrompt* prompt = m_link.requestPrompt())
            prompt->open(*this);
        co_return;
    }
    if (unattended())
        m_link.setStatusLine(QStringLiteral("Requesting unattended access to ") + requestTarget());
    else
        m_link.setStatusLine(QStringLiteral("Waiting for approval from ") + requestTarget());
    Q_EMIT changed();
}

QCoro::Task<void> Session::accepted(Json copy)
{
    if (!copy.is_object())
        throw FormatError(QStringLiteral("The service sent a session that is not a map"));
    // Compared before anything is taken over, so a copy that does not match the record never
    // reaches m_state.
    if (!m_record.matches(copy)) {
        auto tamperEnded = tampered();
        co_await std::move(tamperEnded);
        co_return;
    }
    SessionState state = SessionState::fromService(copy, m_link.ownDeviceId());
    // The host does not take the service's capability list as it comes: the list first passes
    // through the record's narrow(). The controller keeps what fromService() read.
    if (state.host())
        state.setCapabilities(CapabilitySet::fromWire(m_record.narrow(copy.value("capabilities", Json()))));
    m_state = std::move(state);
    // Has to follow the assignment of m_state, because it opens or shuts the input gate by the new
    // capabilities and epoch.
    inputAccepted();
    cancelTimer(m_requestTimer);
    m_link.setStatusLine(unattended() && !host() ? QStringLiteral("Connecting, then authenticating with the host")
                                                 : QStringLiteral("Establishing encrypted connection"));
    // Without peer connections the session still counts as accepted, but no connection is started.
    if (m_link.peerConnections()) {
        auto started = m_peer->start();
        co_await std::move(started);
    }
}

QCoro::Task<void> Session::handleSignal(Json message)
{
    // The peer is started in accepted() at the earliest, so signals for a request still pending
    // are dropped.
    if (pending())
        co_return;
    auto handled = m_peer->handleSignal(std::move(message));
    co_await std::move(handled);
}

void Session::partnerPresence(const Json& message)
{
    if (pending())
        return;
    // Only news about the other side counts; a message with this side's role, or with none, is
    // ignored.
    const QString partnerRole = host() ? QStringLiteral("controller") : QStringLiteral("host");
    if (textAt(message, "role") != partnerRole)
        return;
    const QString state = textAt(message, "state").value_or(QString());
    if (state == QLatin1String("away")) {
        // A result below 1 counts as no usable grace, and the link's own value is taken. With 30
        // seconds at 1000000 ms, the partner's time runs out at 1030000. The cast makes the
        // multiplication 64 bits wide, so a large grace cannot overflow an int.
        int grace = validGrace(message.value("graceSeconds", Json()));
        if (grace < 1)
            grace = m_link.linkGraceSeconds();
        const qint64 now = m_link.deskClock().nowMs();
        m_partnerAway = PartnerAway{partnerRole, now, now + qint64(grace) * 1000};
    } else if (state == QLatin1String("back")) {
        // A partner that is back clears the link-loss marks too, not just the away time, so no
        // stale outage remains.
        m_partnerAway.reset();
        m_partnerLinkLost = false;
        m_partnerLinkLostAt.reset();
    } else {
        return;
    }
    syncTick();
}

// The reason goes to end() as received, while the sentence shown is made separately. A missing or
// blank reason gives the general sentence, and the partner's name is passed in its cleaned form,
// or empty if there is none.
QCoro::Task<void> Session::endedByService(Json message)
{
    const QString reason = message.contains("reason") ? jsonText(message["reason"]) : QString();
    const auto endedBy = endedByRole(message.value("endedBy", Json()));
    EndOptions options;
    options.remote = true;
    options.endedBy = endedBy;
    const auto raw = peerRawName();
    options.display = trimJs(reason).isEmpty()
        ? QStringLiteral("The session ended")
        : endReasonDisplay(Json(reason.toStdString()), viewerRole(), raw.value_or(QString()),
                           endedBy ? Json(endedBy->toStdString()) : Json(), true);
    auto ending = end(reason, options);
    co_await std::move(ending);
}

// ---- The control channel's own kinds

void Session::installControlHandlers()
{
    // Before an unattended host has authorized its controller, only the answers of the sign-in,
    // "stop" and "heartbeat" (which does nothing until then) are admitted.
    m_control->setAdmission(
        [this](const QString& type) { return !(host() && !hostAuthorized() && !preAuthAdmits(type)); });
    // Failures the channel reports become a notice in controlFailed(); they do not end the
    // session.
    m_control->setFailureSink([this](std::exception_ptr failure) { controlFailed(failure); });
    m_control->handle(QStringLiteral("permission"),
                      [this](Json message) { return receivePermission(std::move(message)); });
    // Each "hello" sets the mark anew, so one without a `methods` array, or without "device-key"
    // in it, clears what an earlier one announced. The capture lives in the stored lambda and not
    // in the coroutine's frame, so a co_await added here could use `this` only while the handler
    // exists.
    m_control->handle(QStringLiteral("hello"), [this](Json message) -> QCoro::Task<void> {
        if (host()) {
            const auto methods = message.find("methods");
            m_peerKeyCapable = methods != message.end() && methods->is_array()
                && std::find(methods->begin(), methods->end(), Json("device-key")) != methods->end();
            Q_EMIT changed();
        }
        co_return;
    });
    m_control->handle(QStringLiteral("auth.challenge"),
                      [this](Json message) { return m_auth->challenge(std::move(message)); });
    m_control->handle(QStringLiteral("auth.code"), [this](Json message) -> QCoro::Task<void> {
        m_auth->codeRequest(message);
        // Nothing is awaited in this handler, so co_return is what makes the lambda a coroutine
        // that returns a task.
        co_return;
    });
    m_control->handle(QStringLiteral("auth.result"), [this](Json message) -> QCoro::Task<void> {
        m_auth->result(message);
        co_return;
    });
    QObject::connect(m_control.get(), &ControlChannel::opened, this, [this] { controlOpened(); });
    m_control->handle(QStringLiteral("stop"), [this](Json message) { return peerStopped(std::move(message)); });
    m_control->handle(QStringLiteral("signaling"), [this](Json message) -> QCoro::Task<void> {
        partnerSignaling(message);
        co_return;
    });
    m_control->handle(QStringLiteral("input"), [this](Json message) { return hostInputMessage(std::move(message)); });
    m_control->handle(QStringLiteral("heartbeat"), [this](Json message) { return hostHeartbeat(std::move(message)); });
    m_control->handle(QStringLiteral("input.blocked"), [this](Json message) -> QCoro::Task<void> {
        inputBlockedReceived(message);
        co_return;
    });
    m_control->handle(QStringLiteral("recording"), [this](Json message) -> QCoro::Task<void> {
        recordingReceived(message);
        co_return;
    });
    m_hostAuth->install(*m_control);
    m_chat->install(*m_control);
    m_inactivity->install(*m_control);
    m_minimize->install(*m_control);
}

// Ends this side with the partner's reason and marks the end as coming from the peer. The flag
// given to peerStopReason() is true when the partner is the host.
QCoro::Task<void> Session::peerStopped(Json message)
{
    const QString reason = peerStopReason(message.value("reason", Json()), !host());
    const QString ender = stopEnder(message, host() ? QStringLiteral("host") : QStringLiteral("controller"));
    EndOptions options;
    options.fromPeer = true;
    options.peerEndedBy = ender;
    // Both sides lost the service: the partner's hold ran out or could not be claimed back.
    if (held() && reason == QLatin1String("connection_lost"))
        options.display = holdEndedText();
    auto ending = end(reason, options);
    co_await std::move(ending);
}

void Session::controlOpened()
{
    // The controller says it can answer with a device key when this desk holds one.
    if (host() || !m_link.deviceIdentity())
        return;
    sendControl(Json{{"v", 1}, {"type", "hello"}, {"methods", Json::array({"device-key"})}});
}

// Builds the text for the sign-in from the record, the nonce and both certificate fingerprints.
// The host's fingerprint comes first on both sides: with A for the host and B for the controller,
// the host reads A as local and B as remote, the controller the reverse, and both put A before B.
// Any failure gives none, so a caller cannot tell a missing connection from failed statistics.
QCoro::Task<std::optional<QString>> Session::transcript(QString nonce, QString purpose)
{
    // The shared pointer keeps the connection alive across the wait, even if the session and its
    // peer are destroyed.
    const std::shared_ptr<RtcPeerConnection> connection = m_peer->connection();
    const SessionRecord record = m_record;
    if (!connection || record.id.isEmpty() || record.id != id())
        co_return std::nullopt;
    // Worked out before the wait, because it reads m_link, which must not be touched through a
    // destroyed session.
    const bool hostSide = record.hostDeviceId == m_link.ownDeviceId();
    try {
        // Only copies are used after this wait: the session may be gone by then.
        auto reading = connection->getStats();
        const RtcStatsReport stats = co_await std::move(reading);
        const auto local = connection->localDescription();
        const auto remote = connection->remoteDescription();
        const auto pair = transcriptFingerprints(local ? std::optional<QString>(local->sdp) : std::nullopt,
                                                 remote ? std::optional<QString>(remote->sdp) : std::nullopt, stats);
        if (!pair)
            co_return std::nullopt;
        co_return authTranscript(TranscriptFields{purpose, record.id, record.hostDeviceId, record.controllerDeviceId,
                                                  nonce, hostSide ? pair->local : pair->remote,
                                                  hostSide ? pair->remote : pair->local});
    } catch (...) {
        co_return std::nullopt;
    }
}

void Session::recordingReceived(const Json& message)
{
    if (!host())
        return;
    const QString state = jsonStringOr(message.value("state", Json()));
    // An unknown state is dropped before anything changes, so it is neither confirmed to the
    // controller nor shown to the user.
    if (state != QLatin1String("started") && state != QLatin1String("stopped"))
        return;
    m_peerRecording = state == QLatin1String("started");
    sendControl(Json{{"v", 1}, {"type", "recording.seen"}, {"state", state.toStdString()}});
    const QString text = m_peerRecording ? QStringLiteral("{name} is recording this session")
                                         : QStringLiteral("{name} stopped recording");
    // The name is filled in after the sentence is looked up, so the sentence stays a fixed text. A
    // repeated "started" or "stopped" is confirmed and announced again.
    m_link.sessionNotice(trText(text, {{QStringLiteral("name"), peerName()}}), id());
    Q_EMIT changed();
}

void Session::controlFailed(std::exception_ptr failure)
{
    // Once the session is ending, a message that fails no longer matters to the user, so no notice
    // is shown.
    if (m_ending)
        return;
    m_link.sessionNotice(QStringLiteral("A message from your partner could not be used: ") + userMessage(failure),
                         id());
    Q_EMIT changed();
}

} // namespace fv
