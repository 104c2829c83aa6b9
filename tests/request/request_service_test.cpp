// Two desks against the development service: a request, the host's answer through the
// prompt, a refusal and the request timers.
#include "dev_service.h"

#include "service/api_error.h"
#include "desk/desk.h"
#include "media/input_helper_client.h"
#include "media/local_streams.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/method_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/async_test.h"
#include "support/desk_pair.h"
#include "support/desk_state.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace fv;

namespace {

// Answers like a person at the host: accepts with `choice`, or dismisses the dialog.
struct PromptDouble : ConsentPrompt {
    // The tests change accept and choice through a shared pointer after the desk is built. Both
    // are read when open() runs, so they have to be set before the request is sent.
    bool accept = true;
    ConsentChoice choice;
    int opened = 0;
    std::optional<QString> failure;
    void open(Session& session) override
    {
        ++opened;
        // The share is set before consent() in both the accepting and the refusing case. A sole
        // screen without a display ID counts as controllable, so input.control can still be
        // granted with it.
        session.chooseShare(true, 1, std::nullopt);
        auto answer = session.consent(accept, choice);
        // open() cannot wait for the task, so it runs detached and an error would otherwise go
        // unseen. The handler keeps the text in failure, which tests print when a session does not
        // become active. It holds this, so the double must outlive the answer.
        startDetached(std::move(answer), [this](std::exception_ptr e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& error) {
                failure = QString::fromUtf8(error.what());
            }
        });
    }
};

// The native side of the display capture: makes a screen-cast stream and answers its id.
struct CaptureDouble {
    int calls = 0;
    QVariantMap lastConstraints;
    CaptureDouble()
    {
        // The channel table is shared by the process and the handler captures this, so the
        // destructor has to take it out again; left behind, it would write to a dead object. Tests
        // create this double before the desks, so that it is destroyed after them.
        MethodChannels::instance()
            .channel(QStringLiteral("com.farolivent/display-media"))
            ->setHandler([this](QString method, QVariant arguments) -> QCoro::Task<MethodResult> {
                if (method != QLatin1String("getDisplayMedia"))
                    co_return MethodResult::notImplemented();
                ++calls;
                lastConstraints = arguments.toMap().value(QStringLiteral("constraints")).toMap();
                // The reply carries just this ID, so the stream is registered under the same one.
                // The first call makes capture-1 with the track capture-1-video.
                const QString id = QStringLiteral("capture-") + QString::number(calls);
                LocalStreams::instance().createScreenCastTrack(id, id + QStringLiteral("-video"));
                co_return MethodResult::success(QVariantMap{{QStringLiteral("streamId"), id}});
            });
    }
    ~CaptureDouble()
    {
        MethodChannels::instance().channel(QStringLiteral("com.farolivent/display-media"))->setHandler({});
    }
};

using fvtest::DeskPair;
using fvtest::LiveDesk;

// Groups a nine-digit public ID in threes: 800000001 becomes 800 000 001. The last group takes
// whatever follows the sixth character, so a longer ID is not cut.
QString spaced(const QString& id)
{
    return id.left(3) + QLatin1Char(' ') + id.mid(3, 3) + QLatin1Char(' ') + id.mid(6);
}

// The body of the last POST to a path ending in `suffix` (a history read of the same path has none).
dev::Json lastBody(const dev::DevService& service, const QString& suffix)
{
    dev::Json body;
    for (const auto& r : service.requests())
        if (r.method == QLatin1String("POST") && r.path.endsWith(suffix))
            body = r.body;
    return body;
}

} // namespace

