/*
 * Gives the tests blocking helpers over asynchronous Qt networking: each helper starts an
 * operation and then spins waitUntil() until a condition holds or time runs out. HTTP calls end in
 * an HttpResult that holds copies of the reply's data. A Desk registers over HTTP, and link() then
 * opens its WebSocket with the token from that registration. Socket callbacks append incoming
 * frames to one list, from which take() removes them by type, so a test may read different types
 * in another order than they arrived.
 */
#include "probe.h"

#include "support/async_test.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <gtest/gtest.h>

namespace fvtest {

// Anything but a JSON string, including the null that stands in for an absent member, becomes a
// null QString instead of throwing.
QString str(const Json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

QString HttpResult::code() const
{
    // contains() has to come first: operator[] on a const object requires the key to exist.
    return json.is_object() && json.contains("error") ? str(json["error"].value("code", Json())) : QString();
}

QString HttpResult::cause() const
{
    return json.is_object() && json.contains("error") ? str(json["error"].value("cause", Json())) : QString();
}

HttpResult callRaw(const QString& endpoint, const QByteArray& method, const QString& path, const QByteArray& body,
                   const QByteArray& authorization)
{
    static QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(endpoint + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Without authorization the header is left out altogether, not sent empty.
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    waitUntil([&] { return reply->isFinished(); }, 5000);
    HttpResult result;
    // With no response headers the attribute is invalid, and toInt() turns it into 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.retryAfter = reply->rawHeader("Retry-After");
    result.contentType = reply->rawHeader("Content-Type");
    // With exceptions off, a failed parse gives a discarded value. An empty body, as with 204,
    // takes this path too and ends up as null.
    result.json = Json::parse(result.body.begin(), result.body.end(), nullptr, false);
    if (result.json.is_discarded())
        result.json = nullptr;
    reply->deleteLater();
    return result;
}

HttpResult call(const QString& endpoint, const QByteArray& method, const QString& path, const std::optional<Json>& body,
                const QByteArray& authorization, int)
{
    // No body sends zero bytes, whereas a Json null would be sent as the text "null".
    return callRaw(endpoint, method, path, body ? QByteArray::fromStdString(body->dump()) : QByteArray(),
                   authorization);
}

QByteArray rawExchange(quint16 port, const QByteArray& bytes, int timeoutMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return {};
    socket.write(bytes);
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    // Picks up bytes that no readyRead has delivered. If the peer has not closed in time, the
    // caller gets what came so far.
    received += socket.readAll();
    return received;
}

Desk::Desk(fv::dev::DevService& service, const QString& deskName, const QStringList& capabilities,
           const QByteArray& authorization)
    : name(deskName), _service(service)
{
    // Starting from an array makes an empty capability list go out as [] and not as null.
    Json body = {{"name", deskName.toStdString()}, {"platform", "linux"}, {"capabilities", Json::array()}};
    for (const QString& capability : capabilities)
        body["capabilities"].push_back(capability.toStdString());
    const HttpResult answer = call(service.endpoint(), "POST", QStringLiteral("/v1/devices/register"), body,
                                   authorization);
    EXPECT_EQ(answer.status, 200) << answer.body.constData();
    deviceId = str(answer.json.value("deviceId", Json()));
    publicId = str(answer.json.value("publicId", Json()));
    token = str(answer.json.value("token", Json()));
}

// Copies the identity without registering again; the new desk has no link and no frames until its
// own link().
Desk::Desk(fv::dev::DevService& service, const Desk& identity)
    : deviceId(identity.deviceId), publicId(identity.publicId), token(identity.token), name(identity.name),
      _service(service)
{
}

HttpResult Desk::api(const QByteArray& method, const QString& path, const std::optional<Json>& body) const
{
    return call(_service.endpoint(), method, path, body, bearer());
}

void Desk::link(const Json& extra)
{
    _socket = std::make_unique<QWebSocket>();
    // Reset once the old socket is replaced, so waitClosed() and open() speak of the new link.
    // Frames not yet taken from an earlier link stay in the list.
    _closed = false;
    QWebSocket* socket = _socket.get();
    QObject::connect(socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
        Json frame = Json::parse(text.toStdString(), nullptr, false);
        // Unparsable text is kept as null, which take() and nothingOf() pass over.
        _frames.append(frame.is_discarded() ? Json(nullptr) : frame);
    });
    QObject::connect(socket, &QWebSocket::disconnected, [this] { _closed = true; });
    QUrl url(_service.endpoint() + QStringLiteral("/v1/signaling"));
    url.setScheme(QStringLiteral("ws"));
    socket->open(url);
    EXPECT_TRUE(waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }, 5000));
    Json frame = {{"type", "authenticate"},
                  {"token", token.toStdString()},
                  {"features", {"session.resume", "session.multi", "missed", "wol.send"}},
                  {"client", {{"version", "1.0.3"}, {"os", "Debian 12"}, {"arch", "x86_64"}}}};
    // Replaces whole top-level members: an extra "client" with just a version drops the default os
    // and arch.
    for (const auto& [key, value] : extra.items())
        frame[key] = value;
    send(frame);
}

Json Desk::connect(const Json& extra)
{
    link(extra);
    return take(QStringLiteral("authenticated"));
}

void Desk::send(const Json& frame)
{
    if (_socket)
        _socket->sendTextMessage(QString::fromStdString(frame.dump()));
}

void Desk::sendText(const QString& text)
{
    if (_socket)
        _socket->sendTextMessage(text);
}

void Desk::dropLink()
{
    if (_socket)
        _socket->abort();
    // The local abort is not enough: callers rely on the service having noticed that the desk is
    // gone.
    waitUntil([&] { return !_service.isOnline(deviceId); }, 5000);
}

Json Desk::take(const QString& type, int timeoutMs)
{
    Json found = nullptr;
    waitUntil(
        [&] {
            // Searches from the oldest frame and leaves other types in place for later calls.
            for (qsizetype i = 0; i < _frames.size(); ++i) {
                if (_frames[i].is_object() && str(_frames[i].value("type", Json())) == type) {
                    found = _frames.takeAt(i);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

// Looks at what has arrived so far and does not wait, so call it after something that shows the
// service has answered.
bool Desk::nothingOf(const QString& type) const
{
    for (const Json& frame : _frames)
        if (frame.is_object() && str(frame.value("type", Json())) == type)
            return false;
    return true;
}

bool Desk::waitClosed(int timeoutMs)
{
    return waitUntil([&] { return _closed; }, timeoutMs);
}

int Desk::closeCode() const
{
    return _socket ? int(_socket->closeCode()) : 0;
}

QString Desk::closeReason() const
{
    return _socket ? _socket->closeReason() : QString();
}

bool Desk::open() const
{
    return _socket && !_closed && _socket->state() == QAbstractSocket::ConnectedState;
}

} // namespace fvtest
