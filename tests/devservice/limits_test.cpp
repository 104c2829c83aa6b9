// What one client may take of the development service: deadlines for requests and links, a bound
// on the connections of one address, strict Content-Length and head limits, and a bounded record.
#include "probe.h"

#include "support/async_test.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace fvtest;
using fv::dev::DevService;
using fv::dev::DevServiceOptions;

namespace {

// A client that sends `bytes` (all at once, or one byte every `pauseMs`) and then waits; gives
// what came back and whether the service ended the connection within `timeoutMs`.
struct Exchange {
    QByteArray received;
    // Stays false both when the connection could not be made and when the service kept it open
    // past the timeout.
    bool closed = false;
};

// The handlers below run while waitUntil processes events. They refer to the locals here; out is
// declared before the socket and so outlives it.
Exchange slowExchange(quint16 port, const QByteArray& bytes, int pauseMs, int timeoutMs)
{
    Exchange out;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(timeoutMs))
        return out;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { out.received += socket.readAll(); });
    QTimer trickle;
    qsizetype sent = 0;
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        // Sends a single byte per tick and goes quiet once everything is sent or the service has
        // hung up. The timer itself keeps running until the function returns.
        if (sent < bytes.size() && socket.state() == QAbstractSocket::ConnectedState)
            socket.write(bytes.mid(sent++, 1));
    });
    if (pauseMs > 0)
        trickle.start(pauseMs);
    else
        socket.write(bytes);
    out.closed = waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    // Picks up bytes that arrived with the close and were not yet read by the handler.
    out.received += socket.readAll();
    return out;
}

// Each extra header must bring its own CRLF, because only the empty line that ends the head is
// added here.
QByteArray get(const QByteArray& extraHeaders = {})
{
    return "GET /v1/auth/config HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders + "\r\n";
}

TEST(ServiceLimits, ARequestOrLinkThatDoesNotArriveInTimeIsAnsweredAndClosed)
{
    DevServiceOptions options;
    // All deadlines are far below the 2500 ms the client waits, so a missing close shows up as
    // closed == false.
    options.limits.idleTimeoutMs = 300;
    options.limits.headTimeoutMs = 200;
    options.limits.bodyTimeoutMs = 200;
    options.limits.authenticateTimeoutMs = 200;
    DevService service(options);
    ASSERT_NE(service.start(), 0);

    // Sent at 20 ms a byte, this never pauses anywhere near the 200 ms head deadline. It is cut
    // off only if the deadline covers the head as a whole; one that restarted with every byte
    // would not fire.
    const QByteArray slowHead = "GET /v1/auth/config HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + QByteArray(200, 'a');
    struct Case {
        const char* what;
        QByteArray bytes;
        int pauseMs;
        QByteArray answer; // the start of what comes back before the close
    } cases[] = {
        {"nothing sent", {}, 0, {}},
        {"head cut short", "GET /v1/auth/config HTTP/1.1\r\nHost: 127", 0, "HTTP/1.1 408 "},
        {"head trickled a byte at a time", slowHead, 20, "HTTP/1.1 408 "},
        {"body cut short",
         "POST /v1/devices/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: 100\r\n\r\n{\"name\"",
         0, "HTTP/1.1 408 "},
    };
    for (const Case& c : cases) {
        // The trickle alone would take four seconds; the service ends it long before.
        const Exchange r = slowExchange(service.port(), c.bytes, c.pauseMs, 2500);
        EXPECT_TRUE(r.closed) << c.what;
        EXPECT_TRUE(r.received.startsWith(c.answer)) << c.what << ": " << r.received.left(60).constData();
        // An empty expected answer matches any start, so the silent client is really checked here:
        // it must be closed without a timeout message, while the three that began a request must
        // get one.
        EXPECT_EQ(r.received.contains("REQUEST_TIMEOUT"), !c.answer.isEmpty()) << c.what;
    }

    // A kept-alive client that waits past the idle time is served again on a new connection.
    EXPECT_EQ(call(service.endpoint(), "GET", QStringLiteral("/v1/auth/config")).status, 200);
    // 500 ms is longer than the idle limit of 300 ms, so the connection of the call before is gone
    // by now.
    QTest::qWait(500);
    EXPECT_EQ(call(service.endpoint(), "GET", QStringLiteral("/v1/auth/config")).status, 200);

    // A signaling link that never authenticates is closed.
    QWebSocket silent;
    bool closed = false;
    QObject::connect(&silent, &QWebSocket::disconnected, [&] { closed = true; });
    silent.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/signaling").arg(service.port())));
    ASSERT_TRUE(waitUntil([&] { return silent.state() == QAbstractSocket::ConnectedState; }, 2000));
    ASSERT_TRUE(waitUntil([&] { return closed; }, 2000));
    // 1008 is the WebSocket close code for a policy violation.
    EXPECT_EQ(int(silent.closeCode()), 1008);
}