// Follows one session from request to grant. The capability list shrinks on the way: the
// controller asks for screen.view, input.control and audio.listen, the prompt allows everything,
// and the host grants the first two because it registered no sound.
TEST(RequestService, RequestPromptConsentAndAcceptedOnBothSides)
{
    CaptureDouble capture;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    auto prompt = std::make_shared<PromptDouble>();
    DeskPair desks(service.endpoint(), {.prompt = prompt});
    auto& host = desks.host;
    auto& controller = desks.controller;
    // Local input has to be on before online(), because the registration checked below must
    // already list input.control.
    fvtest::withLocalInput(*host, true);
    ASSERT_TRUE(desks.online());
    // The host registered what it has, and nothing this build lacks.
    dev::Json hostRegistration;
    for (const auto& r : service.requests())
        if (r.method == QLatin1String("POST") && r.path.endsWith(QLatin1String("/register"))
            && r.body.value("name", "") == "Studio")
            hostRegistration = r.body;
    EXPECT_EQ(hostRegistration["capabilities"], dev::Json::array({"screen.view", "input.control"}));
    // Every flag is on, but rights this build cannot give never reach the grant.
    prompt->choice = ConsentChoice{true, true, true, true, true, true, true};

    fvtest::await(controller->request(spaced(host->identity().publicId())));
    const dev::Json body = lastBody(service, QStringLiteral("/v1/sessions"));
    EXPECT_EQ(body["targetPublicId"], host->identity().publicId().toStdString());
    EXPECT_EQ(body["requestedCapabilities"], dev::Json::array({"screen.view", "input.control", "audio.listen"}));
    EXPECT_FALSE(body.contains("mode"));
    EXPECT_TRUE(controller->ownRequests().contains(QString::fromStdString(body["requestId"].get<std::string>())));

    // request() returns before the host has answered, so both sides are polled. If that times out,
    // an error in the detached consent may be the cause, hence its text in the message.
    ASSERT_TRUE(fvtest::waitUntil([&] { return host->active() && controller->active(); }))
        << prompt->failure.value_or(QString()).toStdString();
    EXPECT_EQ(prompt->opened, 1);
    EXPECT_EQ(capture.calls, 1);
    EXPECT_EQ(capture.lastConstraints.value(QStringLiteral("video")).toBool(), true);
    EXPECT_EQ(capture.lastConstraints.value(QStringLiteral("audio")).toBool(), false);
    const QStringList granted{QStringLiteral("screen.view"), QStringLiteral("input.control")};
    const dev::Json consentBody = lastBody(service, QStringLiteral("/consent"));
    EXPECT_EQ(consentBody["accept"], true);
    EXPECT_EQ(consentBody["capabilities"], dev::Json::array({"screen.view", "input.control"}));
    EXPECT_EQ(host->session()->capabilities(), granted);
    EXPECT_EQ(controller->session()->capabilities(), granted);
    ASSERT_TRUE(host->session()->captureStream());
    EXPECT_TRUE(LocalStreams::instance().stream(*host->session()->captureStream()));

    // A second request while the session runs, and a request for this desk's own ID.
    EXPECT_THROW(fvtest::await(controller->request(host->identity().publicId())), StateError);
    // The running session has to end first; otherwise its own StateError would hide the one for
    // requesting one's own ID.
    fvtest::await(controller->end(controller->ownStopCode()));
    try {
        fvtest::await(controller->request(controller->identity().publicId()));
        ADD_FAILURE() << "own ID accepted";
    } catch (const StateError&) {
    }
}

TEST(RequestService, RefusalEndsTheRequestOnBothSides)
{
    CaptureDouble capture;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    auto prompt = std::make_shared<PromptDouble>();
    DeskPair desks(service.endpoint(), {.prompt = prompt});
    auto& host = desks.host;
    auto& controller = desks.controller;
    ASSERT_TRUE(desks.online());
    prompt->accept = false;
    fvtest::await(controller->request(host->identity().publicId()));
    // opened is part of the condition because the host has no session before the request arrives
    // either; without it, the host's half would already hold.
    ASSERT_TRUE(fvtest::waitUntil([&] { return prompt->opened == 1 && !host->session() && !controller->session(); }));
    const dev::Json consentBody = lastBody(service, QStringLiteral("/consent"));
    EXPECT_EQ(consentBody, (dev::Json{{"accept", false}, {"capabilities", dev::Json::array()}}));
    EXPECT_EQ(host->lastEndReason(), QStringLiteral("host_rejected"));
    // The double had already chosen a screen, so zero calls shows that capturing waits for
    // acceptance.
    EXPECT_EQ(capture.calls, 0);
}

