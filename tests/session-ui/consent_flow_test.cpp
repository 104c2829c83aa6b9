// The host's consent flow between two desks on the development service: the consent dialog,
// the screen picker over the native source listing, and the answer the service receives.
#include "dev_service.h"

#include "desk/desk.h"
#include "media/audio_capture_guard.h"
#include "media/input_helper_client.h"
#include "media/local_streams.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/method_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/async_test.h"
#include "ui/controls/arrival_guard.h"
#include "ui/session/consent_dialog.h"
#include "ui/session/consent_flow.h"
#include "ui/session/screen_picker.h"
#include "ui/session/snack_host.h"
#include "support/desk_pair.h"
#include "support/desk_state.h"
#include "support/manual_clock.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace fv;

namespace {

// Compared in full with the notice text in two tests below, so a change to the flow's wording has
// to be made here as well.
const QString viewOnly = QStringLiteral(
    "This selection supports view only. Control requires a full screen the input helper can address.");

// The native side of the display-media channel: a fixed source listing, no thumbnails on
// request, and captures as screen-cast streams.
struct BindingDouble {
    // Read at the time of each getSources call, so a test has to fill it before the consent dialog
    // is accepted. Order matters: the second screen in the list is the one the picker calls
    // "Screen 2".
    QVariantList sources;
    // While set, getSources answers with an error whatever sources holds.
    bool listingFails = false;
    // Counts getDisplayMedia calls and also numbers the stream ids, so the first capture is
    // "capture-1" and the second "capture-2".
    int captures = 0;
    int thumbnails = 0;
    QVariantMap lastConstraints;
    BindingDouble()
    {
        // The channel registry is shared by the whole process and the handler captures this, so
        // the object must stay where it was built until its destructor takes the handler out
        // again.
        MethodChannels::instance()
            .channel(QStringLiteral("com.farolivent/display-media"))
            ->setHandler([this](QString method, QVariant arguments) -> QCoro::Task<MethodResult> {
                // Has to stand before the plain getSources branch: both match the same method
                // name, and the other order would never reach the error.
                if (method == QLatin1String("getSources") && listingFails)
                    co_return MethodResult::error(QStringLiteral("UNAVAILABLE"),
                                                  QStringLiteral("The capture service has closed"));
                if (method == QLatin1String("getSources"))
                    co_return MethodResult::success(QVariantMap{{QStringLiteral("sources"), sources}});
                // Succeeds without a value, so a row gets no picture, while the counter still
                // shows how many sources were asked for.
                if (method == QLatin1String("getThumbnail")) {
                    ++thumbnails;
                    co_return MethodResult::success();
                }
                // From here on the method can only be getDisplayMedia; an unknown call is answered
                // as not implemented and leaves the counters alone.
                if (method != QLatin1String("getDisplayMedia"))
                    co_return MethodResult::notImplemented();
                ++captures;
                lastConstraints = arguments.toMap().value(QStringLiteral("constraints")).toMap();
                const QString id = QStringLiteral("capture-") + QString::number(captures);
                // The answer carries nothing but the id, so the stream is created under that id
                // before the caller can look for it.
                LocalStreams::instance().createScreenCastTrack(id, id + QStringLiteral("-video"));
                co_return MethodResult::success(QVariantMap{{QStringLiteral("streamId"), id}});
            });
    }
    ~BindingDouble()
    {
        // The handler points into this object. Left in place, a call from a later test would reach
        // a destroyed double.
        MethodChannels::instance().channel(QStringLiteral("com.farolivent/display-media"))->setHandler({});
    }
};

// The id comes back in two places: the picker row is named "source-" followed by it, and the
// capture constraints carry it as the exact deviceId.
QVariantMap source(const QString& id, const QString& name, bool screen)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("type"), screen ? QStringLiteral("screen") : QStringLiteral("window")}};
}

