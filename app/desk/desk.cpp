/*
 * Builds the desk, wires its parts together and takes them down again, and answers questions about
 * its tabs. The constructor fills each gap in the options with a default, then makes the link, the
 * API, the registration and the account in the order in which they refer to one another. Their
 * signals come back as slots or detached coroutines of the desk, and most end in changed. The
 * destructor lets sessions and input go before the services they use. The own tab stays first in
 * m_sessionTabs throughout, and the tab counts rely on that.
 */
#include "desk/desk.h"

#include "desk/unattended_hosting.h"
#include "platform/random.h"

#include "media/helper_grants.h"
#include "media/host_input.h"
#include "media/input_helper_client.h"
#include "media/input_pacer.h"
#include "media/video_renderer.h"
#include "media/webrtcbin_engine.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/method_channel.h"
#include "text/desk_ids.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "session/request_waits.h"

#include <QHostInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>

#ifndef FV_DEFAULT_ENDPOINT
#define FV_DEFAULT_ENDPOINT ""
#endif

namespace fv {

// Trims and normalises the define; when nothing is left, the local address stands in.
QString endpointFromDefine(const QString& define)
{
    const QString value = endpointKeyOf(define.trimmed());
    return value.isEmpty() ? QStringLiteral("http://127.0.0.1:8787") : value;
}

QString defaultEndpoint()
{
    static const QString value = endpointFromDefine(QStringLiteral(FV_DEFAULT_ENDPOINT));
    return value;
}

namespace {

// Looked up once per process, so a later change of the computer's name is not seen.
QString localHostName()
{
    static const QString value = QHostInfo::localHostName();
    return value;
}

QMap<QString, QString> processEnvironment()
{
    QMap<QString, QString> out;
    const auto env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : env.keys())
        out.insert(key, env.value(key));
    return out;
}

} // namespace

QString Desk::unattendedUnavailableReason()
{
    return QStringLiteral("Unattended access is not available in this app yet: it cannot start at login or keep "
                          "running with its window closed.");
}

// Both switches must be on: the one from the options, which is off by default, and the platform
// rule.
bool Desk::unattendedSupported() const
{
    return m_unattendedAvailable && m_rules.unattended;
}

void Desk::dismissNotice(SessionTab& tab)
{
    // Returning early spares the listeners a rebuild when there is nothing to close.
    if (tab.m_notice.isEmpty())
        return;
    tab.m_notice.clear();
    notifyListeners();
}

bool Desk::multiOffered() const
{
    return link().serviceFeatures().contains(QStringLiteral("session.multi"));
}

// The own tab's session counts only when this desk controls it, while an opened tab counts with
// any session. Hosting in the own tab with sessions in two opened tabs gives 2; controlling in all
// three gives 3.
int Desk::controllerSessionCount() const
{
    int count = m_own->m_session && !m_own->m_session->host() ? 1 : 0;
    for (const auto& tab : m_sessionTabs)
        if (tab.get() != m_own && tab->m_session)
            ++count;
    return count;
}

// The own tab is part of m_sessionTabs, so 1 is taken off before comparing with maxTabs: 11
// entries are 10 opened tabs, and no more may open. The session limit can bite earlier:
// controlling in the own tab and in nine opened ones already makes 10.
bool Desk::canOpenSession() const
{
    return link().isOnline() && multiOffered() && !updateRequired() && !(m_own->m_session && m_own->m_session->host())
        && controllerSessionCount() < maxControllerSessions && qsizetype(m_sessionTabs.size()) - 1 < maxTabs;
}

QList<SessionTab*> Desk::tabs() const
{
    QList<SessionTab*> out;
    for (const auto& tab : m_sessionTabs)
        if (tab.get() != m_own)
            out << tab.get();
    return out;
}

// Compares addresses, so an equal-looking tab of another desk does not pass.
bool Desk::hasTab(const SessionTab& tab) const
{
    for (const auto& t : m_sessionTabs)
        if (t.get() == &tab)
            return true;
    return false;
}

void Desk::installCaptureHandler()
{
    // The channel registry is a process-wide instance that may hold this handler longer than the
    // desk lives. The QPointer then reads null, and the call still gets its success answer.
    QPointer<Desk> self(this);
    MethodChannels::instance()
        .channel(MethodChannels::capture)
        ->setAppHandler([self](QString method, QVariant) -> QCoro::Task<MethodResult> {
            if (method == QLatin1String("captureStopped") && self) {
                auto ending = self->captureStopped();
                co_await std::move(ending);
            }
            co_return MethodResult::success();
        });
}