TEST(RequestService, UnknownDeskTurnsIntoDisplayAndError)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk controller(service.endpoint(), QStringLiteral("Laptop"));
    ASSERT_TRUE(controller.online());
    QString message;
    try {
        fvtest::await(controller->request(QStringLiteral("999 999 999")));
    } catch (const ApiError& e) {
        message = e.message;
    }
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(controller->statusText(), message);
    EXPECT_FALSE(controller->isRequesting());
    EXPECT_FALSE(controller->pendingRequest());
}

TEST(RequestService, TheRequestTimersEndTheRequest)
{
    // Both desks run on this clock, which moves when the test advances it. It starts at the
    // present time, since the service is not given it.
    ManualClock clock(QDateTime::currentDateTimeUtc());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    DeskPair desks(service.endpoint(), {.clock = &clock}, {.clock = &clock}); // the host has no prompt: nobody answers
    auto& host = desks.host;
    auto& controller = desks.controller;
    ASSERT_TRUE(desks.online());
    fvtest::await(controller->request(host->identity().publicId()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return host->pending() && controller->pending(); }));
    EXPECT_EQ(controller->statusText(),
              QStringLiteral("Waiting for approval from Studio (") + spaced(host->identity().publicId())
                  + QLatin1Char(')'));
    // The request lasts 60,000 ms. It is still pending one second short of that, and the next
    // 1,000 ms end it; the wait afterwards lets the end reach both desks.
    clock.advance(59'000);
    EXPECT_TRUE(host->pending());
    clock.advance(1'000);
    ASSERT_TRUE(fvtest::waitUntil([&] { return !host->session() && !controller->session(); }));
    EXPECT_EQ(host->lastEndReason(), QStringLiteral("request_timeout"));
}

namespace {

// One planned answer of the service and what the desk must make of it. The two waits are separate
// because a limit can hold for both kinds of request or for one: a plain 429 with 90 seconds sets
// both, while pair_limit on an unattended request sets just unattendedWaitMs.
struct Refusal {
    const char* name;
    bool unattended;
    dev::PlannedAnswer answer;
    QString text;                 // the error's message and, unless a wait was stored, the display
    std::optional<qint64> waitMs; // the wait for an attended request afterwards
    std::optional<qint64> unattendedWaitMs;
    std::optional<QString> action; // requestAction afterwards
};

// Copies its texts, so a pointer into a temporary, as in the case built from other, need not
// outlive the call. A 429 without retryAfter gives the desk no length of time to store, and those
// cases expect no wait.
dev::PlannedAnswer refusal(int status, const char* code, const char* cause = "", const char* message = "refused",
                           std::optional<int> retryAfter = std::nullopt)
{
    dev::PlannedAnswer answer;
    answer.status = status;
    answer.code = QString::fromLatin1(code);
    answer.cause = QString::fromLatin1(cause);
    answer.message = QString::fromLatin1(message);
    answer.retryAfter = retryAfter;
    return answer;
}

} // namespace

TEST(RequestService, RefusalsOfTheServiceTurnIntoDisplayErrorAndWait)
{
    ManualClock clock(QDateTime::currentDateTimeUtc());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk controller(service.endpoint(), {.name = QStringLiteral("Laptop"), .clock = &clock});
    ASSERT_TRUE(controller.online());
    // Serves as both the service's message and the expected text. The two update cases share code
    // and cause and differ in the message, yet the follow-up is expected just when this desk is
    // the one to update.
    const QString other = QStringLiteral("The other desk must update Farolivent before it can be reached.");
    const std::vector<Refusal> cases = {
        {"offline, owner notified",
         false,
         refusal(404, "TARGET_UNAVAILABLE", "offline_notified"),
         QStringLiteral("This desk is offline. Its owner has been notified."),
         {},
         {},
         {}},
        {"offline, attempt recorded",
         false,
         refusal(404, "TARGET_UNAVAILABLE", "offline_recorded"),
         QStringLiteral("This desk is offline. Its owner will see that you tried when it is back online."),
         {},
         {},
         {}},
        {"unavailable",
         false,
         refusal(404, "TARGET_UNAVAILABLE"),
         QStringLiteral("This desk is not available. It may be offline, busy or the ID may be wrong."),
         {},
         {},
         {}},
        {"unavailable, unattended",
         true,
         refusal(404, "TARGET_UNAVAILABLE"),
         QStringLiteral(
             "This desk is not available for unattended access. It may be offline, the ID may be wrong, or its "
             "owner has not turned on unattended access."),
         {},
         {},
         {}},
        {"rate limited with Retry-After",
         false,
         refusal(429, "RATE_LIMITED", "", "slow down", 90),
         QStringLiteral("This desk isn't taking new requests right now. Try again in 1 min 30 s."),
         90'000,
         90'000,
         {}},
        {"pair limit, unattended",
         true,
         refusal(429, "RATE_LIMITED", "pair_limit", "slow down", 90),
         QStringLiteral("Too many requests to this desk. Wait 1 min 30 s before trying again."),
         {},
         90'000,
         {}},
        {"rate limited without Retry-After",
         false,
         refusal(429, "RATE_LIMITED"),
         QStringLiteral("Too many connection requests. Wait a few minutes before trying again."),
         {},
         {},
         {}},
        {"rate limited without Retry-After, unattended",
         true,
         refusal(429, "RATE_LIMITED"),
         QStringLiteral(
             "Too many unattended connection attempts to this desk. Wait a few minutes before trying again."),
         {},
         {},
         {}},
        {"capability unavailable",
         false,
         refusal(409, "CAPABILITY_UNAVAILABLE"),
         QStringLiteral("That desk cannot share its screen."),
         {},
         {},
         {}},
        {"update required of the other desk",
         false,
         refusal(426, "UPDATE_REQUIRED", "min_version", other.toLatin1().constData()),
         other,
         {},
         {},
         {}},
        {"update required of this desk",
         false,
         refusal(426, "UPDATE_REQUIRED", "min_version", "Update to 9.0 first."),
         QStringLiteral("Update to 9.0 first."),
         {},
         {},
         QStringLiteral("update")},
        {"any other code",
         false,
         refusal(400, "NOT_TODAY", "", "Not today."),
         QStringLiteral("Not today."),
         {},
         {},
         {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A new nine-digit ID for each case, from 800000000 to 800000011, because waits are looked
        // up by desk and one stored by an earlier case could affect the next. Padding to two
        // digits keeps the length right for up to a hundred cases.
        const QString desk = QStringLiteral("8000000%1").arg(n++, 2, 10, QLatin1Char('0'));
        service.planAnswers(QStringLiteral("POST"), QStringLiteral("/v1/sessions"), c.answer);
        QString message;
        std::optional<QString> code;
        try {
            fvtest::await(controller->request(desk, c.unattended));
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const ApiError& e) {
            message = e.message;
            code = e.code;
        }
        EXPECT_EQ(message, c.text) << c.name;
        EXPECT_EQ(code, std::optional<QString>(c.answer.code)) << c.name;
        // With a stored wait the text comes from waitText() and the status reads Ready to connect.
        // An answer of 90 seconds gives exactly 90,000 ms, as the manual clock does not move
        // during the loop.
        const bool waits = c.waitMs || c.unattendedWaitMs;
        EXPECT_EQ(controller->statusText(), waits ? QStringLiteral("Ready to connect") : c.text) << c.name;
        EXPECT_EQ(controller->waitFor(desk, false), c.waitMs) << c.name;
        EXPECT_EQ(controller->waitFor(desk, true), c.unattendedWaitMs) << c.name;
        EXPECT_EQ(controller->requestFollowUp(), c.action) << c.name;
        EXPECT_FALSE(controller->isRequesting()) << c.name;
        EXPECT_FALSE(controller->pendingRequest()) << c.name;
        if (waits) {
            EXPECT_EQ(controller->waitText(desk, std::nullopt, c.unattended), std::optional<QString>(c.text)) << c.name;
        }
    }
}

TEST(RequestService, AWaitEndsFiftyMillisecondsAfterItsEnd)
{
    ManualClock clock(QDateTime::currentDateTimeUtc());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk controller(service.endpoint(), {.name = QStringLiteral("Laptop"), .clock = &clock});
    ASSERT_TRUE(controller.online());
    const QString desk = QStringLiteral("800000001");
    // The first 429 has no Retry-After, so its text stays on the status line. The second brings 90
    // seconds and leaves that text in place, which gives the test a visible status to see cleared
    // when the wait ends.
    service.planAnswers(QStringLiteral("POST"), QStringLiteral("/v1/sessions"), refusal(429, "RATE_LIMITED"));
    EXPECT_THROW(fvtest::await(controller->request(desk)), ApiError);
    const QString refused = controller->statusText();
    service.planAnswers(QStringLiteral("POST"), QStringLiteral("/v1/sessions"),
                        refusal(429, "RATE_LIMITED", "", "slow", 90));
    EXPECT_THROW(fvtest::await(controller->request(desk)), ApiError);
    EXPECT_EQ(controller->statusText(), refused); // the screens show the wait instead
    int notified = 0;
    QObject::connect(controller.client.get(), &Desk::changed, [&] { ++notified; });
    // At 90,000 ms the old text still stands; the step to 90,050 clears it, drops the wait and
    // signals the change. The status is read straight after advance() without polling, so this has
    // to happen inside that call.
    clock.advance(90'000);
    EXPECT_EQ(controller->statusText(), refused);
    clock.advance(50);
    EXPECT_EQ(controller->statusText(), QStringLiteral("Ready to connect"));
    EXPECT_FALSE(controller->waitFor(desk));
    EXPECT_GE(notified, 1);
}

TEST(RequestService, UnattendedRequestToAHostWithoutUnattendedHostingIsRefused)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    auto prompt = std::make_shared<PromptDouble>();
    DeskPair desks(service.endpoint(), {.prompt = prompt});
    auto& host = desks.host;
    auto& controller = desks.controller;
    // The service still lists the host as offering unattended access from an earlier run.
    fvtest::offeringUnattended(*host, true);
    ASSERT_TRUE(desks.online());
    // The order matters: the flag is on while the desk registers and off when the request arrives,
    // so the request gets past the service and the host itself has to refuse it.
    fvtest::offeringUnattended(*host, false);
    ASSERT_FALSE(host->unattendedSupported());
    fvtest::await(controller->request(host->identity().publicId(), true));
    // ownSessions() shows that the request did arrive; a missing session alone would also be true
    // before it came.
    ASSERT_TRUE(
        fvtest::waitUntil([&] { return !host->session() && !host->ownSessions().isEmpty() && host->lastEndReason(); }));
    EXPECT_EQ(lastBody(service, QStringLiteral("/consent")),
              (dev::Json{{"accept", false}, {"capabilities", dev::Json::array()}}));
    EXPECT_EQ(host->lastEndReason(), QStringLiteral("host_rejected"));
    EXPECT_EQ(host->hostNoticeText(), QStringLiteral("Refused an unattended request from Laptop"));
    EXPECT_EQ(prompt->opened, 0);
}

TEST(RequestService, ABusyHostDeclinesASecondRequestAndKeepsItsSession)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk host(service.endpoint(), QStringLiteral("Studio")); // without a prompt
    LiveDesk first(service.endpoint(), QStringLiteral("Laptop"));
    LiveDesk second(service.endpoint(), QStringLiteral("Tablet"));
    for (LiveDesk* d : {&host, &first, &second})
        ASSERT_TRUE(d->online());
    fvtest::await(first->request(host->identity().publicId()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return host->pending(); }));
    // Without a prompt the first request stays unanswered and keeps the host occupied. Its ID is
    // noted so that the check below can tell this session from one that replaced it.
    const auto running = host->currentSessionId();
    fvtest::await(second->request(host->identity().publicId()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return !second->ownSessions().isEmpty() && !second->session(); }));
    EXPECT_EQ(lastBody(service, QStringLiteral("/consent")),
              (dev::Json{{"accept", false}, {"capabilities", dev::Json::array()}}));
    EXPECT_EQ(host->currentSessionId(), running);
    EXPECT_TRUE(host->pending());
}

