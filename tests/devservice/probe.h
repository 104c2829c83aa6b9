#pragma once
// Real HTTP and WebSocket clients that talk to the development service in tests.
#include "dev_service.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QString>
#include <QWebSocket>
#include <memory>
#include <optional>

namespace fvtest {

using Json = nlohmann::ordered_json;

struct HttpResult {
    int status = 0; // 0: no HTTP answer (reset, refused)
    QByteArray body;
    QByteArray retryAfter;
    QByteArray contentType;
    Json json;             // null when the body is not JSON
    QString code() const;  // error.code
    QString cause() const; // error.cause
};

// One HTTP call over a real connection; waits for the answer on a local event loop.
HttpResult call(const QString& endpoint, const QByteArray& method, const QString& path,
                const std::optional<Json>& body = std::nullopt, const QByteArray& authorization = {},
                int timeoutMs = 5000);
HttpResult callRaw(const QString& endpoint, const QByteArray& method, const QString& path, const QByteArray& body,
                   const QByteArray& authorization = {});
// Writes bytes on a plain TCP connection and gives what comes back until the peer closes.
QByteArray rawExchange(quint16 port, const QByteArray& bytes, int timeoutMs = 5000);

QString str(const Json& value);

// A desk: registered over HTTP, linked over the signaling WebSocket, with every frame it received.
class Desk {
public:
    Desk(fv::dev::DevService& service, const QString& name,
         const QStringList& capabilities = {QStringLiteral("screen.view"), QStringLiteral("chat"),
                                            QStringLiteral("files.send"), QStringLiteral("files.receive"),
                                            QStringLiteral("clipboard.write"), QStringLiteral("clipboard.read"),
                                            QStringLiteral("input.control")},
         const QByteArray& authorization = {});
    // Another client of an already registered desk (another window of the same installation).
    Desk(fv::dev::DevService& service, const Desk& identity);

    QString deviceId, publicId, token, name;

    QByteArray bearer() const { return "Bearer " + token.toUtf8(); }
    HttpResult api(const QByteArray& method, const QString& path, const std::optional<Json>& body = std::nullopt) const;

    // Opens the link and sends `authenticate` (with extra members); does not wait for the answer.
    void link(const Json& extra = Json::object());
    // link() and then waits for `authenticated`.
    Json connect(const Json& extra = Json::object());
    void send(const Json& frame);
    void sendText(const QString& text);
    void dropLink(); // closes the client side of the link
    // The next received frame of that type not taken yet; null after the wait.
    Json take(const QString& type, int timeoutMs = 5000);
    bool nothingOf(const QString& type) const;
    bool waitClosed(int timeoutMs = 5000);
    int closeCode() const;
    QString closeReason() const;
    bool open() const;

private:
    fv::dev::DevService& _service;
    std::unique_ptr<QWebSocket> _socket;
    QList<Json> _frames;
    bool _closed = false;
};

} // namespace fvtest
