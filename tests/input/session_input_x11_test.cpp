// Remote input end to end on the X display of the tests: the controller's pointer, buttons,
// wheel and typed text go over the control channel to the host, through the real
// farolivent-input, and reach a window of another process; taking control back stops them,
// and a press on the host's own window comes back as "input.blocked".
#include "input_test_support.h"
#include "session_pair.h"

#include "desk/desk.h"
#include "text/protocol_texts.h"
#include "support/x11_test_window.h"

#include <gtest/gtest.h>
// Last: Xlib's macros clash with names in the headers above.
#include "support/x11_display_test.h"

using namespace fv;
using namespace fvtest;

namespace {

class SessionInputX11 : public X11DisplayTest {
protected:
    void SetUp() override
    {
        X11DisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        pair = std::make_unique<InputSessionPair>(QStringLiteral(FAROLIVENT_INPUT));
        ASSERT_TRUE(pair->host().inputHelper()->supported) << pair->host().inputHelper()->reason.toStdString();
    }
    void TearDown() override { pair.reset(); }
    // Lets both clients and the helper work until `pred` holds.
    template <typename Pred> bool until(Pred pred)
    {
        return fvtest::waitUntil([&] {
            pair->settle();
            XSync(display, False);
            return pred();
        });
    }

    FakeHelperEnvironment env{QStringLiteral(FAROLIVENT_INPUT)};
    std::unique_ptr<InputSessionPair> pair;
};

} // namespace

TEST_F(SessionInputX11, PointerButtonsWheelAndTypingReachAWindowUntilControlIsTakenBack)
{
    X11TestWindow window(QStringLiteral(FV_X11_EVENT_WINDOW), QRect(0, 0, width, height));
    ASSERT_TRUE(window.ready());
    Desk& controller = pair->controller();

    controller.sendInput({{"kind", "pointer_move"}, {"x", 0.75}, {"y", 0.25}});
    ASSERT_TRUE(until([&] { return pointer() == at(0.75, 0.25); }));
    controller.sendInput({{"kind", "pointer_down"}, {"button", 0}});
    controller.sendInput({{"kind", "pointer_up"}, {"button", 0}});
    EXPECT_TRUE(window.saw(QStringLiteral("press 1")));
    EXPECT_TRUE(window.saw(QStringLiteral("release 1")));
    controller.sendInput({{"kind", "wheel"}, {"deltaY", 120}});
    EXPECT_TRUE(window.saw(QStringLiteral("press 5")));
    controller.typeText(QStringLiteral("hi"));
    ASSERT_TRUE(until([&] { return window.typed() == QStringLiteral("hi"); })) << window.typed().toStdString();
    EXPECT_TRUE(pair->sentOfType(*pair->hostChannel, "input.blocked").isEmpty());

    fvtest::await(pair->host().session()->setControl(false));
    EXPECT_FALSE(controller.canControl());
    pair->rawInput({{"kind", "pointer_move"}, {"x", 0.1}, {"y", 0.9}});
    pair->rawInput({{"kind", "key_down"}, {"code", "KeyX"}, {"key", "x"}});
    pair->rawInput({{"kind", "key_up"}, {"code", "KeyX"}, {"key", "x"}});
    // Allowing control again and one more event shows that everything before it was handled.
    fvtest::await(pair->host().session()->setControl(true));
    pair->servicePermissions(kWithControl, 4);
    controller.sendInput({{"kind", "pointer_move"}, {"x", 0.5}, {"y", 0.5}});
    ASSERT_TRUE(until([&] { return pointer() == at(0.5, 0.5); }));
    EXPECT_EQ(window.typed(), QStringLiteral("hi"));
    EXPECT_FALSE(
        window.lines().contains(QStringLiteral("motion %1 %2").arg(at(0.1, 0.9).first).arg(at(0.1, 0.9).second)));
}

TEST_F(SessionInputX11, APressOnTheHostsOwnWindowIsBlockedAndTheControllerIsTold)
{
    // The test process is the helper's parent: its windows are the App's own.
    const Window own = mapOwnWindow(200, 200);
    pair->controller().sendInput({{"kind", "pointer_down"}, {"button", 0}, {"x", 0.01}, {"y", 0.01}});
    pair->controller().sendInput({{"kind", "pointer_up"}, {"button", 0}, {"x", 0.01}, {"y", 0.01}});
    ASSERT_TRUE(until([&] { return !pair->controller().notices().lastNotified().isEmpty(); }));
    EXPECT_EQ(pair->controller().notices().lastNotified(), *inputBlockedText(Json("host_app_window")));
    EXPECT_TRUE(pair->host().inputBlockedRecently());
    const auto blocked = pair->sentOfType(*pair->hostChannel, "input.blocked");
    ASSERT_EQ(blocked.size(), 1);
    EXPECT_EQ(blocked[0]["reason"], "host_app_window");
    XDestroyWindow(display, own);
    XSync(display, False);
}