TEST(RequestService, RequestsArrivingWhileQuittingForAnUpdateAreDeclinedOnce)
{
    ManualClock clock(QDateTime::currentDateTimeUtc());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    auto prompt = std::make_shared<PromptDouble>();
    DeskPair desks(service.endpoint(), {.clock = &clock, .prompt = prompt}, {.clock = &clock});
    auto& host = desks.host;
    auto& controller = desks.controller;
    ASSERT_TRUE(desks.online());
    bool quitDone = false;
    // The lambda takes pointers as parameters because a coroutine copies its parameters into its
    // frame, while captures would live in the lambda object, which is gone when this statement
    // ends. quitDone has to stay in scope until the task finishes.
    startDetached([](Desk* client, bool* done) -> QCoro::Task<void> {
        auto quit = client->quitForUpdate();
        co_await std::move(quit);
        *done = true;
    }(&*host, &quitDone));
    try {
        fvtest::await(host->request(controller->identity().publicId()));
        ADD_FAILURE() << "a quitting desk sent a request";
    } catch (const StateError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Farolivent is restarting to finish its update."));
    }

    // The service still takes the request, since the host is online. The host then ends it with
    // app_closed and shows no prompt.
    fvtest::await(controller->request(host->identity().publicId()));
    auto ends = [&] {
        QList<dev::RecordedRequest> out;
        for (const auto& r : service.requests())
            if (r.method == QLatin1String("POST") && r.path.startsWith(QLatin1String("/v1/sessions/"))
                && r.path.endsWith(QLatin1String("/end")))
                out << r;
        return out;
    };
    ASSERT_TRUE(fvtest::waitUntil([&] { return !ends().isEmpty(); }));
    // The path is /v1/sessions/ID/end. With its leading slash, section 0 is empty, 1 is v1, 2 is
    // sessions and 3 is the ID.
    const QString id = ends().front().path.section(QLatin1Char('/'), 3, 3);
    ASSERT_TRUE(fvtest::waitUntil([&] { return controller->ownSessions().contains(id) && !controller->session(); }));
    EXPECT_EQ(ends().front().body, (dev::Json{{"reason", "app_closed"}}));
    EXPECT_EQ(ends().front().deviceId, host->identity().deviceId());
    EXPECT_FALSE(host->session());
    EXPECT_EQ(prompt->opened, 0);

    // The same request delivered again is not declined a second time.
    dev::Json requested;
    // Keeps the last such frame just as the service sent it to the host, so the redelivery below
    // is identical.
    for (const auto& f : service.frames())
        if (!f.incoming && f.deviceId == host->identity().deviceId()
            && f.frame.value("type", "") == "session.requested")
            requested = f.frame;
    ASSERT_TRUE(requested.is_object());
    // Nothing has moved the clock yet, so lastIncoming() may already equal the current time. The
    // extra millisecond makes the wait below succeed just when the pushed frame has come in.
    clock.advance(1);
    ASSERT_TRUE(service.pushFrame(host->identity().deviceId(), requested));
    ASSERT_TRUE(fvtest::waitUntil([&] { return host->link().lastIncoming() == clock.nowMs(); }));
    EXPECT_EQ(ends().size(), 1);
    EXPECT_FALSE(host->session());

    // One millisecond has gone by and the quit is still held back; after 300 more it has to
    // finish. The flag is polled, so the coroutine may resume through the event loop.
    EXPECT_FALSE(quitDone);
    clock.advance(300);
    EXPECT_TRUE(fvtest::waitUntil([&] { return quitDone; }));
}

