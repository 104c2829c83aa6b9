#pragma once
// The development service: a loopback stand-in for the central Farolivent service.
//
// One port serves the JSON HTTP API under /v1/ and the signaling WebSocket at /v1/signaling.
// All state (desks, accounts, sessions, address books, e-mailed codes) lives in memory.
//
// Using it from a test
// --------------------
//   fv::dev::DevService service;                       // options: see DevServiceOptions
//   const quint16 port = service.start();              // 127.0.0.1, ephemeral port; 0 on failure
//   client.setEndpoint(service.endpoint());            // "http://127.0.0.1:<port>"
//
// The service runs on the thread that created it; tests drive it by spinning their event loop
// (fvtest::await / fvtest::waitUntil). It never links the client library: everything it knows
// about the protocol is written here a second time, so that a protocol mistake shared by both
// sides cannot hide.
//
// Test hooks (also reachable over HTTP at /_test/... when the program runs with --test-controls)
// ------------------------------------------------------------------------------------------
// Reading state
//   device(deviceId) / devices() / deviceIdOf(publicId) / isOnline(deviceId)
//                           the stored desk as a JSON object (no token), lookups, link state.
//   session(id) / sessions() / sessionsOf(deviceId)
//                           stored sessions as full session maps (with endedAt, reason, endedBy).
//   requests()             the HTTP requests handled: method, path, query, credential kind
//                          ("none", "device", "account", "unknown"), the desk or account it
//                          resolved to, body, status answered. clearRecords() empties both logs.
//   frames()               the signaling frames in and out, with the desk and the decoded frame.
//                          Both logs keep the newest entries within options.limits (thousands of
//                          entries; bodies and frames above 64 KiB without their content).
//   mailedCodes() / lastCode(email)
//                           codes the service "e-mailed" (sign-in, deletion); never really sent.
// Driving desks
//   pushFrame(deviceId, frame)             sends any JSON object to a desk's socket.
//   pushText(deviceId, text)               sends any text frame, JSON or not, to a desk's socket.
//   closeSocket(deviceId, code, reason)    closes a desk's socket with a close frame.
//   dropSocket(deviceId)                   aborts the TCP connection without a close frame.
//   setWithholdAuthenticated(on)           `authenticate` gets no answer while on.
//   setWithholdHeartbeats(on)              `heartbeat` frames get no answer while on.
//   setAuthenticatedFields(fields)         members merged over every `authenticated` frame
//                                          (e.g. {"signalGraceSeconds": 10}, {"features": [...]}).
//   restart()                              announces {"type":"service.closing","code":1012} on
//                                          every socket, then closes it with 1012 "Service
//                                          restarting"; live sessions stay, both sides in grace.
//   outage(ms)                             every socket is dropped without a close frame and
//                                          HTTP and WebSocket connections are refused for `ms`
//                                          (the port stops listening); all state is kept, live
//                                          sessions wait in grace.
// Faults of the HTTP API
//   planAnswers(method, path, answer, n)   the next n requests to that method and path (exact
//                                          path, query ignored; method "" for any) get the planned
//                                          answer: a status with code/cause/message/Retry-After,
//                                          malformed JSON, an HTML 502, an empty body, a reset
//                                          connection, a delay before the headers, or an answer
//                                          held back until releaseHeldAnswers(). With
//                                          `handle` the real handler runs first (its effects
//                                          happen) and only its answer is replaced.
//                                          Planning GET /v1/signaling refuses the upgrade.
//   clearPlans()
// Time
//   now()                  the service's clock (UTC).
//   advanceTime(ms)        with options.manualTime the clock only moves here; deadlines that
//                          fall due (request expiry, grace run-out, code expiry) fire at once.
//   expireRequest(id)      ends a pending request with "request_timeout" now.
//   runOutGrace(id)        ends a session whose participant is away with "peer_disconnected".
// Configuration while running
//   setAccountsMode, setAnnouncement, setSignalGraceSeconds, setIceServers, setTwoStep
//   (control "two-step": {email, secret, recoveryCodes}), seedAddressBook (control
//   "address-book": {deviceId, entries}), setDeviceBlocked, setNetwork (control "network":
//   {deviceId, network}; every desk starts on options.wolNetwork, --wol-network), setUpdatePolicy (minimum and latest
//   version), setReleaseManifest (any JSON, answered as it is), publishRelease (signs a manifest with
//   options.releaseSigningSeed).
// Release files
//   GET /releases/<name> serves the file <name> of the folder options.releaseFiles (the
//   program's --release-files; setReleaseFiles() while running) with its Content-Length,
//   streamed from disk; artifactUrl(name) is its address. planArtifactFault(name, fault, n)
//   spoils the next n downloads of that name: NoLength sends no Content-Length and ends the body
//   by closing; Stall sends half the file and then nothing, keeping the connection open;
//   ShortBody announces the whole length, sends half and closes.
//
// Signals: deskOnline/deskOffline(deviceId), frameReceived/frameSent(deviceId, type),
// requestHandled(method, path, status): handy for waiting in tests.
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace fv::dev {

using Json = nlohmann::ordered_json;

enum class AccountsMode { Off, Optional, Required };

struct IceServer {
    QStringList urls;
    QString username; // empty: no credential, or minted from turnSecret for turn: urls
    QString credential;
};

// What one client may take of the service, so that slow, idle or endless clients cannot use up its
// file descriptors or memory. Tests shorten the times to see them run out.
struct ServiceLimits {
    int idleTimeoutMs = 60000;         // a connection with no request under way is closed after this
    int headTimeoutMs = 10000;         // a request's head must be complete this long after it began
    int bodyTimeoutMs = 30000;         // and its body this long after the head
    int closeGraceMs = 2000;           // a connection being closed is cut after this
    int authenticateTimeoutMs = 10000; // a signaling link must authenticate within this
    int maxConnectionsPerClient = 128; // open HTTP and WebSocket connections of one client address
    int maxConnections = 512;          // open connections of all clients together
    // The record of requests and frames that tests read keeps the newest within these bounds.
    int recordedRequests = 4096;
    int recordedFrames = 4096;
    qsizetype recordedItemBytes = 64 * 1024;   // a larger body or frame is recorded without its content
    qsizetype recordedBytes = 4 * 1024 * 1024; // bodies and frames kept, per record
};

struct DevServiceOptions {
    int signalGraceSeconds = 20;
    int requestTimeoutSeconds = 60;
    AccountsMode accounts = AccountsMode::Off;
    int codeLength = 6;
    int codeTtlSeconds = 600;
    int codeAttempts = 5;
    int resendAfterSeconds = 30;
    bool manualTime = false;       // the clock moves only with advanceTime()
    QList<IceServer> iceServers;   // answered by /v1/ice-servers; empty by default
    QString turnSecret;            // shared secret for time-limited TURN credentials
    QByteArray releaseSigningSeed; // 32-byte Ed25519 seed for publishRelease(); none by default
    QString minimumVersion;        // clients below it must update ("" = no minimum)
    QString latestVersion;
    QString downloadUrl;
    QString releaseFiles;      // folder served under /releases/ ("" = none)
    bool printCodes = false;   // print e-mailed codes on standard output (the program does)
    bool testControls = false; // serve /_test/... over HTTP
    // The local network every new desk is on (the program's --wol-network); a wake goes only
    // through an online desk of the account on the target's network. setNetwork() moves a desk.
    QString wolNetwork = QStringLiteral("lan");
    ServiceLimits limits;
};

struct PlannedAnswer {
    enum class Body { Error, MalformedJson, Html, Empty, Raw };
    int status = 503;
    QString code = QStringLiteral("SERVICE_RESTARTING");
    QString cause;
    QString message = QStringLiteral("The service is restarting.");
    std::optional<int> retryAfter;
    QByteArray rawRetryAfter; // sent as given instead of retryAfter when not empty
    Body body = Body::Error;
    QByteArray raw;      // body for Body::Raw
    int delayMs = 0;     // wait before the status line
    bool hold = false;   // keep the answer back until releaseHeldAnswers()
    bool reset = false;  // close the connection without answering
    bool handle = false; // run the real handler first, then answer as planned
};

enum class ArtifactFault { NoLength, Stall, ShortBody };

struct RecordedRequest {
    QString method;
    QString path;
    QString query;
    QString credential; // "none", "device", "account" or "unknown"
    QString deviceId;   // the desk a device credential resolved to
    QString accountId;  // the account an account credential resolved to
    QByteArray contentType;
    Json body;              // null when there was none, it was not JSON or it was too large to keep
    qsizetype bodySize = 0; // bytes of the body as sent
    int status = 0;
};

struct RecordedFrame {
    bool incoming = false;
    QString deviceId;   // "" before `authenticate`
    Json frame;         // null when the text was not JSON; only its `type` when too large to keep
    qsizetype size = 0; // bytes of the frame's text
};

struct MailedCode {
    QString email;
    QString purpose; // "sign-in" or "deletion"
    QString challengeId;
    QString code;
};

class ServiceCore;

class DevService : public QObject {
    Q_OBJECT
public:
    explicit DevService(DevServiceOptions options = {}, QObject* parent = nullptr);
    ~DevService() override;

    // Listens on the address (loopback by default) and port (0: ephemeral). Gives the bound port, 0 on failure.
    quint16 start(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    void stop();
    quint16 port() const;
    QString endpoint() const;
    QString errorString() const;

    // Reading state
    std::optional<Json> device(const QString& deviceId) const;
    QList<Json> devices() const;
    std::optional<QString> deviceIdOf(const QString& publicId) const;
    bool isOnline(const QString& deviceId) const;
    std::optional<Json> session(const QString& sessionId) const;
    QList<Json> sessions() const;
    QList<Json> sessionsOf(const QString& deviceId) const;
    QList<RecordedRequest> requests() const;
    QList<RecordedFrame> frames() const;
    void clearRecords();
    QList<MailedCode> mailedCodes() const;
    QString lastCode(const QString& email) const;

    // Driving desks
    bool pushFrame(const QString& deviceId, const Json& frame);
    bool pushText(const QString& deviceId, const QString& text);
    bool closeSocket(const QString& deviceId, int code, const QString& reason);
    bool dropSocket(const QString& deviceId);
    void setWithholdAuthenticated(bool on);
    void setWithholdHeartbeats(bool on);
    void setAuthenticatedFields(const Json& fields);
    void restart();
    void outage(qint64 ms);
    bool outageRunning() const;

    // HTTP faults
    void planAnswers(const QString& method, const QString& path, const PlannedAnswer& answer, int count = 1);
    void clearPlans();
    void releaseHeldAnswers();

    // Time
    QDateTime now() const;
    void advanceTime(qint64 ms);
    bool expireRequest(const QString& sessionId);
    bool runOutGrace(const QString& sessionId);

    // Configuration
    void setAccountsMode(AccountsMode mode);
    void setAnnouncement(const Json& announcement);
    void setSignalGraceSeconds(int seconds);
    void setIceServers(const QList<IceServer>& servers);
    // Two-step sign-in for the account of `email` (made when there is none): codes of an
    // authenticator holding `base32Secret` (RFC 6238: SHA-1, six digits, 30 s, one step of
    // drift, each step accepted once, on the service's clock) and single-use recovery codes.
    // An empty secret and no recovery codes turn it off; a secret that is not base32 is refused.
    bool setTwoStep(const QString& email, const QString& base32Secret, const QStringList& recoveryCodes);
    // Puts entries with the given ids into a desk's address book (each {"id","publicId","name"}),
    // so that tests can use ids the service would never mint.
    bool seedAddressBook(const QString& deviceId, const Json& entries);
    bool setDeviceBlocked(const QString& deviceId, bool blocked);
    // Puts a desk on another local network (control "network": {deviceId, network}).
    bool setNetwork(const QString& deviceId, const QString& network);
    void setUpdatePolicy(const QString& minimumVersion, const QString& latestVersion, const QString& downloadUrl);
    void setReleaseManifest(const Json& manifest);
    bool publishRelease(const QString& version, const QString& platform, const QString& arch, const QString& channel,
                        const QString& downloadUrl, const QString& sha256, const QString& artifact);

    // Release files
    void setReleaseFiles(const QString& folder);
    QString artifactUrl(const QString& name) const;
    void planArtifactFault(const QString& name, ArtifactFault fault, int count = 1);

Q_SIGNALS:
    void deskOnline(const QString& deviceId);
    void deskOffline(const QString& deviceId);
    void frameReceived(const QString& deviceId, const QString& type);
    void frameSent(const QString& deviceId, const QString& type);
    void requestHandled(const QString& method, const QString& path, int status);

private:
    friend class ServiceCore;
    std::unique_ptr<ServiceCore> d;
};

QString accountsModeName(AccountsMode mode);
std::optional<AccountsMode> accountsModeFromName(const QString& name);

} // namespace fv::dev