TEST(ServiceLimits, OneAddressHoldsAtMostItsConnectionsAndGetsThemBackWhenTheyClose)
{
    DevServiceOptions options;
    // The signaling link and the two idle sockets below use up all three places, so the next
    // connection is the one too many.
    options.limits.maxConnectionsPerClient = 3;
    DevService service(options);
    ASSERT_NE(service.start(), 0);

    // A signaling link counts as well as plain connections.
    QWebSocket link;
    link.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/signaling").arg(service.port())));
    ASSERT_TRUE(waitUntil([&] { return link.state() == QAbstractSocket::ConnectedState; }, 2000));
    QTcpSocket idle[2];
    // These sockets never send a byte: being connected is enough to take a place.
    for (QTcpSocket& socket : idle) {
        socket.connectToHost(QHostAddress::LocalHost, service.port());
        ASSERT_TRUE(socket.waitForConnected(2000));
    }

    // The refused client still gets a proper HTTP answer with a retry hint, not just a closed
    // socket.
    const Exchange busy = slowExchange(service.port(), get(), 0, 2000);
    EXPECT_TRUE(busy.closed);
    EXPECT_TRUE(busy.received.startsWith("HTTP/1.1 503 ")) << busy.received.left(60).constData();
    EXPECT_TRUE(busy.received.contains("SERVICE_BUSY"));
    EXPECT_TRUE(busy.received.contains("Retry-After: 1"));

    link.abort();
    // Polled, because the service gives the place back only after it has noticed the close.
    // Attempts before that get the 503, end, and are repeated.
    EXPECT_TRUE(waitUntil(
        [&] { return slowExchange(service.port(), get(), 0, 2000).received.startsWith("HTTP/1.1 200 "); }, 3000))
        << "the closed link gave its place back";
}

TEST(ServiceLimits, AClientSendingWhileItsAnswerWaitsIsHeldBackNotBuffered)
{
    DevService service;
    ASSERT_NE(service.start(), 0);
    fv::dev::PlannedAnswer held;
    held.hold = true;
    service.planAnswers(QStringLiteral("GET"), QStringLiteral("/v1/auth/config"), held);

    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, service.port());
    ASSERT_TRUE(socket.waitForConnected(2000));
    socket.write("GET /v1/auth/config HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The flood must not start before the service has taken the first request and is holding its
    // answer.
    ASSERT_TRUE(waitUntil([&] { return !service.requests().isEmpty(); }, 2000));
    // 64 MiB is far more than socket buffers normally take, so a large remainder on the client's
    // side means that the service stopped reading.
    constexpr qsizetype flood = 64 * 1024 * 1024;
    socket.write(QByteArray(flood, 'x'));
    // The service takes at most about one request; once the flow has stopped, the rest is still
    // with the client.
    qint64 left = -1;
    QElapsedTimer unchanged;
    waitUntil(
        [&] {
            // The start value of -1 never equals a byte count, so the first pass starts the timer
            // before elapsed() is read. After that, 300 ms without change count as a stopped flow.
            if (socket.bytesToWrite() != left) {
                left = socket.bytesToWrite();
                unchanged.start();
            }
            return unchanged.elapsed() > 300;
        },
        10000);
    // More than 32 MiB must still wait in the client. A service that went on reading into memory
    // would have emptied this buffer.
    EXPECT_GT(socket.bytesToWrite(), flood / 2);
    socket.abort();
    service.releaseHeldAnswers();
}

