// The control channel between two clients over an in-memory data channel pair, and the
// host's narrowing and widening of a session's capabilities.
#include "platform/async.h"
#include "fakes.h"

#include "service/api_error.h"
#include "platform/method_channel.h"
#include "support/memory_rtc.h"
#include "session/session_summaries.h"
#include "support/async_test.h"
#include "support/session_builder.h"
#include "support/nested_json.h"

#include <QCoroSignal>
#include <gtest/gtest.h>
#include "support/desk_state.h"

using namespace fv;
using namespace fvtest;

namespace {

// Everything a controller may request in these tests. The session below grants three of these
// eight rights, which leaves room for both widening and narrowing.
const Json kAll = Json::array({"screen.view", "input.control", "chat", "files.send", "files.receive", "clipboard.read",
                               "clipboard.write", "audio.listen"});

QStringList names(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* n : list)
        out << QString::fromLatin1(n);
    return out;
}

// The session as one side sees it. Both fixtures are "dev-1" to themselves, so the flag decides
// whether that ID stands as host or as controller. The tests build on its starting values: ID s1,
// epoch 3, and the rights screen.view, chat and files.send.
Json sessionFor(bool host)
{
    return Json{{"id", "s1"},
                {"state", "active"},
                {"mode", "attended"},
                {"hostDeviceId", host ? "dev-1" : "other-desk"},
                {"controllerDeviceId", host ? "other-desk" : "dev-1"},
                {"hostName", "Studio"},
                {"controllerName", "Laptop"},
                {"hostPublicId", "222333444"},
                {"capabilities", Json::array({"screen.view", "chat", "files.send"})},
                {"requestedCapabilities", kAll},
                {"permissionEpoch", 3}};
}

// Two desks in one session, each with its own fake service. Only the data channel pair joins them:
// a message sent on one end reaches the other desk, but whatever a service pushes must be pushed
// to both sides separately.
struct Pair {
    ClientFixture hostSide;
    ClientFixture controllerSide;
    std::shared_ptr<MemoryDataChannel> hostChannel;
    std::shared_ptr<MemoryDataChannel> controllerChannel;
    QList<Json> hostReceived;

    Pair()
    {
        // The session has to exist before the channels are handed over below, because the control
        // channel object belongs to the session.
        for (auto* f : {&hostSide, &controllerSide}) {
            f->goOnline();
            fvtest::enterSession(f->c(), sessionFor(f == &hostSide));
            // The same three rights that the session lists as granted, so what the host allows and
            // what the session says agree at the start.
            fvtest::SessionBuilder::allow(*f->c().session(), names({"screen.view", "chat", "files.send"}));
        }
        // Lets a post of changed permissions succeed. A test that needs a failure replaces this
        // override as a whole, including this answer.
        hostSide.service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
            if (r.path == QLatin1String("/v1/sessions/s1/permissions"))
                return jsonAnswer(200, Json{{"ok", true}});
            return std::nullopt;
        };
        auto [a, b] = MemoryDataChannel::pair(QStringLiteral("control"), RtcDataChannelInit{});
        hostChannel = a;
        controllerChannel = b;
        hostSide.c().session()->controlChannel().take(hostChannel);
        controllerSide.c().session()->controlChannel().take(controllerChannel);
        // The handler keeps a pointer to this Pair, so a Pair must stay where it was built and not
        // be copied or moved.
        hostSide.c().session()->controlChannel().handle(QStringLiteral("probe"), [this](Json m) -> QCoro::Task<void> {
            hostReceived << m;
            co_return;
        });
        // Lets the channels open and their first messages arrive before the test body starts.
        settle();
    }
    void settle()
    {
        hostSide.settle();
        controllerSide.settle();
    }
    Desk& host() { return hostSide.c(); }
    Desk& controller() { return controllerSide.c(); }
    // Parses each message this end has sent so far, in order. It is meant for JSON text; a frame
    // that does not parse throws and fails the test.
    QList<Json> sentBy(const MemoryDataChannel& channel) const
    {
        QList<Json> out;
        for (const auto& m : channel.sent())
            out << Json::parse(m.data.toStdString());
        return out;
    }
    // Plays the service announcing a new list of rights to one side. For a change that both desks
    // should learn of, call it once per side.
    void servicePermissions(ClientFixture& f, const Json& capabilities, const Json& epoch)
    {
        f.service.socket()->push(Json{{"type", "session.permissions"},
                                      {"sessionId", "s1"},
                                      {"capabilities", capabilities},
                                      {"permissionEpoch", epoch}});
        f.settle();
    }
};

