/*
 * Ties one tab's session to the desk that owns the tab. The session asks its tab for what it
 * needs: desk-wide matters are passed on to the desk, while the renderer, the notice, the sign-in
 * state and the quality mode belong to the tab. In the other direction the public methods read the
 * session, or pass work to the desk with `*this` so that it knows which tab is meant. The session
 * may be missing at any time, so the readers of its state give a fallback.
 */
#include "desk/session_tab.h"

#include "desk/desk.h"
#include "media/helper_grants.h"
#include "media/host_input.h"
#include "media/input_helper_client.h"
#include "media/input_pacer.h"
#include "media/video_renderer.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "service/service_link.h"
#include "session/controller_auth.h"
#include "session/session.h"
#include "text/desk_ids.h"

namespace fv {

// `m_input` is not made here, yet the input methods below use it without a test. It has to be set
// before the first of them is called.
SessionTab::SessionTab(Desk& owner)
    : desk(owner), m_renderer(std::make_unique<VideoRenderer>()), m_eventChain(std::make_unique<OrderedQueue>())
{
}

SessionTab::~SessionTab()
{
    // The session goes first: its peer connection closes while its picture still exists.
    m_session.reset();
    m_input.reset();
    m_idleGrants.reset();
    m_idleInput.reset();
    // The timer of the tab's own request must not fire for a tab that is gone.
    cancelTimer(m_ownRequestTimer);
}

// ---- What is desk-wide: the desk answers

void SessionTab::sendFrame(const nlohmann::ordered_json& frame)
{
    // The tab goes along because the desk serves several senders through one call and has to know
    // whose frame this is.
    desk.send(*this, frame);
}

QCoro::Task<nlohmann::ordered_json> SessionTab::callApi(QString method, QString path,
                                                        std::optional<nlohmann::ordered_json> body)
{
    // The desk's task is handed on as it is. This method is no coroutine itself, so no second
    // frame keeps hold of `this` during the wait.
    return desk.callApi(std::move(method), std::move(path), std::move(body));
}

QString SessionTab::ownDeviceId() const
{
    return desk.ownDeviceId();
}
QStringList SessionTab::localCapabilities() const
{
    return desk.localCapabilities();
}
bool SessionTab::linkOnline() const
{
    return desk.linkOnline();
}
int SessionTab::linkGeneration() const
{
    return desk.linkGeneration();
}
int SessionTab::linkGraceSeconds() const
{
    return desk.linkGraceSeconds();
}
std::optional<qint64> SessionTab::lastServiceFrameAt() const
{
    return desk.lastServiceFrameAt();
}
QString SessionTab::linkEndpoint() const
{
    return desk.serviceEndpoint();
}
QString SessionTab::webOrigin() const
{
    return desk.webOrigin();
}
void SessionTab::armLinkWatchdog()
{
    desk.armWatchdog();
}
Clock& SessionTab::deskClock() const
{
    return desk.deskClock();
}
const LinkTimings& SessionTab::linkTimings() const
{
    // A reference into the desk, not a copy: later changes to the timings are seen, and the desk
    // has to outlive its use.
    return desk.timings;
}
RtcEngine& SessionTab::peerEngine()
{
    // Dereferenced without a test, so the desk must have its engine before a session asks for it.
    return *desk.m_rtcEngine;
}
InputHelperClient& SessionTab::helperClient()
{
    // A tab with a helper, input or grants of its own uses them in place of the desk's. The three
    // are tested one by one here and in the next two methods, so they have to be set and cleared
    // together if a tab is not to mix its own with the desk's.
    return m_idleHelper ? *m_idleHelper : *desk.nativeInput;
}
HostInput& SessionTab::hostInput()
{
    return m_idleInput ? *m_idleInput : desk.hostInput();
}
HelperGrants& SessionTab::helperGrants()
{
    return m_idleGrants ? *m_idleGrants : desk.helperGrants();
}
ControllerInput& SessionTab::controllerInput()
{
    return *m_input;
}
bool SessionTab::nativeInputAvailable() const
{
    return desk.localInputAvailable();
}
bool SessionTab::soundAvailable() const
{
    return desk.soundAvailable();
}
QString SessionTab::soundUnavailableReason() const
{
    return desk.soundUnavailableReason();
}
QString SessionTab::sessionQualityMode() const
{
    // Answered by the tab, unlike its neighbours, so two tabs can run with different quality
    // modes. Changes still go through the desk in `setQualityMode`.
    return m_qualityMode;
}
bool SessionTab::relayOnlyChosen() const
{
    return desk.relayOnlyChosen();
}
bool SessionTab::updateRequired() const
{
    return desk.updateRequired();
}
bool SessionTab::peerConnections() const
{
    return desk.m_peerConnections;
}
ConsentPrompt* SessionTab::requestPrompt() const
{
    return desk.consentPrompt();
}
files::DeskFiles& SessionTab::deskFiles()
{
    return desk.deskFiles();
}
std::shared_ptr<const DeviceIdentity> SessionTab::deviceIdentity() const
{
    return desk.deviceIdentity();
}
void SessionTab::lockOutUnattended(const QString& deskId, qint64 untilMs)
{
    desk.lockOutUnattended(deskId, untilMs);
}
ClipboardText* SessionTab::systemClipboard()
{
    return desk.systemClipboard();
}
int SessionTab::inactivityMinutes() const
{
    return desk.inactivityMinutes();
}
bool SessionTab::holdsAuthenticatorKey(const QString& text) const
{
    return desk.holdsAuthenticatorKey(text);
}
UnattendedHost* SessionTab::unattendedHost()
{
    return desk.unattendedHost();
}
void SessionTab::sessionAuthenticated(const QString& sessionId)
{
    desk.sessionAuthenticated(*this, sessionId);
}
void SessionTab::notify(const QString& text)
{
    desk.notify(text);
}
void SessionTab::localNotify(const QString& text)
{
    desk.localNotify(text);
}
std::optional<Closer> SessionTab::inputHelperCloser()
{
    return desk.inputHelperCloser(*this);
}
void SessionTab::endReportAttempted()
{
    m_endDone.reset();
}
void SessionTab::saveEndReport(const QString& sessionId, const QString& reason)
{
    // There is room for one report; a later one replaces it.
    m_savedEndReport = EndReport{sessionId, reason};
}
void SessionTab::endConfirmed(const QString& sessionId)
{
    desk.endConfirmed(sessionId);
}
void SessionTab::holdExpired(const QString& sessionId)
{
    desk.holdExpired(sessionId);
}

// ---- What concerns this tab's session: the desk works on this tab

void SessionTab::setControllerAuth(ControllerAuthState state, const QString& message)
{
    // Only stores the two values. Unlike `sessionNotice` it tells no listener, so showing the
    // change is up to the caller.
    m_authState = state;
    m_authMessage = message;
}

void SessionTab::sessionNotice(const QString& text, const std::optional<QString>& sessionId)
{
    // The text and its session id are both in place before the listeners run, so they never see a
    // new text with an old id.
    m_notice = text;
    m_noticeSessionId = sessionId;
    desk.notifyListeners();
}

std::optional<QString> SessionTab::endStarted(const EndStart& start)
{
    return desk.endStarted(*this, start);
}

QCoro::Task<void> SessionTab::sessionOver(EndOutcome outcome)
{
    return desk.sessionOver(*this, std::move(outcome));
}

// ---- The public face: this tab's session, request, input and sign-in

std::optional<QString> SessionTab::currentSessionId() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->id();
}