QCoro::Task<void> Desk::captureStopped()
{
    // One capture runs on this computer: it belongs to the session one of the tabs hosts.
    SessionTab* hosting = nullptr;
    for (const auto& tab : m_sessionTabs)
        if (!hosting && tab->m_session && tab->m_session->host())
            hosting = tab.get();
    // An end that is already running is left alone, so the stop of the capture it may bring about
    // does not start a second one.
    if (!hosting || hosting->m_session->ending())
        co_return;
    auto ending = end(*hosting, QStringLiteral("host_capture_ended"), EndOptions{});
    co_await std::move(ending);
}

// Order matters here: the clock comes before the parts built on it, the preferences before the
// updates, and live before what defaults to it. Clock, secrets and preferences are plain pointers,
// so those given in the options must outlive the desk.
Desk::Desk(DeskOptions options, QObject* parent) : QObject(parent)
{
    endpoint = defaultEndpoint();
    m_sessionTabs.push_back(std::make_unique<SessionTab>(*this));
    // The tab sits behind a unique_ptr, so this pointer stays valid when the vector grows.
    m_own = m_sessionTabs.front().get();
    m_name = options.hostName.isEmpty() ? localHostName() : options.hostName;
    m_background = options.background;
    m_clientInfo = options.clientInfo ? *options.clientInfo : ClientInfo::current();
    clock = options.clock ? options.clock : &RealClock::instance();
    m_environment = options.environment ? *options.environment : processEnvironment();
    m_rules = options.rules;
    m_unattendedAvailable = options.unattendedAvailable;
    m_fileTransfer = options.fileTransfer;
    m_chatAndClipboard = options.chatAndClipboard;
    m_clipboard = std::move(options.clipboard);
    m_authenticatorKeyCheck = std::move(options.authenticatorKeyCheck);
    // Static, so all desks without a store of their own share one and it outlives each of them.
    static KeychainSecureStore keychain;
    secrets = options.secrets ? options.secrets : &keychain;
    preferences = options.preferences ? options.preferences : &appPreferences();
    // The last two members are functions rather than values, so a later change of endpoint is seen
    // at the next call.
    m_unattended = std::make_unique<UnattendedHosting>(
        UnattendedHosting::Setup{.store = secrets,
                                 .clock = clock,
                                 .random = &RandomSource::system(),
                                 .supported = [this] { return unattendedSupported(); },
                                 .endpoint = [this] { return endpoint; }});
    QObject::connect(m_unattended.get(), &UnattendedHosting::changed, this, [this] { notifyListeners(); });
    QObject::connect(m_unattended.get(), &UnattendedHosting::policyApplied, this,
                     [this](const PolicyChange& change) { unattendedPolicyApplied(change.all, change.revoked); });
    timings = options.timings ? *options.timings : LinkTimings::standard();
    m_http = options.http ? options.http : std::make_shared<QtHttpTransport>(*clock);
    nativeInput = options.nativeInput ? options.nativeInput : std::make_shared<InputHelperClient>(*clock);
    audioGuard = options.audioGuard ? options.audioGuard : std::make_shared<AudioCaptureGuard>();
    m_wol = options.wol ? options.wol : std::make_shared<WakeOnLan>();
    updates = options.updates ? options.updates : std::make_shared<DeskUpdates>(preferences);
    setUpUpdates();
    // The real process environment decides, never the `environment` given.
    live = options.live ? *options.live : qEnvironmentVariable("CLIENT_TEST") != QLatin1String("true");
    m_deskFiles = std::make_unique<files::DeskFiles>(std::make_shared<LinuxFilePlaces>(),
                                                     [this](const QString& text) { localNotify(text); });
    QObject::connect(m_deskFiles.get(), &files::DeskFiles::savingFileChanged, this, &Desk::notifyListeners);
    // LinkDesk is a private base, so this conversion is possible only inside the desk; the same
    // goes for ApiDesk and IdentityDesk below.
    m_link = std::make_unique<ServiceLink>(static_cast<LinkDesk&>(*this), *clock, *preferences, timings,
                                           options.sockets ? options.sockets : qtSocketFactory());
    QObject::connect(m_link.get(), &ServiceLink::frameReceived, this, &Desk::linkFrame);
    QObject::connect(m_link.get(), &ServiceLink::unreadableFrame, this, &Desk::unreadableFrame);
    QObject::connect(m_link.get(), &ServiceLink::socketFailed, this, &Desk::onSocketFailed);
    // A signal cannot await, so the coroutine runs detached. The generation goes along so that the
    // handler can tell which socket ended.
    QObject::connect(m_link.get(), &ServiceLink::socketEnded, this,
                     [this](int generation) { startDetached(onSocketEnd(generation)); });
    QObject::connect(m_link.get(), &ServiceLink::frameSent, this, &Desk::frameSent);
    QObject::connect(m_link.get(), &ServiceLink::reconnectDue, this, [this] { startDetached(connect(true)); });
    QObject::connect(m_link.get(), &ServiceLink::timedOut, this,
                     [this](const QString& text) { startDetached(disconnect(text)); });
    // API, identity and account are made in this order because each takes references to earlier
    // ones; the destructor resets them the other way round.
    m_api = std::make_unique<ServiceApi>(static_cast<ApiDesk&>(*this), m_http, *clock, timings);
    m_identity = std::make_unique<DeskIdentity>(static_cast<IdentityDesk&>(*this), *m_api, *m_link, *secrets,
                                                *preferences, *clock, timings, m_wol);
    m_account = std::make_unique<AccountState>(*m_api, *m_identity, *secrets, *preferences, *clock, timings);
    m_account->setDesk(this);
    attachWakeOnLan();
    QObject::connect(m_identity.get(), &DeskIdentity::changed, this, &Desk::notifyListeners);
    QObject::connect(m_account.get(), &AccountState::changed, this, &Desk::notifyListeners);
    QObject::connect(m_account.get(), &AccountState::resumeWanted, this, &Desk::resumeAfterSignIn);
    m_requestWaits = std::make_unique<RequestWaits>(*clock);
    m_rtcEngine = options.rtcEngine ? std::move(options.rtcEngine) : std::make_shared<WebrtcbinEngine>(*clock);
    // Without an explicit choice, only a live desk makes peer connections.
    m_peerConnections = options.peerConnections.value_or(live);
    installRemoteInput();
    // One capture runs on this computer: its report of a stop reaches the live desk, which
    // ends the session it or one of its tabs hosts.
    if (live)
        installCaptureHandler();
}

