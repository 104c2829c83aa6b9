// The Qt Network transport against a small loopback HTTP responder: the header limit, a slow
// body, and a redirect that is never followed.
#include "support/async_test.h"
#include "link/api_error.h"
#include "link/http_transport.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

using namespace fv;

namespace {

// Answers every connection with the given pieces, each after its delay in ms.
class Responder {
public:
    QList<QPair<int, QByteArray>> pieces;
    int connections = 0;
    Responder()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                int at = 0;
                for (const auto& [delay, bytes] : pieces) {
                    at += delay;
                    QTimer::singleShot(at, s, [s, bytes] { s->write(bytes); });
                }
                QTimer::singleShot(at + 20, s, [s] { s->disconnectFromHost(); });
            }
        });
    }
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
    }
    QTcpServer server;
};

HttpRequest get(const QUrl& url, qint64 limit)
{
    HttpRequest r;
    r.method = "GET";
    r.url = url;
    r.headerLimitMs = limit;
    r.headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer secret")));
    return r;
}

} // namespace

TEST(HttpTransport, LateHeadersTimeOutButASlowBodyDoesNot)
{
    RealClock& clock = RealClock::instance();
    QtHttpTransport transport(clock);
    Responder late;
    late.pieces = {{400, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"}};
    EXPECT_THROW(fvtest::await(transport.send(get(late.url(QStringLiteral("/x")), 150))), TimeoutError);

    Responder slowBody;
    slowBody.pieces = {{0, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"a\""},
                       {400, ":[1]}"}};
    const HttpAnswer answer = fvtest::await(transport.send(get(slowBody.url(QStringLiteral("/x")), 150)));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, QByteArray("{\"a\":[1]}"));
}

TEST(HttpTransport, ARedirectIsReturnedAndNotFollowed)
{
    QtHttpTransport transport(RealClock::instance());
    Responder target;
    target.pieces = {{0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}};
    Responder redirect;
    redirect.pieces = {{0, "HTTP/1.1 302 Found\r\nLocation: " + target.url(QStringLiteral("/steal")).toEncoded()
                               + "\r\nContent-Length: 0\r\nRetry-After: 5\r\n\r\n"}};
    const HttpAnswer answer = fvtest::await(transport.send(get(redirect.url(QStringLiteral("/x")), 2000)));
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.retryAfter, QByteArray("5"));
    EXPECT_EQ(target.connections, 0);
}

TEST(HttpTransport, ARefusedConnectionIsANetworkError)
{
    QtHttpTransport transport(RealClock::instance());
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_THROW(fvtest::await(transport.send(get(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port)), 2000))), NetworkError);
}
