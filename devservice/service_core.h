#pragma once
// Internal state and operations of the development service. Not for tests: they use DevService.
#include "client_limit.h"
#include "dev_service.h"
#include "http_message.h"
#include "records.h"
#include "wire.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <deque>
#include <map>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace fv::dev {

class HttpConnection;

struct WolTarget {
    QStringList macs;
    QString network;
};

struct Device {
    QString deviceId;
    QString publicId;
    QByteArray tokenDigest;
    QString name;
    QString platform;
    QStringList capabilities;
    bool unattended = false;
    QString accountId;
    bool blocked = false;
    bool visible = true;
    QDateTime createdAt;
    QDateTime lastSeen;
    std::optional<WolTarget> wol;
    QString network;       // the local network it is on: wakes go through desks on the same one
    QList<Json> missed;    // requests that reached the desk while it was offline
    QStringList features;  // from its last `authenticate`
    QString clientVersion; // from its last `authenticate`
    struct Entry {
        QString id;
        QString publicId;
        QString name;
        QDateTime createdAt;
        QDateTime updatedAt;
    };
    QList<Entry> addressBook;
};

struct Account {
    QString accountId;
    QString email;
    QList<QByteArray> tokenDigests;
    bool twoStep = false;
    QByteArray twoStepSecret;    // the authenticator's key, decoded from base32
    qint64 lastTwoStepStep = -1; // the last 30 s step a code was accepted for: each works once
    QStringList recoveryCodes;
    QDateTime createdAt;
};

struct Challenge {
    enum class Kind { SignIn, TwoStep, Deletion };
    Kind kind = Kind::SignIn;
    QString id;
    QString email;
    QString accountId;
    QByteArray codeDigest;
    QDateTime expiresAt;
    int attemptsLeft = 5;
};

struct Session {
    QString id;
    QString requestId;
    QString state; // requested, accepted, connected, ended, rejected
    QString mode;  // attended or unattended
    QString hostDeviceId;
    QString controllerDeviceId;
    QString hostPublicId;
    QString controllerPublicId;
    QString hostName;
    QString controllerName;
    QStringList capabilities;
    QStringList requestedCapabilities;
    int permissionEpoch = 0;
    QDateTime createdAt;
    QDateTime expiresAt;
    QDateTime acceptedAt;
    QDateTime connectedAt;
    QDateTime authenticatedAt;
    QDateTime endedAt;
    QString reason;
    QString endedBy;
    QDateTime hostAwayUntil; // valid while the host's link is down inside the grace
    QDateTime controllerAwayUntil;

    bool pending() const { return state == QLatin1String("requested"); }
    bool live() const { return state == QLatin1String("accepted") || state == QLatin1String("connected"); }
    bool open() const { return pending() || live(); }
    bool involves(const QString& deviceId) const { return deviceId == hostDeviceId || deviceId == controllerDeviceId; }
    QString roleOf(const QString& deviceId) const;
    QString partnerOf(const QString& deviceId) const;
    QString partnerRoleOf(const QString& deviceId) const;
    QDateTime& awayUntil(const QString& role);
};

struct Wake {
    QString wakeId;
    QString targetDeviceId;
    QString helperDeviceId;
    QString accountId;
    QString state = QStringLiteral("sending"); // sending, sent, failed
    QString reason;
    QDateTime createdAt;
};

struct Link {
    QPointer<QWebSocket> socket;
    QString deviceId;
    bool authenticated = false;
    bool gone = false; // closed by the service; its end changes nothing
};

// A refusal of an HTTP call, answered as {"error":{code,message,cause}}.
struct Refusal {
    int status = 400;
    QString code;
    QString message;
    QString cause;
    std::optional<int> retryAfter;
    Json extra = Json::object(); // further members of the error object (attemptsLeft, challengeId)
};
[[noreturn]] void refuse(int status, const char* code, const QString& message, const QString& cause = {},
                         std::optional<int> retryAfter = std::nullopt);

struct Caller {
    QString credential = QStringLiteral("none"); // none, device, account, unknown
    QString deviceId;
    QString accountId;
    QByteArray tokenDigest; // digest of the credential sent
};

struct Plan {
    QString method;
    QString path;
    PlannedAnswer answer;
    int remaining = 1;
};

class ServiceCore {
public:
    ServiceCore(DevService* owner, DevServiceOptions options);
    ~ServiceCore();

    DevService* q;
    DevServiceOptions opt;
    QTcpServer* tcp = nullptr;
    QWebSocketServer* ws = nullptr;
    QTimer* sweepTimer = nullptr;
    QString lastError;
    QDateTime clockBase;
    qint64 clockOffsetMs = 0;

    std::map<QString, Device> devices;
    QHash<QString, QString> deviceByPublicId;
    QHash<QByteArray, QString> deviceByToken; // token digest -> device id
    std::map<QString, Account> accounts;
    QHash<QByteArray, QString> accountByToken; // token digest -> account id
    QHash<QString, QString> accountByEmail;
    std::map<QString, Challenge> challenges;
    QHash<QString, QDateTime> lastCodeSent; // e-mail address -> time of the last sign-in code
    std::map<QString, Session> sessions;
    QStringList sessionOrder; // oldest first
    std::map<QString, Wake> wakes;
    QHash<QString, QDateTime> lastWakeOf; // target device id -> time
    std::map<QWebSocket*, Link> links;
    QHash<QString, QWebSocket*> socketOf; // device id -> its authenticated socket
    QSet<HttpConnection*> connections;
    std::deque<Plan> plans;
    Records records;
    ClientLimit clients; // open connections per client address
    QList<MailedCode> mailbox;
    Json announcement; // null when none
    Json authenticatedFields = Json::object();
    QList<Json> releases;                                         // manifests answered by /v1/releases/latest
    std::deque<std::pair<QString, ArtifactFault>> artifactFaults; // planned, one entry per download
    bool withholdAuthenticated = false;
    bool withholdHeartbeats = false;
    bool stopping = false; // stop() runs: closing links changes no session
    // The address listened on, kept while an outage stops listening.
    QHostAddress boundAddress;
    quint16 boundPort = 0;
    QTimer* outageTimer = nullptr; // ends the running outage