QString SessionTab::peerName() const
{
    // The fixed name lets callers build a sentence without asking first whether there is a
    // session.
    return m_session ? m_session->peerName() : QStringLiteral("Host");
}

bool SessionTab::pending() const
{
    // As in the next methods, no session simply gives false, so these can be asked at any time.
    return m_session && m_session->pending();
}

bool SessionTab::host() const
{
    return m_session && m_session->host();
}

bool SessionTab::active() const
{
    return m_session && m_session->active();
}

bool SessionTab::ending() const
{
    // The session's own answer counts while there is one. Without it the tab's flag decides, so an
    // ending can still be reported when the session object is not there.
    return m_session ? m_session->ending() : m_ending;
}

bool SessionTab::canControl() const
{
    return m_session && m_session->canControl();
}

void SessionTab::dismissNotice()
{
    desk.dismissNotice(*this);
}

QCoro::Task<void> SessionTab::request(QString deskId, bool unattended)
{
    return desk.request(*this, std::move(deskId), unattended);
}

QCoro::Task<void> SessionTab::end(QString reason, EndOptions options)
{
    return desk.end(*this, std::move(reason), std::move(options));
}

QCoro::Task<void> SessionTab::end(QString reason)
{
    // The short form ends with default options.
    return desk.end(*this, std::move(reason), EndOptions{});
}

