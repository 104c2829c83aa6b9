// Wake-on-LAN without a service: registering this desk's target, relaying a push as magic
// packets caught on loopback, and following a wake of another desk on a manual clock.
#include "platform/errors.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "wol_support.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

const QString endpointKey = QStringLiteral("http://127.0.0.1:18680");
// The key joins the endpoint and the device ID that authenticate() passes, so each pair of service
// and desk has its own record. A change to either value there has to be made here too.
const QString reportedKey = QStringLiteral("wolReported:http://127.0.0.1:18680#desk-b");
// Dropping "wol.send" from this list is how a service without Wake-on-LAN is played below.
const QStringList offered{QStringLiteral("session.resume"), QStringLiteral("wol.send")};

// Lets a send run detached while the body of the test moves the manual clock; awaiting it directly
// would block on a pause that nobody ends. The result is shared, so the coroutine can still write
// it whatever happens to the caller's copy, and it stays empty until the send has finished.
QCoro::Task<void> keep(QCoro::Task<WolSendResult> task, std::shared_ptr<std::optional<WolSendResult>> out)
{
    const WolSendResult result = co_await std::move(task);
    *out = result;
}

class WolFixture : public ::testing::Test {
protected:
    ManualClock clock;
    MemoryPreferences prefs;
    std::shared_ptr<NetworkDouble> network = std::make_shared<NetworkDouble>();
    ScriptedApi service;
    Catcher catcher;
    // Declared last and so destroyed first: it holds pointers to the clock and the preferences
    // above, which have to outlive it.
    std::unique_ptr<WakeOnLan> wol;

    void SetUp() override { make(loopbackSend({catcher.port()}, false)); }
    // Starts over with a new WakeOnLan, much like a new run of the app: what the old object held
    // in memory is gone, while the preferences, the clock and the network double carry on. Tests
    // call it again to change the ports or to drop earlier wakes.
    void make(WolSendOptions send)
    {
        wol = std::make_unique<WakeOnLan>(network, std::move(send));
        wol->attach(service.api(), &clock, &prefs);
        wol->load(prefs);
    }
    // The last argument is what the service says about holding a registration: true, false, or
    // nothing at all by default. An explicit false makes the desk register again even when its
    // target is unchanged.
    void authenticate(QStringList features = offered, bool signedIn = true, std::optional<bool> stored = std::nullopt)
    {
        await(wol->onAuthenticated(features, QStringLiteral("desk-b"), endpointKey, signedIn, stored));
    }
    // Matches the whole line, so relay reports, which go to a longer path, are not counted.
    int posts() const { return int(service.lines().count(QStringLiteral("POST /v1/devices/me/wol"))); }
};

} // namespace