// A valid probe of exactly the given number of characters. The fixed parts take 29 and 2, so 65536
// leaves 65505 letters of padding. The size must be at least 31. The text is plain ASCII, so its
// characters and bytes are equal in number.
QString padded(qsizetype size)
{
    QString head = QStringLiteral("{\"v\":1,\"type\":\"probe\",\"pad\":\"");
    const QString tail = QStringLiteral("\"}");
    return head + QString(size - head.size() - tail.size(), QLatin1Char('x')) + tail;
}

QString deep(int depth)
{
    return QString::fromStdString(fvtest::nestedJson(R"("v":1,"type":"probe")", depth));
}

} // namespace

TEST(Control, IntakeTable)
{
    struct Case {
        const char* name;
        QString frame;
        // The two flags give three outcomes: the frame is handled, it is dropped silently, or it
        // is dropped with a notice to the user. No row expects both.
        bool handled;
        bool notice;
    };
    // Rows come in pairs around the limits: 65536 characters pass and 65537 do not, 64 levels pass
    // and 65 do not. A frame that is not a version 1 message is dropped without a word. The one
    // with a notice has the right version but a type that is not text.
    const std::vector<Case> cases = {
        {"65536 characters", padded(65536), true, false},
        {"65537 characters", padded(65537), false, false},
        {"v 2", QStringLiteral(R"({"v":2,"type":"probe"})"), false, false},
        {"no v", QStringLiteral(R"({"type":"probe"})"), false, false},
        {"numeric type", QStringLiteral(R"({"v":1,"type":7})"), false, true},
        {"unknown type", QStringLiteral(R"({"v":1,"type":"no.such.kind"})"), false, false},
        {"not JSON", QStringLiteral("{\"v\":1,"), false, false},
        {"not an object", QStringLiteral("[1,2]"), false, false},
        {"63 levels", deep(63), true, false},
        {"64 levels", deep(64), true, false},
        {"65 levels", deep(65), false, false},
        // The deepest that fits in a message; a value this deep overflowed the stack.
        {"32000 levels", deep(32000), false, false},
    };
    for (const auto& c : cases) {
        // A new Pair per row, so the counts of received probes start at zero.
        Pair p;
        // Delivered as the host's channel would hand it over (the sending side refuses
        // oversized messages itself).
        Q_EMIT p.hostChannel->message(RtcDataChannelMessage{false, c.frame.toUtf8()});
        p.settle();
        EXPECT_EQ(p.hostReceived.size(), c.handled ? 1 : 0) << c.name;
        EXPECT_EQ(!p.host().noticeText().isEmpty(), c.notice) << c.name;
        if (c.notice) {
            // Only the start of the notice is compared; the reason after the colon is left open.
            EXPECT_TRUE(
                p.host().noticeText().startsWith(QStringLiteral("A message from your partner could not be used: ")))
                << c.name;
            EXPECT_EQ(p.host().noticeSession(), std::optional<QString>(QStringLiteral("s1")));
        }
        // The session goes on, and the next message is handled.
        ASSERT_TRUE(p.host().session()) << c.name;
        p.controllerChannel->send(QStringLiteral(R"({"v":1,"type":"probe"})"));
        p.settle();
        // One more than before: a handled frame plus this probe makes 2, a dropped frame plus this
        // probe makes 1.
        EXPECT_EQ(p.hostReceived.size(), c.handled ? 2 : 1) << c.name;
    }
}

