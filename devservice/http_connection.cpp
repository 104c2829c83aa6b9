/*
 * Drives one socket from Qt signals: readyRead leads to readRequests(), which peeks at the buffer,
 * parses the head, waits for the body and then answers from a plan, from the core or from a file.
 * m_busy, m_closing and m_draining decide whether buffered bytes are parsed, left alone or thrown
 * away, so they must be right before reading resumes. One timer serves as the deadline of the
 * current wait. A closing connection ends in finish(), which lets go of the socket and schedules
 * the object's own deletion.
 */
#include "http_connection.h"

#include "service_core.h"

#include <QFile>
#include <QTcpSocket>
#include <QTimer>

namespace fv::dev {

HttpConnection::HttpConnection(ServiceCore* core, QTcpSocket* socket)
    : m_core(core), m_socket(socket), m_deadline(new QTimer(this))
{
    // The destructor takes this entry out again, so the core does not keep a connection that is
    // gone.
    m_core->connections.insert(this);
    // The socket holds at most one whole request: while an answer waits, or while the connection
    // closes, a client that goes on sending is held back by TCP instead of filling memory.
    socket->setReadBufferSize(maxHeadBytes + 4 + maxBodyBytes);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &HttpConnection::timedOut);
    connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::readRequests);
    connect(socket, &QTcpSocket::bytesWritten, this, &HttpConnection::pumpArtifact);
    connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::finish);
    connect(socket, &QTcpSocket::errorOccurred, this, [this] {
        if (m_socket && m_socket->state() != QAbstractSocket::ConnectedState)
            finish();
    });
    // Bytes that arrived before readyRead was connected raise no new signal, so the first read is
    // started by hand. With nothing buffered it starts the idle deadline.
    QTimer::singleShot(0, this, &HttpConnection::readRequests);
}

HttpConnection::~HttpConnection()
{
    m_core->connections.remove(this);
}

// Can run twice for one connection: aborting the socket may emit disconnected, which gets here
// before abort() makes its own call. The cleared pointer keeps the second run away from the
// socket. Deletion is deferred because the caller may be a slot of this very socket.
void HttpConnection::finish()
{
    m_deadline->stop();
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    deleteLater();
}

void HttpConnection::abort()
{
    if (m_socket)
        m_socket->abort();
    finish();
}

void HttpConnection::waitFor(Wait wait)
{
    // The deadline runs from the moment the wait began: bytes trickling in do not move it.
    if (wait == m_wait)
        return;
    m_wait = wait;
    const ServiceLimits& limits = m_core->opt.limits;
    int ms = 0;
    switch (wait) {
    case Wait::Nothing:
        break;
    case Wait::Request:
        ms = limits.idleTimeoutMs;
        break;
    case Wait::Head:
        ms = limits.headTimeoutMs;
        break;
    case Wait::Body:
        ms = limits.bodyTimeoutMs;
        break;
    case Wait::Close:
        ms = limits.closeGraceMs;
        break;
    }
    // A limit of zero or less leaves that wait without a deadline.
    if (ms > 0)
        m_deadline->start(ms);
    else
        m_deadline->stop();
}

void HttpConnection::timedOut()
{
    if (!m_socket)
        return;
    switch (m_wait) {
    case Wait::Nothing:
        return;
    case Wait::Request:
        // No request is under way: the client gets nothing it could take for an answer.
        closeGracefully();
        return;
    case Wait::Head:
    case Wait::Body: {
        const bool head = m_wait == Wait::Head;
        RecordedRequest entry;
        // During a body wait the complete head is still in the buffer, since readRequests() only
        // peeked at it, so it can be parsed again for the record. An unfinished head is recorded
        // without method and path.
        if (!head) {
            const HttpHead started = parseHead(
                m_socket->peek(qMin<qint64>(m_socket->bytesAvailable(), maxHeadBytes + 4)));
            entry.method = QString::fromLatin1(started.request.method);
            entry.path = started.request.path;
        }
        entry.status = 408;
        record(entry);
        m_socket->readAll();
        answer(ServiceCore::errorAnswer(Refusal{408, QStringLiteral("REQUEST_TIMEOUT"),
                                                head ? QStringLiteral("The request head did not arrive in time.")
                                                     : QStringLiteral("The request body did not arrive in time."),
                                                head ? QStringLiteral("head_timeout") : QStringLiteral("body_timeout"),
                                                std::nullopt}),
               true);
        return;
    }
    case Wait::Close:
        abort();
        return;
    }
}

