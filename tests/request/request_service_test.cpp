// Two desks against the development service: a request, the host's answer through the
// prompt, a refusal and the request timers.
#include "dev_service.h"

#include "link/api_error.h"
#include "link/desk_client.h"
#include "media/local_streams.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/method_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

using namespace fv;

namespace {

// Answers like a person at the host: accepts with `choice`, or dismisses the dialog.
struct PromptDouble : ConsentPrompt {
    bool accept = true;
    ConsentChoice choice;
    int opened = 0;
    std::optional<QString> failure;
    void open(DeskClient& client) override
    {
        ++opened;
        client.controllableShare = true;
        auto answer = client.consent(accept, client.currentSessionId(), choice);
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
        MethodChannels::instance().channel(QStringLiteral("com.farolivent/display-media"))->setHandler(
            [this](QString method, QVariant arguments) -> QCoro::Task<MethodResult> {
                if (method != QLatin1String("getDisplayMedia"))
                    co_return MethodResult::notImplemented();
                ++calls;
                lastConstraints = arguments.toMap().value(QStringLiteral("constraints")).toMap();
                const QString id = QStringLiteral("capture-") + QString::number(calls);
                LocalStreams::instance().createScreenCastTrack(id, id + QStringLiteral("-video"));
                co_return MethodResult::success(QVariantMap{{QStringLiteral("streamId"), id}});
            });
    }
    ~CaptureDouble() { MethodChannels::instance().channel(QStringLiteral("com.farolivent/display-media"))->setHandler({}); }
};

struct Desk {
    MemoryPreferences prefs;
    MemorySecureStore store;
    std::unique_ptr<DeskClient> client;
    std::shared_ptr<PromptDouble> prompt = std::make_shared<PromptDouble>();

