#include "http_connection.h"

#include "service_core.h"

#include <QTcpSocket>
#include <QTimer>

namespace fv::dev {

HttpConnection::HttpConnection(ServiceCore* core, QTcpSocket* socket)
    : _core(core)
    , _socket(socket)
{
    _core->connections.insert(this);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readRequests);
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::finish);
    connect(socket, &QTcpSocket::errorOccurred, this, [this] {
        if (_socket && _socket->state() != QAbstractSocket::ConnectedState)
            finish();
    });
    QTimer::singleShot(0, this, &HttpConnection::readRequests);
}

HttpConnection::~HttpConnection()
{
    _core->connections.remove(this);
}

void HttpConnection::finish()
{
    if (_socket) {
        disconnect(_socket, nullptr, this, nullptr);
        _socket->deleteLater();
        _socket = nullptr;
    }
    deleteLater();
}

void HttpConnection::abort()
{
    if (_socket)
        _socket->abort();
    finish();
}

void HttpConnection::readRequests()
{
    if (_draining) {
        // The answer to a refused request is out; read what the client still sends so that closing
        // does not reset the connection before the client has read the answer.
        if (_socket) {
            _drainLeft -= _socket->readAll().size();
            if (_drainLeft <= 0)
                _socket->disconnectFromHost();
        }
        return;
    }
    while (_socket && !_busy && !_closing) {
        const QByteArray available = _socket->peek(qMin<qint64>(_socket->bytesAvailable(), maxHeadBytes + 4));
        if (available.isEmpty())
            return;
        const HttpHead head = parseHead(available);
        if (head.state == HttpHead::State::NeedMore)
            return;
        if (head.state == HttpHead::State::Bad) {
            Refusal refusal{head.errorStatus,
                            head.errorStatus == 413 ? QStringLiteral("PAYLOAD_TOO_LARGE")
                                                    : QStringLiteral("INVALID_REQUEST"),
                            head.error, head.errorStatus == 413 ? QStringLiteral("body_too_large") : QString()};
            RecordedRequest record;
            record.method = QString::fromLatin1(head.request.method);
            record.path = head.request.path;
            record.status = head.errorStatus;
            _core->requestLog.append(record);
            Q_EMIT _core->q->requestHandled(record.method, record.path, record.status);
            _socket->write(serializeAnswer(ServiceCore::errorAnswer(refusal), true));
            _draining = true;
            _drainLeft = head.headLength + head.declaredLength;
            readRequests();
            QTimer::singleShot(2000, this, [this] {
                if (_socket)
                    _socket->disconnectFromHost();
            });
            return;
        }
        HttpRequest request = head.request;
        if (const QString refusal = _core->refusedOrigin(request); !refusal.isEmpty()) {
            _socket->read(head.headLength);
            RecordedRequest record;
            record.method = QString::fromLatin1(request.method);
            record.path = request.path;
            record.status = 403;
            _core->requestLog.append(record);
            answer(ServiceCore::errorAnswer(Refusal{403, QStringLiteral("HOST_NOT_ALLOWED"), refusal, {}, std::nullopt}),
                   true);
            return;
        }
        if (request.websocketUpgrade && request.method == "GET" && request.path == QLatin1String("/v1/signaling")) {
            if (auto plan = _core->takePlan(request.method, request.path)) {
                _socket->read(head.headLength);
                answerPlanned(*plan, {}, true);
                return;
            }
            // Nothing of the handshake has been consumed: the WebSocket server reads it itself.
            QTcpSocket* socket = _socket;
            disconnect(socket, nullptr, this, nullptr);
            _socket = nullptr;
            _core->upgrade(socket);
            deleteLater();
            return;
        }
        if (_socket->bytesAvailable() < head.headLength + request.contentLength)
            return;
        _socket->read(head.headLength);
        request.body = _socket->read(request.contentLength);

        const bool closeAfter = !request.keepAlive;
        RecordedRequest record;
        auto plan = _core->takePlan(request.method, request.path);
        HttpAnswer handled;
        if (!plan || plan->handle)
            handled = _core->handle(request, record);
        else {
            record.method = QString::fromLatin1(request.method);
            record.path = request.path;
            record.query = request.query.toString(QUrl::FullyDecoded);
            record.body = parseJson(request.body).value_or(Json());
        }
        record.status = plan ? (plan->reset ? 0 : plan->body == PlannedAnswer::Body::Html ? 502 : plan->status)
                             : handled.status;
        _core->requestLog.append(record);
        Q_EMIT _core->q->requestHandled(record.method, record.path, record.status);
        if (plan)
            answerPlanned(*plan, handled, closeAfter);
        else
            answer(handled, closeAfter);
    }
}

void HttpConnection::answer(const HttpAnswer& answer, bool closeAfter)
{
    if (!_socket)
        return;
    _socket->write(serializeAnswer(answer, closeAfter));
    if (closeAfter) {
        _closing = true;
        _socket->disconnectFromHost();
    }
}

void HttpConnection::answerPlanned(const PlannedAnswer& plan, const HttpAnswer& handled, bool closeAfter)
{
    Q_UNUSED(handled);
    if (plan.reset) {
        abort();
        return;
    }
    HttpAnswer out;
    out.status = plan.status;
    switch (plan.body) {
    case PlannedAnswer::Body::Error: {
        Json error = Json::object();
        if (!plan.code.isEmpty())
            error["code"] = jsonString(plan.code);
        error["message"] = jsonString(plan.message);
        if (!plan.cause.isEmpty())
            error["cause"] = jsonString(plan.cause);
        out.body = dumpJson(Json{{"error", error}});
        break;
    }
    case PlannedAnswer::Body::MalformedJson:
        out.body = "{\"error\": {\"code\": \"SERVICE_RESTARTING\", \"mess";
        break;
    case PlannedAnswer::Body::Html:
        out.status = 502;
        out.contentType = "text/html; charset=utf-8";
        out.body = "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>\n";
        break;
    case PlannedAnswer::Body::Empty:
        out.contentType.clear();
        break;
    case PlannedAnswer::Body::Raw:
        out.body = plan.raw;
        break;
    }
    if (!plan.rawRetryAfter.isEmpty())
        out.headers.append({"Retry-After", plan.rawRetryAfter});
    else if (plan.retryAfter)
        out.headers.append({"Retry-After", QByteArray::number(*plan.retryAfter)});

    if (!plan.hold && plan.delayMs <= 0) {
        answer(out, closeAfter);
        return;
    }
    _busy = true;
    _heldBytes = serializeAnswer(out, closeAfter);
    _heldClose = closeAfter;
    if (plan.hold)
        _held = true;
    else
        QTimer::singleShot(plan.delayMs, this, &HttpConnection::release);
}

void HttpConnection::release()
{
    if (!_busy)
        return;
    _busy = false;
    _held = false;
    if (!_socket)
        return;
    _socket->write(_heldBytes);
    _heldBytes.clear();
    if (_heldClose) {
        _closing = true;
        _socket->disconnectFromHost();
        return;
    }
    QTimer::singleShot(0, this, &HttpConnection::readRequests);
}

} // namespace fv::dev