// Bytes already written still go out before the socket closes. The deadline is started first
// because the disconnect can complete at once and run finish(), which stops the timer; started
// afterwards, it would be armed again.
void HttpConnection::closeGracefully()
{
    m_closing = true;
    waitFor(Wait::Close);
    if (m_socket)
        m_socket->disconnectFromHost();
}

void HttpConnection::record(const RecordedRequest& record)
{
    // Stored before the signal goes out, so a slot that looks at the records finds the entry.
    m_core->records.addRequest(record);
    Q_EMIT m_core->q->requestHandled(record.method, record.path, record.status);
}

void HttpConnection::refuseHead(const HttpHead& head)
{
    const Refusal refusal{
        head.errorStatus,
        head.errorStatus == 413 ? QStringLiteral("PAYLOAD_TOO_LARGE") : QStringLiteral("INVALID_REQUEST"), head.error,
        head.errorStatus == 413 ? QStringLiteral("body_too_large") : QString(), std::nullopt};
    RecordedRequest entry;
    entry.method = QString::fromLatin1(head.request.method);
    entry.path = head.request.path;
    entry.status = head.errorStatus;
    record(entry);
    m_socket->write(serializeAnswer(ServiceCore::errorAnswer(refusal), true));
    // Read what the client still sends of this request, so that closing does not reset the
    // connection before the client has read the answer; the close grace bounds the wait.
    m_draining = true;
    // The head was only peeked at, so its bytes count too. A 300-byte head with a body over the
    // limit gives 300 + maxBodyBytes + 1, because parseContentLength() caps the declared length
    // there.
    m_drainLeft = head.headLength + head.declaredLength;
    waitFor(Wait::Close);
    // Bytes already buffered raise no further readyRead, so they are drained now. m_draining must
    // be set by then, or the refused head would be parsed again.
    readRequests();
}