// An input helper that works and addresses the displays it is given.
struct HelperDouble : InputHelperClient {
    // Tells how often the flow and the session turned to the helper; it stays 0 as long as no
    // screen has been chosen.
    int probes = 0;
    HelperDouble(Clock& clock, QStringList ids) : InputHelperClient(clock)
    {
        // The displays are listed from construction, but this class marks itself supported only in
        // probe(), so a user has to probe first.
        for (const QString& id : ids)
            displays.push_back(nlohmann::ordered_json{{"id", id.toStdString()}});
    }
    QCoro::Task<void> probe() override
    {
        ++probes;
        supported = true;
        reason.clear();
        // There is nothing to wait for: the state is already set when the probe completes.
        co_return;
    }
};

struct Snacks : SnackHost {
    // Text and duration in milliseconds. The whole list is compared, so a notice shown twice fails
    // a test too.
    QList<QPair<QString, int>> notices;
    QStringList snacks; // text and action label
    void showNotice(const QString& text, int durationMs) override { notices << qMakePair(text, durationMs); }
    // One snack adds two entries, first the text and then the label. The callback is dropped, so a
    // test can see that an action is offered but cannot run it.
    void snack(const QString& text, const QString& action, std::function<void()>) override { snacks << text << action; }
};

// A host with the consent flow on a window, a controller, and a request from one to the other.
struct ConsentFixture : ::testing::Test {
    // Declared first because the helper is built from it and both desks are given its address;
    // members are destroyed in reverse order, so it outlives them. Time moves only through
    // advance(), which is how the tests reach the dialogs' delays and the request's time limit
    // without waiting.
    ManualClock clock{QDateTime::currentDateTimeUtc()};
    BindingDouble binding;
    dev::DevService service;
    // It lists DP-1 alone. The tests rely on this: DP-1 can be controlled, while HDMI-1 and
    // windows can only be viewed.
    std::shared_ptr<HelperDouble> helper = std::make_shared<HelperDouble>(clock, QStringList{QStringLiteral("DP-1")});
    // Empty until SetUp, because the pair needs the endpoint of a service that has already
    // started.
    std::optional<fvtest::DeskPair> desks;
    QWidget window;
    Snacks snacks;
    // Declared after the desks, the window and the snacks it is built on, so the fixture lets go
    // of it before they are destroyed.
    std::shared_ptr<ConsentFlow> flow;
    // Set by ask() for the newest request; consentPosts() builds its path from it.
    QString sessionId;

    void TearDown() override
    {
        // gtest runs TearDown even when an assertion stopped SetUp, so the pair may not exist yet.
        // The prompt is cleared here because the host was handed the shared flow, which would
        // otherwise still be installed while the window and snacks go away.
        if (desks)
            desks->host->setConsentPrompt({});
    }

    void SetUp() override
    {
        // The desks connect to the service's endpoint, so it has to be running first. A failed
        // assertion in SetUp makes gtest skip the test body.
        ASSERT_NE(service.start(), 0);
        // Both desks run on the same manual clock, so one advance() moves the host and the
        // controller together. Only the host is given the input helper.
        desks.emplace(service.endpoint(), fvtest::LiveDeskOptions{.clock = &clock, .input = helper},
                      fvtest::LiveDeskOptions{.clock = &clock});
        fvtest::withLocalInput(*desks->host, true);
        window.show();
        flow = std::make_shared<ConsentFlow>(*desks->host, &window, snacks);
        // Installed before the pair goes online, so a request cannot arrive at a host that has no
        // prompt.
        desks->host->setConsentPrompt(flow);
        ASSERT_TRUE(desks->online());
    }

    // Requests a session and waits for the consent dialog.
    ConsentDialog* ask()
    {
        // The request completing on the controller's side does not mean that the host has shown
        // anything yet, hence the wait that follows. The cast gives null for no dialog and for a
        // dialog of another kind, so the wait ends on the consent dialog alone.
        fvtest::await(desks->controller->request(desks->host->identity().publicId()));
        if (!fvtest::waitUntil([&] { return qobject_cast<ConsentDialog*>(flow->shownDialog()); }))
            return nullptr;
        // Read while the dialog is open, because the host has no current session once the request
        // is refused or times out. A second ask() replaces it, and consentPosts() then counts for
        // the newer session only.
        sessionId = desks->host->currentSessionId().value_or(QString());
        return qobject_cast<ConsentDialog*>(flow->shownDialog());
    }

