// The signaling link: authentication, heartbeats, refusals, replacement by a second socket, and the
// test controls that act on a desk's socket.
#include "probe.h"

#include "support/async_test.h"
#include "support/nested_json.h"

#include <QTcpSocket>
#include <QtEndian>
#include <gtest/gtest.h>

using namespace fvtest;
using fv::dev::DevService;

namespace {

// A fresh service runs for each test. The fixture owns it, so desks and sockets declared in a test
// body are destroyed before the service is.
class Signaling : public ::testing::Test {
protected:
    // A port of 0 means the start failed. The fatal assertion makes gtest skip the test body, so
    // no test goes on against a service that isn't listening.
    void SetUp() override { ASSERT_NE(service.start(), 0); }
    DevService service;
};

// A WebSocket client written out byte by byte, to read close codes exactly as they are on the wire.
struct RawLink {
    QTcpSocket socket;
    // Received bytes not yet consumed: the HTTP response head at first, then WebSocket frames once
    // open() has cut the head off.
    QByteArray buffer;

    bool open(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000))
            return false;
        // The upgrade request is spelled out by hand. The reply's accept header isn't checked, so
        // a fixed key will do.
        socket.write("GET /v1/signaling HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        // The handler fills the buffer that the wait below inspects, and it stays connected
        // afterwards to collect the frames. It captures this, so a RawLink must stay where it was
        // built.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { buffer += socket.readAll(); });
        if (!waitUntil([&] { return buffer.contains("\r\n\r\n"); }))
            return false;
        const bool switched = buffer.startsWith("HTTP/1.1 101");
        // The server may send its first frames right behind the head, so just the head and its
        // closing four bytes are cut; what follows is kept for closeCode().
        buffer.remove(0, buffer.indexOf("\r\n\r\n") + 4);
        return switched;
    }
    void sendText(const QByteArray& text)
    {
        QByteArray frame;
        // 0x80 marks the final fragment and 1 is the opcode for text.
        frame.append(char(0x81));
        // The top bit says the payload is masked, which the protocol demands of a client. The
        // other seven bits hold a length up to 125 directly; 126 and 127 would announce a longer
        // length field, which isn't written here.
        frame.append(char(0x80 | text.size())); // short texts only
        // Fixed bytes suffice because the receiver undoes the XOR with the key sent in the frame:
        // an 'a' (0x61) at index 4 meets mask[0] and goes out as 0x60.
        const char mask[4] = {1, 2, 3, 4};
        frame.append(mask, 4);
        for (qsizetype i = 0; i < text.size(); ++i)
            frame.append(char(text[i] ^ mask[i % 4]));
        socket.write(frame);
    }
    // The close code of the first close frame, skipping other frames; -1 when the connection ended
    // without one.
    int closeCode()
    {
        int code = -1;
        // Each poll parses the buffer from its start again and removes nothing, so a frame that
        // was incomplete last time is simply read anew.
        waitUntil([&] {
            buffer += socket.readAll();
            qsizetype at = 0;
            while (buffer.size() - at >= 2) {
                const int opcode = buffer[at] & 0x0f;
                // A server sends its frames unmasked, so the payload follows the length with no
                // key in between.
                qsizetype length = buffer[at + 1] & 0x7f;
                qsizetype header = 2;
                // 126 is a marker, not a length: the real one is in the next two bytes, which
                // makes the header four bytes long.
                if (length == 126) {
                    if (buffer.size() - at < 4)
                        break;
                    length = qFromBigEndian<quint16>(buffer.constData() + at + 2);
                    header = 4;
                }
                // A frame still on its way ends this pass; the next poll tries it again.
                if (buffer.size() - at < header + length)
                    break;
                // A close payload begins with its code in network byte order: 88 02 03 F4 reads as
                // opcode 8, length 2, code 0x03F4 = 1012. A close frame without a payload carries
                // no code and leaves -1.
                if (opcode == 8 && length >= 2) {
                    code = qFromBigEndian<quint16>(buffer.constData() + at + header);
                    return true;
                }
                at += header + length;
            }
            // The end of the connection is looked at after the parsing, so a close frame that
            // arrived together with the disconnect still counts.
            return socket.state() == QAbstractSocket::UnconnectedState;
        });
        return code;
    }
};