TEST(Control, MessagesForAnOlderSessionAreDroppedAndBinaryFramesIgnored)
{
    Pair p;
    // The content would be a valid probe. It is sent as bytes and not as text, and that alone must
    // keep it from the handler.
    p.controllerChannel->send(QByteArray(R"({"v":1,"type":"probe"})"));
    p.settle();
    EXPECT_TRUE(p.hostReceived.isEmpty());
    // A later session of the host: the channel taken for s1 reaches none of its handlers.
    Json later = sessionFor(true);
    later["id"] = "s2";
    fvtest::enterSession(p.host(), later);
    // The new session gets a probe handler of its own that writes to the same list. If the old
    // channel were wired to whichever session is current, this handler would record the message
    // and the check below would fail.
    p.host().session()->controlChannel().handle(QStringLiteral("probe"), [&p](Json m) -> QCoro::Task<void> {
        p.hostReceived << m;
        co_return;
    });
    p.controllerChannel->send(QStringLiteral(R"({"v":1,"type":"probe"})"));
    p.settle();
    EXPECT_TRUE(p.hostReceived.isEmpty());
}

TEST(Control, AWaitingHandlerDoesNotHoldBackTheNextMessage)
{
    Pair p;
    QStringList order;
    // Holds the slow handler at its co_await until the test emits done, so the order does not
    // depend on timing.
    auto gate = std::make_shared<fv::detail::Completion>();
    p.host().session()->controlChannel().handle(QStringLiteral("slow"), [&](Json) -> QCoro::Task<void> {
        order << QStringLiteral("slow started");
        co_await fv::nextSignal(gate.get(), &fv::detail::Completion::done);
        order << QStringLiteral("slow done");
    });
    // Registers the type that Pair has already registered. The later handler is the one that runs,
    // as the expected order shows.
    p.host().session()->controlChannel().handle(QStringLiteral("probe"), [&](Json) -> QCoro::Task<void> {
        order << QStringLiteral("probe");
        co_return;
    });
    p.controllerChannel->send(QStringLiteral(R"({"v":1,"type":"slow"})"));
    p.controllerChannel->send(QStringLiteral(R"({"v":1,"type":"probe"})"));
    // This settle must come before the signal. A signal is not kept for later listeners, so if
    // done were emitted before the slow handler waits for it, the handler would never finish. It
    // also gives the probe its chance to overtake.
    p.settle();
    Q_EMIT gate->done();
    p.settle();
    EXPECT_EQ(order, names({"slow started", "probe", "slow done"}));
}

TEST(Control, OpeningSendsNoHelloWithoutADeviceKeyAndHelloSetsKeyCapability)
{
    ClientFixture host;
    ClientFixture controller;
    // Built by hand and not with Pair, so no rights are allowed and no probe handler is
    // registered.
    for (auto* f : {&host, &controller}) {
        f->goOnline();
        fvtest::enterSession(f->c(), sessionFor(f == &host));
    }
    auto [a, b] = MemoryDataChannel::pair(QStringLiteral("control"));
    host.c().session()->controlChannel().take(a);
    controller.c().session()->controlChannel().take(b);
    host.settle();
    controller.settle();
    // This desk holds no device key: the controller sends no "hello" when the channel opens,
    // only its media features.
    ASSERT_EQ(b->sent().size(), 1u);
    EXPECT_TRUE(b->sent().front().text().contains(QLatin1String(R"("type":"features")")));
    EXPECT_FALSE(host.c().session()->peerKeyCapable());
    // The capability follows the latest "hello": a list naming "device-key" sets it, and the plain
    // text "device-key" further down does not count as a list.
    b->send(QStringLiteral(R"({"v":1,"type":"hello","methods":["device-key"]})"));
    host.settle();
    EXPECT_TRUE(host.c().session()->peerKeyCapable());
    // A "hello" without a list of methods takes the capability back.
    b->send(QStringLiteral(R"({"v":1,"type":"hello","methods":"device-key"})"));
    host.settle();
    EXPECT_FALSE(host.c().session()->peerKeyCapable());
}

