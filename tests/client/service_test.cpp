// Two desks against the development service over real HTTP and WebSocket on loopback.
#include "dev_service.h"

#include "service/api_error.h"
#include "desk/desk.h"
#include "support/memory_rtc.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/async_test.h"
#include "support/desk_pair.h"
#include "support/nested_json.h"

#include <gtest/gtest.h>

using namespace fv;

namespace {

using fvtest::DeskPair;
using fvtest::LiveDesk;

// Keeps the order of service.requests(), so front() is the oldest match and last() the newest. The
// path has to match in full, and without a match the list is empty.
QList<dev::RecordedRequest> requestsTo(const dev::DevService& service, const QString& path)
{
    QList<dev::RecordedRequest> out;
    for (const auto& r : service.requests())
        if (r.path == path)
            out << r;
    return out;
}

} // namespace

// Goes online twice with one identity: first to check what registration and authentication
// exchange, then to see that the desk ID outlives the link.
TEST(Service, RegisterAuthenticateAndGoOnline)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk desk(service.endpoint(), QStringLiteral("Studio"));
    ASSERT_TRUE(desk.online()) << desk->noticeText().toStdString();
    EXPECT_EQ(desk->statusText(), QStringLiteral("Ready to connect"));
    EXPECT_EQ(desk->identity().publicId().size(), 9);
    EXPECT_TRUE(service.isOnline(desk->identity().deviceId()));
    // Each match overwrites the one before, so the newest incoming authenticate frame is kept. If
    // none came, this stays null and the comparisons below fail.
    dev::Json authenticate;
    // The string default lets a frame without a type read as empty and be passed over instead of
    // throwing.
    for (const auto& f : service.frames())
        if (f.incoming && f.frame.value("type", std::string()) == "authenticate")
            authenticate = f.frame;
    EXPECT_EQ(authenticate["features"], Json({"wol.send"}));
    EXPECT_EQ(authenticate["client"]["version"], "1.0.3");
    EXPECT_TRUE(desk->link().serviceFeatures().contains(QStringLiteral("session.resume")));

    // A stored identity keeps the desk ID across a reconnect.
    const QString publicId = desk->identity().publicId();
    // Awaited, so that the online() below starts from a closed link and has to connect again.
    fvtest::await(desk->disconnect(QStringLiteral("Offline"), false));
    ASSERT_TRUE(desk.online());
    EXPECT_EQ(desk->identity().publicId(), publicId);
    // last() needs a non-empty list and picks the newest registration, which has to carry the
    // device ID the desk holds now.
    EXPECT_EQ(requestsTo(service, QStringLiteral("/v1/devices/register")).last().body["deviceId"],
              desk->identity().deviceId().toStdString());
}

// Two close codes with opposite results: after 4409 the desk stays offline until the user takes it
// back, after 1012 it reconnects by itself.
TEST(Service, CloseCodesFromTheService)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk desk(service.endpoint(), QStringLiteral("Studio"));
    ASSERT_TRUE(desk.online());
    // The reason is empty, so the desk can tell a takeover from the code 4409 alone.
    service.closeSocket(desk->identity().deviceId(), 4409, QString());
    ASSERT_TRUE(fvtest::waitUntil([&] { return desk->link().replaced(); }));
    EXPECT_EQ(desk->statusText(),
              QStringLiteral("This desk went online in another Farolivent window or on another computer."));
    // An automatic reconnect here would take the desk back from the place where it just went
    // online, so none may be scheduled.
    EXPECT_FALSE(desk->link().reconnectScheduled());
    startDetached(desk->useItHere());
    ASSERT_TRUE(fvtest::waitUntil([&] { return desk->link().isOnline(); }));

    service.closeSocket(desk->identity().deviceId(), 1012, QStringLiteral("Service restarting"));
    // The drop has to be seen first; otherwise the wait for isOnline() further down could be met
    // by the old link before the close arrives.
    ASSERT_TRUE(fvtest::waitUntil([&] { return !desk->link().isOnline(); }));
    EXPECT_EQ(desk->statusText(), QStringLiteral("Reconnecting to the service…"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return desk->link().isOnline(); })) << "back after a second";
}

