// Opening the signaling socket, `authenticate`, the one write path and the intake of frames.
#include "service/service_link.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/preferences.h"
#include "wire/bounded_json.h"

#include <QPointer>

namespace fv {

namespace {

// Waits for a socket to become ready, fail or end, or for the time limit.
class ReadyWait : public detail::Completion {
public:
    enum class Outcome { Pending, Ready, Failed, TimedOut };
    Outcome outcome = Outcome::Pending;
    QString message;
    // The first outcome wins and `done` is emitted once: a socket that fails and then ends keeps
    // the failure's message, and a late time limit changes nothing.
    void settle(Outcome o, const QString& text = {})
    {
        if (outcome != Outcome::Pending)
            return;
        outcome = o;
        message = text;
        Q_EMIT done();
    }
};

QCoro::Task<void> awaitReady(SignalingSocket* socket, Clock& clock, qint64 limitMs)
{
    ReadyWait wait;
    // `wait` is the context object of these connections, so they go away with it when the
    // coroutine finishes and no lambda outlives the local it captures.
    QObject::connect(socket, &SignalingSocket::ready, &wait, [&wait] { wait.settle(ReadyWait::Outcome::Ready); });
    QObject::connect(socket, &SignalingSocket::failed, &wait,
                     [&wait](const QString& m) { wait.settle(ReadyWait::Outcome::Failed, m); });
    QObject::connect(socket, &SignalingSocket::ended, &wait, [&wait] {
        wait.settle(ReadyWait::Outcome::Failed, QStringLiteral("The signaling connection closed before it was ready"));
    });
    auto limit = clock.singleShot(
        limitMs, [&wait] { wait.settle(ReadyWait::Outcome::TimedOut); }, &wait);
    // The socket may have become ready before the handlers were connected. Settling here emits
    // `done` with nobody waiting, so the check below must skip the await, which would otherwise
    // wait for a signal already gone.
    if (socket->isReady())
        wait.settle(ReadyWait::Outcome::Ready);
    if (wait.outcome == ReadyWait::Outcome::Pending)
        co_await nextSignal(static_cast<detail::Completion*>(&wait), &detail::Completion::done);
    limit->stop();
    if (wait.outcome == ReadyWait::Outcome::TimedOut)
        throw TimeoutError();
    if (wait.outcome != ReadyWait::Outcome::Ready)
        throw NetworkError(NetworkError::Kind::WebSocket, wait.message);
}

} // namespace

// The timer is deleted later because the caller may be running inside its timeout signal. The slot
// is null on return, which `reconnectScheduled` and `linkState` read as no timer pending.
void cancelTimer(std::unique_ptr<Timer>& timer)
{
    if (!timer)
        return;
    timer->stop();
    timer->disconnect();
    timer.release()->deleteLater();
}

ServiceLink::ServiceLink(LinkDesk& desk, Clock& clock, Preferences& preferences, const LinkTimings& timings,
                         SocketFactory sockets, QObject* parent)
    : QObject(parent), m_desk(desk), m_clock(clock), m_preferences(preferences), m_timings(timings),
      m_sockets(std::move(sockets))
{
}

ServiceLink::~ServiceLink()
{
    for (auto* t : {&m_watchdogTimer, &m_heartbeatTimer, &m_reconnectTimer})
        cancelTimer(*t);
    if (m_socket) {
        // Disconnecting first keeps the close from delivering `ended` to a link that is being
        // destroyed.
        m_socket->disconnect(this);
        m_socket->close();
    }
}

// Raising the generation makes the callbacks of earlier attempts stale, since they compare the
// number they captured. `m_reconnectAttempts` stays as it is, so the delays go on growing until
// `markOnline` resets them.
int ServiceLink::beginAttempt(bool automatic)
{
    m_replaced = false;
    m_blockedNotice.clear();
    m_offline = false;
    cancelTimer(m_reconnectTimer);
    const int generation = ++m_generation;
    m_connecting = true;
    m_automaticConnect = automatic;
    Q_EMIT changed();
    return generation;
}

// Clears only the connecting mark; an open socket that is not online yet still keeps `linkState`
// at connecting or retrying.
void ServiceLink::attemptSettled()
{
    m_connecting = false;
    Q_EMIT changed();
}

void ServiceLink::setStartupConnect(bool value)
{
    m_startupConnect = value;
}

void ServiceLink::loadOfflineChoice()
{
    m_offlineChosen = m_preferences.getBool(QStringLiteral("offlineChosen")).value_or(false);
}

void ServiceLink::clearOfflineChoice()
{
    m_offlineChosen = false;
    m_preferences.setBool(QStringLiteral("offlineChosen"), false);
}

void ServiceLink::setLinkError(const QString& text)
{
    m_linkError = text;
}

// Failure or timeout before readiness leaves as an exception from `awaitReady`. The lasting
// handlers are connected only afterwards, so `socketFailed` and `socketEnded` report solely what
// happens to a socket that was ready.
QCoro::Task<void> ServiceLink::open(QUrl url, qint64 limitMs, int generation)
{
    m_socket = m_sockets();
    // A code announced on an earlier socket would otherwise be reported by `closeCode` for this
    // one.
    m_announcedClose.reset();
    // Kept to compare after the wait: `drop` may have moved the socket out meanwhile, or another
    // attempt may have put a new one in its place.
    SignalingSocket* opened = m_socket.get();
    opened->open(url);
    {
        auto ready = awaitReady(opened, m_clock, limitMs);
        co_await std::move(ready);
    }
    // A newer attempt or an end of the link took over meanwhile: the caller re-checks.
    if (generation != m_generation || m_socket.get() != opened)
        co_return;
    m_lastIncoming = m_clock.nowMs();
    QObject::connect(opened, &SignalingSocket::textReceived, this,
                     [this, generation](const QString& text) { intake(text, generation); });
    QObject::connect(opened, &SignalingSocket::binaryReceived, this,
                     [this, generation](const QByteArray&) { intake(std::nullopt, generation); });
    QObject::connect(opened, &SignalingSocket::failed, this, [this, generation](const QString& message) {
        if (generation == m_generation)
            Q_EMIT socketFailed(generation, message);
    });
    QObject::connect(opened, &SignalingSocket::ended, this, [this, generation] {
        // After `drop` the generation has moved on and `m_socket` is null, so an end the link
        // brought about itself is not reported.
        if (generation == m_generation && m_socket)
            Q_EMIT socketEnded(generation);
    });
}

// The authentication limit uses the same slot as the signaling watchdog: the first incoming frame
// replaces it through `armWatchdog`, whatever that frame is.
void ServiceLink::authenticate(nlohmann::ordered_json frame, QStringList resumeIds, int generation)
{
    m_resumeIds = std::move(resumeIds);
    sendOwn(frame);
    cancelTimer(m_watchdogTimer);
    m_watchdogTimer = m_clock.singleShot(m_timings.authentication, [this, generation] {
        if (m_generation == generation)
            Q_EMIT timedOut(QStringLiteral("Authentication timed out"));
    });
    armHeartbeat();
}

// True means that a socket was there, not that the frame went out: `QtSignalingSocket::sendText`
// drops text while it is not ready.
bool ServiceLink::send(const nlohmann::ordered_json& frame)
{
    if (!m_socket)
        return false;
    m_socket->sendText(QString::fromStdString(frame.dump()));
    return true;
}

void ServiceLink::sendOwn(const nlohmann::ordered_json& frame)
{
    if (send(frame))
        Q_EMIT frameSent(QString::fromStdString(frame.value("type", std::string())));
}

void ServiceLink::markOnline(QStringList features, int graceSeconds, std::optional<bool> relayAvailable)
{
    m_online = true;
    m_everOnline = true;
    m_linkError.clear();
    m_reconnectAttempts = 0;
    m_relayAvailable = relayAvailable;
    m_serviceFeatures = std::move(features);
    m_graceSeconds = graceSeconds;
    // The grace time just stored can change the period. The heartbeat is re-armed only then,
    // because re-arming sets its tick count back to zero.
    if (m_heartbeatTimer && heartbeatPeriod() != m_heartbeatPeriodInUse)
        armHeartbeat();
    Q_EMIT changed();
}

// Binary frames come in as nullopt. Every frame of the current generation counts as a sign of
// life, even an unreadable one, while a stale frame must not touch the time or the watchdog.
void ServiceLink::intake(const std::optional<QString>& text, int generation)
{
    if (generation != m_generation)
        return;
    m_lastIncoming = m_clock.nowMs();
    armWatchdog();
    std::optional<nlohmann::ordered_json> decoded;
    if (text)
        decoded = wire::parseBoundedJson<nlohmann::ordered_json>(text->toStdString());
    if (!decoded || !decoded->is_object()) {
        Q_EMIT unreadableFrame(generation);
        return;
    }
    // Compared as a JSON value, so a `type` that is not a string simply differs; asking for a
    // string would throw.
    if (decoded->value("type", nlohmann::ordered_json()) == "service.closing") {
        const auto code = decoded->find("code");
        // With 1012 the code is kept; with 999, 5000 or the text "1012" it is ignored and
        // `closeCode` falls back to the socket's own. Either way the frame stops here.
        if (code != decoded->end() && code->is_number_integer() && code->get<qint64>() >= 1000
            && code->get<qint64>() <= 4999)
            m_announcedClose = int(code->get<qint64>());
        return;
    }
    Q_EMIT frameReceived(*decoded, generation);
}

// An announced code outlives `drop` and lasts until the next `open`; the socket's own code is gone
// once the socket is.
std::optional<int> ServiceLink::closeCode() const
{
    if (m_announcedClose)
        return m_announcedClose;
    return m_socket ? m_socket->closeCode() : std::nullopt;
}

} // namespace fv