TEST(Control, SendingWithoutAnOpenChannelDropsTheMessage)
{
    ClientFixture f;
    fvtest::describeSession(f.c(), sessionFor(true));
    f.c().session()->sendControl(Json{{"v", 1}, {"type", "probe"}}); // no channel
    auto [a, b] = MemoryDataChannel::pair(QStringLiteral("control"));
    f.c().session()->controlChannel().take(a);
    f.c().session()->sendControl(Json{{"v", 1}, {"type", "probe"}}); // not open yet
    // Both messages above are gone, the one without a channel and the one on a channel that has
    // not opened. Neither call throws, so a caller that needs delivery cannot learn of the loss
    // this way.
    EXPECT_TRUE(a->sent().empty());
    f.settle();
    // Counting after the channel has opened makes the last check independent of how many messages
    // the opening itself sends.
    const std::size_t announced = a->sent().size(); // the media features, once open
    f.c().session()->sendControl(Json{{"v", 1}, {"type", "probe"}});
    EXPECT_EQ(a->sent().size(), announced + 1);
}

TEST(Permissions, HostTurnsChatOffThenTheServiceBringsTheNewEpoch)
{
    Pair p;
    auto call = p.host().session()->setPermission(QStringLiteral("chat"), false);
    fvtest::await(std::move(call), 2000);
    // Narrowed at once on the host, announced with the epoch in force.
    EXPECT_EQ(p.host().session()->capabilities(), names({"screen.view", "files.send"}));
    QList<Json> sent; // beside the host's answer to the controller's media features
    for (const Json& m : p.sentBy(*p.hostChannel))
        if (m.value("type", std::string()) == "permission")
            sent << m;
    ASSERT_EQ(sent.size(), 1);
    // Comparing the text also fixes the order of the keys. The epoch is still 3 because a new
    // number comes from the service, not from the host.
    EXPECT_EQ(sent.front().dump(),
              R"({"v":1,"type":"permission","permissionEpoch":3,"capabilities":["screen.view","files.send"]})");
    const auto posts = p.hostSide.service.http->requests;
    ASSERT_FALSE(posts.isEmpty());
    EXPECT_EQ(posts.back().path, QStringLiteral("/v1/sessions/s1/permissions"));
    // The post carries the full list that remains, not the right that was taken away.
    EXPECT_EQ(posts.back().body, (Json{{"capabilities", {"screen.view", "files.send"}}}));

    p.settle();
    EXPECT_EQ(p.controller().session()->capabilities(), names({"screen.view", "files.send"}));
    // The host's message narrowed the rights but left the epoch alone. It moves to 4 when the
    // service's announcement arrives further down.
    EXPECT_EQ(p.controller().session()->epoch(), 3);
    const int notes = p.controller().notices().localNoteCount();
    // The controller's user is told of the loss in at least one local note.
    EXPECT_GE(notes, 1);

    const Json after = Json::array({"screen.view", "files.send"});
    p.servicePermissions(p.controllerSide, after, 4);
    p.servicePermissions(p.hostSide, after, 4);
    EXPECT_EQ(p.controller().session()->epoch(), 4);
    EXPECT_EQ(p.host().session()->epoch(), 4);

    // A right this desk cannot give is never asked for.
    const auto postsBefore = p.hostSide.service.http->requests.size();
    // The host could turn chat off but cannot turn it on again. The call ends without an error; it
    // simply changes nothing and posts nothing.
    auto widen = p.host().session()->setPermission(QStringLiteral("chat"), true);
    fvtest::await(std::move(widen), 2000);
    EXPECT_FALSE(p.host().session()->capabilities().contains(QStringLiteral("chat")));
    EXPECT_EQ(p.hostSide.service.http->requests.size(), postsBefore);

    // A late list of an older epoch re-opens nothing.
    const Json older = Json::array({"screen.view", "files.send", "chat"});
    // The epoch goes from 4 straight to 6, so gaps are accepted. The list of epoch 5 that follows
    // is then older than the one in force, and its "chat" must be ignored on both sides.
    p.servicePermissions(p.hostSide, after, 6);
    p.servicePermissions(p.controllerSide, after, 6);
    p.servicePermissions(p.hostSide, older, 5);
    p.servicePermissions(p.controllerSide, older, 5);
    EXPECT_FALSE(p.host().session()->capabilities().contains(QStringLiteral("chat")));
    EXPECT_FALSE(p.controller().session()->capabilities().contains(QStringLiteral("chat")));
    EXPECT_EQ(p.controller().session()->epoch(), 6);
}