void HttpConnection::readRequests()
{
    if (m_draining) {
        if (m_socket) {
            m_drainLeft -= m_socket->readAll().size();
            if (m_drainLeft <= 0)
                m_socket->disconnectFromHost();
        }
        return;
    }
    // Serves pipelined requests in order, and stops once an answer is pending, the connection is
    // closing or the socket is gone.
    while (m_socket && !m_busy && !m_closing) {
        const qint64 buffered = m_socket->bytesAvailable();
        if (buffered <= 0) {
            waitFor(Wait::Request);
            return;
        }
        // The head stays in the buffer until the body is there too, so no parse state is kept
        // between signals: each call parses from the start.
        const QByteArray available = m_socket->peek(qMin<qint64>(buffered, maxHeadBytes + 4));
        const HttpHead head = parseHead(available);
        if (head.state == HttpHead::State::NeedMore) {
            waitFor(Wait::Head);
            return;
        }
        if (head.state == HttpHead::State::Bad) {
            refuseHead(head);
            return;
        }
        HttpRequest request = head.request;
        // Comes before plans, the upgrade and the body wait, so a refused request reaches no
        // handler and its body is not awaited.
        if (const QString refusal = m_core->refusedOrigin(request); !refusal.isEmpty()) {
            m_socket->read(head.headLength);
            RecordedRequest entry;
            entry.method = QString::fromLatin1(request.method);
            entry.path = request.path;
            entry.status = 403;
            m_core->records.addRequest(entry);
            answer(
                ServiceCore::errorAnswer(Refusal{403, QStringLiteral("HOST_NOT_ALLOWED"), refusal, {}, std::nullopt}),
                true);
            return;
        }
        if (request.websocketUpgrade && request.method == "GET" && request.path == QLatin1String("/v1/signaling")) {
            if (auto plan = m_core->takePlan(request.method, request.path)) {
                m_socket->read(head.headLength);
                answerPlanned(*plan, {}, true);
                return;
            }
            // Nothing of the handshake has been consumed: the WebSocket server reads it itself,
            // within its own handshake time-out.
            m_deadline->stop();
            QTcpSocket* socket = m_socket;
            socket->setReadBufferSize(0); // frames and their sizes are the signaling server's
            // These slots must let go before the handover: readRequests() would take frames out of
            // the buffer, and finish() would delete the socket.
            disconnect(socket, nullptr, this, nullptr);
            m_socket = nullptr;
            m_core->upgrade(socket);
            deleteLater();
            return;
        }
        // With a 120-byte head and a Content-Length of 30, 149 buffered bytes still wait and 150
        // go on. The read buffer set in the constructor must hold the largest accepted request, or
        // this condition could never be met.
        if (m_socket->bytesAvailable() < head.headLength + request.contentLength) {
            waitFor(Wait::Body);
            return;
        }
        // waitFor() ignores a wait that is already current, so this reset is what gives the next
        // request a fresh deadline.
        waitFor(Wait::Nothing);
        m_socket->read(head.headLength);
        request.body = m_socket->read(request.contentLength);

        const bool closeAfter = !request.keepAlive;
        if (request.method == "GET" && request.segments.size() == 2
            && request.segments[0] == QLatin1String("releases")) {
            serveArtifact(request, closeAfter);
            continue;
        }
        RecordedRequest entry;
        // A plan with handle set still lets the core process the request, so its effects happen
        // although the client gets the planned answer. Otherwise handle() is not called and the
        // entry is filled in here.
        auto plan = m_core->takePlan(request.method, request.path);
        HttpAnswer handled;
        if (!plan || plan->handle)
            handled = m_core->handle(request, entry);
        else {
            entry.method = QString::fromLatin1(request.method);
            entry.path = request.path;
            entry.query = request.query.toString(QUrl::FullyDecoded);
            if (request.body.size() <= m_core->opt.limits.recordedItemBytes)
                entry.body = parseJson(request.body).value_or(Json());
        }
        entry.bodySize = request.body.size();
        // Must match what answerPlanned() sends: 0 for a reset, where no status goes out, and 502
        // for an HTML page even if the plan says 503.
        entry.status = plan ? (plan->reset                                   ? 0
                                   : plan->body == PlannedAnswer::Body::Html ? 502
                                                                             : plan->status)
                            : handled.status;
        record(entry);
        if (plan)
            answerPlanned(*plan, handled, closeAfter);
        else
            answer(handled, closeAfter);
    }
    // Only a busy connection drops its deadline here; a closing one must keep its own, or a client
    // that does not let go could hold it open.
    if (m_busy)
        waitFor(Wait::Nothing);
}

void HttpConnection::answer(const HttpAnswer& answer, bool closeAfter)
{
    if (!m_socket)
        return;
    m_socket->write(serializeAnswer(answer, closeAfter));
    if (closeAfter)
        closeGracefully();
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
        // The text breaks off inside a string, but Content-Length is that of the cut text, so the
        // client gets a complete HTTP body that fails only as JSON.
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
    // The raw text wins over the number, so a plan can send a value that is not a number.
    if (!plan.rawRetryAfter.isEmpty())
        out.headers.append({"Retry-After", plan.rawRetryAfter});
    else if (plan.retryAfter)
        out.headers.append({"Retry-After", QByteArray::number(*plan.retryAfter)});

    // With hold set and a delay of 500, no timer starts and the answer waits for release(). m_busy
    // leaves later requests in the buffer meanwhile, which keeps the answers in order.
    if (!plan.hold && plan.delayMs <= 0) {
        answer(out, closeAfter);
        return;
    }
    m_busy = true;
    m_heldBytes = serializeAnswer(out, closeAfter);
    m_heldClose = closeAfter;
    if (plan.hold)
        m_held = true;
    else
        QTimer::singleShot(plan.delayMs, this, &HttpConnection::release);
}

