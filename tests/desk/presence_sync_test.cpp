// Presence on the manual clock: the requests made for each wish, link state and answer, and
// the quiet retries of a failed read.
#include "desk/presence_sync.h"

#include "platform/errors.h"
#include "service/api_error.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <deque>
#include <functional>

using namespace fv;
using Json = nlohmann::ordered_json;

namespace {

// A desk whose presence requests are answered from a script, in order; an unscripted request
// is answered {visible: true}. Every request is recorded as "GET" or "PUT true|false".
struct ScriptedDesk : PresenceDesk {
    QString deviceId = QStringLiteral("d1");
    bool online = true;
    bool wish = true;
    QStringList requests;
    // An answer, or a failure to throw.
    std::deque<std::function<Json()>> script;

    QString presenceDeviceId() const override { return deviceId; }
    bool presenceOnline() const override { return online; }
    bool presenceWish() const override { return wish; }
    QCoro::Task<Json> presenceRequest(QString method, std::optional<Json> body) override
    {
        requests << (body ? method + QLatin1Char(' ') + QLatin1String(body->value("visible", false) ? "true" : "false")
                          : method);
        std::function<Json()> step = [] { return Json{{"visible", true}}; };
        if (!script.empty()) {
            step = script.front();
            script.pop_front();
        }
        co_return step();
    }
};

QStringList texts(std::initializer_list<const char*> items)
{
    QStringList out;
    for (const char* item : items)
        out << QString::fromLatin1(item);
    return out;
}

std::function<Json()> status(int code)
{
    return [code]() -> Json {
        throw ApiError(code, std::nullopt, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("failed"));
    };
}

std::function<Json()> timedOut()
{
    return []() -> Json { throw NetworkError(NetworkError::Kind::Socket, QStringLiteral("Timed out")); };
}

std::function<Json()> visible(Json value)
{
    return [value] { return Json{{"visible", value}}; };
}

struct Presence {
    ManualClock clock;
    ScriptedDesk desk;
    PresenceSync sync{clock};
    void check()
    {
        sync.check(desk);
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    void advance(qint64 ms)
    {
        clock.advance(ms);
        settle();
    }
};

} // namespace

TEST(Presence, RequestsForEachWishAndAnswer)
{
    struct Case {
        const char* name;
        bool wish;
        std::deque<std::function<Json()>> script;
        std::vector<const char*> requests;
        PresenceState state;
    };
    const QList<Case> cases{
        {"on, service says on", true, {visible(true)}, {"GET"}, PresenceState::synced},
        {"on, service answers no object", true, {[] { return Json("x"); }}, {"GET"}, PresenceState::synced},
        {"on, service says off", true, {visible(false)}, {"GET", "PUT true"}, PresenceState::synced},
        {"off, service says on", false, {visible(true)}, {"GET", "PUT false"}, PresenceState::synced},
        {"off, visible null counts as on", false, {visible(nullptr)}, {"GET", "PUT false"}, PresenceState::synced},
        {"off, no presence API", false, {status(404)}, {"GET"}, PresenceState::unsupported},
        {"on, no presence API", true, {status(405)}, {"GET"}, PresenceState::synced},
        {"off, read times out", false, {timedOut()}, {"GET"}, PresenceState::failed},
        {"off, read refused", false, {status(500)}, {"GET"}, PresenceState::failed},
        {"off, write 502", false, {visible(true), status(502)}, {"GET", "PUT false"}, PresenceState::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Presence p;
        p.desk.wish = c.wish;
        p.desk.script = c.script;
        p.check();
        p.check(); // a second trigger asks nothing more
        QStringList expected;
        for (const char* request : c.requests)
            expected << QString::fromLatin1(request);
        EXPECT_EQ(p.desk.requests, expected);
        EXPECT_EQ(p.sync.state(), c.state);
        EXPECT_EQ(p.clock.activeTimers(), 0);
    }
}

TEST(Presence, SwitchingOffOnlineAndOfflineAndAfterAFailure)
{
    Presence p;
    p.check();
    p.desk.wish = false;
    p.check();
    EXPECT_EQ(p.desk.requests, texts({"GET", "PUT false"}));
    EXPECT_EQ(p.sync.state(), PresenceState::synced);

    // Offline the wish waits, and the next connection reads before it writes.
    p.desk.online = false;
    p.desk.wish = true;
    p.check();
    EXPECT_EQ(p.sync.state(), PresenceState::pending);
    p.desk.online = true;
    p.desk.requests.clear();
    p.desk.script = {visible(false)};
    p.check();
    EXPECT_EQ(p.desk.requests, texts({"GET", "PUT true"}));

    // A 502 on the write fails; the same wish is not tried again, a changed one starts with a read.
    p.desk.requests.clear();
    p.desk.script = {status(502)};
    p.desk.wish = false;
    p.check();
    EXPECT_EQ(p.sync.state(), PresenceState::failed);
    p.check();
    EXPECT_EQ(p.desk.requests, texts({"PUT false"}));
    p.desk.wish = true;
    p.check();
    EXPECT_EQ(p.desk.requests, texts({"PUT false", "GET"}));
}

TEST(Presence, AFailedReadWhileOnIsRetriedQuietlyAt30Then120ThenEvery600Seconds)
{
    Presence p;
    p.desk.script = {timedOut(), timedOut(), timedOut(), timedOut(), status(503)};
    p.check();
    ASSERT_EQ(p.desk.requests.size(), 1);
    struct Step {
        qint64 waitMs;
        int requests;
    };
    for (const Step& s : {Step{29'999, 1}, Step{1, 2}, Step{119'999, 2}, Step{1, 3}, Step{599'999, 3}, Step{1, 4},
                          Step{599'999, 4}, Step{1, 5}}) {
        p.check(); // triggers while a retry is pending ask nothing
        p.advance(s.waitMs);
        EXPECT_EQ(p.desk.requests.size(), s.requests) << "after " << p.clock.nowMs();
        EXPECT_EQ(p.sync.state(), PresenceState::synced);
    }
    // A successful read resets the count: the next failure waits 30 s again.
    p.advance(600'000);
    ASSERT_EQ(p.desk.requests.size(), 6);
    p.desk.online = false;
    p.check();
    p.desk.online = true;
    p.desk.script = {timedOut()};
    p.check();
    ASSERT_EQ(p.desk.requests.size(), 7);
    p.advance(30'000);
    EXPECT_EQ(p.desk.requests.size(), 8);
}

TEST(Presence, ANewIdentityDropsTheRunningRequestAndNothingHappensWithoutOneOrAfterDispose)
{
    Presence p;
    p.desk.deviceId.clear();
    p.check();
    EXPECT_TRUE(p.desk.requests.isEmpty());

    // The answer for d1 (off) arrives after the identity became d2: d2 is read anew.
    p.desk.deviceId = QStringLiteral("d1");
    p.desk.script = {[&p] {
                         p.desk.deviceId = QStringLiteral("d2");
                         return Json{{"visible", false}};
                     },
                     visible(true)};
    p.check();
    EXPECT_EQ(p.desk.requests, texts({"GET", "GET"}));
    EXPECT_EQ(p.sync.state(), PresenceState::synced);

    p.desk.script = {timedOut()};
    p.desk.deviceId = QStringLiteral("d3");
    p.check();
    ASSERT_EQ(p.desk.requests.size(), 3);
    p.sync.dispose();
    p.advance(30'000);
    p.desk.wish = false;
    p.check();
    EXPECT_EQ(p.desk.requests.size(), 3);
    EXPECT_EQ(p.clock.activeTimers(), 0);
}