TEST_F(Signaling, AuthenticatedCarriesTheServiceStateAndHeartbeatsAreAnswered)
{
    Desk desk(service, QStringLiteral("Desk"));
    const Json hello = desk.connect();
    ASSERT_TRUE(hello.is_object());
    // Whole arrays are compared, so a feature added, dropped or moved in the list fails here.
    EXPECT_EQ(hello["features"], Json({"session.resume", "session.multi", "missed", "wol.send"}));
    EXPECT_EQ(hello["signalGraceSeconds"], 20);
    EXPECT_EQ(hello["relayAvailable"], false);
    EXPECT_TRUE(hello["update"].is_null());
    EXPECT_TRUE(hello["announcement"].is_null());
    EXPECT_EQ(hello["wolStored"], false);
    EXPECT_EQ(hello["missed"], Json::array());
    // This is the desk's first link, with no session to take up again, so the key is absent rather
    // than null.
    EXPECT_FALSE(hello.contains("resume"));
    EXPECT_TRUE(service.isOnline(desk.deviceId));
    EXPECT_EQ((*service.device(desk.deviceId))["clientVersion"], "1.0.3");

    desk.send({{"type", "heartbeat"}});
    EXPECT_TRUE(desk.take(QStringLiteral("heartbeat")).is_object());
    // The unknown type is sent while heartbeats are still answered; its effect, if there were one,
    // is looked for at the end of the test.
    desk.send({{"type", "something.new"}});
    service.setWithholdHeartbeats(true);
    desk.send({{"type", "heartbeat"}});
    // The short wait expects silence. It also gives an error about the unknown type time to
    // arrive, without which the next check could pass too early.
    EXPECT_TRUE(desk.take(QStringLiteral("heartbeat"), 300).is_null());
    EXPECT_TRUE(desk.nothingOf(QStringLiteral("error"))) << "unknown frame types are ignored";
}

TEST_F(Signaling, TestControlsShapeAuthenticatedAndActOnTheSocket)
{
    Desk desk(service, QStringLiteral("Desk"));
    // The fields must be set before the desk connects, since they go into the authenticated frame.
    // They override the 20 seconds and the null announcement seen in the test above.
    service.setAuthenticatedFields(
        {{"signalGraceSeconds", 10}, {"announcement", {{"id", "a1"}, {"text", "Maintenance"}}}});
    const Json hello = desk.connect();
    EXPECT_EQ(hello["signalGraceSeconds"], 10);
    EXPECT_EQ(hello["announcement"]["id"], "a1");

    EXPECT_TRUE(service.pushFrame(desk.deviceId, {{"type", "wol.wake"}, {"wakeId", "w1"}}));
    EXPECT_EQ(desk.take(QStringLiteral("wol.wake"))["wakeId"], "w1");

    EXPECT_TRUE(service.closeSocket(desk.deviceId, 1008, QStringLiteral("Signed out")));
    ASSERT_TRUE(desk.waitClosed());
    EXPECT_EQ(desk.closeCode(), 1008);
    EXPECT_EQ(desk.closeReason(), QStringLiteral("Signed out"));
    EXPECT_FALSE(service.isOnline(desk.deviceId));

    service.setWithholdAuthenticated(true);
    // connect() hands back the authenticated frame, which is withheld here, so link() is used and
    // the service is asked instead whether the desk has arrived.
    desk.link();
    EXPECT_TRUE(waitUntil([&] { return service.isOnline(desk.deviceId); }));
    // The service counts the desk as online although the desk was told nothing, the state a client
    // meets when this frame is lost.
    EXPECT_TRUE(desk.take(QStringLiteral("authenticated"), 300).is_null());
    EXPECT_TRUE(service.dropSocket(desk.deviceId));
    EXPECT_TRUE(desk.waitClosed());
    EXPECT_FALSE(service.isOnline(desk.deviceId));
}

TEST_F(Signaling, ADroppedSocketEndsWithoutACloseFrame)
{
    Desk desk(service, QStringLiteral("Desk"));
    RawLink raw;
    ASSERT_TRUE(raw.open(service.port()));
    // The raw link signs in with the desk's token while the desk opens no socket of its own, so
    // the controls that take the desk's id act on the raw socket.
    raw.sendText(QByteArray::fromStdString(Json{{"type", "authenticate"}, {"token", desk.token.toStdString()}}.dump()));
    // Until the service has read the token, no socket belongs to this desk and there is nothing to
    // drop.
    ASSERT_TRUE(waitUntil([&] { return service.isOnline(desk.deviceId); }));
    EXPECT_TRUE(service.dropSocket(desk.deviceId));
    EXPECT_EQ(raw.closeCode(), -1);
    // closeCode() also gives -1 when its wait runs out, so the socket state is needed to show that
    // the connection really ended.
    EXPECT_EQ(raw.socket.state(), QAbstractSocket::UnconnectedState);
}