// Holds the desk between sending authenticate and being authenticated, closes its socket with
// DEVICE_UNKNOWN there, and expects a new registration under another device ID.
TEST(Service, DeviceUnknownBeforeAuthenticationRegistersAfresh)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk desk(service.endpoint(), QStringLiteral("Studio"));
    ASSERT_TRUE(desk.online());
    // Copied before the identity changes: the socket is closed under this ID, and the new one is
    // compared with it.
    const QString first = desk->identity().deviceId();
    fvtest::await(desk->disconnect(QStringLiteral("Offline"), false));
    // Has to be set before connect(), or the desk could be authenticated before the close reaches
    // it.
    service.setWithholdAuthenticated(true);
    fvtest::await(desk->connect());
    // Once the service has the `authenticate` frame, it can close this desk's socket.
    bool closed = false;
    // closeSocket() returns false until there is a socket to close for this ID, so it is tried
    // again on each poll. Once it succeeds, closed stays true and short-circuits further calls, so
    // that a later connection is not closed as well.
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return closed = closed || service.closeSocket(first, 1008, QStringLiteral("DEVICE_UNKNOWN")); }));
    ASSERT_TRUE(fvtest::waitUntil([&] { return desk->identity().reRegistered(); }));
    // With the answer still withheld, the newly registered desk could not come online.
    service.setWithholdAuthenticated(false);
    ASSERT_TRUE(fvtest::waitUntil([&] { return desk->link().isOnline(); }));
    EXPECT_NE(desk->identity().deviceId(), first);
    EXPECT_EQ(desk->noticeText(), QStringLiteral("This device was registered again, so its Farolivent ID changed."));
}

TEST(Service, ASilentServiceTripsTheWatchdog)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    // Scaling by 0.02 makes the link's waits fifty times shorter, so a wait of 10 seconds would
    // take 200 ms and the test can run in real time.
    LiveDesk desk(service.endpoint(),
                  {.name = QStringLiteral("Studio"), .timings = LinkTimings::standard().scaled(0.02)});
    ASSERT_TRUE(desk.online());
    // The socket is left open and just the heartbeats stop, so the drop awaited next has to come
    // from the desk's own timer.
    service.setWithholdHeartbeats(true);
    ASSERT_TRUE(fvtest::waitUntil([&] { return !desk->link().isOnline(); }));
    // Heartbeats have to flow again, or the watchdog would drop the new link in its turn.
    service.setWithholdHeartbeats(false);
    ASSERT_TRUE(fvtest::waitUntil([&] { return desk->link().isOnline(); }));
    // Coming back online sets the count of attempts back to zero, so the retry just made does not
    // weigh on a later loss.
    EXPECT_EQ(desk->link().reconnectAttempts(), 0);
}

// Two bad frames with different results: the deeply nested one gives a notice and leaves the link
// up, the oversized one costs the link but gives no notice.
TEST(Service, DeepAndOversizedFramesAreRefusedAndTheLinkComesBack)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk desk(service.endpoint(),
                  {.name = QStringLiteral("Studio"), .timings = LinkTimings::standard().scaled(0.02)});
    ASSERT_TRUE(desk.online());
    const QString unreadable = QStringLiteral("The service returned an unreadable response");

    // A frame nested 100,000 deep (about 200 KB) is refused as unreadable; the link stays.
    ASSERT_TRUE(service.pushText(desk->identity().deviceId(),
                                 QString::fromStdString(fvtest::nestedJson(R"("type":"error")", 100000))));
    // The notice proves that the frame has been handled, so the link check after it does not run
    // too early.
    ASSERT_TRUE(fvtest::waitUntil([&] { return desk->noticeText() == unreadable; }))
        << desk->noticeText().toStdString();
    EXPECT_TRUE(desk->link().isOnline());

    // A frame over 1 MiB is refused as it arrives: nothing of it is read, the socket closes and
    // the desk connects again.
    desk->dismissNotice();
    // The notice of the first part was dismissed before listening starts, so a text gathered here
    // belongs to the oversized frame or the reconnect.
    QStringList notices; // a reconnect clears the notice again
    QObject::connect(desk.client.get(), &Desk::changed, [&] {
        if (!desk->noticeText().isEmpty() && !notices.contains(desk->noticeText()))
            notices << desk->noticeText();
    });
    // The message alone is 2 * 1024 * 1024 = 2,097,152 characters, twice the limit, inside
    // otherwise well-formed JSON, so size is the one ground for refusing it.
    const QString huge = QStringLiteral(R"({"type":"error","error":{"code":"X","message":")")
        + QString(2 * 1024 * 1024, QLatin1Char('x')) + QStringLiteral(R"("}})");
    ASSERT_TRUE(service.pushText(desk->identity().deviceId(), huge));
    ASSERT_TRUE(fvtest::waitUntil([&] { return !desk->link().isOnline(); }));
    ASSERT_TRUE(fvtest::waitUntil([&] { return desk->link().isOnline(); }));
    // Had the frame been read, its message or the unreadable text would have been gathered at some
    // change.
    EXPECT_EQ(notices, QStringList());
}

