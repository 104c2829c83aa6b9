/*
 * Runs one HTTP request as a coroutine on Qt's network manager and sorts the result into an
 * answer, a timeout or a network error. A timer from the given clock covers the time until the
 * status is known; when it fires it aborts the reply, which ends the wait for the finished signal.
 * The checks after that wait depend on their order: timeout first, then a missing status, then a
 * body that broke off.
 */
#include "service/http_transport.h"

#include "service/api_error.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/signal_await.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace fv {

QtHttpTransport::QtHttpTransport(Clock& clock) : m_clock(clock), m_manager(std::make_unique<QNetworkAccessManager>())
{
    // A redirect could carry the credential to another host: it is never followed.
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QtHttpTransport::~QtHttpTransport() = default;

namespace {

// Sorts Qt's error code into the coarser kinds by value. Socket is the fallback, so a refused
// connection or an unknown host ends there; the range test relies on Qt numbering proxy errors
// from 101 and content errors from 201.
NetworkError networkErrorOf(QNetworkReply* reply)
{
    const auto code = reply->error();
    NetworkError::Kind kind = NetworkError::Kind::Socket;
    if (code == QNetworkReply::SslHandshakeFailedError)
        kind = NetworkError::Kind::Tls;
    else if (code == QNetworkReply::ProtocolFailure || code == QNetworkReply::ProtocolUnknownError
             || code == QNetworkReply::ProtocolInvalidOperationError)
        kind = NetworkError::Kind::Protocol;
    else if (code >= QNetworkReply::ProxyConnectionRefusedError && code < QNetworkReply::ContentAccessDenied)
        kind = NetworkError::Kind::Http;
    return NetworkError(kind, reply->errorString());
}

} // namespace

QCoro::Task<HttpAnswer> QtHttpTransport::send(HttpRequest request)
{
    QNetworkRequest qRequest(request.url);
    qRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    qRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Zero turns Qt's own transfer timeout off. Otherwise a slow but living body could be cut,
    // while only the headers are meant to have a limit.
    qRequest.setTransferTimeout(0);
    for (const auto& [name, value] : request.headers)
        qRequest.setRawHeader(name, value);

    QPointer<QNetworkReply> reply = request.body ? m_manager->sendCustomRequest(qRequest, request.method, *request.body)
                                                 : m_manager->sendCustomRequest(qRequest, request.method);
    // deleteLater instead of delete: the coroutine may be resumed from within the reply's own
    // finished signal, where destroying the reply at once would pull it from under Qt's code.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply.data(), [](QNetworkReply* r) {
        if (r)
            r->deleteLater();
    });

    bool timedOut = false;
    auto limit = m_clock.createTimer();
    Timer* limitTimer = limit.get();
    // The flag is captured by reference and therefore has to outlive the timer's connection. It is
    // set before abort(), because abort() can emit finished at once and the code behind the wait
    // reads the flag.
    QObject::connect(limitTimer, &Timer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        if (reply)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, limitTimer, [reply, limitTimer] {
        if (reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            limitTimer->stop();
    });
    limitTimer->start(request.headerLimitMs);

    // A reply that has already finished will not emit the signal again, so waiting for it then
    // would never end.
    if (!reply->isFinished())
        co_await nextSignal(reply.data(), &QNetworkReply::finished);
    limitTimer->stop();

    if (timedOut)
        throw TimeoutError();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived at all, so this is the transport's failure and not
    // an error answer of the service.
    if (!status.isValid())
        throw networkErrorOf(reply);
    HttpAnswer answer;
    answer.status = status.toInt();
    answer.contentType = reply->rawHeader("Content-Type");
    if (reply->hasRawHeader("Retry-After"))
        answer.retryAfter = reply->rawHeader("Retry-After");
    answer.body = reply->readAll();
    // A connection that broke while the body was read is a network failure, not an answer.
    const auto error = reply->error();
    // Qt also reports HTTP error statuses as errors: a 404 becomes ContentNotFoundError (203).
    // Those lie above the network range that ends before 101, so they pass as ordinary answers
    // with their status and body.
    if (error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError
        && error != QNetworkReply::OperationCanceledError)
        throw networkErrorOf(reply);
    co_return answer;
}

} // namespace fv
