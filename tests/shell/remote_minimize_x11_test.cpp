// Remote minimize between a host and a controller whose sessions are joined by an in-memory
// control channel, with the host's real main window and window channel on the tests' X display
// (manual clocks for the desks): minimized under a window manager, too soon within 2 s,
// unavailable without a window manager, the older-version notice after 3 s of silence but not
// after the end, and the refusals.
#include "client/fakes.h"

#include "native/window_channel.h"
#include "native/window_host.h"
#include "native/x11_window_state.h"
#include "platform/errors.h"
#include "session/session_minimize.h"
#include "support/async_test.h"
#include "support/memory_rtc.h"
#include "support/session_builder.h"
#include "text/protocol_texts.h"
#include "window_manager.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// Two desks, one host and one controller, enter the same session and get the two ends of one
// in-memory control channel. A request made on the controller crosses to the host, which acts on a
// real QMainWindow through the window channel, and the answer comes back as a notice on the
// controller. Session timing follows manual clocks moved by advance(), while the X window changes
// in real time, so the tests poll for it. Whether a window manager runs decides which of the
// minimize tests skip themselves.
Json controlSession(bool host, const Json& capabilities)
{
    // Puts "dev-1" in the role of the desk being described: the host's view has dev-1 as host and
    // other-desk as controller, the controller's view has them swapped.
    return Json{{"id", "s1"},
                {"state", "active"},
                {"mode", "attended"},
                {"hostDeviceId", host ? "dev-1" : "other-desk"},
                {"controllerDeviceId", host ? "other-desk" : "dev-1"},
                {"hostName", "Studio"},
                {"controllerName", "Laptop"},
                {"hostPublicId", "222333444"},
                {"capabilities", capabilities},
                {"requestedCapabilities", Json::array({"screen.view", "input.control"})},
                {"permissionEpoch", 1}};
}

const QString kMinimized = QStringLiteral("Farolivent was minimized on the remote.");
// Checked from both sides: expected at exactly 3000 ms of silence, and required to be absent at
// 2999 ms and after the session has ended.
const QString kOlder = QStringLiteral(
    "The host did not answer: it runs an older Farolivent. Ask the person there to minimize it, "
    "or to update Farolivent.");

// The members depend on those declared above them: the window channel is built on the window host,
// and that on the window. Destruction runs in reverse, so keep this order.
class RemoteMinimize : public ::testing::Test {
protected:
    ClientFixture hostSide{true, nullptr, false};
    ClientFixture controllerSide{true, nullptr, false};
    // Kept so that tests can close an end, send raw messages past the controller's own checks, or
    // look at what the host sent.
    std::shared_ptr<MemoryDataChannel> hostChannel;
    std::shared_ptr<MemoryDataChannel> controllerChannel;
    QMainWindow window;
    std::unique_ptr<QtWindowHost> windowHost;
    std::unique_ptr<WindowChannel> windowChannel;

    void SetUp() override
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb"))
            GTEST_SKIP() << "needs an X display";
        join(Json::array({"screen.view", "input.control"}));
        window.setGeometry(120, 120, 320, 200);
        window.show();
        ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
        windowHost = std::make_unique<QtWindowHost>(&window);
        // Sits on the application's shared window channel rather than a private one, because the
        // fixture hands the session no channel of its own to reach the window by.
        windowChannel = std::make_unique<WindowChannel>(*windowHost,
                                                        MethodChannels::instance().channel(MethodChannels::window));
    }

    // The same capabilities go into the session description and into the allowed list, so both
    // desks agree on them before the control channel opens.
    void join(const Json& capabilities)
    {
        for (auto* f : {&hostSide, &controllerSide}) {
            f->goOnline();
            enterSession(f->c(), controlSession(f == &hostSide, capabilities));
            QStringList allowed;
            for (const auto& c : capabilities)
                allowed << QString::fromStdString(c.get<std::string>());
            SessionBuilder::allow(*f->c().session(), allowed);
        }
        auto [a, b] = MemoryDataChannel::pair(QStringLiteral("control"), RtcDataChannelInit{});
        hostChannel = a;
        controllerChannel = b;
        host().session()->controlChannel().take(hostChannel);
        controller().session()->controlChannel().take(controllerChannel);
        settle();
    }

    Desk& host() { return hostSide.c(); }
    Desk& controller() { return controllerSide.c(); }
    void settle()
    {
        // Work on one desk can leave work for the other: a request has to be handled by the host
        // and its answer then by the controller. One pass could stop halfway, so the desks take
        // turns three times.
        for (int i = 0; i < 3; ++i) {
            hostSide.settle();
            controllerSide.settle();
        }
    }
    // Both clocks move by the same amount, so the host's 2 s spacing and the controller's 3 s
    // timeout see the same time pass.
    void advance(qint64 ms)
    {
        hostSide.clock.advance(ms);
        controllerSide.clock.advance(ms);
        settle();
    }
    QString lastNotice() { return controller().notices().lastNotified(); }
    // Asks and waits for the answer's notice (the host's window channel waits up to 1 s).
    QString ask()
    {
        const int before = controller().notices().notifyCount();
        controller().session()->minimize().minimizeHostApp();
        // The request itself raises the "Asking the host…" notice, so the answer is the second new
        // one: from 4 notices, asking makes 5 and the answer 6, which is the first count above 4 +
        // 1. On a timeout the asking text is returned and the caller's comparison fails.
        waitUntil([&] { return controller().notices().notifyCount() > before + 1; }, 5000);
        return lastNotice();
    }
    // A state that could not be read counts as not iconic.
    bool iconic() { return x11wm::iconic(uint32_t(window.winId())).value_or(false); }
    void restore()
    {
        window.showNormal();
        window.raise();
        waitUntil([&] { return !iconic(); }, 5000);
    }
};