void HttpConnection::serveArtifact(const HttpRequest& request, bool closeAfter)
{
    RecordedRequest entry;
    entry.method = QString::fromLatin1(request.method);
    entry.path = request.path;
    const QString path = m_core->artifactPath(request.segments[1]);
    auto file = std::make_unique<QFile>(path);
    if (path.isEmpty() || !file->open(QIODevice::ReadOnly)) {
        entry.status = 404;
        record(entry);
        answer(
            ServiceCore::errorAnswer(Refusal{
                404, QStringLiteral("NOT_FOUND"), QStringLiteral("There is no such release file."), {}, std::nullopt}),
            closeAfter);
        return;
    }
    entry.status = 200;
    record(entry);
    // Asked for only once the file is open, so a 404 does not take a planned fault.
    const auto fault = m_core->takeArtifactFault(request.segments[1]);
    const qint64 size = file->size();
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (fault != ArtifactFault::NoLength)
        head += "Content-Length: " + QByteArray::number(size) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    // Without a length only the close marks the end of the body. A short body has to close as
    // well, since the client still expects the rest.
    m_artifactClose = closeAfter || fault == ArtifactFault::NoLength || fault == ArtifactFault::ShortBody;
    if (m_artifactClose)
        head += "Connection: close\r\n";
    head += "\r\n";
    m_artifact = std::move(file);
    // For a 1001-byte file, Stall and ShortBody announce 1001 bytes and send 500.
    m_artifactLeft = fault == ArtifactFault::Stall || fault == ArtifactFault::ShortBody ? size / 2 : size;
    m_artifactFault = fault;
    m_busy = true;
    waitFor(Wait::Nothing);
    m_socket->write(head);
    pumpArtifact();
}

void HttpConnection::pumpArtifact()
{
    if (!m_artifact || !m_socket)
        return;
    // A few chunks in flight at a time: the file never sits in memory as a whole.
    constexpr qint64 chunk = 64 * 1024;
    // Pauses once 262144 bytes or more are pending; bytesWritten calls this method again as the
    // socket drains.
    while (m_artifactLeft > 0 && m_socket->bytesToWrite() < 4 * chunk) {
        const QByteArray bytes = m_artifact->read(qMin(chunk, m_artifactLeft));
        // The file ended early or could not be read, so the promised bytes cannot follow; cutting
        // the connection keeps the client from waiting for them.
        if (bytes.isEmpty()) {
            abort();
            return;
        }
        m_artifactLeft -= bytes.size();
        m_socket->write(bytes);
    }
    if (m_artifactLeft > 0)
        return;
    // bytesWritten also fires for other answers; with no file set, those calls return at once.
    m_artifact.reset();
    if (m_artifactFault == ArtifactFault::Stall)
        return; // stays busy and open: the client hears nothing more
    m_busy = false;
    if (m_artifactClose) {
        closeGracefully();
        return;
    }
    // Goes through the event loop because this may be running inside readRequests(). Requests that
    // arrived while busy may raise no further signal, so reading is restarted here.
    QTimer::singleShot(0, this, &HttpConnection::readRequests);
}

void HttpConnection::release()
{
    // A repeated call finds m_busy cleared and does not send the answer twice.
    if (!m_busy)
        return;
    m_busy = false;
    m_held = false;
    if (!m_socket)
        return;
    m_socket->write(m_heldBytes);
    m_heldBytes.clear();
    if (m_heldClose) {
        closeGracefully();
        return;
    }
    QTimer::singleShot(0, this, &HttpConnection::readRequests);
}

} // namespace fv::dev
