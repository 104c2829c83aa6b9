#include "desk/session_tab.h"

#include "desk/desk.h"
#include "media/input_pacer.h"
#include "media/video_renderer.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "service/service_link.h"
#include "session/session.h"

namespace fv {

SessionTab::SessionTab(Desk& owner)
    : desk(owner), renderer(std::make_unique<VideoRenderer>()), eventChain(std::make_unique<OrderedQueue>())
{
}

SessionTab::~SessionTab()
{
    // The session goes first: its peer connection closes while its picture still exists.
    session.reset();
    input.reset();
    cancelTimer(ownRequestTimer);
}

// ---- What is desk-wide: the desk answers

void SessionTab::sendFrame(const nlohmann::ordered_json& frame)
{
    desk.send(frame);
}

QCoro::Task<nlohmann::ordered_json> SessionTab::callApi(QString method, QString path,
                                                        std::optional<nlohmann::ordered_json> body)
{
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
    return desk.timings;
}
RtcEngine& SessionTab::peerEngine()
{
    return *desk.m_rtcEngine;
}
InputHelperClient& SessionTab::helperClient()
{
    return *desk.nativeInput;
}
HostInput& SessionTab::hostInput()
{
    return desk.hostInput();
}
HelperGrants& SessionTab::helperGrants()
{
    return desk.helperGrants();
}
ControllerInput& SessionTab::controllerInput()
{
    return *input;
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
    return qualityMode;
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
    return desk.inputHelperCloser();
}
void SessionTab::endReportAttempted()
{
    endDone.reset();
}
void SessionTab::saveEndReport(const QString& sessionId, const QString& reason)
{
    savedEndReport = EndReport{sessionId, reason};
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
    authState = state;
    authMessage = message;
}

void SessionTab::sessionNotice(const QString& text, const std::optional<QString>& sessionId)
{
    notice = text;
    noticeSessionId = sessionId;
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

} // namespace fv
