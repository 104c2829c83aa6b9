/*
 * Runs the service behind the DevService class, whose methods mostly read or change the state held
 * in one ServiceCore. An accepted TCP socket is counted against the client limits, then either
 * answered with a 503 or given to an HttpConnection; upgrade() moves it on to the WebSocket
 * server, whose finished links go to attachSocket(). Deadlines are handled by sweep(), which a
 * timer calls or, under manual time, advanceTime(). Nothing can connect before start(), and stop()
 * ends the links and connections still open. Loops that close or delete these walk a copy, so the
 * containers may change underneath.
 */
#include "dev_service.h"

#include "http_connection.h"
#include "service_core.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <sodium.h>

#include <algorithm>

namespace fv::dev {

QString accountsModeName(AccountsMode mode)
{
    switch (mode) {
    case AccountsMode::Off:
        return QStringLiteral("off");
    case AccountsMode::Optional:
        return QStringLiteral("optional");
    case AccountsMode::Required:
        return QStringLiteral("required");
    }
    return QStringLiteral("off");
}

// Matches exactly and in lower case: "off" gives a mode, "Off" gives nullopt, so the caller can
// tell a bad name from a valid one.
std::optional<AccountsMode> accountsModeFromName(const QString& name)
{
    if (name == QLatin1String("off"))
        return AccountsMode::Off;
    if (name == QLatin1String("optional"))
        return AccountsMode::Optional;
    if (name == QLatin1String("required"))
        return AccountsMode::Required;
    return std::nullopt;
}

ServiceCore::ServiceCore(DevService* owner, DevServiceOptions options)
    : q(owner), opt(std::move(options)), clockBase(QDateTime::currentDateTimeUtc()), records(opt.limits),
      clients(opt.limits.maxConnectionsPerClient, opt.limits.maxConnections), announcement(nullptr)
{
}

ServiceCore::~ServiceCore() = default;

QDateTime ServiceCore::now() const
{
    // Manual time stands still at the moment of construction plus the offset. Otherwise the offset
    // is added to the running clock, so advanceTime() also works there: after 60000 it runs one
    // minute ahead.
    if (opt.manualTime)
        return clockBase.addMSecs(clockOffsetMs);
    return QDateTime::currentDateTimeUtc().addMSecs(clockOffsetMs);
}

void ServiceCore::acceptConnection()
{
    // Takes every waiting socket, since several may have queued up by the time the signal is
    // handled.
    while (QTcpSocket* socket = tcp->nextPendingConnection()) {
        const QHostAddress client = socket->peerAddress();
        if (!clients.admit(client)) {
            turnAway(socket);
            continue;
        }
        // The connection counts until its TCP connection ends, also after it became a signaling
        // link; whichever of the two signals comes first gives its place back.
        auto counted = std::make_shared<bool>(true);
        auto release = [this, client, counted] {
            // Both connections hold their own copy of this lambda but share the flag, so a socket
            // that disconnects and is then destroyed lowers the count once, not twice.
            if (*counted) {
                *counted = false;
                clients.release(client);
            }
        };
        QObject::connect(socket, &QAbstractSocket::disconnected, q, release);
        QObject::connect(socket, &QObject::destroyed, q, release);
        new HttpConnection(this, socket);
    }
}

// Answers a connection over the limit without creating an HttpConnection. It holds no place in the
// client count, so nothing is released for it.
void ServiceCore::turnAway(QTcpSocket* socket)
{
    Refusal refusal{503, QStringLiteral("SERVICE_BUSY"),
                    QStringLiteral("This computer has too many connections open to the service."),
                    QStringLiteral("too_many_connections"), 1};
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    // Cuts off a peer that does not finish the close within the grace time. The socket is the
    // timer's context, so nothing runs if it was deleted before.
    QTimer::singleShot(opt.limits.closeGraceMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    // Input left unread at the close can make TCP reset the connection, and the peer could then
    // lose the answer.
    socket->readAll();
    socket->write(serializeAnswer(errorAnswer(refusal), true));
    // Closes only after the written answer has been sent, unlike abort(), which would drop it.
    socket->disconnectFromHost();
}

// Hands the socket to the WebSocket server for the handshake; a completed link comes back through
// its newConnection signal, connected in the DevService constructor.
void ServiceCore::upgrade(QTcpSocket* socket)
{
    ws->handleConnection(socket);
}

// Gives the reason to refuse a request, or an empty string to let it through. The checks apply
// only while the listener is bound to a loopback address; they keep web pages of other sites, and
// foreign names that resolve to this computer, from using the service.
QString ServiceCore::refusedOrigin(const HttpRequest& request) const
{
    if (!tcp->serverAddress().isLoopback())
        return {};
    auto loopbackName = [](QString host) {
        host = host.trimmed().toLower();
        if (host.startsWith(u'[')) {
            const qsizetype close = host.indexOf(u']');
            host = close < 0 ? QString() : host.mid(1, close - 1);
        } else if (host.count(u':') == 1) {
            host = host.left(host.indexOf(u':'));
        }
        return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
    };
    const QByteArray host = request.header("host");
    // A request without a Host header passes this check.
    if (!host.isEmpty() && !loopbackName(QString::fromLatin1(host)))
        return QStringLiteral("This service answers only requests addressed to this computer's loopback address.");
    const QByteArray origin = request.header("origin");
    if (!origin.isEmpty()) {
        const QUrl url(QString::fromLatin1(origin));
        // QUrl::host() returns an IPv6 address without brackets, so they are put back for
        // loopbackName(). An origin of "null" has no host and is refused.
        if (!url.isValid() || !loopbackName(url.host().contains(u':') ? u'[' + url.host() + u']' : url.host()))
            return QStringLiteral("This service does not answer web pages of other sites.");
    }
    return {};
}

// Uses up one answer of the first plan that fits, so plans for the same path are served in the
// order they were added. An empty method in the plan fits any request.
std::optional<PlannedAnswer> ServiceCore::takePlan(const QByteArray& method, const QString& path)
{
    for (auto it = plans.begin(); it != plans.end(); ++it) {
        if (it->path != path)
            continue;
        if (!it->method.isEmpty() && it->method.toLatin1() != method)
            continue;
        // Copied before the erase below, which destroys the plan once its count is used up.
        PlannedAnswer answer = it->answer;
        if (--it->remaining <= 0)
            plans.erase(it);
        return answer;
    }
    return std::nullopt;
}

DevService::DevService(DevServiceOptions options, QObject* parent)
    : QObject(parent), d(std::make_unique<ServiceCore>(this, std::move(options)))
{
    // sodium_init() returns 1 when the library is already initialised, as with a second service in
    // the same process, so only a negative result is a failure.
    if (sodium_init() < 0)
        qFatal("libsodium could not be initialised");
    d->tcp = new QTcpServer(this);
    d->ws = new QWebSocketServer(QStringLiteral("farolivent-devservice"), QWebSocketServer::NonSecureMode, this);
    d->ws->setMaxPendingConnections(256);
    d->ws->setHandshakeTimeout(std::chrono::milliseconds(10000));
    connect(d->tcp, &QTcpServer::newConnection, this, [this] { d->acceptConnection(); });
    connect(d->ws, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = d->ws->nextPendingConnection())
            d->attachSocket(socket);
    });
    // Only prepared here; start() sets it running, and not at all under manual time, where
    // deadlines must wait for advanceTime().
    d->sweepTimer = new QTimer(this);
    d->sweepTimer->setInterval(250);
    connect(d->sweepTimer, &QTimer::timeout, this, [this] { d->sweep(); });
}