    // Accepts the consent dialog once it takes clicks, and waits for the picker to take them.
    ScreenPickerDialog* pick()
    {
        ConsentDialog* dialog = ask();
        if (!dialog)
            return nullptr;
        // A click before the guard's delay has passed would not count, and real waiting does not
        // help because the clock is manual.
        clock.advance(ArrivalGuard::delayMs);
        dialog->findChild<QPushButton*>(QStringLiteral("consent-accept"))->click();
        // The listing is fetched between the two dialogs, so the picker comes later than the
        // click. Null is returned when it never opens, as after a failed listing.
        if (!fvtest::waitUntil([&] { return qobject_cast<ScreenPickerDialog*>(flow->shownDialog()); }))
            return nullptr;
        return qobject_cast<ScreenPickerDialog*>(flow->shownDialog());
    }

    // Clicks the row of `id` once the picker takes clicks.
    void choose(ScreenPickerDialog* picker, const QString& id)
    {
        // The picker has a delay of its own, separate from the one already passed for the consent
        // dialog. The id must be one of binding.sources, since the row is used without a null
        // check.
        clock.advance(ArrivalGuard::delayMs);
        picker->findChild<QPushButton*>(QStringLiteral("source-") + id)->click();
    }

    // Bodies of the answers posted for sessionId, in the order the service received them. The path
    // is matched in full, so other posts of the session and answers for an earlier session are
    // left out.
    QList<dev::Json> consentPosts() const
    {
        QList<dev::Json> out;
        for (const auto& r : service.requests())
            if (r.method == QLatin1String("POST")
                && r.path == QString(QStringLiteral("/v1/sessions/") + sessionId + QStringLiteral("/consent")))
                out << r.body;
        return out;
    }
};

} // namespace

TEST_F(ConsentFixture, EscapeRefusesExactlyOnce)
{
    binding.sources = {source(QStringLiteral("DP-1"), QStringLiteral("DP-1"), true)};
    ConsentDialog* dialog = ask();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parentWidget(), &window);
    // The first Escape may delete the dialog. QPointer then turns null and the second key is not
    // sent; if the dialog still exists, the second key must not cause a second answer.
    QPointer<ConsentDialog> shown(dialog);
    QTest::keyClick(dialog, Qt::Key_Escape);
    if (shown)
        QTest::keyClick(shown, Qt::Key_Escape);
    // Waits for both desks and for the flow itself, so that the posts counted next are final.
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return !desks->host->session() && !desks->controller->session() && !flow->running(); }));
    ASSERT_EQ(consentPosts().size(), 1);
    // A refusal still carries the capabilities field, as an empty array.
    EXPECT_EQ(consentPosts()[0], (dev::Json{{"accept", false}, {"capabilities", dev::Json::array()}}));
    EXPECT_EQ(desks->host->lastEndReason(), QStringLiteral("host_rejected"));
    EXPECT_EQ(binding.captures, 0);
    EXPECT_TRUE(snacks.notices.isEmpty());
}

