#pragma once
// In-memory stand-ins for the client's transports: an HTTP transport answered by a function
// and a signaling socket the test drives by hand.
#include "desk/desk.h"
#include "support/desk_state.h"
#include "service/http_transport.h"
#include "service/signaling_socket.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"

#include <QList>
#include <deque>
#include <functional>
#include <memory>

namespace fvtest {

using fv::Json;

struct Recorded {
    QString method;
    QString path;
    QByteArray authorization;
    Json body;
};

class MemoryHttp : public fv::HttpTransport {
public:
    using Handler = std::function<fv::HttpAnswer(const Recorded&)>;
    QCoro::Task<fv::HttpAnswer> send(fv::HttpRequest request) override;

    Handler handler;
    QList<Recorded> requests;
    // Requests held back until `release` (answered by the handler then).
    bool hold = false;
    void release();
    QStringList paths() const;

private:
    struct Held;
    std::deque<std::shared_ptr<Held>> m_held;
};

fv::HttpAnswer jsonAnswer(int status, const Json& body, QByteArray contentType = "application/json");
fv::HttpAnswer errorAnswer(int status, const QString& code, const QString& message = QStringLiteral("failed"));

class MemorySocket : public fv::SignalingSocket {
    Q_OBJECT
public:
    void open(const QUrl& url) override { openedUrl = url; }
    bool isReady() const override { return m_ready && !m_ended; }
    void sendText(const QString& text) override { sent << Json::parse(text.toStdString()); }
    void close() override { closedByClient = true; }
    std::optional<int> closeCode() const override { return m_code; }
    QString closeReason() const override { return m_reason; }

    void becomeReady()
    {
        m_ready = true;
        Q_EMIT ready();
    }
    void push(const Json& frame) { Q_EMIT textReceived(QString::fromStdString(frame.dump())); }
    void pushText(const QString& text) { Q_EMIT textReceived(text); }
    void serverClose(int code, const QString& reason)
    {
        m_code = code;
        m_reason = reason;
        m_ended = true;
        Q_EMIT ended();
    }
    QStringList sentTypes() const;

    QUrl openedUrl;
    QList<Json> sent;
    bool closedByClient = false;

private:
    bool m_ready = false;
    bool m_ended = false;
    std::optional<int> m_code;
    QString m_reason;
};

// A service answering registration, configuration, lists and session ends, with the desk's
// sockets; each part can be changed by a test.
struct FakeService {
    std::shared_ptr<MemoryHttp> http = std::make_shared<MemoryHttp>();
    QList<QPointer<MemorySocket>> sockets;
    bool autoReady = true;
    QString accounts = QStringLiteral("off");
    int registrations = 0;
    std::function<std::optional<fv::HttpAnswer>(const Recorded&)> override;

    FakeService();
    fv::SocketFactory factory();
    MemorySocket* socket() const { return sockets.isEmpty() ? nullptr : sockets.back().data(); }
};

struct ClientFixture {
    fv::ManualClock clock;
    fv::MemoryPreferences prefs;
    fv::MemorySecureStore store;
    FakeService service;
    std::unique_ptr<fv::Desk> client;

    // The desk keeps its identity and account in `secrets` when given, else in `store`.
    // `peerConnections`: whether sessions make peer connections (by default as a live client);
    // `engine`: what they are made with (webrtcbin when none).
    explicit ClientFixture(bool live = true, fv::SecureStore* secrets = nullptr,
                           std::optional<bool> peerConnections = std::nullopt,
                           std::shared_ptr<fv::RtcEngine> engine = nullptr);
    fv::Desk& c() { return *client; }
    // Lets queued events and finished awaits run.
    void settle();
    // Advances the clock and lets the work it started run.
    void advance(qint64 ms);
    // connect() until `authenticated` was handled.
    void goOnline(const Json& extra = Json::object());
};

} // namespace fvtest
