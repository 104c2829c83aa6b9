// The HTTP side of the development service: registration, refusals of bad input, planned faults,
// and the smaller stores (address book, presence, ICE servers, releases).
#include "probe.h"

#include "support/async_test.h"
#include "support/nested_json.h"

#include <QMessageAuthenticationCode>
#include <QNetworkReply>
#include <gtest/gtest.h>
#include <sodium.h>

using namespace fvtest;
using fv::dev::DevService;
using fv::dev::PlannedAnswer;

namespace {

// gtest builds a new fixture object for each test, so every test starts with its own service and
// no registrations, planned answers or recorded requests carry over. Tests that need other options
// build a second service beside this one.
class HttpApi : public ::testing::Test {
protected:
    // A result of 0 from start() counts as failure. A fatal failure in SetUp makes gtest skip the
    // test body, so no test talks to a service that is not listening.
    void SetUp() override { ASSERT_NE(service.start(), 0); }
    HttpResult post(const QString& path, const Json& body, const QByteArray& auth = {})
    {
        return call(service.endpoint(), "POST", path, body, auth);
    }
    DevService service;
};

TEST_F(HttpApi, RegistrationKeepsTheIdentityOfAKnownDeskAndRefusesAWrongToken)
{
    Desk desk(service, QStringLiteral("Kitchen"));
    EXPECT_EQ(desk.publicId.size(), 9);
    EXPECT_FALSE(desk.token.isEmpty());

    // The known device ID together with its token turns this registration into an update: the name
    // goes from "Kitchen" to "Kitchen 2", while device ID, public ID and token stay as they were.
    Json again = {{"name", "Kitchen 2"},
                  {"platform", "linux"},
                  {"capabilities", {"screen.view"}},
                  {"deviceId", desk.deviceId.toStdString()},
                  {"token", desk.token.toStdString()},
                  {"unattended", true}};
    const HttpResult kept = post(QStringLiteral("/v1/devices/register"), again);
    // Fatal on purpose: the lines below index fields that an error answer would not carry.
    ASSERT_EQ(kept.status, 200);
    EXPECT_EQ(str(kept.json["deviceId"]), desk.deviceId);
    EXPECT_EQ(str(kept.json["publicId"]), desk.publicId);
    EXPECT_EQ(str(kept.json["token"]), desk.token);
    // Looks into the service's own record instead of an HTTP answer, which shows that the update
    // was kept and that the token is not part of what this record exposes.
    const Json stored = *service.device(desk.deviceId);
    EXPECT_EQ(stored["name"], "Kitchen 2");
    EXPECT_EQ(stored["unattended"], true);
    EXPECT_FALSE(stored.contains("token"));

    // Nothing but the token differs from the request accepted above, so the 401 can only come from
    // the token check.
    again["token"] = "not-the-token";
    const HttpResult refused = post(QStringLiteral("/v1/devices/register"), again);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.code(), QStringLiteral("DEVICE_UNKNOWN"));
}