TEST_F(Signaling, RefusesFramesBeforeAuthenticateAndUnknownTokens)
{
    Desk desk(service, QStringLiteral("Desk"));
    // The desk is registered, but its token is replaced before it links, so the service meets a
    // token it never issued.
    desk.token = QStringLiteral("forged");
    desk.link();
    ASSERT_TRUE(desk.waitClosed());
    EXPECT_TRUE(desk.closeReason().contains(QStringLiteral("DEVICE_UNKNOWN")));
    // The error frame is taken after the close: the refusal is told twice, in a frame and in the
    // close reason.
    EXPECT_EQ(str(desk.take(QStringLiteral("error"))["error"]["code"]), QStringLiteral("DEVICE_UNKNOWN"));

    // A bare QWebSocket is needed because a Desk authenticates when it links, and here the first
    // frame has to be something else.
    QWebSocket early;
    bool closed = false;
    QList<QString> received;
    QObject::connect(&early, &QWebSocket::textMessageReceived, [&](const QString& t) { received << t; });
    QObject::connect(&early, &QWebSocket::disconnected, [&] { closed = true; });
    early.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/signaling").arg(service.port())));
    ASSERT_TRUE(waitUntil([&] { return early.state() == QAbstractSocket::ConnectedState; }));
    early.sendTextMessage(QStringLiteral(R"({"type":"heartbeat"})"));
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(int(early.closeCode()), 1008);
    // Exactly one frame, the error, comes before the close. The assertion is fatal because the
    // next line indexes the list.
    ASSERT_EQ(received.size(), 1);
    EXPECT_TRUE(received[0].contains(QStringLiteral("INVALID_REQUEST")));

    // Garbage after authentication is answered with an error and the link stays.
    Desk honest(service, QStringLiteral("Honest"));
    honest.connect();
    // A string is valid JSON but not an object, so it has no type that could be ignored as
    // unknown.
    honest.send(Json("just a string"));
    EXPECT_EQ(str(honest.take(QStringLiteral("error"))["error"]["code"]), QStringLiteral("INVALID_REQUEST"));
    // An answered heartbeat proves that the error didn't cost the desk its link.
    honest.send({{"type", "heartbeat"}});
    EXPECT_TRUE(honest.take(QStringLiteral("heartbeat")).is_object());
}

TEST_F(Signaling, DeepAndOversizedFramesAreRefusedAndTheServiceGoesOn)
{
    // Before authentication: refused like any other first frame, and the service stays.
    QWebSocket early;
    bool closed = false;
    QObject::connect(&early, &QWebSocket::disconnected, [&] { closed = true; });
    early.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/signaling").arg(service.port())));
    ASSERT_TRUE(waitUntil([&] { return early.state() == QAbstractSocket::ConnectedState; }));
    // The type is the right one for a first frame, so it is the nesting that gets this refused.
    early.sendTextMessage(QString::fromStdString(nestedJson(R"("type":"authenticate")", 100000)));
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(int(early.closeCode()), 1008);

    Desk desk(service, QStringLiteral("Desk"));
    desk.connect();
    // Neighbouring depths catch a limit that is off by one, and 100000 would exhaust the stack of
    // a parser that recurses without a bound. One desk goes through them all, so a refusal must
    // leave the link open.
    for (const int depth : {63, 64, 65, 100000}) {
        SCOPED_TRACE(depth);
        desk.sendText(QString::fromStdString(nestedJson(R"("type":"heartbeat")", depth)));
        if (depth <= kDeepestAccepted) {
            EXPECT_TRUE(desk.take(QStringLiteral("heartbeat")).is_object());
        } else {
            EXPECT_EQ(str(desk.take(QStringLiteral("error"))["error"]["code"]), QStringLiteral("INVALID_REQUEST"));
            // The refused frame must not be acted on as well: its type alone would have earned a
            // heartbeat.
            EXPECT_TRUE(desk.nothingOf(QStringLiteral("heartbeat")));
        }
    }

    // A frame over 1 MiB closes the link with "too much data".
    desk.sendText(QString(1024 * 1024 + 1, QLatin1Char(' ')));
    // Each space is one byte in UTF-8, so the frame is 1048577 bytes, one more than 1 MiB. Unlike
    // the nesting above, this ends the link.
    ASSERT_TRUE(desk.waitClosed());
    EXPECT_EQ(desk.closeCode(), 1009);
    // A plain HTTP request shows that the service outlived all of these frames.
    EXPECT_EQ(call(service.endpoint(), "GET", QStringLiteral("/v1/auth/config")).status, 200);
}