TEST_F(WolFixture, RegistrationFollowsTheSwitchTheLinkAndTheAccount)
{
    // Read while the POST is being answered, to prove that the preference is written before the
    // request goes out. Written afterwards, it would be missing if the run ended in between, and a
    // later run would not know that there is something to delete.
    std::optional<bool> preferenceAtPost;
    service.answer = [&](const ScriptedApi::Call& call) {
        if (call.method == QLatin1String("POST"))
            preferenceAtPost = prefs.getBool(reportedKey);
        return Json::object();
    };
    // No link exists yet, so the switch is only saved and the registration waits for
    // authenticate().
    await(wol->setEnabled(true));
    EXPECT_EQ(wol->status(), QStringLiteral("It is reported when this desk is next online."));
    EXPECT_EQ(prefs.getBool(QStringLiteral("wolEnabled")), true);

    // Each call lacks one condition, first the account and then the feature. Neither may send
    // anything, which the empty call list confirms.
    authenticate(offered, false);
    EXPECT_EQ(wol->status(), QStringLiteral("Sign in to an account to use Wake-on-LAN."));
    authenticate({QStringLiteral("session.resume")});
    EXPECT_EQ(wol->status(), QStringLiteral("This service does not offer Wake-on-LAN."));
    EXPECT_TRUE(service.calls.isEmpty());

    authenticate();
    ASSERT_EQ(service.lines(), QStringList{QStringLiteral("POST /v1/devices/me/wol")});
    EXPECT_EQ(service.calls[0].body, Json({{"macs", {"02:00:00:00:00:0b"}}, {"network", "192.168.77.0/24"}}));
    // Registration and relay reports go out without the account flag; the calls that wake another
    // desk carry it.
    EXPECT_FALSE(service.calls[0].account);
    EXPECT_EQ(preferenceAtPost, true);
    EXPECT_EQ(wol->status(), QStringLiteral("On: adapter 02:00:00:00:00:0b on 192.168.77.0/24."));
    EXPECT_EQ(wol->stored(), true);

    // The same identity and adapter: nothing is sent again, and the listing is reused.
    const int listings = network->listings;
    authenticate();
    EXPECT_EQ(posts(), 1);
    EXPECT_EQ(network->listings, listings);
    // After 300,000 ms the adapter listing is too old to reuse and is read again. It gives the
    // same target, so the listings go up by one and the posts stay at 1.
    clock.advance(300'000);
    authenticate();
    EXPECT_EQ(network->listings, listings + 1);
    EXPECT_EQ(posts(), 1);
    // ... unless the service says it holds nothing.
    authenticate(offered, true, false);
    EXPECT_EQ(posts(), 2);
    // Turning the switch on again discovers anew and registers even the same target.
    await(wol->setEnabled(true));
    EXPECT_EQ(posts(), 3);
    EXPECT_EQ(network->listings, listings + 2);

    // Off while offline: nothing is sent and the preference stays until the next link.
    wol->onOffline();
    await(wol->setEnabled(false));
    EXPECT_EQ(wol->status(), QString());
    // The three calls are the three POSTs so far; the DELETE at the next link becomes the fourth.
    EXPECT_EQ(service.calls.size(), 3);
    EXPECT_EQ(prefs.getBool(reportedKey), true);
    authenticate();
    EXPECT_EQ(service.lines().last(), QStringLiteral("DELETE /v1/devices/me/wol"));
    EXPECT_FALSE(prefs.contains(reportedKey));
    EXPECT_EQ(wol->stored(), false);
    EXPECT_FALSE(wol->registered());
    // With the preference gone there is nothing left to delete, so a further link sends nothing
    // and the count stays at 4.
    authenticate();
    EXPECT_EQ(service.calls.size(), 4);
}

TEST_F(WolFixture, ARegistrationRemembersItsPreferenceUntilADeleteSucceeds)
{
    // A later run that no longer remembers the target still removes it.
    prefs.setBool(reportedKey, true);
    service.answer = [](const ScriptedApi::Call&) -> Json {
        throw NetworkError(NetworkError::Kind::Socket, QStringLiteral("reset"));
    };
    authenticate();
    EXPECT_EQ(service.lines(), QStringList{QStringLiteral("DELETE /v1/devices/me/wol")});
    // A failed DELETE keeps the record, so the next link tries again; it is removed only once the
    // service has answered.
    EXPECT_EQ(prefs.getBool(reportedKey), true);
    service.answer = [](const ScriptedApi::Call&) { return Json::object(); };
    authenticate();
    EXPECT_EQ(service.calls.size(), 2);
    EXPECT_FALSE(prefs.contains(reportedKey));
}

TEST_F(WolFixture, AFailedRegistrationEndsInAStatusText)
{
    struct Case {
        const char* name;
        std::function<Json(const ScriptedApi::Call&)> answer;
        QString status;
    };
    const Case cases[] = {
        {"service error",
         [](const ScriptedApi::Call&) -> Json {
             throw serviceError(400, "INVALID_REQUEST", "Send 1 to 4 hardware addresses.");
         },
         QStringLiteral("Send 1 to 4 hardware addresses.")},
        {"no service", [](const ScriptedApi::Call&) -> Json { throw TimeoutError(); },
         QStringLiteral("It is reported when this desk is next online.")},
        {"anything else", [](const ScriptedApi::Call&) -> Json { throw FormatError(QStringLiteral("Bad bytes.")); },
         QStringLiteral("Wake-on-LAN could not be turned on: ")
             + userMessage(std::make_exception_ptr(FormatError(QStringLiteral("Bad bytes."))))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object per case, so that no status or registration is carried over from the case
        // before.
        make(loopbackSend({catcher.port()}, false));
        service.answer = c.answer;
        authenticate();
        await(wol->setEnabled(true));
        EXPECT_EQ(wol->status(), c.status);
        EXPECT_FALSE(wol->registered());
        // The record survives a failed POST as well. The request may have reached the service
        // although its answer was lost, and a later DELETE then still has a reason to run.
        EXPECT_EQ(prefs.getBool(reportedKey), true);
    }
    // Turning the switch on discovers anew, so the missing route shows at once and not only when
    // the cached listing has aged.
    network->route.reset();
    await(wol->setEnabled(true));
    EXPECT_TRUE(wol->status().startsWith(QStringLiteral("This desk found no network adapter with a default route")));
}

TEST_F(WolFixture, SendingReachesEveryDestinationAndPortInTwoRounds)
{
    // Its port is in none of the option lists below, so a packet caught here would mean that
    // sending strays from the ports it was given.
    Catcher other;
    const QList<MacBytes> macs{*parseMac(QStringLiteral("02:00:00:00:00:0b")),
                               *parseMac(QStringLiteral("02:00:00:00:00:0c"))};
    const Ipv4Net net = *Ipv4Net::parse(QStringLiteral("192.168.77.0/24"));
    struct Case {
        const char* name;
        bool localAddress;
        int destinations;
    };
    // The network's own broadcast is used only when this computer has an address on that network;
    // the limited broadcast is used in both cases.
    for (const Case& c :
         {Case{"with a local address: both destinations", true, 2}, Case{"without: the limited one only", false, 1}}) {
        SCOPED_TRACE(c.name);
        Catcher first, second;
        auto result = std::make_shared<std::optional<WolSendResult>>();
        // Detached because the send pauses between its rounds until the clock is moved below.
        startDetached(keep(
            sendMagicPackets(macs, net, loopbackSend({first.port(), second.port()}, c.localAddress), clock), result));
        // Counted per port: two MACs to two destinations make 4 packets a round, and to one
        // destination 2.
        const int perRound = macs.size() * c.destinations;
        // The first round has to be in before the clock moves, or its packets could not be told
        // from those of the second. take() gives everything caught so far, which is why the later
        // wait expects twice the number.
        ASSERT_TRUE(waitUntil([&] { return first.take().size() == perRound && second.take().size() == perRound; }));
        // One millisecond short of the pause the send must still be waiting; the next one brings
        // it to 250 and releases the second round.
        clock.advance(249);
        EXPECT_FALSE(result->has_value());
        clock.advance(1);
        ASSERT_TRUE(
            waitUntil([&] { return first.take().size() == 2 * perRound && second.take().size() == 2 * perRound; }));
        ASSERT_TRUE(result->has_value());
        // The factors are ports, MACs, destinations and rounds: 2 * 2 * 2 * 2 = 16 with a local
        // address, and 8 without.
        EXPECT_EQ((*result)->sent, 2 * macs.size() * c.destinations * 2);
        EXPECT_EQ((*result)->reason, QString());
        // Each MAC's packet, MAC by MAC, each to every destination.
        const QList<QByteArray> got = first.take();
        for (int i = 0; i < got.size(); ++i)
            EXPECT_EQ(got[i], magicPacket(macs[(i / c.destinations) % 2])) << i;
    }
    EXPECT_TRUE(other.take().isEmpty());
}

TEST_F(WolFixture, SendingThatCannotGoSaysWhy)
{
    const Ipv4Net net = *Ipv4Net::parse(QStringLiteral("192.168.77.0/24"));
    const MacBytes mac = *parseMac(QStringLiteral("02:00:00:00:00:0b"));
    WolSendOptions foreignBind = loopbackSend({catcher.port()}, false);
    // An address of no interface here (TEST-NET-1): the socket cannot be bound, nothing is sent.
    foreignBind.localOn = [](const Ipv4Net&) {
        return std::optional<QHostAddress>(QHostAddress(QStringLiteral("192.0.2.1")));
    };
    struct Case {
        const char* name;
        QList<MacBytes> macs;
        WolSendOptions options;
        QString reason;
    };
    // The group address has the lowest bit of its first byte set, and it spoils the whole list:
    // the valid MAC before it is not sent to either. Port 0 cannot be sent to, so there the socket
    // opens but each send fails, which gives a different reason from a failed bind.
    const Case cases[] = {
        {"no MAC", {}, loopbackSend({catcher.port()}, false), QStringLiteral("bad_request")},
        {"a group MAC",
         {mac, *parseMac(QStringLiteral("01:00:5e:00:00:01"))},
         loopbackSend({catcher.port()}, false),
         QStringLiteral("bad_request")},
        {"no socket", {mac}, foreignBind, QStringLiteral("socket_error")},
        {"every send refused", {mac}, loopbackSend({0}, false), QStringLiteral("not_sent")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = std::make_shared<std::optional<WolSendResult>>();
        startDetached(keep(sendMagicPackets(c.macs, net, c.options, clock), result));
        // Covers the pause between rounds for a case that gets that far; a case refused earlier is
        // not held up by it.
        clock.advance(250);
        ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
        EXPECT_EQ((*result)->sent, 0);
        EXPECT_EQ((*result)->reason, c.reason);
    }
    EXPECT_TRUE(catcher.take().isEmpty());
}

TEST_F(WolFixture, ARelayedWakeIsSentAndReported)
{
    struct Case {
        const char* name;
        Json push;
        int packets;
        // Empty when the service must hear nothing about the push.
        std::optional<Json> report;
    };
    const Json good = {{"wakeId", "w-1"}, {"macs", {"02:00:00:00:00:0b"}}, {"network", "192.168.77.0/24"}};
    // Five addresses are one more than a push may carry. The wake ID itself is fine, so the
    // refusal can still be reported under it.
    Json fiveMacs = good;
    fiveMacs["macs"] = {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03", "02:00:00:00:00:04",
                        "02:00:00:00:00:05"};
    Json blank = good;
    // A blank makes the ID invalid, yet it is short enough to be sent back, so the report repeats
    // it as it came.
    blank["wakeId"] = "w 1";
    Json tooLong = good;
    // One character past the limit of 128. Such an ID is not repeated to the service, so this push
    // is dropped without a report.
    tooLong["wakeId"] = std::string(129, 'w');
    // The valid push makes 2 packets: one MAC to one destination and port, in two rounds.
    const Case cases[] = {
        {"valid", good, 2, Json{{"wakeId", "w-1"}, {"sent", true}}},
        {"five MACs", fiveMacs, 0, Json{{"wakeId", "w-1"}, {"sent", false}, {"reason", "bad_request"}}},
        {"a blank in the ID", blank, 0, Json{{"wakeId", "w 1"}, {"sent", false}, {"reason", "bad_request"}}},
        {"129 characters", tooLong, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A catcher keeps what it has caught, so each case gets its own and counts from zero.
        Catcher caught;
        // A new object also has no lastHelped() yet, so a value found below can only come from
        // this push.
        make(loopbackSend({caught.port()}, false));
        service.calls.clear();
        auto relaying = wol->handleWake(c.push);
        startDetached(std::move(relaying));
        clock.advance(250);
        // Where no report is due there is nothing to wait for, so the condition holds at once and
        // the checks below look for silence.
        ASSERT_TRUE(waitUntil([&] { return !service.calls.isEmpty() || !c.report; }));
        EXPECT_EQ(caught.take().size(), c.packets);
        EXPECT_EQ(wol->lastHelped().has_value(), c.packets > 0);
        if (c.packets > 0) {
            EXPECT_EQ(*wol->lastHelped(), clock.now());
        }
        if (!c.report) {
            EXPECT_TRUE(service.calls.isEmpty());
            continue;
        }
        ASSERT_EQ(service.lines(), QStringList{QStringLiteral("POST /v1/devices/me/wol/report")});
        EXPECT_EQ(service.calls[0].body, c.report);
        EXPECT_FALSE(service.calls[0].account);
    }
    // A relay whose sends all fail reports why.
    make(loopbackSend({0}, false));
    service.calls.clear();
    startDetached(wol->handleWake(good));
    clock.advance(250);
    ASSERT_TRUE(waitUntil([&] { return !service.calls.isEmpty(); }));
    EXPECT_EQ(service.calls[0].body, Json({{"wakeId", "w-1"}, {"sent", false}, {"reason", "not_sent"}}));
    // Being asked is not enough: the time of the last help is set only when packets really went
    // out.
    EXPECT_FALSE(wol->lastHelped());
}

namespace {

struct Phase {
    WakePhase phase;
    // Milliseconds since the wake was started, on the manual clock.
    qint64 atMs;
};

struct WakeCase {
    const char* name;
    std::function<Json(const ScriptedApi::Call&)> post;
    // The GET answer for the poll made at `ms` after the start.
    std::function<Json(qint64 ms)> poll;
    // The phases after "asking", which every case goes through first and which is checked on its
    // own.
    QList<Phase> phases;
    QString text;
    bool onOnlineRan = false;
};

// The slash and the blank in the default ID are there on purpose: they must reach the poll's path
// as %2F and %20, or the ID would break up the address.
Json posted(const char* helper = "A", const char* wakeId = "wake/1 x")
{
    return {{"wake", {{"wakeId", wakeId}, {"helper", {{"name", helper}}}}}};
}

// Without a reason the field is left out altogether and not sent as null.
Json state(const char* s, bool online = false, const char* reason = nullptr)
{
    Json wake = {{"state", s}, {"online", online}};
    if (reason)
        wake["reason"] = reason;
    return {{"wake", wake}};
}

} // namespace

TEST_F(WolFixture, AWakeGoesThroughItsPhases)
{
    const QString stillOffline = QStringLiteral(
        "B has not come online yet. Check that Wake-on-LAN is allowed in its BIOS/UEFI "
        "and network adapter, and that it is asleep rather than shut down.");
    const auto refusal = [](fv::ApiError error) { return [error](const ScriptedApi::Call&) -> Json { throw error; }; };
    const auto ok = [](Json answer) { return [answer](const ScriptedApi::Call&) { return answer; }; };
    // For wakes that end with the POST: a poll would throw here and not be answered quietly.
    const auto never = [](qint64) -> Json { throw std::logic_error("no poll expected"); };
    // The waits show how seconds become text: 42 gives "42 s" and 90 gives "1 min 30 s", while 0
    // or no value gives a sentence without a time. The timed cases fix the limits: a wake still
    // "sending" fails after 20 s, and one that was sent is given up at 180 s. A desk seen online
    // ends the wake as a success even if the helper has not yet confirmed sending.
    const QList<WakeCase> cases = {
        {"repeat with a wait",
         refusal(serviceError(429, "RATE_LIMITED", "Slow down.", QStringLiteral("wake_repeat"), 42)),
         never,
         {{WakePhase::refused, 0}},
         QStringLiteral("A wake signal was sent to this desk a moment ago. You can send another in 42 s.")},
        {"repeat without a wait",
         refusal(serviceError(429, "RATE_LIMITED", "Slow down.", QStringLiteral("wake_repeat"), 0)),
         never,
         {{WakePhase::refused, 0}},
         QStringLiteral("A wake signal was sent to this desk a moment ago. Wait before sending another.")},
        {"account with a wait",
         refusal(serviceError(429, "RATE_LIMITED", "Slow down.", QStringLiteral("wake_account"), 90)),
         never,
         {{WakePhase::refused, 0}},
         QStringLiteral("Your account sent too many wake signals. You can send another in 1 min 30 s.")},
        {"account without a wait",
         refusal(serviceError(429, "RATE_LIMITED", "Slow down.", QStringLiteral("wake_account"))),
         never,
         {{WakePhase::refused, 0}},
         QStringLiteral("Your account sent too many wake signals. Try again later.")},
        {"another refusal",
         refusal(serviceError(409, "NO_HELPER", "  No other desk of your account is online on the same network. ")),
         never,
         {{WakePhase::refused, 0}},
         QStringLiteral("No other desk of your account is online on the same network.")},
        {"no service",
         [](const ScriptedApi::Call&) -> Json {
             throw NetworkError(NetworkError::Kind::Socket, QStringLiteral("refused"));
         },
         never,
         {{WakePhase::refused, 0}},
         QStringLiteral("The service could not be reached. Try again.")},
        {"no wake ID",
         ok(Json{{"wake", {{"helper", {{"name", "A"}}}}}}),
         never,
         {{WakePhase::refused, 0}},
         QStringLiteral("The wake signal could not be sent. Try again.")},
        {"unknown wake",
         ok(posted()),
         [](qint64) -> Json { throw serviceError(404, "WAKE_NOT_FOUND", "This wake is not known."); },
         {{WakePhase::sending, 0}, {WakePhase::failed, 0}},
         QStringLiteral("A did not answer. It may have just gone offline; try again.")},
        {"sending for 20 s",
         ok(posted()),
         [](qint64) { return state("sending"); },
         {{WakePhase::sending, 0}, {WakePhase::failed, 20'000}},
         QStringLiteral("A did not answer. It may have just gone offline; try again.")},
        {"the helper failed",
         ok(posted()),
         [](qint64 ms) { return ms < 3000 ? state("sending") : state("failed", false, "socket_error"); },
         {{WakePhase::sending, 0}, {WakePhase::failed, 3000}},
         QStringLiteral("A could not send the wake signal (its network did not allow the broadcast).")},
        {"an unknown reason",
         ok(posted()),
         [](qint64) { return state("failed", false, "odd"); },
         {{WakePhase::sending, 0}, {WakePhase::failed, 0}},
         QStringLiteral("A could not send the wake signal (an error).")},
        {"online while sending",
         ok(posted()),
         [](qint64 ms) { return state("sending", ms >= 2000); },
         {{WakePhase::sending, 0}, {WakePhase::online, 2000}},
         QStringLiteral("B is online."),
         true},
        {"sent, then online",
         ok(posted()),
         [](qint64 ms) { return state("sent", ms >= 30'000); },
         {{WakePhase::sending, 0}, {WakePhase::sent, 0}, {WakePhase::online, 30'000}},
         QStringLiteral("B is online."),
         true},
        {"sent, never online",
         ok(posted()),
         [](qint64) { return state("sent"); },
         {{WakePhase::sending, 0}, {WakePhase::sent, 0}, {WakePhase::stillOffline, 180'000}},
         stillOffline},
        {"a blank helper name",
         ok(posted("   ")),
         [](qint64) { return state("sent"); },
         {{WakePhase::sending, 0}, {WakePhase::sent, 0}, {WakePhase::stillOffline, 180'000}},
         stillOffline},
    };
    for (const WakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        make(loopbackSend({catcher.port()}, false));
        service.calls.clear();
        const qint64 start = clock.monotonicMs();
        // A poll is answered by the time since this case began, so that a case can change its
        // answer at a given moment, such as from 3000 ms on.
        service.answer = [&](const ScriptedApi::Call& call) {
            return call.method == QLatin1String("POST") ? c.post(call) : c.poll(clock.monotonicMs() - start);
        };
        QList<Phase> seen;
        QList<QString> texts;
        QObject::connect(wol.get(), &WakeOnLan::changed, [&] {
            const auto wake = wol->wakeOf(QStringLiteral("desk-b"));
            // A change that keeps the phase is skipped, so the list holds transitions, and each
            // text is the one shown on entering its phase.
            if (wake && (seen.isEmpty() || seen.last().phase != wake->phase)) {
                seen.append({wake->phase, clock.monotonicMs() - start});
                texts.append(wake->text);
            }
        });
        int onOnline = 0;
        const AccountDevice b{QStringLiteral("desk-b"),
                              QStringLiteral("123456789"),
                              QStringLiteral("B"),
                              QStringLiteral("linux"),
                              QStringLiteral("offline"),
                              std::nullopt,
                              true};
        startDetached(wol->wake(b, [&onOnline]() -> QCoro::Task<void> {
            ++onOnline;
            co_return;
        }));
        // 200 s outlast the longest case, which ends at 180 s. The steps of one second let each
        // poll see its own time; one big jump would blur the moments compared below.
        for (int s = 0; s < 200; ++s)
            clock.advance(1000);
        ASSERT_FALSE(seen.isEmpty());
        EXPECT_EQ(seen.first().phase, WakePhase::asking);
        EXPECT_EQ(texts.first(), QStringLiteral("Asking the service to wake B…"));
        // Only the phases lose their first entry. The texts keep it, so texts[1] belongs to
        // seen[0] and to the first expected phase.
        seen.removeFirst();
        ASSERT_EQ(seen.size(), c.phases.size());
        for (int i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(wakePhaseName(seen[i].phase), wakePhaseName(c.phases[i].phase)) << i;
            EXPECT_EQ(seen[i].atMs, c.phases[i].atMs) << i;
        }
        EXPECT_EQ(texts.last(), c.text);
        // The callback runs once when the desk comes online, and not at all when the wake is
        // refused, fails or is given up.
        EXPECT_EQ(onOnline, c.onOnlineRan ? 1 : 0);
        // The helper is named as the service said, "another desk" for a blank name.
        const QString helper = QLatin1String(c.name) == QLatin1String("a blank helper name")
            ? QStringLiteral("another desk")
            : QStringLiteral("A");
        if (c.phases.first().phase == WakePhase::sending) {
            EXPECT_EQ(texts[1], QStringLiteral("Sending a wake signal through ") + helper + QStringLiteral("…"));
        }
        // texts[2] is the second expected phase, because "asking" still takes index 0.
        if (c.phases.size() > 1 && c.phases[1].phase == WakePhase::sent) {
            EXPECT_EQ(texts[2],
                      QStringLiteral("Wake signal sent through ") + helper
                          + QStringLiteral(". It can take a minute to come online."));
        }
        for (const auto& call : service.calls) {
            EXPECT_TRUE(call.account);
            if (call.method == QLatin1String("GET")) {
                EXPECT_EQ(call.path, QStringLiteral("/v1/wake/wake%2F1%20x"));
            }
        }
    }
}

TEST_F(WolFixture, ABusyWakeIsNotRepeatedAndAnEndedOneIsForgottenOnceTheDeskSleepsAgain)
{
    bool online = false;
    service.answer = [&](const ScriptedApi::Call& call) {
        return call.method == QLatin1String("POST") ? posted() : state("sent", online);
    };
    AccountDevice b{QStringLiteral("desk-b"),
                    QStringLiteral("123456789"),
                    QStringLiteral("B"),
                    QStringLiteral("linux"),
                    QStringLiteral("offline"),
                    std::nullopt,
                    true};
    // The double answers at once, so the wake has gone through the POST and its first poll to
    // "sent" before the clock moves. An empty callback is allowed, even though this wake does come
    // online later.
    startDetached(wol->wake(b, {}));
    ASSERT_EQ(wakePhaseName(wol->wakeOf(b.deviceId)->phase), wakePhaseName(WakePhase::sent));
    // The first wake is still being followed, so this one is dropped without a second POST.
    startDetached(wol->wake(b, {}));
    EXPECT_EQ(service.lines().count(QStringLiteral("POST /v1/wake")), 1);

    online = true;
    clock.advance(5000);
    ASSERT_EQ(wakePhaseName(wol->wakeOf(b.deviceId)->phase), wakePhaseName(WakePhase::online));
    const QDateTime onlineAt = wol->wakeOf(b.deviceId)->at;

    // Kept while the list shows it online, or was read before the wake ended.
    b.status = QStringLiteral("online");
    // Three calls, one condition each: the desk must be listed as not online, and the list must
    // not be older than the end of the wake. A list read 1 ms earlier may still show the state
    // before the wake, while one of the very same moment counts. The result tells whether
    // something was forgotten.
    EXPECT_FALSE(wol->forgetEndedWakes({b}, onlineAt));
    b.status = QStringLiteral("offline");
    EXPECT_FALSE(wol->forgetEndedWakes({b}, onlineAt.addMSecs(-1)));
    EXPECT_TRUE(wol->forgetEndedWakes({b}, onlineAt));
    EXPECT_FALSE(wol->wakeOf(b.deviceId));

    // A refused wake is final: pressing again asks again.
    service.answer = [](const ScriptedApi::Call&) -> Json { throw serviceError(409, "NO_HELPER", "No helper."); };
    // Both calls reach the service, which makes 3 with the POST from the start: a refused wake,
    // unlike a running one, does not block the next.
    startDetached(wol->wake(b, {}));
    startDetached(wol->wake(b, {}));
    EXPECT_EQ(service.lines().count(QStringLiteral("POST /v1/wake")), 3);
    EXPECT_EQ(wol->wakeOf(b.deviceId)->text, QStringLiteral("No helper."));
}

// Runs against the real network of the computer it is on, so it checks how the answers fit
// together and expects no particular address.
TEST(WolDiscovery, ThisComputerGivesItsDefaultRoutesAdapterOrNone)
{
    const auto network = linuxWolNetwork();
    const std::optional<WolTarget> target = discoverWolTarget(*network);
    const std::optional<QString> route = network->defaultRouteInterface();
    if (!route) {
        EXPECT_FALSE(target);
        return;
    }
    // Whatever it picked is the default route's adapter on one of its networks.
    const QList<WolAdapter> adapters = network->adaptersNamed(*route);
    ASSERT_FALSE(adapters.isEmpty());
    // A default route does not guarantee a target, so finding none is accepted here.
    if (target) {
        // The MAC is parsed and written out again so that both sides have the same spelling. An
        // adapter can be listed once for each of its networks, so the first entry gives the MAC
        // while the network may match any of them.
        EXPECT_EQ(target->macs, QStringList{macText(*parseMac(adapters.first().mac))});
        EXPECT_TRUE(std::any_of(adapters.begin(), adapters.end(),
                                [&](const WolAdapter& a) { return a.network == target->network; }));
    }
}
