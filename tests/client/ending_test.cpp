// Ending a session on behalf of the peer, forwarded ends, refusals of own requests, and the
// client's construction inputs.
#include "fakes.h"

#include "platform/async.h"
#include "support/async_test.h"
#include "support/session_builder.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>
#include "support/desk_state.h"

using namespace fv;
using namespace fvtest;

namespace {

// The map makes this desk, dev-1, the controller and host-desk the peer. Its id s9 is also the one
// in the path that endBodies looks for, so the two must change together.
Json controllerSession(const char* state = "connected")
{
    return Json{{"id", "s9"},
                {"state", state},
                {"hostDeviceId", "host-desk"},
                {"controllerDeviceId", "dev-1"},
                {"hostName", "Studio"},
                {"hostPublicId", "222 333 444"}};
}

// Keeps the order in which requests were recorded, so a caller can check both how many end reports
// went out and what each one said.
QList<Json> endBodies(const FakeService& s)
{
    QList<Json> out;
    for (const auto& r : s.http->requests)
        if (r.path == QLatin1String("/v1/sessions/s9/end"))
            out << r.body;
    return out;
}

} // namespace

TEST(Ending, APeersStopIsReportedOnItsBehalf)
{
    struct Case {
        const char* name;
        QString reason;
        bool away;
        // Without a value no report may have been posted at that moment; the away case still gets
        // its report later.
        std::optional<QString> reported; // right after the end
    };
    const QList<Case> cases{
        {"app closed becomes the peer's plain stop", QStringLiteral("app_closed"), false,
         QStringLiteral("host_stopped")},
        {"service reasons wait for the history", QStringLiteral("server_restart"), false, std::nullopt},
        {"an away peer is reported after the grace", QStringLiteral("host_stopped"), true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClientFixture f;
        f.goOnline(Json{{"signalGraceSeconds", 20}});
        fvtest::enterSession(f.c(), controllerSession());
        // The peer has to be marked away before the end, because the end is what decides between
        // reporting at once and waiting.
        if (c.away)
            fvtest::SessionBuilder::partnerAway(*f.c().session(), PartnerAway{QStringLiteral("host"), 0, 1});
        Desk::EndOptions fromPeer;
        fromPeer.fromPeer = true;
        fvtest::await(f.c().end(c.reason, fromPeer));
        const QList<Json> bodies = endBodies(f.service);
        if (c.reported) {
            ASSERT_EQ(bodies.size(), 1);
            EXPECT_EQ(bodies.front(), Json({{"reason", c.reported->toStdString()}}));
        } else {
            EXPECT_TRUE(bodies.isEmpty());
        }
        if (c.away) {
            // The wait is 20 s of grace plus 5 s, so 25000 ms in all: nothing may be posted at
            // 24999, and the next millisecond must bring exactly one report.
            f.advance(24999);
            EXPECT_TRUE(endBodies(f.service).isEmpty());
            f.advance(1);
            ASSERT_EQ(endBodies(f.service).size(), 1) << "grace 20 s plus 5 s";
            EXPECT_EQ(endBodies(f.service).front(), Json({{"reason", "host_stopped"}}));
        }
    }
}

TEST(Ending, AForwardedEndIsConfirmedAgainstTheHistory)
{
    ClientFixture f;
    f.goOnline();
    fvtest::enterSession(f.c(), controllerSession());
    // The history still lists s9 as connected, which shows that the service has not recorded the
    // end, so the report has to be posted. Returning nullopt leaves other requests to the fake's
    // usual answers.
    f.service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
        if (r.path == QLatin1String("/v1/sessions") && r.method == QLatin1String("GET"))
            return jsonAnswer(200, Json::array({Json{{"id", "s9"}, {"state", "connected"}}}));
        return std::nullopt;
    };
    Desk::EndOptions fromPeer;
    fromPeer.fromPeer = true;
    fromPeer.display = QStringLiteral("The service restarted");
    fvtest::await(f.c().end(QStringLiteral("server_restart"), fromPeer));
    f.settle();
    // The refresh after the end was requested after the record: the next one confirms it.
    fvtest::await(f.c().refresh());
    f.settle();
    const QList<Json> bodies = endBodies(f.service);
    ASSERT_EQ(bodies.size(), 1);
    EXPECT_EQ(bodies.front(), Json({{"reason", "host_stopped"}}));
    EXPECT_NE(f.c().statusText(), QStringLiteral("The service restarted"));
    EXPECT_TRUE(f.c().forwardedEndReports().isEmpty());
}