TEST_F(ConsentFixture, RequestTimingOutInTheDialogIsMissed)
{
    binding.sources = {source(QStringLiteral("DP-1"), QStringLiteral("DP-1"), true)};
    ASSERT_TRUE(ask());
    // Moves the clock past the request's time limit with nobody having answered. A timeout is not
    // a refusal, so the service must receive no consent post at all.
    clock.advance(60'000);
    ASSERT_TRUE(fvtest::waitUntil([&] { return !desks->host->session() && !flow->running(); }));
    EXPECT_EQ(flow->shownDialog(), nullptr);
    EXPECT_EQ(desks->host->hostNoticeText(), QStringLiteral("You missed a request from Laptop"));
    EXPECT_TRUE(consentPosts().isEmpty());
}

TEST_F(ConsentFixture, RequestTimingOutWhileThePickerIsOpenClosesItAndPostsNothing)
{
    binding.sources = {source(QStringLiteral("DP-1"), QStringLiteral("DP-1"), true)};
    ScreenPickerDialog* shown = pick();
    ASSERT_TRUE(shown);
    QPointer<ScreenPickerDialog> picker(shown);
    // The clock has already moved by the guard's delay in pick(), so the limit, counted from the
    // request, is surely passed.
    clock.advance(60'000);
    ASSERT_TRUE(fvtest::waitUntil([&] { return !desks->host->session() && !flow->running(); }));
    EXPECT_EQ(desks->host->lastEndReason(), QStringLiteral("request_timeout"));
    // The person accepted and was choosing a screen: not a missed request.
    EXPECT_EQ(desks->host->hostNoticeText(),
              QStringLiteral("The request from Laptop timed out while a screen was being chosen"));
    // A deleted picker and a hidden one both count as closed.
    EXPECT_TRUE(!picker || !picker->isVisible());
    EXPECT_EQ(flow->shownDialog(), nullptr);
    EXPECT_TRUE(consentPosts().isEmpty());
    EXPECT_EQ(binding.captures, 0);
    // The helper is asked only after a source has been chosen, which never happened here.
    EXPECT_EQ(helper->probes, 0);
}

TEST_F(ConsentFixture, AWindowWithControlOnIsSharedViewOnly)
{
    binding.sources = {source(QStringLiteral("DP-1"), QStringLiteral("DP-1"), true),
                       source(QStringLiteral("window:42"), QStringLiteral("  Editor  "), false)};
    ScreenPickerDialog* picker = pick();
    ASSERT_TRUE(picker);
    auto* row = picker->findChild<QPushButton*>(QStringLiteral("source-window:42"));
    ASSERT_TRUE(row);
    // The listing gave the name as "  Editor  "; the row shows it trimmed.
    EXPECT_EQ(row->accessibleName(), QStringLiteral("Editor"));
    choose(picker, QStringLiteral("window:42"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return desks->host->active() && desks->controller->active(); }));
    // The person is told once, for 4000 ms, that control was left out.
    EXPECT_EQ(snacks.notices, (QList<QPair<QString, int>>{{viewOnly, 4000}}));
    ASSERT_EQ(consentPosts().size(), 1);
    // Control is on for this host, yet the posted list leaves out input.control because a window
    // is not a display the helper can address.
    EXPECT_EQ(consentPosts()[0], (dev::Json{{"accept", true}, {"capabilities", dev::Json::array({"screen.view"})}}));
    EXPECT_FALSE(desks->host->session()->controllableShare());
    EXPECT_FALSE(desks->host->session()->controlDisplayId());
    // The chosen id has to reach the capture as video.deviceId.exact; otherwise another source
    // than the picked one could be shared.
    EXPECT_EQ(binding.lastConstraints.value(QStringLiteral("video"))
                  .toMap()
                  .value(QStringLiteral("deviceId"))
                  .toMap()
                  .value(QStringLiteral("exact")),
              QStringLiteral("window:42"));
}

TEST_F(ConsentFixture, AcceptingWithAScreenTheHelperAddressesPostsTheGrant)
{
    binding.sources = {source(QStringLiteral("DP-1"), QStringLiteral("DP-1"), true),
                       source(QStringLiteral("HDMI-1"), QStringLiteral("HDMI-1"), true)};
    ScreenPickerDialog* picker = pick();
    ASSERT_TRUE(picker);
    // Screens are named by their place in the listing and not by the connector: HDMI-1 comes
    // second, so it reads "Screen 2".
    EXPECT_EQ(picker->findChild<QPushButton*>(QStringLiteral("source-HDMI-1"))->accessibleName(),
              QStringLiteral("Screen 2"));
    EXPECT_TRUE(fvtest::waitUntil([&] { return binding.thumbnails == 2; })); // neither came with the listing
    choose(picker, QStringLiteral("DP-1"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return desks->host->active() && desks->controller->active(); }));
    ASSERT_EQ(consentPosts().size(), 1);
    // DP-1 is among the helper's displays, so the grant contains both viewing and control, in this
    // order.
    EXPECT_EQ(consentPosts()[0],
              (dev::Json{{"accept", true}, {"capabilities", dev::Json::array({"screen.view", "input.control"})}}));
    EXPECT_TRUE(desks->host->session()->controllableShare());
    // The display that will receive input is the very screen being shared.
    EXPECT_EQ(desks->host->session()->controlDisplayId(), std::optional<QString>(QStringLiteral("DP-1")));
    // Once to find the screen's display, once to start the helper for the session.
    EXPECT_EQ(helper->probes, 2);
    EXPECT_TRUE(snacks.notices.isEmpty());
    const QVariantMap video = binding.lastConstraints.value(QStringLiteral("video")).toMap();
    EXPECT_EQ(video.value(QStringLiteral("deviceId")).toMap().value(QStringLiteral("exact")), QStringLiteral("DP-1"));
    // The frame rate travels in the mandatory part of the video constraints, beside deviceId.
    EXPECT_EQ(video.value(QStringLiteral("mandatory")).toMap().value(QStringLiteral("frameRate")).toDouble(), 30.0);
    EXPECT_TRUE(desks->controller->session()->capabilities().contains(QStringLiteral("input.control")));
}