// The controller ends the session: its report has to reach the service before the stop goes to the
// host, and the host, which learns of the end from the service, must not post a second report.
TEST(Service, EndingASessionReportsBeforeStopAndTheOtherSideDoesNotReportAgain)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    DeskPair desks(service.endpoint());
    auto& host = desks.host;
    auto& controller = desks.controller;
    ASSERT_TRUE(desks.online());
    const QStringList capabilities{QStringLiteral("screen.view"), QStringLiteral("chat")};
    const QString id = desks.ask(capabilities);
    ASSERT_FALSE(id.isEmpty());
    EXPECT_TRUE(host->host());
    EXPECT_TRUE(controller->pending());
    ASSERT_TRUE(desks.accept(id, capabilities));
    EXPECT_EQ(controller->statusText(), QStringLiteral("Establishing encrypted connection"));

    // Drops the requests made by asking and accepting, so the count of end reports below starts at
    // zero.
    service.clearRecords();
    // The stop goes on the control channel, whose other end stands in for the host here.
    auto [own, partner] = fv::MemoryDataChannel::pair(QStringLiteral("control"));
    controller->session()->controlChannel().take(own);
    // The stop travels on this channel, so it has to be open before the end begins.
    ASSERT_TRUE(fvtest::waitUntil([&] { return controller->session()->controlOpen(); }));
    // Counts the stop messages sent so far from the controller's end of the channel. The lambda
    // holds its own handle because the session that took the channel is gone once it has ended.
    const auto stops = [channel = own] {
        int count = 0;
        for (const auto& message : channel->sent())
            count += Json::parse(message.data.toStdString()).value("type", "") == "stop";
        return count;
    };
    QStringList order;
    // Notes, at the moment the service handles the report, whether a stop has already gone out. A
    // stop sent too early gives stop, report and then another stop from the check after the end,
    // which fails the comparison; the right order gives an empty entry, report, stop.
    QObject::connect(&service, &dev::DevService::requestHandled, [&](const QString&, const QString& path, int) {
        if (path.endsWith(QLatin1String("/end")))
            order << (stops() ? QStringLiteral("stop") : QString()) << QStringLiteral("report");
    });
    fvtest::await(controller->end(controller->ownStopCode()));
    if (stops())
        order << QStringLiteral("stop");
    // Removes the empty entry that the handler adds when no stop had been sent yet.
    order.removeAll(QString());
    EXPECT_EQ(order, QStringList({QStringLiteral("report"), QStringLiteral("stop")}));
    ASSERT_TRUE(fvtest::waitUntil([&] { return !host->session(); }));
    EXPECT_EQ(host->lastEndReason(), QStringLiteral("controller_stopped"));
    // The condition is never true, so this waits out the full 100 ms and gives the host time for a
    // second report, which the count below would show.
    fvtest::waitUntil([] { return false; }, 100);
    EXPECT_EQ(requestsTo(service, QStringLiteral("/v1/sessions/") + id + QStringLiteral("/end")).size(), 1)
        << "the host does not report an end the service decided";
    // The host holds the end as confirmed although it posted no report of its own.
    EXPECT_TRUE(host->confirmedEndIds().contains(id));
}