TEST_F(Signaling, ASecondSocketReplacesTheFirstWith4409AndEndsItsSessions)
{
    Desk host(service, QStringLiteral("Host"));
    Desk controller(service, QStringLiteral("Controller"));
    host.connect();
    controller.connect();
    // The replacement can end a session only if there is one, so the controller asks for it and
    // the host consents before the second window opens.
    const QString id = str(controller
                               .api("POST", QStringLiteral("/v1/sessions"),
                                    Json{{"targetPublicId", host.publicId.toStdString()},
                                         {"requestId", "r"},
                                         {"requestedCapabilities", {"screen.view"}}})
                               .json["sessionId"]);
    host.api("POST", QStringLiteral("/v1/sessions/%1/consent").arg(id),
             Json{{"accept", true}, {"capabilities", {"screen.view"}}});

    Desk again(service, host); // the same identity, from another window
    again.connect();
    ASSERT_TRUE(host.waitClosed());
    EXPECT_EQ(host.closeCode(), 4409);
    // The peer hears that the host's side ended the session, although the host's device is still
    // connected through its new socket.
    const Json ended = controller.take(QStringLiteral("session.ended"));
    EXPECT_EQ(ended["reason"], "peer_disconnected");
    EXPECT_EQ(ended["endedBy"], "host");
    // Online state is asked by device id, so the old socket's teardown must not take the entry
    // that now belongs to the new one.
    EXPECT_TRUE(service.isOnline(host.deviceId)) << "the new socket stays";
}

TEST_F(Signaling, ARestartClosesEverySocketWith1012)
{
    Desk desk(service, QStringLiteral("Desk"));
    RawLink raw;
    ASSERT_TRUE(raw.open(service.port()));
    raw.sendText(QByteArray::fromStdString(Json{{"type", "authenticate"}, {"token", desk.token.toStdString()}}.dump()));
    ASSERT_TRUE(waitUntil([&] { return service.isOnline(desk.deviceId); }));
    service.restart();
    // The code is read from the wire, so it shows what the service sent rather than what a client
    // library made of it.
    EXPECT_EQ(raw.closeCode(), 1012);
    EXPECT_FALSE(service.isOnline(desk.deviceId));
}

// A client may not see the code of a close frame: the restart says it in a frame first.
TEST_F(Signaling, ARestartAnnouncesItsCloseCodeBeforeClosing)
{
    Desk desk(service, QStringLiteral("Desk"));
    ASSERT_TRUE(desk.connect().is_object());
    service.restart();
    EXPECT_EQ(desk.take(QStringLiteral("service.closing")), Json({{"type", "service.closing"}, {"code", 1012}}));
    EXPECT_TRUE(desk.waitClosed());
}

// An outage drops every link without a close frame and refuses every connection for its
// length; afterwards the desks are known as before.
TEST_F(Signaling, AnOutageDropsEveryLinkRefusesConnectionsAndKeepsTheState)
{
    Desk host(service, QStringLiteral("Host"));
    Desk controller(service, QStringLiteral("Controller"));
    RawLink raw;
    ASSERT_TRUE(raw.open(service.port()));
    // The host is online through the raw link; its own Desk stays unconnected until the outage is
    // over.
    raw.sendText(QByteArray::fromStdString(Json{{"type", "authenticate"}, {"token", host.token.toStdString()}}.dump()));
    ASSERT_TRUE(waitUntil([&] { return service.isOnline(host.deviceId); }));
    ASSERT_TRUE(controller.connect().is_object());
    // Both are noted beforehand, to show that they stay the same during the outage and after it.
    const quint16 port = service.port();
    const QString endpoint = service.endpoint();

    service.outage(1500);
    EXPECT_EQ(raw.closeCode(), -1);
    EXPECT_TRUE(controller.waitClosed());
    EXPECT_TRUE(service.outageRunning());
    EXPECT_EQ(service.endpoint(), endpoint);
    // A bare TCP connection must be refused, so the listener itself has to be gone; an HTTP error
    // would not be enough.
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(refused.waitForConnected(1000));
    EXPECT_EQ(refused.error(), QAbstractSocket::ConnectionRefusedError);
    // Registrations can be read while the service is unreachable: the outage takes the network
    // away, not the state.
    EXPECT_TRUE(service.device(host.deviceId).has_value());

    // The outage lasts 1500 ms, so a wait of 5000 leaves ample room.
    ASSERT_TRUE(waitUntil([&] { return !service.outageRunning(); }, 5000));
    // Clients reconnect to the address they know, so the service has to listen on the same port
    // again.
    EXPECT_EQ(service.port(), port);
    // The port answers again, and the desks' registrations were kept.
    EXPECT_TRUE(host.connect().is_object());
    EXPECT_TRUE(service.isOnline(host.deviceId));
}

} // namespace
