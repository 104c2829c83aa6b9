// Remote input end to end on the X display of the tests: the controller's pointer, buttons,
// wheel and typed text go over the control channel to the host, through the real
// farolivent-input, and reach a window of another process; taking control back stops them,
// and a press on the host's own window comes back as "input.blocked".
#include "input_test_support.h"
#include "session_pair.h"

#include "link/desk_client.h"
#include "link/protocol_texts.h"

#include <QProcess>
#include <cmath>
#include <gtest/gtest.h>
// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>

using namespace fv;
using namespace fvtest;

namespace {

// The test window of another process, with the lines it printed.
class EventWindow {
public:
    EventWindow(int width, int height)
    {
        m_process.start(QStringLiteral(FV_X11_EVENT_WINDOW),
                        {QStringLiteral("0"), QStringLiteral("0"), QString::number(width), QString::number(height)});
        m_ready = fvtest::waitUntil([this] {
            const QStringList seen = lines();
            return !seen.isEmpty() && seen.front().startsWith(QStringLiteral("ready "));
        });
    }
    ~EventWindow()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    bool ready() const { return m_ready; }
    QStringList lines()
    {
        m_output += QString::fromUtf8(m_process.readAllStandardOutput());
        return m_output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    bool saw(const QString& line)
    {
        return fvtest::waitUntil([&] { return lines().contains(line); });
    }
    QString typed()
    {
        QString out;
        for (const auto& line : lines())
            if (line.startsWith(QStringLiteral("key ")))
                out += line.mid(4);
        return out;
    }

private:
    QProcess m_process;
    QString m_output;
    bool m_ready = false;
};

class SessionInputX11 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs an X display";
        display = XOpenDisplay(nullptr);
        ASSERT_TRUE(display);
        width = DisplayWidth(display, DefaultScreen(display));
        height = DisplayHeight(display, DefaultScreen(display));
        pair = std::make_unique<InputSessionPair>(QStringLiteral(FAROLIVENT_INPUT));
        ASSERT_TRUE(pair->host().nativeInput->supported) << pair->host().nativeInput->reason.toStdString();
    }
    void TearDown() override
    {
        pair.reset();
        if (display)
            XCloseDisplay(display);
    }
    std::pair<int, int> pointer() const
    {
        Window root, child;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry};
    }
    // Lets both clients and the helper work until `pred` holds.
    template <typename Pred>
    bool until(Pred pred)
    {
        return fvtest::waitUntil([&] {
            pair->settle();
            XSync(display, False);
            return pred();
        });
    }
    std::pair<int, int> at(double x, double y) const
    {
        return {int(std::lround((width - 1) * x)), int(std::lround((height - 1) * y))};
    }

    FakeHelperEnvironment env{QStringLiteral(FAROLIVENT_INPUT)};
    Display* display = nullptr;
    int width = 0;
    int height = 0;
    std::unique_ptr<InputSessionPair> pair;
};

} // namespace

TEST_F(SessionInputX11, PointerButtonsWheelAndTypingReachAWindowUntilControlIsTakenBack)
{
    EventWindow window(width, height);
    ASSERT_TRUE(window.ready());
    DeskClient& controller = pair->controller();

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

    fvtest::await(pair->host().setControl(false));
    EXPECT_FALSE(controller.canControl());
    pair->rawInput({{"kind", "pointer_move"}, {"x", 0.1}, {"y", 0.9}});
    pair->rawInput({{"kind", "key_down"}, {"code", "KeyX"}, {"key", "x"}});
    pair->rawInput({{"kind", "key_up"}, {"code", "KeyX"}, {"key", "x"}});
    // Allowing control again and one more event shows that everything before it was handled.
    fvtest::await(pair->host().setControl(true));
    pair->servicePermissions(kWithControl, 4);
    controller.sendInput({{"kind", "pointer_move"}, {"x", 0.5}, {"y", 0.5}});
    ASSERT_TRUE(until([&] { return pointer() == at(0.5, 0.5); }));
    EXPECT_EQ(window.typed(), QStringLiteral("hi"));
    EXPECT_FALSE(window.lines().contains(QStringLiteral("motion %1 %2").arg(at(0.1, 0.9).first).arg(at(0.1, 0.9).second)));
}

TEST_F(SessionInputX11, APressOnTheHostsOwnWindowIsBlockedAndTheControllerIsTold)
{
    // The test process is the helper's parent: its windows are the App's own.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window own = XCreateWindow(display, DefaultRootWindow(display), 0, 0, 200, 200, 0, CopyFromParent,
                                     InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapRaised(display, own);
    XSync(display, False);
    pair->controller().sendInput({{"kind", "pointer_down"}, {"button", 0}, {"x", 0.01}, {"y", 0.01}});
    pair->controller().sendInput({{"kind", "pointer_up"}, {"button", 0}, {"x", 0.01}, {"y", 0.01}});
    ASSERT_TRUE(until([&] { return !pair->controller().lastNotified.isEmpty(); }));
    EXPECT_EQ(pair->controller().lastNotified, *inputBlockedText(Json("host_app_window")));
    EXPECT_TRUE(pair->host().inputBlockedRecently());
    const auto blocked = pair->sentOfType(*pair->hostChannel, "input.blocked");
    ASSERT_EQ(blocked.size(), 1);
    EXPECT_EQ(blocked[0]["reason"], "host_app_window");
    XDestroyWindow(display, own);
    XSync(display, False);
}