TEST_F(HttpApi, BadInputGetsAClearErrorAnswer)
{
    Desk desk(service, QStringLiteral("Desk"));
    // The rows also fix the order of checks. DELETE on a known path gives 405 although no token is
    // sent, and ending the session "none" with an empty object gives 404, because the missing
    // session is reported before the missing reason.
    struct Case {
        const char* what;
        QByteArray method;
        QString path;
        QByteArray body;
        bool withToken;
        int status;
        const char* code;
    } cases[] = {
        {"broken JSON", "POST", QStringLiteral("/v1/devices/register"), "{\"name\": ", false, 400, "INVALID_REQUEST"},
        {"body not an object", "POST", QStringLiteral("/v1/devices/register"), "[1,2]", false, 400, "INVALID_REQUEST"},
        {"name of wrong type", "POST", QStringLiteral("/v1/devices/register"),
         R"({"name":5,"platform":"linux","capabilities":[]})", false, 400, "INVALID_REQUEST"},
        {"capabilities not strings", "POST", QStringLiteral("/v1/devices/register"),
         R"({"name":"a","platform":"linux","capabilities":[1]})", false, 400, "INVALID_REQUEST"},
        {"device ID without token", "POST", QStringLiteral("/v1/devices/register"),
         R"({"name":"a","platform":"linux","capabilities":[],"deviceId":"x"})", false, 400, "INVALID_REQUEST"},
        {"unknown path", "GET", QStringLiteral("/v1/nothing-here"), {}, true, 404, "NOT_FOUND"},
        {"wrong method", "DELETE", QStringLiteral("/v1/auth/config"), {}, false, 405, "METHOD_NOT_ALLOWED"},
        {"no credential", "GET", QStringLiteral("/v1/sessions"), {}, false, 401, "DEVICE_UNKNOWN"},
        {"desk ID too short", "POST", QStringLiteral("/v1/sessions"),
         R"({"targetPublicId":"12345","requestId":"r","requestedCapabilities":["screen.view"]})", true, 400,
         "INVALID_REQUEST"},
        {"mode of wrong type", "POST", QStringLiteral("/v1/sessions"),
         R"({"targetPublicId":"123456789","requestId":"r","requestedCapabilities":[],"mode":1})", true, 400,
         "INVALID_REQUEST"},
        {"end without reason", "POST", QStringLiteral("/v1/sessions/none/end"), "{}", true, 404, "SESSION_NOT_FOUND"},
        {"plain GET of the signaling path", "GET", QStringLiteral("/v1/signaling"), {}, false, 400, "INVALID_REQUEST"},
    };
    // callRaw passes the body bytes on as they stand, which is needed for rows such as the
    // unclosed object that no Json value could express. Rows without a token send an empty
    // credential.
    for (const Case& c : cases) {
        const HttpResult r = callRaw(service.endpoint(), c.method, c.path, c.body,
                                     c.withToken ? desk.bearer() : QByteArray());
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.code(), QLatin1String(c.code)) << c.what;
        // Clients get a text besides the code, so an error object with an empty message fails here
        // even when status and code are right.
        EXPECT_FALSE(str(r.json["error"].value("message", Json())).isEmpty()) << c.what;
    }
    // The service is still there.
    EXPECT_EQ(call(service.endpoint(), "GET", QStringLiteral("/v1/auth/config")).status, 200);
}

TEST_F(HttpApi, BodiesNestedDeeperThanTheWireAllowsAreMalformed)
{
    // 63, 64 and 65 lie around the bound. 100000 levels would exhaust the stack of a parser that
    // recurses without a limit, and since the service lives in the test process, that would end
    // the whole run instead of failing one check.
    for (const int depth : {63, 64, 65, 100000}) {
        SCOPED_TRACE(depth);
        // Apart from the nesting this is a complete registration, so depth alone decides between
        // 200 and 400.
        const std::string body = nestedJson(R"("name":"Deep","platform":"linux","capabilities":[])", depth);
        const HttpResult r = callRaw(service.endpoint(), "POST", QStringLiteral("/v1/devices/register"),
                                     QByteArray::fromStdString(body));
        if (depth <= kDeepestAccepted) {
            EXPECT_EQ(r.status, 200);
        } else {
            EXPECT_EQ(r.status, 400);
            // The cause is checked as well as the status, because a 400 alone could also mean that
            // a field was rejected after the body had been parsed.
            EXPECT_EQ(r.cause(), QStringLiteral("malformed_json"));
        }
    }
    EXPECT_EQ(call(service.endpoint(), "GET", QStringLiteral("/v1/auth/config")).status, 200);
}