TEST(Permissions, AControllerTakesOnlyNarrowingsNotOlderThanItsEpoch)
{
    struct Case {
        const char* name;
        Json message;
        QStringList after;
    };
    // The controller starts with three rights at epoch 3. An equal epoch is new enough to narrow,
    // so the first row leaves screen.view. A list of all eight rights leaves the same three, as a
    // message from the host can take away but not add. Epochs 2 and -1 change nothing.
    const std::vector<Case> cases = {
        {"narrows", Json{{"v", 1}, {"type", "permission"}, {"permissionEpoch", 3}, {"capabilities", {"screen.view"}}},
         names({"screen.view"})},
        {"never widens", Json{{"v", 1}, {"type", "permission"}, {"permissionEpoch", 3}, {"capabilities", kAll}},
         names({"screen.view", "chat", "files.send"})},
        {"older epoch",
         Json{{"v", 1}, {"type", "permission"}, {"permissionEpoch", 2}, {"capabilities", {"screen.view"}}},
         names({"screen.view", "chat", "files.send"})},
        {"malformed",
         Json{{"v", 1}, {"type", "permission"}, {"permissionEpoch", -1}, {"capabilities", {"screen.view"}}},
         names({"screen.view", "chat", "files.send"})},
    };
    for (const auto& c : cases) {
        Pair p;
        // Written straight to the channel, so the host's own rules cannot stop or correct the
        // message before it reaches the controller.
        p.hostChannel->send(QString::fromStdString(c.message.dump()));
        p.settle();
        EXPECT_EQ(p.controller().session()->capabilities(), c.after) << c.name;
        // Not even the accepted narrowing changes the epoch.
        EXPECT_EQ(p.controller().session()->epoch(), 3) << c.name;
        // A malformed permission message is ignored silently, unlike the message with a numeric
        // type in the intake table.
        EXPECT_TRUE(p.controller().noticeText().isEmpty()) << c.name;
    }
}