TEST_F(ConsentFixture, AScreenTheHelperDoesNotListIsViewOnlyAmongTwo)
{
    binding.sources = {source(QStringLiteral("DP-1"), QStringLiteral("DP-1"), true),
                       source(QStringLiteral("HDMI-1"), QStringLiteral("HDMI-1"), true)};
    ScreenPickerDialog* picker = pick();
    ASSERT_TRUE(picker);
    // The helper lists DP-1 alone, so HDMI-1 finds no display with its id. Falling back to the
    // display it does know would send input to a screen that is not being shared.
    choose(picker, QStringLiteral("HDMI-1"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return desks->host->active(); }));
    EXPECT_EQ(snacks.notices, (QList<QPair<QString, int>>{{viewOnly, 4000}}));
    EXPECT_FALSE(desks->host->session()->capabilities().contains(QStringLiteral("input.control")));
    EXPECT_FALSE(desks->host->session()->controlDisplayId());
}

TEST_F(ConsentFixture, FailuresAfterTheDialogRefuseOrExplainOnce)
{
    // The listing fails: the request is refused and the failure shown.
    binding.listingFails = true;
    ConsentDialog* dialog = ask();
    ASSERT_TRUE(dialog);
    clock.advance(ArrivalGuard::delayMs);
    dialog->findChild<QPushButton*>(QStringLiteral("consent-accept"))->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !desks->host->session() && !flow->running(); }));
    ASSERT_EQ(consentPosts().size(), 1);
    // The person pressed accept, but with nothing to share the answer that goes out is a refusal.
    EXPECT_EQ(consentPosts()[0]["accept"], false);
    // The part after the colon is the message of the channel's error, passed through unchanged.
    EXPECT_EQ(
        snacks.notices,
        (QList<QPair<QString, int>>{
            {QStringLiteral("The screens and windows to share could not be listed: The capture service has closed"),
             4000}}));

    // The service refuses this version when the answer is posted: one snack with Download.
    binding.listingFails = false;
    binding.sources = {source(QStringLiteral("DP-1"), QStringLiteral("DP-1"), true)};
    // The fixture is used again for a second request, so the notice of the first half is removed;
    // the check at the end would otherwise find it.
    snacks.notices.clear();
    ScreenPickerDialog* picker = pick();
    ASSERT_TRUE(picker);
    dev::PlannedAnswer outdated;
    outdated.status = 426;
    outdated.code = QStringLiteral("UPDATE_REQUIRED");
    outdated.cause = QStringLiteral("min_version");
    outdated.message = QStringLiteral("Farolivent 1.0.3 can no longer connect. Install the latest version.");
    // The path contains sessionId, which pick() has just set, and choosing the source triggers the
    // post. The planned answer therefore has to be placed exactly between the two.
    service.planAnswers(QStringLiteral("POST"),
                        QString(QStringLiteral("/v1/sessions/") + sessionId + QStringLiteral("/consent")), outdated);
    choose(picker, QStringLiteral("DP-1"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return !desks->host->session() && !flow->running(); }));
    // Two entries make one snack: the service's own message and the label. Comparing the whole
    // list shows that it was not repeated.
    EXPECT_EQ(snacks.snacks, (QStringList{outdated.message, QStringLiteral("Download")}));
    EXPECT_TRUE(snacks.notices.isEmpty());
    // The consent never took effect at the service, so the host ends the session as rejected even
    // though the person accepted.
    EXPECT_EQ(desks->host->lastEndReason(), QStringLiteral("host_rejected"));
}