DevService::~DevService()
{
    // Links and connections are closed while the core still exists, since d is destroyed only
    // after this body.
    stop();
    const auto connections = d->connections;
    qDeleteAll(connections);
}

quint16 DevService::start(const QHostAddress& address, quint16 port)
{
    // A second start() while listening ignores its arguments and gives the port already in use.
    if (d->tcp->isListening())
        return d->tcp->serverPort();
    d->stopping = false;
    if (!d->tcp->listen(address, port)) {
        d->lastError = d->tcp->errorString();
        return 0;
    }
    // Remembers what was really bound: with port 0 the system picks one, and outage() must later
    // listen on that same port again for clients to find it.
    d->boundAddress = d->tcp->serverAddress();
    d->boundPort = d->tcp->serverPort();
    if (!d->opt.manualTime)
        d->sweepTimer->start();
    return d->tcp->serverPort();
}

void DevService::stop()
{
    // Set before anything is closed, so that the end of an outage cannot open the port again.
    d->stopping = true;
    if (d->outageTimer)
        d->outageTimer->stop();
    d->sweepTimer->stop();
    if (d->tcp->isListening())
        d->tcp->close();
    const auto links = d->links;
    for (const auto& [socket, link] : links)
        d->closeLink(socket, int(QWebSocketProtocol::CloseCodeGoingAway), QStringLiteral("Service stopped"));
    const auto connections = d->connections;
    for (HttpConnection* connection : connections)
        connection->abort();
}