TEST(Permissions, WhileHeldWideningIsRefusedAndNarrowingWaitsForResync)
{
    Pair p;
    // Holds the session until 20,000 ms from now on the desk's own clock, far beyond what the
    // waits in this test take.
    fvtest::SessionBuilder::held(*p.host().session(), p.host().deskClock().nowMs() + 20'000);
    // With the input helper present and share 1 chosen, the host could otherwise offer
    // input.control. The refusal below therefore comes from the hold and not from a right this
    // desk cannot give.
    fvtest::withLocalInput(p.host(), true);
    p.host().session()->chooseShare(true, 1, std::nullopt);
    auto widen = p.host().session()->setPermission(QStringLiteral("input.control"), true);
    try {
        fvtest::await(std::move(widen), 2000);
        ADD_FAILURE() << "widening while held was accepted";
    } catch (const StateError& e) {
        EXPECT_EQ(e.text(),
                  QStringLiteral("You can allow more once Farolivent is back in touch with the service. Turning things "
                                 "off and Stop work now."));
    }
    // The refused call must leave no trace; otherwise the right could come into force once the
    // hold ends.
    EXPECT_FALSE(p.host().session()->record().allowed.contains(QStringLiteral("input.control")));
    const auto before = p.hostSide.service.http->requests.size();
    auto narrow = p.host().session()->setPermission(QStringLiteral("files.send"), false);
    fvtest::await(std::move(narrow), 2000);
    // While held, the narrowing counts as done but unsynced: no request goes out, and the flag
    // remembers that the service still has to be told.
    EXPECT_TRUE(p.host().session()->permissionsUnsynced());
    EXPECT_EQ(p.hostSide.service.http->requests.size(), before);
    p.settle();
    // The controller learns of it over the data channel, which does not need the service.
    EXPECT_EQ(p.controller().session()->capabilities(), names({"screen.view", "chat"}));
}

TEST(Permissions, ARetryableFailureOfANarrowingIsKeptForResyncOthersAreRaised)
{
    // 503 may pass, so the call succeeds and the change is kept for later. 403 is a final answer,
    // so the caller gets the error and nothing is left to resync.
    for (int status : {503, 403}) {
        Pair p;
        p.hostSide.service.override = [status](const Recorded& r) -> std::optional<HttpAnswer> {
            if (r.path == QLatin1String("/v1/sessions/s1/permissions"))
                return errorAnswer(status, QStringLiteral("nope"));
            return std::nullopt;
        };
        bool raised = false;
        auto call = p.host().session()->setPermission(QStringLiteral("chat"), false);
        try {
            fvtest::await(std::move(call), 2000);
        } catch (const std::exception&) {
            raised = true;
        }
        EXPECT_EQ(raised, status == 403) << status;
        EXPECT_EQ(p.host().session()->permissionsUnsynced(), status == 503) << status;
        // The right is gone on the host in both cases. A failed post does not give it back, so
        // turning something off works whatever the service answers.
        EXPECT_FALSE(p.host().session()->capabilities().contains(QStringLiteral("chat"))) << status;
        if (status != 503)
            continue;
        // Once the service is back in touch, the current list is posted again.
        p.hostSide.service.override = {};
        // Counted after the failed post, so the loop below sees just what the resync sends.
        const auto before = p.hostSide.service.http->requests.size();
        auto resync = p.host().session()->resyncPermissions();
        fvtest::await(std::move(resync), 2000);
        QList<Recorded> posts;
        for (qsizetype i = before; i < p.hostSide.service.http->requests.size(); ++i)
            if (p.hostSide.service.http->requests[i].path == QLatin1String("/v1/sessions/s1/permissions"))
                posts << p.hostSide.service.http->requests[i];
        // Exactly one post with the current list, not a replay of the earlier attempts.
        ASSERT_EQ(posts.size(), 1);
        EXPECT_EQ(posts.front().body, (Json{{"capabilities", {"screen.view", "files.send"}}}));
    }
}

TEST(Permissions, ANarrowingLeftForResyncIsPostedAgainAtTheNextAuthenticated)
{
    Pair p;
    p.hostSide.service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
        if (r.path == QLatin1String("/v1/sessions/s1/permissions"))
            return errorAnswer(503, QStringLiteral("SERVICE_RESTARTING"));
        return std::nullopt;
    };
    // The first post meets the 503 and leaves the flag set. This test does not call
    // resyncPermissions itself: the frame pushed below has to start it.
    auto narrow = p.host().session()->setPermission(QStringLiteral("chat"), false);
    fvtest::await(std::move(narrow), 2000);
    ASSERT_TRUE(p.host().session()->permissionsUnsynced());
    // The override must be exchanged before the frame is pushed, or the repeated post would meet
    // the 503 again.
    p.hostSide.service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
        if (r.path == QLatin1String("/v1/sessions/s1/permissions"))
            return jsonAnswer(200, Json{{"ok", true}});
        return std::nullopt;
    };
    const auto before = p.hostSide.service.http->requests.size();
    // Evaluated anew at each call, because the wait below polls it until the post turns up.
    // Requests from before the frame are skipped.
    auto posts = [&] {
        QList<Recorded> out;
        for (qsizetype i = before; i < p.hostSide.service.http->requests.size(); ++i)
            if (p.hostSide.service.http->requests[i].path == QLatin1String("/v1/sessions/s1/permissions"))
                out << p.hostSide.service.http->requests[i];
        return out;
    };
    p.hostSide.service.socket()->push(Json{{"type", "authenticated"}, {"features", Json::array({"session.resume"})}});
    // Waits for both signs: the flag is cleared and a post has really been made. The flag alone
    // would not show that the service was told.
    ASSERT_TRUE(
        fvtest::waitUntil([&] { return !p.host().session()->permissionsUnsynced() && !posts().isEmpty(); }, 2000));
    EXPECT_EQ(posts().front().body, (Json{{"capabilities", {"screen.view", "files.send"}}}));
    EXPECT_TRUE(p.host().session());
}