TEST_F(RemoteMinimize, UnderAWindowManagerTheWindowIconifiesAndASecondRequestWithinTwoSecondsIsTooSoon)
{
    if (!WindowManager::managed())
        GTEST_SKIP() << "runs under with_window_manager.sh";
    // The window manager must have taken the window on before it can be asked to iconify it.
    ASSERT_TRUE(waitUntil([&] { return WindowManager::wmState(uint32_t(window.winId())) == 1u; }));
    EXPECT_EQ(ask(), kMinimized);
    EXPECT_TRUE(iconic());
    EXPECT_EQ(host().session()->hostActionNote(), QStringLiteral("Minimised at Laptop's request"));

    // Restored before the next request, so that a window still open afterwards shows the refusal
    // left it alone.
    restore();
    advance(1000);
    EXPECT_EQ(ask(), minimizeRefusedText(Json("too_soon")));
    EXPECT_FALSE(iconic());
    // Now 2000 ms after the first success but 1000 ms after the refusal. Success here shows that a
    // "too soon" refusal does not restart the spacing.
    advance(1000);
    EXPECT_EQ(ask(), kMinimized);
    EXPECT_TRUE(iconic());
    restore();
}

TEST_F(RemoteMinimize, WithoutAWindowManagerTheHostAnswersUnavailable)
{
    if (WindowManager::managed())
        GTEST_SKIP() << "runs where no window manager does";
    EXPECT_EQ(ask(), minimizeRefusedText(Json("unavailable")));
    EXPECT_EQ(host().session()->hostActionNote(), QString());
    // The failed attempt still counts for the spacing.
    EXPECT_EQ(ask(), minimizeRefusedText(Json("too_soon")));
}

TEST_F(RemoteMinimize, SilenceGivesTheOlderVersionNoticeOnlyWhileTheSessionRuns)
{
    // A host that does not know the request: nothing answers it.
    hostChannel->close();
    // The other end of this new pair goes to nobody, so the request leaves the controller and
    // stays unanswered.
    controller().session()->controlChannel().take(MemoryDataChannel::pair(QStringLiteral("control")).first);
    settle();
    controller().session()->minimize().minimizeHostApp();
    EXPECT_EQ(lastNotice(), QStringLiteral("Asking the host to minimize Farolivent…"));
    advance(2999);
    EXPECT_NE(lastNotice(), kOlder);
    advance(1);
    EXPECT_EQ(lastNotice(), kOlder);

    advance(3000);
    controller().session()->minimize().minimizeHostApp();
    EXPECT_EQ(lastNotice(), QStringLiteral("Asking the host to minimize Farolivent…"));
    // The request is still waiting when the session ends. The same 3000 ms that brought the notice
    // above must bring none now.
    await(controller().end(QStringLiteral("controller_stopped")));
    advance(3000);
    EXPECT_NE(lastNotice(), kOlder);
}

TEST_F(RemoteMinimize, AViewOnlyControllerIsRefusedOnBothSides)
{
    // The host takes control back.
    SessionBuilder::describe(host(), controlSession(true, Json::array({"screen.view"})));
    // Both descriptions lose input.control, which lets the test check the controller's refusal and
    // the host's separately.
    SessionBuilder::describe(controller(), controlSession(false, Json::array({"screen.view"})));
    try {
        controller().session()->minimize().minimizeHostApp();
        ADD_FAILURE() << "asked without control";
    } catch (const StateError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("Keyboard and mouse are not allowed in this session"));
    }
    // Written straight to the channel, past the check that just threw, so the host has to refuse
    // by itself.
    controllerChannel->send(QStringLiteral(R"({"v":1,"type":"window.minimize","id":"forced"})"));
    settle();
    // A copy taken now, so its size can be compared with the later count to show that nothing more
    // was sent.
    const auto answers = hostChannel->sent();
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(
        answers.back().data,
        QByteArray(
            R"({"v":1,"type":"window.result","inReplyTo":"forced","action":"minimize","ok":false,"reason":"not_allowed"})"));
    // An id over 64 characters gets no answer at all.
    controllerChannel->send(
        QString::fromStdString(Json{{"v", 1}, {"type", "window.minimize"}, {"id", std::string(65, 'i')}}.dump()));
    settle();
    EXPECT_EQ(hostChannel->sent().size(), answers.size());
    EXPECT_FALSE(iconic());
}

} // namespace