Desk::~Desk()
{
    // A wake state that outlives this desk (its owner kept it) calls the service no more.
    m_wol->attach({}, nullptr, nullptr);
    // The tabs opened beside the own tab go first, while the link and registration their
    // sessions use still exist.
    m_closedTabs.clear();
    // Stops at one because the first entry is the own tab, which m_own still points to and the
    // lines below still use.
    while (m_sessionTabs.size() > 1)
        m_sessionTabs.pop_back();
    // Timers are cancelled before the members they may act on are reset.
    for (auto* t : {&m_own->m_ownRequestTimer, &m_endReportTimer})
        cancelTimer(*t);
    for (auto& t : m_lateReports)
        cancelTimer(t);
    // The session goes first: its peer connection closes and nothing of it is sent any more.
    m_own->m_session.reset();
    // Remote input next, while everything its waiting requests may touch still exists: the
    // gate closes, so a failing request changes nothing, and the helper is let go.
    m_inputs->gate.grant(m_inputs->gate.epoch + 1, false);
    // The helper client is shared and may outlive the desk, so its exit callback is removed before
    // the shutdown that can trigger it.
    nativeInput->onExited = nullptr;
    nativeInput->shutdown();
    m_grants.reset();
    m_inputs.reset();
    m_own->m_input.reset();
    // The account refers to the API and the identity, and the identity to the API and the link, so
    // each goes before what it refers to.
    m_account.reset();
    m_identity.reset();
    m_api.reset();
    m_link.reset();
}

// Reads m_account, which is made after m_link, so the link may ask this only once the account
// exists. Either a blocking sign-in or a notice that the service blocked the desk is enough to
// hold the link back.
bool Desk::reconnectBlocked() const
{
    return accountState().signInBlocking() || !blockedNotice().isEmpty();
}

void Desk::notifyListeners()
{
    Q_EMIT changed();
}

} // namespace fv