    QDateTime now() const;
    void sweep();

    // HTTP
    void acceptConnection();
    // Answers a connection over the client's bound that the service is busy, and closes it.
    void turnAway(QTcpSocket* socket);
    std::optional<PlannedAnswer> takePlan(const QByteArray& method, const QString& path);
    HttpAnswer handle(const HttpRequest& request, RecordedRequest& record);
    HttpAnswer route(const HttpRequest& request, const Json& body, const Caller& caller);
    Caller identify(const HttpRequest& request) const;
    const Device& requireDevice(const Caller& caller) const;
    Device& requireDeviceMutable(const Caller& caller);
    Account& requireAccount(const Caller& caller);
    static HttpAnswer json(int status, const Json& body);
    static HttpAnswer errorAnswer(const Refusal& refusal);
    void upgrade(QTcpSocket* socket);
    // Why a request is refused for where it comes from ("" when it is not): while the service
    // listens on loopback, a Host or Origin naming another host means a web page is reaching it
    // (DNS rebinding, cross-site requests) rather than a desk on this computer.
    QString refusedOrigin(const HttpRequest& request) const;

    // Devices, address book, presence, missed requests, wake-on-LAN
    HttpAnswer registerDevice(const HttpRequest& request, const Json& body, const Caller& caller);
    HttpAnswer addressBook(const HttpRequest& request, const Json& body, const Caller& caller);
    HttpAnswer presence(const HttpRequest& request, const Json& body, const Caller& caller);
    HttpAnswer missed(const HttpRequest& request, const Caller& caller);
    HttpAnswer wol(const HttpRequest& request, const Json& body, const Caller& caller);
    HttpAnswer wake(const HttpRequest& request, const Json& body, const Caller& caller);
    Json deviceJson(const Device& device) const;
    QString newPublicId() const;

    // Accounts
    HttpAnswer authConfig() const;
    HttpAnswer emailStart(const Json& body);
    HttpAnswer emailVerify(const Json& body);
    HttpAnswer twoStepVerify(const Json& body);
    HttpAnswer me(const Caller& caller);
    HttpAnswer signOut(const Json& body, const Caller& caller);
    HttpAnswer deletionCode(const Caller& caller);
    HttpAnswer deleteAccount(const Json& body, const Caller& caller);
    Account& accountForEmail(const QString& email);
    Json signedIn(Account& account);
    QString mailCode(const QString& email, const QString& purpose, const QString& challengeId);
    void forgetDevice(const QString& deviceId, const QString& reason);

    // Sessions
    HttpAnswer createSession(const Json& body, const Caller& caller);
    HttpAnswer consent(const QString& id, const Json& body, const Caller& caller);
    HttpAnswer permissions(const QString& id, const Json& body, const Caller& caller);
    HttpAnswer endSession(const QString& id, const Json& body, const Caller& caller);
    HttpAnswer history(const Caller& caller) const;
    HttpAnswer iceServers(const HttpRequest& request, const Caller& caller) const;
    Session& sessionFor(const QString& id, const Caller& caller);
    Json sessionJson(const Session& session) const;
    void finishSession(Session& session, const QString& state, const QString& reason, const QString& endedBy);
    bool updateRequiredFor(const Device& device) const;

    // Signaling
    void attachSocket(QWebSocket* socket);
    void onText(QWebSocket* socket, const QString& text);
    void onSocketGone(QWebSocket* socket);
    void authenticate(Link& link, const Json& frame);
    void relaySignal(Link& link, const Json& frame);
    void sessionMilestone(Link& link, const Json& frame, bool authenticated);
    Json resumeAnswer(const QString& deviceId, const Json& claim);
    void sendFrame(const QString& deviceId, const Json& frame);
    // The frame to both desks of the session.
    void sendToSession(const Session& session, const Json& frame);
    // A `session.peer` frame to the partner of `deviceId`: that desk went "away" (for the
    // grace seconds given) or is "back".
    void tellPartner(const Session& session, const QString& deviceId, const char* state,
                     std::optional<int> graceSeconds);
    // The session a frame of this link names and takes part in; none after an error frame
    // (`unnamed` is its text when the frame names no session).
    Session* frameSession(const Link& link, const Json& frame, const QString& unnamed);
    void sendOn(QWebSocket* socket, const QString& deviceId, const Json& frame);
    void sendError(QWebSocket* socket, const QString& deviceId, const QString& sessionId, const char* code,
                   const QString& message);
    void closeLink(QWebSocket* socket, int code, const QString& reason);
    void deskLeft(const QString& deviceId, bool restarting);
    bool online(const QString& deviceId) const { return socketOf.contains(deviceId); }
    Json updateHint(const Device& device) const;

    // Releases
    HttpAnswer latestRelease(const HttpRequest& request) const;
    bool signRelease(Json& manifest) const;
    // The file GET /releases/<name> serves: a plain file of the release folder; "" when none.
    QString artifactPath(const QString& name) const;
    std::optional<ArtifactFault> takeArtifactFault(const QString& name);

    // Test controls over HTTP
    HttpAnswer testControl(const HttpRequest& request, const Json& body);
};

} // namespace fv::dev
