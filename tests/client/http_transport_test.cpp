// The Qt Network transport against a small loopback HTTP responder that answers when told:
// the header limit on the manual clock, a slow body, and a redirect that is never followed.
#include "service/api_error.h"
#include "service/http_transport.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "support/async_test.h"
#include "support/manual_clock.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace fv;

namespace {

// Accepts connections and writes what the test tells it to, when it tells it to.
class Responder {
public:
    // Port 0 lets the system pick a free port, so url() has to read the real one back from the
    // server. The handler captures this and works on its fields.
    Responder()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One newConnection signal can stand for several queued sockets, so the loop drains
            // the queue until it returns null. last then points at the newest one.
            while (QTcpSocket* s = server.nextPendingConnection()) {
                ++connections;
                last = s;
                if (!autoAnswer.isEmpty()) {
                    s->write(autoAnswer);
                    s->disconnectFromHost();
                }
            }
        });
    }
    QUrl url(const QString& path) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path));
    }
    // Needs an accepted connection, as last is null until then. The tests wait for it first.
    void write(const QByteArray& bytes) { last->write(bytes); }
    QTcpServer server;
    QPointer<QTcpSocket> last;
    QByteArray autoAnswer;
    int connections = 0;
};

HttpRequest get(const QUrl& url)
{
    HttpRequest r;
    r.method = "GET";
    r.url = url;
    r.headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer secret")));
    return r;
}

// The outcome of one detached request. The coroutine writes through a reference, so this must
// outlive it. done is set last, when answer or error is already in place.
struct Pending {
    bool done = false;
    std::optional<HttpAnswer> answer;
    std::exception_ptr error;
};

void start(HttpTransport& transport, HttpRequest request, Pending& pending)
{
    // The lambda captures nothing: the closure is a temporary, gone after this statement, while
    // the coroutine frame keeps its parameters. The request is moved in, but transport and pending
    // stay references.
    startDetached([](HttpTransport& t, HttpRequest r, Pending& p) -> QCoro::Task<void> {
        try {
            auto call = t.send(std::move(r));
            p.answer = co_await std::move(call);
        } catch (...) {
            p.error = std::current_exception();
        }
        p.done = true;
    }(transport, std::move(request), pending));
}

} // namespace

TEST(HttpTransport, LateHeadersTimeOutButASlowBodyDoesNot)
{
    ManualClock clock;
    QtHttpTransport transport(clock);
    Responder late;
    Pending first;
    start(transport, get(late.url(QStringLiteral("/x"))), first);
    ASSERT_TRUE(fvtest::waitUntil([&] { return late.last != nullptr; }));
    // Checks the limit from both sides: 11999 ms leaves the request pending, one more makes 12000
    // and fails it. The short wait lets an early failure show itself.
    clock.advance(11999);
    fvtest::waitUntil([&] { return first.done; }, 50);
    EXPECT_FALSE(first.done);
    clock.advance(1);
    ASSERT_TRUE(fvtest::waitUntil([&] { return first.done; }));
    EXPECT_THROW(std::rethrow_exception(first.error), TimeoutError);

    Responder slow;
    Pending second;
    start(transport, get(slow.url(QStringLiteral("/x"))), second);
    ASSERT_TRUE(fvtest::waitUntil([&] { return slow.last != nullptr; }));
    // Complete headers, but only 4 of the 9 announced body bytes. The write further down brings
    // the other 5.
    slow.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 9\r\n\r\n{\"a\"");
    ASSERT_TRUE(fvtest::waitUntil([&] { return clock.activeTimers() == 0; })) << "the headers stop the limit";
    // Five times the header limit passes in the middle of the body, and the request must survive
    // it.
    clock.advance(60000);
    slow.write(":[1]}");
    ASSERT_TRUE(fvtest::waitUntil([&] { return second.done; }));
    ASSERT_TRUE(second.answer.has_value());
    EXPECT_EQ(second.answer->status, 200);
    EXPECT_EQ(second.answer->body, QByteArray("{\"a\":[1]}"));
}

TEST(HttpTransport, ARedirectIsReturnedAndNotFollowed)
{
    ManualClock clock;
    QtHttpTransport transport(clock);
    Responder target;
    target.autoAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
    Responder redirect;
    redirect.autoAnswer = "HTTP/1.1 302 Found\r\nLocation: " + target.url(QStringLiteral("/steal")).toEncoded()
        + "\r\nContent-Length: 0\r\nRetry-After: 5\r\n\r\n";
    const HttpAnswer answer = fvtest::await(transport.send(get(redirect.url(QStringLiteral("/x")))));
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.retryAfter, QByteArray("5"));
    EXPECT_EQ(target.connections, 0);
}

TEST(HttpTransport, ARefusedConnectionIsANetworkError)
{
    ManualClock clock;
    QtHttpTransport transport(clock);
    // Listening and closing again yields a port number that was free a moment ago, so the
    // connection is refused.
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_THROW(fvtest::await(transport.send(get(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port))))),
                 NetworkError);
}