TEST_F(HttpApi, RefusesBodiesOverOneMebibyteAndBrokenRequestLines)
{
    // 1048577 is 1024 * 1024 + 1, one byte above the largest body accepted. The announced length
    // matches the bytes sent, so the refusal is about size and not about a mismatch.
    const QByteArray head =
        "POST /v1/devices/register HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "Content-Length: 1048577\r\n\r\n";
    const QByteArray tooLarge = rawExchange(service.port(), head + QByteArray(1048577, ' '));
    EXPECT_TRUE(tooLarge.startsWith("HTTP/1.1 413 ")) << tooLarge.left(80).constData();
    EXPECT_TRUE(tooLarge.contains("PAYLOAD_TOO_LARGE"));

    // The bound is inclusive: 1048576 bytes pass the size check. The body is nothing but spaces,
    // so parsing finds no JSON value and the answer is 400, not 413.
    const QByteArray exactlyOne = rawExchange(
        service.port(),
        "POST /v1/devices/register HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Type: application/json\r\nContent-Length: 1048576\r\n\r\n"
            + QByteArray(1048576, ' '));
    EXPECT_TRUE(exactlyOne.startsWith("HTTP/1.1 400 ")) << "a 1 MiB body is read (and then found empty)";

    // Three heads that fail in different places: a first line without path and version gives 400,
    // a version other than the one spoken gives 505, and a chunked body without a Content-Length
    // gives 411.
    EXPECT_TRUE(rawExchange(service.port(), "HELLO\r\n\r\n").startsWith("HTTP/1.1 400 "));
    EXPECT_TRUE(rawExchange(service.port(), "GET /v1/auth/config HTTP/2\r\n\r\n").startsWith("HTTP/1.1 505 "));
    EXPECT_TRUE(rawExchange(service.port(), "POST /v1/sessions HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                    .startsWith("HTTP/1.1 411 "));
}

TEST_F(HttpApi, AnswersOnlyDesksOfThisComputerNotWebPages)
{
    const QByteArray body = R"({"name":"a","platform":"linux","capabilities":[]})";
    // Each exchange uses its own connection and the same valid body, so the answers differ only
    // through the header lines passed in. Those lines must end with CRLF, because Content-Length
    // follows directly.
    auto exchange = [&](const QByteArray& headers) {
        return rawExchange(service.port(),
                           "POST /v1/devices/register HTTP/1.1\r\nConnection: close\r\n" + headers
                               + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    };
    const QByteArray json = "Content-Type: application/json\r\n";
    EXPECT_TRUE(exchange("Host: 127.0.0.1:8787\r\n" + json).startsWith("HTTP/1.1 200 "));
    // An Origin on the loopback address is accepted even though its port differs from the one the
    // request goes to.
    EXPECT_TRUE(exchange("Host: localhost\r\nOrigin: http://127.0.0.1:3187\r\n" + json).startsWith("HTTP/1.1 200 "));
    // The connection is still a local one, so only the foreign name in Host can cause the 403. The
    // next line keeps a local Host and moves the foreign name to Origin, which shows that each
    // header is checked on its own.
    EXPECT_TRUE(exchange("Host: attacker.example:8787\r\n" + json).startsWith("HTTP/1.1 403 "));
    EXPECT_TRUE(exchange("Host: 127.0.0.1\r\nOrigin: https://attacker.example\r\n" + json).startsWith("HTTP/1.1 403 "));
    // Browsers let a page send text/plain to another origin without asking first, while
    // application/json needs a preflight request. Insisting on the JSON type therefore keeps
    // simple cross-origin posts out.
    const QByteArray plain = exchange("Host: 127.0.0.1\r\nContent-Type: text/plain\r\n");
    EXPECT_TRUE(plain.startsWith("HTTP/1.1 415 ")) << plain.left(60).constData();
}

TEST_F(HttpApi, TestControlsAreServedOnlyWhenSwitchedOn)
{
    // The fixture's service runs with default options, where the control path answers 404 like any
    // path that does not exist.
    EXPECT_EQ(call(service.endpoint(), "POST", QStringLiteral("/_test/accounts"), Json{{"mode", "required"}}).status,
              404);
    fv::dev::DevServiceOptions options;
    options.testControls = true;
    DevService controlled(options);
    ASSERT_NE(controlled.start(), 0);
    EXPECT_EQ(call(controlled.endpoint(), "POST", QStringLiteral("/_test/accounts"), Json{{"mode", "required"}}).status,
              200);
    // The control request is confirmed through the public API: the configuration now reports the
    // new mode, and the registration below, accepted elsewhere in these tests without an account,
    // is refused.
    EXPECT_EQ(call(controlled.endpoint(), "GET", QStringLiteral("/v1/auth/config")).json["accounts"], "required");
    EXPECT_EQ(call(controlled.endpoint(), "POST", QStringLiteral("/v1/devices/register"),
                   Json{{"name", "a"}, {"platform", "linux"}, {"capabilities", Json::array()}})
                  .code(),
              QStringLiteral("SIGN_IN_REQUIRED"));
    // This 404 means something else than the one at the top of the test. The control paths are
    // served here, but no device named "nobody" exists to receive the frame.
    EXPECT_EQ(call(controlled.endpoint(), "POST", QStringLiteral("/_test/push"),
                   Json{{"deviceId", "nobody"}, {"frame", {{"type", "x"}}}})
                  .status,
              404);
}

TEST_F(HttpApi, KeepsAConnectionForSeveralRequests)
{
    // HTTP/1.1 keeps a connection open unless told otherwise, so only the last request asks for
    // the close that ends the exchange.
    const QByteArray one = "GET /v1/auth/config HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const QByteArray last = "GET /v1/auth/config HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // All three requests are written in one block, before any answer is read. The service must
    // therefore find where each head ends and keep the bytes after it for the next request;
    // dropping them would give fewer than three answers.
    const QByteArray answers = rawExchange(service.port(), one + one + last);
    EXPECT_EQ(answers.count("HTTP/1.1 200 OK"), 3);
}

TEST_F(HttpApi, PlannedAnswersReplaceTheNextAnswersOfAPath)
{
    PlannedAnswer limited;
    limited.status = 429;
    limited.code = QStringLiteral("RATE_LIMITED");
    limited.cause = QStringLiteral("otp_resend");
    limited.message = QStringLiteral("Slow down.");
    limited.retryAfter = 30;
    // The final argument is how many answers the plan replaces. With 2, both calls in the loop get
    // the 429 and the third call reaches the real handler again.
    service.planAnswers(QStringLiteral("GET"), QStringLiteral("/v1/auth/config"), limited, 2);

    for (int i = 0; i < 2; ++i) {
        const HttpResult r = call(service.endpoint(), "GET", QStringLiteral("/v1/auth/config"));
        EXPECT_EQ(r.status, 429);
        EXPECT_EQ(r.code(), QStringLiteral("RATE_LIMITED"));
        EXPECT_EQ(r.cause(), QStringLiteral("otp_resend"));
        // The number 30 of the plan arrives as header text, hence the comparison with a string.
        EXPECT_EQ(r.retryAfter, "30");
    }
    EXPECT_EQ(call(service.endpoint(), "GET", QStringLiteral("/v1/auth/config")).status, 200);

    PlannedAnswer html;
    html.body = PlannedAnswer::Body::Html;
    // An empty method matches the GET below, and without a count the plan serves one answer. That
    // lets the following plans for the same path take effect one after another.
    service.planAnswers({}, QStringLiteral("/v1/auth/config"), html);
    const HttpResult gateway = call(service.endpoint(), "GET", QStringLiteral("/v1/auth/config"));
    // The plan sets no status, so 502 is what an HTML plan carries by itself, as a failing gateway
    // would send it.
    EXPECT_EQ(gateway.status, 502);
    EXPECT_TRUE(gateway.contentType.startsWith("text/html"));

    PlannedAnswer malformed;
    // A success status with an unreadable body: the result keeps the 200 but leaves json null, so
    // a client that looks at the status alone would be misled.
    malformed.status = 200;
    malformed.body = PlannedAnswer::Body::MalformedJson;
    service.planAnswers({}, QStringLiteral("/v1/auth/config"), malformed);
    const HttpResult broken = call(service.endpoint(), "GET", QStringLiteral("/v1/auth/config"));
    EXPECT_EQ(broken.status, 200);
    EXPECT_TRUE(broken.json.is_null());

    PlannedAnswer reset;
    reset.reset = true;
    service.planAnswers({}, QStringLiteral("/v1/auth/config"), reset);
    // Read from the raw socket to show that not even a status line arrives before the connection
    // ends.
    EXPECT_TRUE(rawExchange(service.port(), "GET /v1/auth/config HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").isEmpty());
}

TEST_F(HttpApi, AHeldAnswerWaitsForItsReleaseAndAHandledOneHasItsEffects)
{
    // With handle set the request is really carried out although the client is told 504; with hold
    // set that answer stays in the service until it is released. Together they imitate an answer
    // that is lost after the work was done.
    PlannedAnswer lost;
    lost.status = 504;
    lost.handle = true;
    lost.hold = true;
    service.planAnswers(QStringLiteral("POST"), QStringLiteral("/v1/devices/register"), lost);

    // The request is sent asynchronously, since the test has to look at the service while the
    // answer is still outstanding.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(service.endpoint() + QStringLiteral("/v1/devices/register")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = manager.post(request,
                                        QByteArrayLiteral(R"({"name":"Held","platform":"linux","capabilities":[]})"));
    // Waits for the service's record, not for the reply, because the reply cannot finish before
    // the release below.
    ASSERT_TRUE(waitUntil([&] { return !service.requests().isEmpty(); }));
    EXPECT_FALSE(reply->isFinished());
    // The planned status is already in the record while the client has received nothing, so a
    // record entry does not prove that the answer was delivered.
    EXPECT_EQ(service.requests().last().status, 504);

    service.releaseHeldAnswers();
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 504);
    reply->deleteLater();
    // The registration behind the lost answer happened.
    const QList<Json> devices = service.devices();
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [](const Json& d) { return d["name"] == "Held"; }));
}