namespace {

// The input helper as consent sees it: works or not, needs the desktop's consent, and counts
// its probes and consent requests.
struct HelperDouble : InputHelperClient {
    explicit HelperDouble(Clock& clock) : InputHelperClient(clock) {}
    bool works = true;
    std::optional<QString> desktopRefuses; // the helper's error code
    int probes = 0;
    int asked = 0;
    QCoro::Task<void> probe() override
    {
        // The result goes into inherited fields. works decides supported and reason, while
        // consentIsPortal is set in either case, so that a working helper still needs the
        // desktop's consent.
        ++probes;
        supported = works;
        consentIsPortal = true;
        reason = works ? QString() : QStringLiteral("Native input helper is not installed");
        co_return;
    }
    QCoro::Task<std::optional<QString>> consent(std::optional<QString>) override
    {
        // Counted before the refusal, so asked includes attempts that fail. HelperError is thrown
        // inside the coroutine and reaches the host when it awaits the task.
        ++asked;
        if (desktopRefuses)
            throw HelperError(*desktopRefuses, QStringLiteral("refused"));
        consented = true;
        co_return std::nullopt;
    }
};

} // namespace

TEST(RequestService, AcceptingControlStartsAFreshHelperAndAsksTheDesktopFirst)
{
    // Three ways the helper step can go. In all of them the session becomes active: a helper that
    // is gone or a desktop that refuses costs input.control, not the session, and a notice is
    // expected just for the refusal.
    struct Case {
        const char* name;
        bool helperWorks;
        std::optional<QString> desktopRefuses; // the helper's error code
        bool granted;
        QString notice;
    };
    const std::vector<Case> cases = {
        {"helper works", true, std::nullopt, true, QString()},
        {"helper gone", false, std::nullopt, false, QString()},
        {"desktop refuses", true, QStringLiteral("CONSENT_DENIED"), false,
         QStringLiteral("Keyboard and mouse stay off: the system dialog did not allow remote interaction.")},
    };
    // Service, desks and doubles are built anew for each case, so the counters start at zero and
    // the last consent body belongs to the case at hand.
    for (const auto& c : cases) {
        CaptureDouble capture;
        dev::DevService service;
        ASSERT_NE(service.start(), 0);
        auto helper = std::make_shared<HelperDouble>(RealClock::instance());
        helper->works = c.helperWorks;
        helper->desktopRefuses = c.desktopRefuses;
        auto prompt = std::make_shared<PromptDouble>();
        DeskPair desks(service.endpoint(), {.input = helper, .prompt = prompt});
        auto& host = desks.host;
        auto& controller = desks.controller;
        // Input is switched on before registration in every case, even when the helper will not
        // work, so control is lost through the probe made on accepting and not through a missing
        // registration.
        fvtest::withLocalInput(*host, true);
        prompt->choice.control = true;
        ASSERT_TRUE(desks.online());
        fvtest::await(controller->request(host->identity().publicId()));
        ASSERT_TRUE(fvtest::waitUntil([&] { return host->active() && controller->active(); }))
            << c.name << prompt->failure.value_or(QString()).toStdString();
        EXPECT_EQ(helper->probes, 1) << c.name;
        EXPECT_EQ(helper->asked, c.helperWorks ? 1 : 0) << c.name;
        const dev::Json granted = lastBody(service, QStringLiteral("/consent"))["capabilities"];
        // The granted list is a JSON array, and contains() of nlohmann::json looks up object keys,
        // so the name is searched for with std::find.
        EXPECT_EQ(std::find(granted.begin(), granted.end(), "input.control") != granted.end(), c.granted) << c.name;
        EXPECT_EQ(host->session()->record().allowed.contains(QStringLiteral("input.control")), c.granted) << c.name;
        EXPECT_EQ(host->noticeText(), c.notice) << c.name;
    }
}
