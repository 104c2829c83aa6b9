#pragma once
// One HTTP exchange with the service, below the API rules: the request goes out, and the
// answer comes back as status, the two headers the client reads and the body bytes. A
// transport never follows a redirect; a 3xx answer comes back as it is.
#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QUrl>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace fv {

class Clock;

struct HttpRequest {
    QByteArray method;
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
    // Time from sending until status and headers have arrived; reading the body has no limit.
    qint64 headerLimitMs = 12000;
};

struct HttpAnswer {
    int status = 0;
    QByteArray contentType;
    std::optional<QByteArray> retryAfter;
    QByteArray body;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Throws NetworkError when no answer arrives and TimeoutError when the headers are late.
    virtual QCoro::Task<HttpAnswer> send(HttpRequest request) = 0;
};

// Qt Network. The header limit runs on the given clock.
class QtHttpTransport : public HttpTransport {
public:
    explicit QtHttpTransport(Clock& clock);
    ~QtHttpTransport() override;
    QCoro::Task<HttpAnswer> send(HttpRequest request) override;

private:
    Clock& m_clock;
    std::unique_ptr<QNetworkAccessManager> m_manager;
};

} // namespace fv