// Plans one answer per case for the same request and checks what api() makes of it: a JSON result
// or an ApiError.
TEST(Service, AnswersTheApiTurnsIntoResultsAndErrors)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk desk(service.endpoint(), QStringLiteral("Studio"));
    ASSERT_TRUE(desk.online());
    // The desk reads its address book once it is online; a plan must not meet that read.
    ASSERT_TRUE(fvtest::waitUntil([&] { return desk->lists().addressBookAt().has_value(); }));
    struct Case {
        const char* name;
        dev::PlannedAnswer plan;
        int status; // 0: a result
        QString message;
        // Seconds from the Retry-After header; empty if the header is absent or is not a plain
        // number.
        std::optional<int> retryAfter;
    };
    // An HTML body holds no error message to show, so the text falls back to the status number.
    dev::PlannedAnswer html;
    html.status = 502;
    html.body = dev::PlannedAnswer::Body::Html;
    // A success status does not save a body that cannot be parsed: the desk still gets an
    // ApiError, and it carries the status 200.
    dev::PlannedAnswer malformed;
    malformed.status = 200;
    malformed.body = dev::PlannedAnswer::Body::MalformedJson;
    // No body at all is a valid answer and becomes an empty JSON object, so callers need not
    // handle null.
    dev::PlannedAnswer empty;
    empty.status = 204;
    empty.body = dev::PlannedAnswer::Body::Empty;
    dev::PlannedAnswer limited;
    limited.status = 429;
    limited.code = QStringLiteral("RATE_LIMITED");
    limited.message = QStringLiteral("Slow down");
    limited.rawRetryAfter = " 30 ";
    // The same refusal with the header's other standard form, a date. The desk takes no wait from
    // it, but status and message still come through.
    dev::PlannedAnswer dated = limited;
    dated.rawRetryAfter = "Wed, 21 Oct 2015 07:28:00 GMT";
    const QList<Case> cases{
        {"html 502", html, 502, QStringLiteral("Request failed (502)"), std::nullopt},
        {"malformed 200", malformed, 200, QStringLiteral("The service returned an unreadable response"), std::nullopt},
        {"empty 204", empty, 0, QString(), std::nullopt},
        {"retry-after with blanks", limited, 429, QStringLiteral("Slow down"), 30},
        {"retry-after as a date", dated, 429, QStringLiteral("Slow down"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.planAnswers(QStringLiteral("GET"), QStringLiteral("/v1/address-book"), c.plan);
        // Both ways out check the status, so a wrong outcome fails too: a result where 502 was
        // expected compares 502 with 0, and an error where a result was expected compares its own
        // status with 0.
        try {
            const Json result = fvtest::await(desk->api(QStringLiteral("GET"), QStringLiteral("/v1/address-book")));
            EXPECT_EQ(c.status, 0);
            EXPECT_EQ(result, Json::object());
        } catch (const ApiError& e) {
            EXPECT_EQ(e.status, c.status);
            EXPECT_EQ(e.message, c.message);
            EXPECT_EQ(e.retryAfter, c.retryAfter);
        }
    }
}

// Moves a registered desk from one service to another, makes a call before it has registered
// there, and looks through all the second service recorded for traces of the first one's token.
TEST(Service, SwitchingTheServiceNeverSendsTheOldToken)
{
    dev::DevService first;
    dev::DevService second;
    ASSERT_NE(first.start(), 0);
    ASSERT_NE(second.start(), 0);
    LiveDesk desk(first.endpoint(), QStringLiteral("Studio"));
    ASSERT_TRUE(desk.online());
    fvtest::await(desk->goOffline(true));
    desk->setEndpoint(second.endpoint());
    // Whether this early call succeeds does not matter; it is made so that a leftover token would
    // have a chance to go out.
    try {
        fvtest::await(desk->api(QStringLiteral("GET"), QStringLiteral("/v1/address-book")));
    } catch (const ApiError&) {
    }
    ASSERT_TRUE(desk.online());
    // The second service did not issue the first one's token, so a request carrying it would be
    // recorded with the credential "unknown".
    for (const auto& r : second.requests())
        EXPECT_NE(r.credential, QStringLiteral("unknown")) << r.method.toStdString() << " " << r.path.toStdString();
    const auto registrations = requestsTo(second, QStringLiteral("/v1/devices/register"));
    // Asserted because front() below needs a non-empty list.
    ASSERT_EQ(registrations.size(), 1);
    EXPECT_FALSE(registrations.front().body.contains("token"));
    EXPECT_EQ(registrations.front().credential, QStringLiteral("none"));
}

// A download link on the console's own origin is kept as it is; a link to another origin is
// replaced by the console's downloads page.
TEST(Service, TheUpdateHintsDownloadPageIsOnTheServicesWebConsole)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    // The web console of a service on this computer (not on port 8787) is its own origin.
    const QString console = service.endpoint();
    struct Case {
        const char* what;
        QString link;
        QString page;
    };
    for (const Case& c :
         {Case{"a link on the console", console + QStringLiteral("/get/linux"), console + QStringLiteral("/get/linux")},
          Case{"a link elsewhere", QStringLiteral("https://elsewhere.example/get"),
               console + QStringLiteral("/downloads")}}) {
        SCOPED_TRACE(c.what);
        // Set before the desk connects, so the policy is in place when it authenticates. 9.0.0 is
        // above the 1.0.3 the desk reports, so there is an update to hint at.
        service.setUpdatePolicy(QString(), QStringLiteral("9.0.0"), c.link);
        // The options hold bare pointers to both stores, so they are declared before the client
        // and outlive it.
        MemoryPreferences prefs;
        MemorySecureStore store;
        DeskOptions options;
        options.live = true;
        options.peerConnections = false;
        options.secrets = &store;
        options.preferences = &prefs;
        // The test keeps a share of this object to read the hint the client puts into it.
        auto updates = std::make_shared<DeskUpdates>(&prefs);
        options.updates = updates;
        Desk client(options);
        client.setEndpoint(service.endpoint());
        startDetached(client.connect());
        ASSERT_TRUE(fvtest::waitUntil([&] { return client.link().isOnline(); }));
        // Hints are kept per service, so the lookup uses the key of the endpoint the client is set
        // to.
        const auto hint = updates->update(client.endpointKey());
        ASSERT_TRUE(hint.has_value());
        EXPECT_EQ(hint->downloadUrl.toString(), c.page);
    }
}