TEST(Permissions, HostChoicesFollowTheRequestTheOffersAndTheHelper)
{
    // Rights this desk cannot give (chat, files, clipboard) are never offered, even when asked for.
    const QStringList control{QStringLiteral("input.control")};
    struct Case {
        const char* name;
        bool helper;
        bool controllable;
        Json requested;
        QStringList choices;
    };
    // The first row meets the three conditions: a helper, a share it can drive, and a request for
    // control. Each later row takes away one of them, and that is enough to leave no choice.
    const std::vector<Case> cases = {
        {"everything", true, true, kAll, control},
        {"no input helper", false, true, kAll, {}},
        {"a share the helper cannot drive", true, false, kAll, {}},
        {"control not requested", true, true, Json::array({"screen.view", "clipboard.read", "chat"}), {}},
    };
    for (const auto& c : cases) {
        Pair p;
        fvtest::withLocalInput(p.host(), c.helper);
        // The share's number stands for the row's flag: 1 is one the helper can drive here, 2 is
        // one it cannot.
        p.host().session()->chooseShare(true, c.controllable ? 1 : 2, std::nullopt);
        Json session = sessionFor(true);
        session["requestedCapabilities"] = c.requested;
        // Describes the session again with the row's request, because the one Pair entered asked
        // for everything.
        fvtest::describeSession(p.host(), session);
        EXPECT_EQ(p.host().session()->hostPermissionChoices(), c.choices) << c.name;
        EXPECT_TRUE(p.controller().session()->hostPermissionChoices().isEmpty()) << c.name;
        // The same session back in the requested state offers nothing, not even in the row that
        // meets the conditions.
        session["state"] = "requested";
        fvtest::describeSession(p.host(), session);
        EXPECT_TRUE(p.host().session()->hostPermissionChoices().isEmpty()) << c.name;
    }
}

TEST(Summaries, HostBannerLines)
{
    // The same peer in three situations. An active session names the kind of control and then the
    // route, and without a route that last part is left out. When the first argument is false, the
    // line says that nothing is shared yet and omits both, although a route and control are passed
    // in.
    EXPECT_EQ(hostBannerSummary(true, false, QStringLiteral("Laptop"), QStringLiteral("Direct"), false),
              QStringLiteral("Sharing your screen with Laptop · View only · Direct"));
    EXPECT_EQ(hostBannerSummary(true, true, QStringLiteral("Laptop"), std::nullopt, true),
              QStringLiteral("Unattended session with Laptop · Control allowed"));
    EXPECT_EQ(hostBannerSummary(false, true, QStringLiteral("Laptop"), QStringLiteral("Relayed (TURN)"), true),
              QStringLiteral("Unattended request from Laptop · verifying, nothing is shared yet"));
}