TEST(ServiceLimits, ContentLengthIsABoundedNumberAndTheHeadHasBoundedFields)
{
    DevServiceOptions options;
    options.limits.closeGraceMs = 300; // refused requests announce bodies that never come
    DevService service(options);
    ASSERT_NE(service.start(), 0);

    // 101 fields here, and get() adds Host and Connection to them.
    QByteArray manyFields;
    for (int i = 0; i < 101; ++i)
        manyFields += "X-Field-" + QByteArray::number(i) + ": 1\r\n";
    // A number that is merely too big gives 413, even where it does not fit 64 bits:
    // 18446744073709551616 is 2^64 and would wrap to 0 in careless arithmetic. Anything but plain
    // digits gives 400. Repeated lengths pass only if they agree.
    struct Case {
        const char* what;
        QByteArray headers;
        QByteArray status;
    } cases[] = {
        {"largest signed 64-bit number", "Content-Length: 9223372036854775807\r\n", "413"},
        {"above 64 bits", "Content-Length: 18446744073709551616\r\n", "413"},
        {"thirty digits", "Content-Length: 999999999999999999999999999999\r\n", "413"},
        {"negative", "Content-Length: -1\r\n", "400"},
        {"plus sign", "Content-Length: +5\r\n", "400"},
        {"hexadecimal", "Content-Length: 0x10\r\n", "400"},
        {"two numbers", "Content-Length: 5 5\r\n", "400"},
        {"empty", "Content-Length:\r\n", "400"},
        {"two different lengths", "Content-Length: 0\r\nContent-Length: 7\r\n", "400"},
        {"two equal lengths", "Content-Length: 0\r\nContent-Length: 0\r\n", "200"},
        {"101 header fields", manyFields, "431"},
    };
    for (const Case& c : cases) {
        const Exchange r = slowExchange(service.port(), get(c.headers), 0, 2000);
        EXPECT_TRUE(r.received.startsWith(QByteArray("HTTP/1.1 " + c.status + ' ')))
            << c.what << ": " << r.received.left(60).constData();
        // The refused requests announce bodies that are never sent, so the service has to close
        // without waiting for them.
        EXPECT_TRUE(r.closed) << c.what;
    }
    EXPECT_EQ(call(service.endpoint(), "GET", QStringLiteral("/v1/auth/config")).status, 200);
}

TEST(ServiceLimits, TheRecordKeepsTheNewestEntriesAndNoLargeBodies)
{
    DevServiceOptions options;
    options.limits.recordedRequests = 4;
    options.limits.recordedFrames = 5;
    options.limits.recordedItemBytes = 1024;
    DevService service(options);
    ASSERT_NE(service.start(), 0);

    const QByteArray padding(2000, 'p');
    for (int i = 0; i < 6; ++i) {
        Json body = {{"name", "Desk " + std::to_string(i)}, {"platform", "linux"}, {"capabilities", Json::array()}};
        // The padding makes this body larger than the 1024 bytes kept per item. The registration
        // itself still succeeds, as the bound concerns the record only.
        if (i == 4)
            body["padding"] = padding.toStdString();
        EXPECT_EQ(call(service.endpoint(), "POST", QStringLiteral("/v1/devices/register"), body).status, 200);
    }
    const QList<fv::dev::RecordedRequest> requests = service.requests();
    // Of "Desk 0" to "Desk 5" the oldest two have been dropped. Index 0 is therefore "Desk 2", and
    // the padded "Desk 4" sits at index 2.
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].body["name"], "Desk 2");
    EXPECT_EQ(requests[3].body["name"], "Desk 5");
    EXPECT_TRUE(requests[2].body.is_null()) << "a body above the item bound is not kept";
    // The true size survives even though the body itself was not kept.
    EXPECT_GT(requests[2].bodySize, 2000);
    EXPECT_EQ(requests[2].status, 200);

    Desk desk(service, QStringLiteral("Framed"));
    desk.connect();
    desk.send({{"type", "big"}, {"padding", padding.toStdString()}});
    for (int i = 0; i < 2; ++i) {
        desk.send({{"type", "heartbeat"}});
        // Waiting for each answer fixes the order of the record: the big frame, then twice a
        // heartbeat in and a heartbeat out. These five fill it, so frames from connecting have
        // been pushed out.
        ASSERT_TRUE(desk.take(QStringLiteral("heartbeat")).is_object());
    }
    const QList<fv::dev::RecordedFrame> frames = service.frames();
    ASSERT_EQ(frames.size(), 5);
    EXPECT_EQ(frames[0].frame, Json({{"type", "big"}})) << "a frame above the item bound keeps only its type";
    EXPECT_GT(frames[0].size, 2000);
    EXPECT_EQ(frames[4].frame, Json({{"type", "heartbeat"}}));
    EXPECT_FALSE(frames[4].incoming);

    // The byte bound holds even when every body is small enough to keep.
    options.limits.recordedRequests = 1000;
    options.limits.recordedBytes = 4096;
    DevService budget(options);
    ASSERT_NE(budget.start(), 0);
    const QByteArray pad(900, 'p');
    for (int i = 0; i < 10; ++i)
        call(
            budget.endpoint(), "POST", QStringLiteral("/v1/devices/register"),
            Json{
                {"name", "d"}, {"platform", "linux"}, {"capabilities", Json::array()}, {"padding", pad.toStdString()}});
    const auto kept = budget.requests();
    EXPECT_GE(kept.size(), 2);
    // Each body holds 900 bytes of padding and a little more: four need at least 3600 bytes, five
    // at least 4500, which is over 4096. The lower bound of two leaves room for what else may be
    // counted.
    EXPECT_LE(kept.size(), 4);
}

} // namespace