TEST(Ending, ASecondEndWhileOneRunsReturnsAtOnce)
{
    ClientFixture f;
    f.goOnline();
    fvtest::describeSession(f.c(), controllerSession());
    f.service.http->hold = true;
    // Started detached because the held answer would keep an await here from finishing.
    startDetached(f.c().end(QStringLiteral("controller_stopped")));
    EXPECT_TRUE(f.c().ending());
    // This await completes although the first end is still held, so a second end neither waits for
    // the first nor posts its own reason.
    fvtest::await(f.c().end(QStringLiteral("app_closed")));
    EXPECT_TRUE(f.c().ending());
    f.service.http->release();
    f.settle();
    EXPECT_FALSE(f.c().ending());
    ASSERT_EQ(endBodies(f.service).size(), 1);
    EXPECT_EQ(endBodies(f.service).front(), Json({{"reason", "controller_stopped"}}));
}

TEST(Ending, RefusalsOfOwnRequestsCountForOneHour)
{
    ClientFixture f;
    const qint64 ten = f.clock.nowMs();
    f.c().noteRefusal(QStringLiteral("a"), QStringLiteral("222333444"), OwnRefusal::request, ten);
    // Spaces in the public id do not count: all the spellings used here lead to one entry. This
    // refusal is 1000 ms older than the one from session a, so it must not replace it.
    f.c().noteRefusal(QStringLiteral("b"), QStringLiteral("222 333 444"), OwnRefusal::signIn, ten - 1000);
    EXPECT_EQ(f.c().ownRefusal(QStringLiteral(" 222 333444")), OwnRefusal::request)
        << "an earlier time never replaces a later one";
    f.c().noteRefusal(QStringLiteral("a"), QStringLiteral("222333444"), OwnRefusal::signIn, ten + 5);
    EXPECT_EQ(f.c().ownRefusal(QStringLiteral("222333444")), OwnRefusal::request) << "the same session is noted once";
    // The hour runs from the first note: an age of 3599999 ms still counts and 3600000 ms does
    // not. Had the repeated note at ten + 5 renewed the entry, its age at the last check would be
    // 3599995 ms and the refusal would still show.
    f.clock.setWallMs(ten + 3599999);
    EXPECT_EQ(f.c().ownRefusal(QStringLiteral("222333444")), OwnRefusal::request);
    f.clock.setWallMs(ten + 3600000);
    EXPECT_EQ(f.c().ownRefusal(QStringLiteral("222333444")), OwnRefusal::none);
}

TEST(Construction, DefaultsAndTheTestSwitch)
{
    const QByteArray saved = qgetenv("CLIENT_TEST");
    DeskOptions options;
    options.clock = new ManualClock();
    options.http = std::make_shared<MemoryHttp>();
    // Only the exact lower-case text "true" takes the client out of live mode; "TRUE" and "1"
    // leave it live.
    for (const auto& [value, live] : {std::pair{"true", false}, std::pair{"TRUE", true}, std::pair{"1", true}}) {
        qputenv("CLIENT_TEST", value);
        EXPECT_EQ(Desk(options).isLive(), live) << value;
    }
    // A value set in the options wins over the environment variable.
    options.live = true;
    qputenv("CLIENT_TEST", "true");
    EXPECT_TRUE(Desk(options).isLive());
    // A null value means the variable was not set before the test, so it is removed again rather
    // than left behind as an empty one.
    saved.isNull() ? qunsetenv("CLIENT_TEST") : qputenv("CLIENT_TEST", saved);

    Desk client(options);
    EXPECT_EQ(client.statusText(), QStringLiteral("Offline"));
    EXPECT_EQ(client.inputStatus(), QStringLiteral("Checking local input support"));
    EXPECT_EQ(client.platform(), QStringLiteral("linux"));
    EXPECT_FALSE(client.unattendedSupported());
    // Blank text falls back to the local address; otherwise outer spaces and all trailing slashes
    // are cut.
    EXPECT_EQ(endpointFromDefine(QStringLiteral("  ")), QStringLiteral("http://127.0.0.1:8787"));
    EXPECT_EQ(endpointFromDefine(QStringLiteral(" https://svc.example// ")), QStringLiteral("https://svc.example"));
    delete options.clock;

    ClientInfo info{QStringLiteral("1.0"), QStringLiteral("  Debian   GNU/Linux\t12  "), QString()};
    // Runs of blanks and tabs shrink to one space. The version "1.0" is left out, unlike
    // "1.2.3-beta.1" below, and the empty last field adds no key.
    EXPECT_EQ(info.toJson(), Json({{"os", "Debian GNU/Linux 12"}}));
    info.version = QStringLiteral("1.2.3-beta.1");
    info.os = QString(70, QChar(0x00e9)); // two bytes each
    const Json out = info.toJson();
    EXPECT_EQ(out["version"], "1.2.3-beta.1");
    // The 70 characters take 140 bytes in UTF-8 and come back as 32 characters, or 64 bytes, so
    // the length is limited in bytes and no character is split.
    EXPECT_EQ(QString::fromStdString(out["os"].get<std::string>()).size(), 32);
    EXPECT_EQ(archFromAbi(QStringLiteral("linux_x64")), QStringLiteral("x64"));
    EXPECT_FALSE(ClientInfo::current().toJson().value("arch", std::string()).empty());
}