TEST_F(HttpApi, AddressBookPresenceAndMissedAreStoredPerDesk)
{
    Desk desk(service, QStringLiteral("Desk"));
    Desk other(service, QStringLiteral("Other"));

    // The blanks around " Office " are there to be trimmed; the stored name is "Office".
    const HttpResult saved = desk.api("POST", QStringLiteral("/v1/address-book"),
                                      Json{{"publicId", "123456789"}, {"name", " Office "}});
    ASSERT_EQ(saved.status, 201);
    const QString id = str(saved.json["id"]);
    EXPECT_EQ(saved.json["name"], "Office");

    const HttpResult renamed = desk.api("PATCH", QStringLiteral("/v1/address-book/") + id,
                                        Json{{"publicId", "987654321"}, {"name", "Home"}});
    EXPECT_EQ(renamed.status, 200);
    // "12-34" is not a valid desk ID. The list read next still has one entry, so the refused save
    // left nothing behind and the PATCH changed the entry in place instead of adding one.
    EXPECT_EQ(desk.api("POST", QStringLiteral("/v1/address-book"), Json{{"publicId", "12-34"}, {"name", "x"}}).status,
              400);

    const HttpResult list = desk.api("GET", QStringLiteral("/v1/address-book"));
    ASSERT_EQ(list.json["entries"].size(), 1u);
    EXPECT_EQ(list.json["entries"][0]["publicId"], "987654321");
    EXPECT_EQ(other.api("GET", QStringLiteral("/v1/address-book")).json["entries"].size(), 0u);
    // Another desk's entry answers 404, as if it did not exist. The owner's DELETE right after it
    // gives 204, which shows that the foreign attempt removed nothing.
    EXPECT_EQ(other.api("DELETE", QStringLiteral("/v1/address-book/") + id).status, 404);
    EXPECT_EQ(desk.api("DELETE", QStringLiteral("/v1/address-book/") + id).status, 204);
    EXPECT_EQ(desk.api("GET", QStringLiteral("/v1/address-book")).json["entries"].size(), 0u);

    // A desk that never set its presence is visible.
    EXPECT_EQ(desk.api("GET", QStringLiteral("/v1/devices/me/presence")).json["visible"], true);
    EXPECT_EQ(desk.api("PUT", QStringLiteral("/v1/devices/me/presence"), Json{{"visible", false}}).json["visible"],
              false);
    // The text "no" is refused rather than converted, and the value read afterwards is still the
    // false stored before.
    EXPECT_EQ(desk.api("PUT", QStringLiteral("/v1/devices/me/presence"), Json{{"visible", "no"}}).status, 400);
    EXPECT_EQ(desk.api("GET", QStringLiteral("/v1/devices/me/presence")).json["visible"], false);
}