TEST(Summaries, ControllerStatusLine)
{
    Pair p;
    Desk& c = p.controller();
    // This text is the whole status line until a connection exists; after that the line is
    // composed from the session.
    fvtest::withStatus(c, QStringLiteral("Establishing encrypted connection"));
    // What the request offered is not known here.
    fvtest::SessionBuilder::offered(*c.session(), std::nullopt);
    EXPECT_EQ(c.session()->controllerStatusLine(), QStringLiteral("Establishing encrypted connection"));
    // From a "host" and an "srflx" candidate the route is shown as "Direct".
    fvtest::SessionBuilder::connected(*c.session(),
                                      ConnectionRoute{QStringLiteral("host"), QStringLiteral("srflx"), QString()});
    EXPECT_EQ(
        c.session()->controllerStatusLine(),
        QStringLiteral(
            "Connected to Studio (222 333 444) · View only · the host has not allowed keyboard and mouse · Direct"));
    // Control is still missing, but the reason changes. With an unknown offer the line blames the
    // host's choice; with a known offer that lacks input.control it says that this desk doesn't
    // offer it.
    fvtest::SessionBuilder::offered(*c.session(), names({"screen.view", "clipboard.read"}));
    EXPECT_EQ(c.session()->controllerStatusLine(),
              QStringLiteral(
                  "Connected to Studio (222 333 444) · View only · this desk doesn't offer remote control · Direct"));
    Json session = sessionFor(false);
    session["capabilities"] = Json::array({"screen.view", "input.control"});
    fvtest::describeSession(c, session);
    EXPECT_EQ(c.session()->controllerStatusLine(),
              QStringLiteral("Connected to Studio (222 333 444) · Control allowed · Direct"));
    // Now the session counts as having had control before, so its absence reads as turned off by
    // the host. This reason wins over the offer set above, which still lacks input.control.
    fvtest::SessionBuilder::hadControl(*c.session(), true);
    session["capabilities"] = Json::array({"screen.view"});
    fvtest::describeSession(c, session);
    EXPECT_EQ(c.session()->controllerStatusLine(),
              QStringLiteral(
                  "Connected to Studio (222 333 444) · View only · the host turned off keyboard and mouse · Direct"));
}

TEST(Permissions, ATabsNarrowingLeftForResyncIsPostedAgainWhenItsHubIsAuthenticated)
{
    ClientFixture hubSide;
    hubSide.goOnline();
    SessionTab& tab = hubSide.c().openSession();
    fvtest::enterSession(tab, sessionFor(true));
    // Sets the flag directly instead of going through a failed post, since only what happens at
    // the next "authenticated" matters here.
    fvtest::SessionBuilder::permissionsUnsynced(*tab.session(), true);
    hubSide.service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
        if (r.path == QLatin1String("/v1/sessions/s1/permissions"))
            return jsonAnswer(200, Json{{"ok", true}});
        return std::nullopt;
    };
    // The frame arrives on the hub's socket, while the unsynced session belongs to the tab. The
    // hub has to pass the event on to its tabs.
    hubSide.service.socket()->push(Json{{"type", "authenticated"}, {"features", Json::array({"session.resume"})}});
    ASSERT_TRUE(fvtest::waitUntil([&] { return !tab.session()->permissionsUnsynced(); }, 2000));
    const auto paths = hubSide.service.http->paths();
    EXPECT_TRUE(paths.contains(QStringLiteral("POST /v1/sessions/s1/permissions")));
}

// One capture runs on this computer: when it stops, the session the hub hosts ends, not a
// tab's, whichever desks joined last.
TEST(Capture, AStoppedCaptureEndsTheSessionTheHubHosts)
{
    ClientFixture hubSide;
    hubSide.goOnline();
    SessionTab& first = hubSide.c().openSession();
    SessionTab& second = hubSide.c().openSession();
    fvtest::enterSession(hubSide.c(), sessionFor(true));
    // The hub hosts s1, and the two tabs take part in s2 and s3 as controllers. They join after
    // the hub, so picking the latest session would end the wrong one.
    for (auto [tab, id] : {std::pair{&first, "s2"}, std::pair{&second, "s3"}}) {
        Json session = sessionFor(false);
        session["id"] = id;
        fvtest::enterSession(*tab, session);
    }
    // Calls into the app on the capture channel, the way the platform side reports a capture that
    // stopped by itself.
    auto reported =
        MethodChannels::instance().channel(MethodChannels::capture)->invokeApp(QStringLiteral("captureStopped"));
    fvtest::await(std::move(reported), 2000);
    // The session may end some steps after the report has been answered, so each poll settles the
    // fixture before looking.
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            hubSide.settle();
            return !hubSide.c().session();
        },
        2000));
    EXPECT_EQ(hubSide.c().lastEndReason(), QStringLiteral("host_capture_ended"));
    // The tabs only watch other desks, so losing this computer's capture must leave their sessions
    // running.
    EXPECT_TRUE(first.session());
    EXPECT_TRUE(second.session());
}
