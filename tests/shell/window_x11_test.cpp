// The real main window on X11 (Qt's xcb platform on the tests' display): urgency appears and
// clears; "minimize" succeeds only when a window manager iconified the window (WM_STATE), and
// answers "UNAVAILABLE" without one and once the window is gone.
#include "native/notifications.h"
#include "native/window_attention.h"
#include "native/window_channel.h"
#include "native/window_host.h"
#include "native/x11_window_state.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "window_manager.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {
// Shows real main windows on the X display, drives them by invoking named methods on a
// MethodChannel, and checks the outcome in the X server's state as well as in Qt's. QtWindowHost
// wraps the window, and WindowAttention or WindowChannel answers the calls on top of it.
// Notifications are replaced by a service that shows nothing, which leaves the window's urgency
// hint as the thing to observe. X changes arrive asynchronously, so most checks poll.
class NoNotifications : public NotificationService {
public:
    QCoro::Task<bool> show(QString, QString, QString, QString) override { co_return false; }
    void withdraw(const QString&) override {}
};
} // namespace

TEST(MainWindowX11, UrgencyAppearsAndClears)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QMainWindow window;
    window.setGeometry(100, 100, 300, 200);
    window.show();
    // The native window has to exist before its id is taken, since the urgency checks below all
    // read that one X window.
    ASSERT_TRUE(waitUntil([&] { return window.isVisible() && window.windowHandle() && window.winId(); }));
    const auto id = uint32_t(window.winId());

    QtWindowHost host(&window);
    NoNotifications notifications;
    MethodChannel channel(QStringLiteral("test/attention"));
    WindowAttention attention(host, notifications, &channel);

    // Without this starting point, a hint that was already set would make the next check pass for
    // nothing.
    EXPECT_FALSE(x11wm::urgencyHint(id));
    await(channel.invoke(QStringLiteral("attention"), true));
    EXPECT_TRUE(waitUntil([&] { return x11wm::urgencyHint(id); }));
    await(channel.invoke(QStringLiteral("attention"), false));
    EXPECT_TRUE(waitUntil([&] { return !x11wm::urgencyHint(id); }));
    // A second request after the cancel is shown again.
    await(channel.invoke(QStringLiteral("attention"), true));
    EXPECT_TRUE(waitUntil([&] { return x11wm::urgencyHint(id); }));
    // Presenting the window clears the urgency too, with no explicit "attention" false.
    await(channel.invoke(QStringLiteral("present")));
    EXPECT_TRUE(waitUntil([&] { return !x11wm::urgencyHint(id); }));
}

TEST(MainWindowX11, WithoutAWindowManagerMinimizeIsUnavailable)
{
    if (WindowManager::managed())
        GTEST_SKIP() << "runs where no window manager does";
    QMainWindow window;
    window.setGeometry(150, 150, 300, 200);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));

    QtWindowHost host(&window);
    MethodChannel channel(QStringLiteral("test/window"));
    // The handler has to exist before the invoke below, as it is what answers "minimize" on this
    // channel.
    WindowChannel handler(host, &channel);
    // The request goes out, but nothing iconifies the window.
    const auto answer = await(channel.invoke(QStringLiteral("minimize")));
    EXPECT_EQ(answer.kind, MethodResult::Kind::Error);
    EXPECT_EQ(answer.code, QStringLiteral("UNAVAILABLE"));
    EXPECT_EQ(answer.message, QStringLiteral("The window was not minimized"));
    // Comparing with false also fails on an empty result, so the state must really have been read
    // as not iconic.
    EXPECT_EQ(x11wm::iconic(uint32_t(window.winId())), false);
}

TEST(MainWindowX11, MinimizeIconifiesUnderAWindowManagerThenUnavailableOnceGone)
{
    if (!WindowManager::managed())
        GTEST_SKIP() << "runs under with_window_manager.sh";
    // On the heap because the test deletes it halfway, while the host and the handler live on.
    auto* window = new QMainWindow;
    window->setGeometry(150, 150, 300, 200);
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));

    // State 1 means the window manager has taken the window on; a minimize sent earlier could go
    // unheeded.
    ASSERT_TRUE(waitUntil([&] { return WindowManager::wmState(uint32_t(window->winId())) == 1u; }));

    QtWindowHost host(window);
    MethodChannel channel(QStringLiteral("test/window"));
    WindowChannel handler(host, &channel);
    EXPECT_TRUE(await(channel.invoke(QStringLiteral("minimize"))).isSuccess());
    // Read without waiting: success is answered only once the window is iconic. Qt's own
    // isMinimized() may follow a little later, so that one is polled.
    EXPECT_EQ(x11wm::iconic(uint32_t(window->winId())), true);
    EXPECT_TRUE(waitUntil([&] { return window->isMinimized(); }));

    EXPECT_TRUE(await(channel.invoke(QStringLiteral("present"))).isSuccess());
    EXPECT_TRUE(waitUntil([&] { return !window->isMinimized(); }));
    EXPECT_TRUE(waitUntil([&] { return x11wm::iconic(uint32_t(window->winId())) == false; }));
    EXPECT_TRUE(await(channel.invoke(QStringLiteral("fullscreen"), true)).isSuccess());
    EXPECT_TRUE(waitUntil([&] { return window->isFullScreen(); }));
    EXPECT_TRUE(await(channel.invoke(QStringLiteral("fullscreen"), false)).isSuccess());
    EXPECT_TRUE(waitUntil([&] { return !window->isFullScreen(); }));

    // The host and handler still refer to this window. The next request must come back as an error
    // with its own message, "No window", rather than reach a deleted object.
    delete window;
    const auto gone = await(channel.invoke(QStringLiteral("minimize")));
    EXPECT_EQ(gone.kind, MethodResult::Kind::Error);
    EXPECT_EQ(gone.code, QStringLiteral("UNAVAILABLE"));
    EXPECT_EQ(gone.message, QStringLiteral("No window"));
}