TEST_F(HttpApi, SavedDesksShowTheirLinkUnlessTheirPresenceIsHidden)
{
    Desk desk(service, QStringLiteral("Desk"));
    Desk other(service, QStringLiteral("Other"));
    // The order matters: the registered desk is saved first and the unregistered number second,
    // and the expected lists below name them in that order.
    for (const QString& publicId : {other.publicId, QStringLiteral("111222333")})
        ASSERT_EQ(desk.api("POST", QStringLiteral("/v1/address-book"),
                           Json{{"publicId", publicId.toStdString()}, {"name", "Saved"}})
                      .status,
                  201);
    // Writes "-" where an entry has no status key, so that a missing status and "offline" stay
    // distinguishable.
    const auto statuses = [&] {
        QStringList out;
        const HttpResult list = desk.api("GET", QStringLiteral("/v1/address-book"));
        for (const Json& entry : list.json["entries"])
            out << (entry.contains("status") ? str(entry["status"]) : QStringLiteral("-"));
        return out;
    };
    // A desk ID nobody registered has no status at all.
    EXPECT_EQ(statuses(), (QStringList{QStringLiteral("offline"), QStringLiteral("-")}));
    other.connect();
    EXPECT_EQ(statuses(), (QStringList{QStringLiteral("online"), QStringLiteral("-")}));
    ASSERT_EQ(other.api("PUT", QStringLiteral("/v1/devices/me/presence"), Json{{"visible", false}}).status, 200);
    // The other desk is still connected, yet its status disappears altogether. Reporting "offline"
    // would give away that the desk is registered, whereas now it looks just like the unknown
    // number.
    EXPECT_EQ(statuses(), (QStringList{QStringLiteral("-"), QStringLiteral("-")}));
}