quint16 DevService::port() const
{
    return d->tcp->isListening() ? d->tcp->serverPort() : 0;
}

// Still gives the address during an outage, from the values start() remembered.
QString DevService::endpoint() const
{
    QHostAddress address = d->tcp->isListening() ? d->tcp->serverAddress() : d->boundAddress;
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4)
        address = QHostAddress::LocalHost;
    QString host = address.toString();
    if (address.protocol() == QAbstractSocket::IPv6Protocol)
        host = u'[' + host + u']';
    return QStringLiteral("http://%1:%2").arg(host).arg(d->tcp->isListening() ? port() : d->boundPort);
}

QString DevService::errorString() const
{
    return d->lastError;
}

std::optional<Json> DevService::device(const QString& deviceId) const
{
    const auto it = d->devices.find(deviceId);
    if (it == d->devices.end())
        return std::nullopt;
    return d->deviceJson(it->second);
}

QList<Json> DevService::devices() const
{
    QList<Json> out;
    for (const auto& [id, device] : d->devices)
        out << d->deviceJson(device);
    return out;
}

std::optional<QString> DevService::deviceIdOf(const QString& publicId) const
{
    const auto it = d->deviceByPublicId.constFind(publicId);
    if (it == d->deviceByPublicId.constEnd())
        return std::nullopt;
    return *it;
}

bool DevService::isOnline(const QString& deviceId) const
{
    return d->online(deviceId);
}

std::optional<Json> DevService::session(const QString& sessionId) const
{
    const auto it = d->sessions.find(sessionId);
    if (it == d->sessions.end())
        return std::nullopt;
    return d->sessionJson(it->second);
}

QList<Json> DevService::sessions() const
{
    QList<Json> out;
    // The order list decides the sequence of the result. at() throws for an unknown id, so each id
    // listed must also have an entry in sessions.
    for (const QString& id : d->sessionOrder)
        out << d->sessionJson(d->sessions.at(id));
    return out;
}

QList<Json> DevService::sessionsOf(const QString& deviceId) const
{
    QList<Json> out;
    for (const QString& id : d->sessionOrder) {
        const Session& s = d->sessions.at(id);
        if (s.involves(deviceId))
            out << d->sessionJson(s);
    }
    return out;
}

QList<RecordedRequest> DevService::requests() const
{
    return d->records.requests();
}

QList<RecordedFrame> DevService::frames() const
{
    return d->records.frames();
}

void DevService::clearRecords()
{
    d->records.clear();
}

QList<MailedCode> DevService::mailedCodes() const
{
    return d->mailbox;
}

QString DevService::lastCode(const QString& email) const
{
    // The wanted address is brought to trimmed lower case and then compared exactly with the
    // stored one. The search runs from the back, so the latest entry wins.
    const QString wanted = email.trimmed().toLower();
    for (auto it = d->mailbox.crbegin(); it != d->mailbox.crend(); ++it)
        if (it->email == wanted)
            return it->code;
    return {};
}

bool DevService::pushFrame(const QString& deviceId, const Json& frame)
{
    if (!d->online(deviceId) || !frame.is_object())
        return false;
    d->sendFrame(deviceId, frame);
    return true;
}

// Writes straight to the socket, bypassing sendFrame(), so the text need not be JSON.
bool DevService::pushText(const QString& deviceId, const QString& text)
{
    QWebSocket* socket = d->socketOf.value(deviceId);
    if (!d->online(deviceId) || !socket)
        return false;
    socket->sendTextMessage(text);
    return true;
}

bool DevService::closeSocket(const QString& deviceId, int code, const QString& reason)
{
    QWebSocket* socket = d->socketOf.value(deviceId);
    if (!socket)
        return false;
    d->closeLink(socket, code, reason);
    return true;
}