QString SessionTab::ownStopCode() const
{
    // Without a session the tab is treated as the controlling side, since it is the one that sends
    // requests.
    return m_session ? m_session->ownStopCode() : QStringLiteral("controller_stopped");
}

QString SessionTab::tabLabel() const
{
    if (m_session) {
        // The raw name is optional, so a missing or empty one can be told apart here and the label
        // moves on to the desk id.
        if (const auto name = m_session->peerRawName(); name && !name->isEmpty())
            return *name;
    }
    // The peer's id comes before the last target. The target serves both a tab without a session
    // and a session whose peer has no id yet.
    const QString deskId = m_session && !m_session->state().peer().deskId.isEmpty() ? m_session->state().peer().deskId
                                                                                    : m_lastTarget;
    const QString formatted = formatDeskId(deskId);
    // An id that formats to nothing leaves the fixed label, so a tab never has an empty one.
    return formatted.isEmpty() ? QStringLiteral("New session") : formatted;
}

void SessionTab::setQualityMode(const QString& mode)
{
    desk.setQualityMode(*this, mode);
}

void SessionTab::sendInput(const nlohmann::ordered_json& event)
{
    // The tab's input object takes the event, here and in the typing methods below. Nothing is
    // tested before the call, neither for a session nor for the right to control.
    m_input->sendInput(event);
}

void SessionTab::typeText(const QString& text)
{
    m_input->typeText(text);
}

void SessionTab::stopTyping()
{
    m_input->stopTyping();
}

void SessionTab::releaseKeys()
{
    m_input->releaseKeys();
}

bool SessionTab::typing() const
{
    return m_input->typing();
}

QString SessionTab::typingStatus() const
{
    return m_input->typingStatus();
}

bool SessionTab::passwordRequested() const
{
    // The sign-in state lives in the session, so a prompt disappears together with it.
    return m_session && m_session->auth().passwordRequested();
}

bool SessionTab::codeRequested() const
{
    return m_session && m_session->auth().codeRequested();
}

std::optional<qint64> SessionTab::passwordDeadline() const
{
    // No value means that there is no deadline to count down to, which is also the answer without
    // a session.
    return m_session ? m_session->auth().passwordDeadline() : std::nullopt;
}

std::optional<qint64> SessionTab::codeDeadline() const
{
    return m_session ? m_session->auth().codeDeadline() : std::nullopt;
}

void SessionTab::submitPassword(const QString& password)
{
    // Fails aloud instead of dropping the password, so the user learns that the session went away
    // while the prompt was open. With a session, its sign-in part takes over.
    if (!m_session)
        throw StateError(QStringLiteral("No password has been requested by the host"));
    m_session->auth().submitPassword(password);
}

void SessionTab::submitCode(const QString& code)
{
    // The same rule as for the password: a code that nobody can receive is an error, not a silent
    // success.
    if (!m_session)
        throw StateError(QStringLiteral("No code has been requested by the host"));
    m_session->auth().submitCode(code);
}

} // namespace fv