TEST_F(HttpApi, IceServersComeFromTheOptionsWithTimeLimitedTurnCredentials)
{
    fv::dev::DevServiceOptions options;
    // Both entries leave user name and credential empty. The service fills them in for the TURN
    // server only, as a STUN server needs none.
    options.iceServers = {{{QStringLiteral("stun:127.0.0.1:3478")}, {}, {}},
                          {{QStringLiteral("turn:127.0.0.1:3478?transport=udp")}, {}, {}}};
    options.turnSecret = QStringLiteral("shared-secret");
    DevService relay(options);
    ASSERT_NE(relay.start(), 0);
    Desk host(relay, QStringLiteral("Host"));
    Desk controller(relay, QStringLiteral("Controller"));
    EXPECT_EQ(host.connect()["relayAvailable"], true);
    controller.connect();
    const QString sessionId = str(controller
                                      .api("POST", QStringLiteral("/v1/sessions"),
                                           Json{{"targetPublicId", host.publicId.toStdString()},
                                                {"requestId", "r1"},
                                                {"requestedCapabilities", {"screen.view"}}})
                                      .json["sessionId"]);
    const QString path = QStringLiteral("/v1/ice-servers?sessionId=") + sessionId;
    // The session exists at this point but the host has not agreed, so the code is SESSION_STATE.
    // After the consent below, the same request gets the list.
    EXPECT_EQ(controller.api("GET", path).code(), QStringLiteral("SESSION_STATE")) << "no servers before consent";
    host.api("POST", QStringLiteral("/v1/sessions/%1/consent").arg(sessionId),
             Json{{"accept", true}, {"capabilities", {"screen.view"}}});

    const HttpResult answer = controller.api("GET", path);
    ASSERT_EQ(answer.status, 200);
    // A reference into the answer, which therefore has to stay alive as long as servers is used.
    const Json& servers = answer.json["iceServers"];
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_FALSE(servers[0].contains("username"));
    const QString user = str(servers[1]["username"]);
    // The user name ends in a colon and the ID of the desk that asked, which ties the credential
    // to that desk.
    EXPECT_TRUE(user.endsWith(u':' + controller.deviceId));
    // The credential is the Base64 form of an HMAC-SHA1 over the complete user name, keyed with
    // the shared secret. A TURN server that knows the secret can recompute it without asking the
    // service. Qt takes the message first and the key second.
    const QByteArray expected =
        QMessageAuthenticationCode::hash(user.toUtf8(), "shared-secret", QCryptographicHash::Sha1).toBase64();
    EXPECT_EQ(str(servers[1]["credential"]).toLatin1(), expected);

    Desk stranger(relay, QStringLiteral("Stranger"));
    // A desk outside the session is told that it does not exist, not that its state is wrong.
    EXPECT_EQ(stranger.api("GET", path).code(), QStringLiteral("SESSION_NOT_FOUND"));
    // Without servers the list is empty and no relay is announced.
    Desk plain(service, QStringLiteral("Plain"));
    EXPECT_EQ(plain.connect()["relayAvailable"], false);
}