    Desk(const QString& endpoint, const QString& name, Clock* clock = nullptr)
    {
        DeskClientOptions options;
        options.live = true;
        options.secrets = &store;
        options.preferences = &prefs;
        options.hostName = name;
        options.clock = clock;
        if (clock) {
            // Tests that move a manual clock by a minute must not trip the link's own limits.
            LinkTimings timings = LinkTimings::standard();
            timings.apiHeaderLimit = timings.socketReady = timings.authentication = 3'600'000;
            timings.liveWatchdogAfter = timings.watchdogAfter = 3'600'000;
            options.timings = timings;
        }
        client = std::make_unique<DeskClient>(options);
        client->endpoint = endpoint;
        client->consentPrompt = prompt;
        client->startPeer = [](DeskClient&) -> QCoro::Task<void> { co_return; };
    }
    DeskClient* operator->() { return client.get(); }
    bool online()
    {
        startDetached(client->connect());
        return fvtest::waitUntil([this] { return client->isOnline; });
    }
};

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

TEST(RequestService, RequestPromptConsentAndAcceptedOnBothSides)
{
    CaptureDouble capture;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    Desk host(service.endpoint(), QStringLiteral("Studio"));
    Desk controller(service.endpoint(), QStringLiteral("Laptop"));
    ASSERT_TRUE(host.online());
    ASSERT_TRUE(controller.online());
    host.prompt->choice = ConsentChoice{false, true, false, true, true, false, false};

    fvtest::await(controller->request(spaced(host->publicId)));
    const dev::Json body = lastBody(service, QStringLiteral("/v1/sessions"));
    EXPECT_EQ(body["targetPublicId"], host->publicId.toStdString());
    EXPECT_EQ(body["requestedCapabilities"], dev::Json::array({"screen.view", "input.control", "chat", "files.send",
                                                                "files.receive", "clipboard.read", "clipboard.write", "audio.listen"}));
    EXPECT_FALSE(body.contains("mode"));
    EXPECT_TRUE(controller->ownRequestIds.contains(QString::fromStdString(body["requestId"].get<std::string>())));

    ASSERT_TRUE(fvtest::waitUntil([&] { return host->active() && controller->active(); }))
        << host.prompt->failure.value_or(QString()).toStdString();
    EXPECT_EQ(host.prompt->opened, 1);
    EXPECT_EQ(capture.calls, 1);
    EXPECT_EQ(capture.lastConstraints.value(QStringLiteral("video")).toBool(), true);
    EXPECT_EQ(capture.lastConstraints.value(QStringLiteral("audio")).toBool(), false);
    const QStringList granted{QStringLiteral("screen.view"), QStringLiteral("chat"), QStringLiteral("files.receive"),
                              QStringLiteral("clipboard.write")};
    const dev::Json consentBody = lastBody(service, QStringLiteral("/consent"));
    EXPECT_EQ(consentBody["accept"], true);
    EXPECT_EQ(consentBody["capabilities"], dev::Json::array({"screen.view", "chat", "files.receive", "clipboard.write"}));
    EXPECT_EQ(host->capabilities(), granted);
    EXPECT_EQ(controller->capabilities(), granted);
    ASSERT_TRUE(host->captureStream);
    EXPECT_TRUE(LocalStreams::instance().stream(*host->captureStream));

    // A second request while the session runs, and a request for this desk's own ID.
    EXPECT_THROW(fvtest::await(controller->request(host->publicId)), StateError);
    fvtest::await(controller->end(controller->ownStopCode()));
    try {
        fvtest::await(controller->request(controller->publicId));
        ADD_FAILURE() << "own ID accepted";
    } catch (const StateError&) {
    }
}

TEST(RequestService, RefusalEndsTheRequestOnBothSides)
{
    CaptureDouble capture;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    Desk host(service.endpoint(), QStringLiteral("Studio"));
    Desk controller(service.endpoint(), QStringLiteral("Laptop"));
    ASSERT_TRUE(host.online());
    ASSERT_TRUE(controller.online());
    host.prompt->accept = false;
    fvtest::await(controller->request(host->publicId));
    ASSERT_TRUE(fvtest::waitUntil([&] { return host.prompt->opened == 1 && !host->currentSession && !controller->currentSession; }));
    const dev::Json consentBody = lastBody(service, QStringLiteral("/consent"));
    EXPECT_EQ(consentBody, (dev::Json{{"accept", false}, {"capabilities", dev::Json::array()}}));
    EXPECT_EQ(host->endReason, QStringLiteral("host_rejected"));
    EXPECT_EQ(capture.calls, 0);
}

TEST(RequestService, UnknownDeskTurnsIntoDisplayAndError)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    Desk controller(service.endpoint(), QStringLiteral("Laptop"));
    ASSERT_TRUE(controller.online());
    QString message;
    try {
        fvtest::await(controller->request(QStringLiteral("999 999 999")));
    } catch (const ApiError& e) {
        message = e.message;
    }
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(controller->display, message);
    EXPECT_FALSE(controller->requesting);
    EXPECT_FALSE(controller->pendingRequestId);
}

TEST(RequestService, TheRequestTimersEndTheRequest)
{
    ManualClock clock(QDateTime::currentDateTimeUtc());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    Desk host(service.endpoint(), QStringLiteral("Studio"), &clock);
    Desk controller(service.endpoint(), QStringLiteral("Laptop"), &clock);
    host->consentPrompt.reset(); // nobody answers
    ASSERT_TRUE(host.online());
    ASSERT_TRUE(controller.online());
    fvtest::await(controller->request(host->publicId));
    ASSERT_TRUE(fvtest::waitUntil([&] { return host->pending() && controller->pending(); }));
    clock.advance(59'000);
    EXPECT_TRUE(host->pending());
    clock.advance(1'000);
    ASSERT_TRUE(fvtest::waitUntil([&] { return !host->currentSession && !controller->currentSession; }));
    EXPECT_EQ(host->endReason, QStringLiteral("request_timeout"));
}