TEST(Service, RenamingRegistersWhileOnlineAndOnlyKeepsTheNameOffline)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk desk(service.endpoint(), QStringLiteral("Studio"));
    ASSERT_TRUE(desk.online()) << desk->noticeText().toStdString();
    const QString deviceId = desk->identity().deviceId();
    // Reads the records afresh on each call, so it sees just what came in since the last
    // clearRecords().
    const auto registrations = [&] { return requestsTo(service, QStringLiteral("/v1/devices/register")); };
    struct Case {
        const char* what;
        bool online;
        QString typed;
        QString name; // the desk's name afterwards
        bool registers;
        QString refusal; // the StateError's text, when refused
    };
    // The rows run in order on one desk and build on each other: the first turns "  Attic  " into
    // "Attic", the second finds that name unchanged and posts nothing, and the third keeps it,
    // since a blank and a no-break space trim to nothing. The offline row comes last because the
    // loop does not go online again.
    const Case cases[] = {
        {"online", true, QStringLiteral("  Attic  "), QStringLiteral("Attic"), true, {}},
        {"the same name after trimming", true, QStringLiteral("Attic "), QStringLiteral("Attic"), false, {}},
        {"an empty name", true, QStringLiteral(" \u00a0"), QStringLiteral("Attic"), false,
         QStringLiteral("Enter a name.")},
        {"offline", false, QStringLiteral("Cellar"), QStringLiteral("Cellar"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.online && desk->link().isOnline())
            fvtest::await(desk->goOffline(false));
        // Comes after going offline, so that what is counted belongs to the rename alone.
        service.clearRecords();
        // Stays empty when rename() returns normally, which matches the rows without a refusal.
        QString refusal;
        try {
            fvtest::await(desk->identity().rename(c.typed));
        } catch (const StateError& error) {
            refusal = error.text();
        }
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_EQ(desk->name(), c.name);
        // The stored name has to agree with the one in memory, after a refusal as well as offline.
        EXPECT_EQ(desk.prefs.getString(QStringLiteral("name")).value_or(QString()), c.name);
        ASSERT_EQ(registrations().size(), c.registers ? 1 : 0);
        if (c.registers) {
            // The registration names the existing device ID and goes out with the device's
            // credential, so the service renames the desk it knows instead of adding another.
            const Json body = registrations().front().body;
            EXPECT_EQ(body["name"], c.name.toStdString());
            EXPECT_EQ(body["platform"], "linux");
            EXPECT_EQ(body["deviceId"], deviceId.toStdString());
            EXPECT_EQ(registrations().front().credential, QStringLiteral("device"));
            EXPECT_EQ(service.device(deviceId)->value("name", std::string()), c.name.toStdString());
        }
    }
}