TEST_F(HttpApi, ReleasesAreAnsweredOnceSetAndSignedWithTheConfiguredKey)
{
    const QString query = QStringLiteral("/v1/releases/latest?platform=linux&arch=x64&channel=stable");
    EXPECT_EQ(call(service.endpoint(), "GET", query).status, 404);
    // The fixture's service has no signing seed, so publishing reports false and does not offer an
    // unsigned release.
    EXPECT_FALSE(service.publishRelease(QStringLiteral("1.0.4"), QStringLiteral("linux"), QStringLiteral("x64"),
                                        QStringLiteral("stable"), QStringLiteral("https://example.invalid/a.deb"),
                                        QString(64, u'a'), QStringLiteral("a.deb")))
        << "no signing key, no signed release";

    fv::dev::DevServiceOptions options;
    // Ed25519 derives its key pair from a 32-byte seed. A fixed seed lets the test compute the
    // same public key as the service.
    options.releaseSigningSeed = QByteArray(32, '\x07');
    DevService signing(options);
    ASSERT_NE(signing.start(), 0);
    ASSERT_TRUE(signing.publishRelease(QStringLiteral("1.0.4"), QStringLiteral("linux"), QStringLiteral("x64"),
                                       QStringLiteral("stable"), QStringLiteral("https://example.invalid/a.deb"),
                                       QString(64, u'a'), QStringLiteral("a.deb")));
    // Only the architecture differs from the published release: "x64_targz" must not match "x64"
    // by its beginning.
    EXPECT_EQ(call(signing.endpoint(), "GET",
                   QStringLiteral("/v1/releases/latest?platform=linux&arch=x64_targz&channel=stable"))
                  .status,
              404);
    const HttpResult release = call(signing.endpoint(), "GET", query);
    ASSERT_EQ(release.status, 200);
    const Json& m = release.json;
    // The signature covers these seven values in exactly this order, joined by single line feeds
    // and without one at the end. Changing the order or the separators on one side makes every
    // signature invalid for the other.
    const std::string text = m["version"].get<std::string>() + "\n" + m["platform"].get<std::string>() + "\n"
        + m["arch"].get<std::string>() + "\n" + m["channel"].get<std::string>() + "\n"
        + m["downloadUrl"].get<std::string>() + "\n" + m["sha256"].get<std::string>() + "\n"
        + m["artifact"].get<std::string>();
    const QByteArray signature = QByteArray::fromBase64(QByteArray::fromStdString(m["signature"].get<std::string>()));
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(options.releaseSigningSeed.constData()));
    // Must come before the verification, which reads 64 bytes from the pointer whatever the array
    // holds.
    ASSERT_EQ(signature.size(), 64);
    // libsodium returns 0 for a valid signature and -1 otherwise.
    EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                          reinterpret_cast<const unsigned char*>(text.data()), text.size(), pk),
              0);
}

} // namespace