void DevService::outage(qint64 ms)
{
    // As if the network failed: every link goes without a close frame, and nothing answers
    // until the outage is over. The partners of a session learn nothing of each other (their
    // own links go as well); live sessions wait in grace, pending requests end.
    const auto links = d->links;
    for (const auto& [socket, link] : links) {
        // The copy may be out of date, because aborting an earlier link can change the map; the
        // current entry decides whether there is still something to do.
        const auto it = d->links.find(socket);
        if (it == d->links.end() || it->second.gone)
            continue;
        // Marked before the abort, so that code run by the disconnect already finds the link gone.
        it->second.gone = true;
        // A desk may have a newer socket registered than this one; then neither its entry nor its
        // presence may be touched.
        if (link.authenticated && d->socketOf.value(link.deviceId) == socket) {
            d->socketOf.remove(link.deviceId);
            d->deskLeft(link.deviceId, true);
        }
        if (socket)
            socket->abort();
    }
    const auto connections = d->connections;
    for (HttpConnection* connection : connections)
        connection->abort();
    if (d->tcp->isListening())
        d->tcp->close();
    if (!d->outageTimer) {
        d->outageTimer = new QTimer(this);
        d->outageTimer->setSingleShot(true);
        connect(d->outageTimer, &QTimer::timeout, this, [this] {
            // Does nothing if the service was stopped or started again in the meantime. A failed
            // attempt is kept for errorString() and not repeated.
            if (!d->stopping && !d->tcp->isListening() && !d->tcp->listen(d->boundAddress, d->boundPort))
                d->lastError = d->tcp->errorString();
        });
    }
    // Bounded to one hour, which also keeps the value within int: 5,000,000 becomes 3,600,000.
    // Another outage() while one runs starts the time afresh.
    d->outageTimer->start(int(std::clamp<qint64>(ms, 0, 3'600'000)));
}

bool DevService::outageRunning() const
{
    return d->outageTimer && d->outageTimer->isActive();
}

bool DevService::dropSocket(const QString& deviceId)
{
    QWebSocket* socket = d->socketOf.value(deviceId);
    if (!socket)
        return false;
    socket->abort();
    return true;
}

void DevService::setWithholdAuthenticated(bool on)
{
    d->withholdAuthenticated = on;
}

void DevService::setWithholdHeartbeats(bool on)
{
    d->withholdHeartbeats = on;
}

void DevService::setAuthenticatedFields(const Json& fields)
{
    // Anything but an object clears the extra fields.
    d->authenticatedFields = fields.is_object() ? fields : Json::object();
}

void DevService::planAnswers(const QString& method, const QString& path, const PlannedAnswer& answer, int count)
{
    // Upper case because takePlan() compares methods exactly. A count of zero or less plans
    // nothing.
    if (count > 0)
        d->plans.push_back(Plan{method.toUpper(), path, answer, count});
}

void DevService::clearPlans()
{
    d->plans.clear();
}

void DevService::releaseHeldAnswers()
{
    const auto connections = d->connections;
    for (HttpConnection* connection : connections)
        if (connection->holding())
            connection->release();
}

QDateTime DevService::now() const
{
    return d->now();
}

void DevService::advanceTime(qint64 ms)
{
    // A negative step counts as zero, so this call cannot turn the clock back. The sweep then runs
    // at once, since no timer does it under manual time.
    d->clockOffsetMs += qMax<qint64>(0, ms);
    d->sweep();
}

void DevService::setAccountsMode(AccountsMode mode)
{
    d->opt.accounts = mode;
}

void DevService::setAnnouncement(const Json& announcement)
{
    // Anything but an object, such as null, removes the announcement.
    d->announcement = announcement.is_object() ? announcement : Json(nullptr);
}

void DevService::setSignalGraceSeconds(int seconds)
{
    // Kept between 0 and 300 seconds, so 1000 becomes 300.
    d->opt.signalGraceSeconds = qBound(0, seconds, 300);
}

void DevService::setIceServers(const QList<IceServer>& servers)
{
    d->opt.iceServers = servers;
}

bool DevService::setNetwork(const QString& deviceId, const QString& network)
{
    const auto it = d->devices.find(deviceId);
    if (it == d->devices.end() || network.isEmpty())
        return false;
    it->second.network = network;
    return true;
}

bool DevService::setDeviceBlocked(const QString& deviceId, bool blocked)
{
    const auto it = d->devices.find(deviceId);
    if (it == d->devices.end())
        return false;
    // Stored before the link is closed, so that whatever the close sets off already sees the desk
    // as blocked. Unblocking only clears the flag.
    it->second.blocked = blocked;
    if (blocked) {
        if (QWebSocket* socket = d->socketOf.value(deviceId))
            d->closeLink(socket, int(QWebSocketProtocol::CloseCodePolicyViolated), QStringLiteral("Desk blocked"));
    }
    return true;
}

void DevService::setUpdatePolicy(const QString& minimumVersion, const QString& latestVersion,
                                 const QString& downloadUrl)
{
    d->opt.minimumVersion = minimumVersion;
    d->opt.latestVersion = latestVersion;
    d->opt.downloadUrl = downloadUrl;
}

} // namespace fv::dev
