// The native ends of the window and attention channels, the orderly exit, the main window's
// frame and the order of the platform services, over a window host of the test's own.
#include "capture/x11_capture_backend.h"
#include "fake_window_host.h"
#include "native/app_exit.h"
#include "native/main_window.h"
#include "native/platform_plugins.h"
#include "native/window_attention.h"
#include "native/window_channel.h"
#include "platform/async.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"

#include <QCloseEvent>
#include <QUrl>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// Host, notifications and App handler write to one log, so a test can check the order of effects
// across all three. Members are built in the order they are declared: the log comes first because
// both fakes keep its address, and attention comes last because it is built from the other three.
class Attention : public ::testing::Test {
protected:
    Attention()
    {
        // The App's end of the channel. A map argument is logged by its id, so "activated" with an
        // id of offer:9 becomes "app activated offer:9". Other arguments are logged in their
        // string form, so "focus" with true becomes "app focus true".
        channel.setAppHandler([this](QString method, QVariant argument) -> QCoro::Task<MethodResult> {
            log.append(QStringLiteral("app %1 %2")
                           .arg(method,
                                argument.typeId() == QMetaType::QVariantMap
                                    ? argument.toMap().value(QStringLiteral("id")).toString()
                                    : argument.toString()));
            co_return MethodResult::success();
        });
    }
    MethodResult call(const QString& method, const QVariant& argument = {})
    {
        // Returns only with the finished reply, so a test can read the log straight after the
        // call.
        return await(channel.invoke(method, argument));
    }

    QStringList log;
    FakeWindowHost host{&log};
    FakeNotifications notifications{&log};
    MethodChannel channel{QStringLiteral("test/attention")};
    WindowAttention attention{host, notifications, &channel};
};

QVariantMap note(QVariant id, QVariant title, QVariant body = {})
{
    QVariantMap m{{QStringLiteral("id"), id}, {QStringLiteral("title"), title}};
    // Without a body the key is left out altogether. A body of the wrong type is still inserted,
    // which makes it a separate case for the handler.
    if (body.isValid())
        m.insert(QStringLiteral("body"), body);
    return m;
}

} // namespace

TEST_F(Attention, NotifyPostsOnlyUsableNotes)
{
    // accepted is what the notification service will answer, reply is the value the channel must
    // return, and expected is the whole log for the case. A "show" entry holds id, title, body and
    // action, so the closing bar means an empty action.
    struct Case {
        const char* what;
        QVariant argument;
        bool accepted;
        bool reply;
        QStringList expected;
    };
    // A missing or mistyped id or title, or an argument that is no map, has to stop before the
    // service is reached, hence the empty logs. A mistyped body is only dropped: the number 5 is
    // posted as an empty body, not as the text "5".
    const std::vector<Case> cases{
        {"full note",
         note(QStringLiteral("chat:1"), QStringLiteral("New message from Ana"), QStringLiteral("hi")),
         true,
         true,
         {QStringLiteral("show chat:1|New message from Ana|hi|")}},
        {"no body",
         note(QStringLiteral("offer:7"), QStringLiteral("Incoming file")),
         true,
         true,
         {QStringLiteral("show offer:7|Incoming file||")}},
        {"body not a string",
         note(QStringLiteral("a"), QStringLiteral("t"), 5),
         true,
         true,
         {QStringLiteral("show a|t||")}},
        {"title not a string", note(QStringLiteral("a"), 42), true, false, {}},
        {"id missing", QVariantMap{{QStringLiteral("title"), QStringLiteral("t")}}, true, false, {}},
        {"not a map", QStringLiteral("chat:1"), true, false, {}},
        {"refused by the system",
         note(QStringLiteral("a"), QStringLiteral("t")),
         false,
         false,
         {QStringLiteral("show a|t||")}},
    };
    for (const auto& c : cases) {
        // The log and the accept flag belong to the fixture and would otherwise carry over from
        // one case to the next.
        log.clear();
        notifications.accept = c.accepted;
        const auto result = call(QStringLiteral("notify"), c.argument);
        // Unusable and refused notes are still successful calls. The value false tells the caller
        // that nothing was shown, so no case here ends in an error reply.
        EXPECT_TRUE(result.isSuccess()) << c.what;
        EXPECT_EQ(result.value, QVariant(c.reply)) << c.what;
        EXPECT_EQ(log, c.expected) << c.what;
    }
}

// The host hears of changes, not of calls: of the first five calls, one reaches it as a request
// and one as a cancel.
TEST_F(Attention, AttentionIsRequestedOnceAndTakenBack)
{
    call(QStringLiteral("attention"), false); // nothing pending: nothing to cancel
    call(QStringLiteral("attention"), true);
    call(QStringLiteral("attention"), true);
    EXPECT_EQ(log, QStringList{QStringLiteral("attention")});
    call(QStringLiteral("attention"), false);
    // Had the text counted as true, a second "attention" would follow the cancel in the log.
    call(QStringLiteral("attention"), QStringLiteral("yes")); // not a boolean: counts as false
    EXPECT_EQ(log, (QStringList{QStringLiteral("attention"), QStringLiteral("cancel attention")}));

    log.clear();
    call(QStringLiteral("attention"), true);
    // Presenting takes back a pending request first, which is why the cancel is logged ahead of
    // the present and nothing is pending afterwards.
    call(QStringLiteral("present"));
    EXPECT_EQ(
        log, (QStringList{QStringLiteral("attention"), QStringLiteral("cancel attention"), QStringLiteral("present")}));
    EXPECT_FALSE(attention.attentionPending());
}

TEST_F(Attention, WithdrawFocusedAndUnknownMethods)
{
    call(QStringLiteral("withdraw"), QVariantMap{{QStringLiteral("id"), QStringLiteral("chat:1")}});
    // A bare string is not taken for an id. Only the map form reaches the service, so the log
    // holds one entry for two calls.
    call(QStringLiteral("withdraw"), QStringLiteral("chat:1"));
    EXPECT_EQ(log, QStringList{QStringLiteral("withdraw chat:1")});

    // The flag is set directly, so no focusChanged signal goes out. The reply must therefore come
    // from asking the host at the time of the call and not from the last reported change.
    host.isFocused = true;
    EXPECT_EQ(call(QStringLiteral("focused")).value, QVariant(true));
    host.isFocused = false;
    EXPECT_EQ(call(QStringLiteral("focused")).value, QVariant(false));
    EXPECT_EQ(call(QStringLiteral("bounce")).kind, MethodResult::Kind::NotImplemented);
}

TEST_F(Attention, FocusChangesAndClicksAreReported)
{
    // The log is polled because the App's handler may run only after the signal has returned.
    host.reportFocus(true);
    EXPECT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("app focus true")); }));

    log.clear();
    call(QStringLiteral("attention"), true);
    // A click takes back the pending request just as "present" does, so four entries are due.
    // Waiting for the count makes sure that the App's entry, the last one, has arrived before the
    // order is compared.
    notifications.click(QStringLiteral("offer:9"));
    ASSERT_TRUE(waitUntil([&] { return log.size() == 4; }));
    // The window comes forward before the App hears of the click.
    EXPECT_EQ(log,
              (QStringList{QStringLiteral("attention"), QStringLiteral("cancel attention"), QStringLiteral("present"),
                           QStringLiteral("app activated offer:9")}));
}

TEST(WindowChannelHandler, OperationsAndAGoneWindow)
{
    QStringList log;
    FakeWindowHost host(&log);
    MethodChannel channel(QStringLiteral("test/window"));
    // Nothing calls the handler by name. It has to stay in scope because the invocations below
    // reach the host through it.
    WindowChannel handler(host, &channel);
    EXPECT_TRUE(await(channel.invoke(QStringLiteral("minimize"))).isSuccess());
    EXPECT_TRUE(await(channel.invoke(QStringLiteral("present"))).isSuccess());
    EXPECT_TRUE(await(channel.invoke(QStringLiteral("fullscreen"), true)).isSuccess());
    EXPECT_TRUE(await(channel.invoke(QStringLiteral("fullscreen"), false)).isSuccess());
    // Text is an error here, whereas the attention method reads it as false. The log below shows
    // that the host was not touched by this call or by the unknown "maximize".
    EXPECT_FALSE(await(channel.invoke(QStringLiteral("fullscreen"), QStringLiteral("on"))).isSuccess());
    EXPECT_EQ(await(channel.invoke(QStringLiteral("maximize"))).kind, MethodResult::Kind::NotImplemented);
    EXPECT_EQ(log,
              (QStringList{QStringLiteral("minimize"), QStringLiteral("present"), QStringLiteral("fullscreen on"),
                           QStringLiteral("fullscreen off")}));

    // exists() now answers false, and each operation has to report that instead of acting. All
    // three get true as argument, so that "fullscreen" cannot fail on its argument instead of on
    // the missing window.
    host.alive = false;
    for (const QString& method :
         {QStringLiteral("minimize"), QStringLiteral("present"), QStringLiteral("fullscreen")}) {
        const auto result = await(channel.invoke(method, true));
        EXPECT_EQ(result.code, QStringLiteral("UNAVAILABLE")) << method.toStdString();
        EXPECT_EQ(result.message, QStringLiteral("No window"));
    }
}

TEST(AppExit, SessionsGetAtMostTwoSecondsToEnd)
{
    ManualClock clock;
    MethodChannel lifecycle(QStringLiteral("test/lifecycle"));
    bool answered = false;
    lifecycle.setAppHandler([&](QString, QVariant) -> QCoro::Task<MethodResult> {
        co_await clock.sleep(60000); // sessions that never finish ending
        answered = true;
        co_return MethodResult::success();
    });
    QStringList steps;
    // The exit is left running while the test moves the clock by hand. No real time passes, so the
    // grace period ends exactly when the test says so.
    startDetached(exitApplication(
        &lifecycle, clock, [&] { steps << QStringLiteral("stop captures"); },
        [&] { steps << QStringLiteral("quit"); }));
    // One millisecond short of the limit neither step may have run. The next advance reaches the
    // limit exactly, and captures must then be stopped before the application quits.
    clock.advance(kExitGraceMs - 1);
    EXPECT_TRUE(steps.isEmpty());
    clock.advance(1);
    EXPECT_TRUE(waitUntil([&] { return steps.size() == 2; }));
    EXPECT_EQ(steps, (QStringList{QStringLiteral("stop captures"), QStringLiteral("quit")}));
    // The App's handler is still asleep, with most of its 60000 ms to go, so the exit went on
    // without its answer.
    EXPECT_FALSE(answered);
}

TEST(AppExit, QuitsAsSoonAsTheSessionsHaveEnded)
{
    ManualClock clock;
    MethodChannel lifecycle(QStringLiteral("test/lifecycle"));
    lifecycle.setAppHandler([&](QString method, QVariant) -> QCoro::Task<MethodResult> {
        co_await clock.sleep(300);
        co_return method == QLatin1String("closing") ? MethodResult::success() : MethodResult::notImplemented();
    });
    bool quit = false;
    // The step that stops captures is an empty function here. Calling an empty std::function
    // throws, so the exit has to test it first.
    startDetached(exitApplication(&lifecycle, clock, {}, [&] { quit = true; }));
    // 300 ms lies inside the grace period, so this quit can only come from the App's answer.
    clock.advance(300);
    EXPECT_TRUE(waitUntil([&] { return quit; }));

    // No App end at all (an error answer): the exit goes on at once.
    MethodChannel silent(QStringLiteral("test/silent"));
    bool quitToo = false;
    // The clock is not advanced again, so this quit cannot come from the grace period running out.
    startDetached(exitApplication(&silent, clock, {}, [&] { quitToo = true; }));
    EXPECT_TRUE(waitUntil([&] { return quitToo; }));
}

TEST(MainWindowFrame, DefaultFirstThenRestoredAndCloseAsksForExit)
{
    MemoryPreferences prefs;
    QRect saved;
    {
        // The inner scope destroys the first window before a second one reads the same
        // preferences, so the frame can only travel through the stored value.
        MainWindow window(prefs);
        EXPECT_FALSE(window.geometry().isEmpty());
        window.setGeometry(QRect(40, 50, 700, 500));
        window.show();
        int requested = 0;
        QObject::connect(&window, &MainWindow::closeRequested, [&] { ++requested; });
        // QWidget::close() returns false when the close event is ignored. The window hides and
        // emits closeRequested, so the user sees it go while the exit is still at work. Only after
        // allowClose() does a close go through.
        EXPECT_FALSE(window.close()); // not closed yet: the exit comes first
        EXPECT_EQ(requested, 1);
        EXPECT_TRUE(window.isHidden());
        window.allowClose();
        EXPECT_TRUE(window.close());
        saved = window.geometry();
    }
    ASSERT_TRUE(prefs.contains(MainWindow::geometryKey));
    MainWindow again(prefs);
    // Only the size has to come back. The position is not compared.
    EXPECT_EQ(again.geometry().size(), saved.size());

    // A stored frame of the wrong kind falls back to the default.
    MemoryPreferences odd;
    odd.setInt(MainWindow::geometryKey, 5);
    MainWindow fallback(odd);
    EXPECT_FALSE(fallback.geometry().isEmpty());
}

TEST(PlatformPluginOrder, RegisteredInTheFixedOrderBeforeTheWindowChannels)
{
    // This is the shared set of channels, not one made by the test, so the handlers can be looked
    // up by name further down.
    MethodChannels& channels = MethodChannels::instance();
    PlatformPlugins plugins(channels, nullptr, nullptr, std::make_unique<X11CaptureBackend>(),
                            std::make_unique<MemorySecureStore>(), std::make_unique<MemoryPreferences>());
    plugins.registerAll();
    // Registering again must change nothing: the list below still holds each name once.
    plugins.registerAll();
    EXPECT_EQ(
        plugins.registered(),
        (QStringList{QStringLiteral("file_picker"), QStringLiteral("file_selector"), QStringLiteral("secure_storage"),
                     QStringLiteral("webrtc"), QStringLiteral("preferences"), QStringLiteral("url_launcher")}));
    EXPECT_TRUE(channels.channel(DisplayMediaBinding::channelName)->hasHandler());
    EXPECT_TRUE(channels.channel(kFilePickerChannel)->hasHandler());

    // Without the WebRTC layer's screen-cast tracks a capture is refused, never faked.
    const auto reply = await(
        channels.channel(DisplayMediaBinding::channelName)
            ->invoke(QStringLiteral("getDisplayMedia"),
                     QVariantMap{{QStringLiteral("constraints"), QVariantMap{{QStringLiteral("video"), true}}}}));
    // The refusal travels in the reply's value under "error", so a caller has to look there and
    // not only at whether the call succeeded.
    EXPECT_TRUE(reply.value.toMap().contains(QStringLiteral("error")));
}

TEST(UrlLauncher, OpensOnlyWebMailAndLocalFiles)
{
    const std::vector<std::pair<const char*, bool>> cases{
        {"https://farolivent.example/download", true},
        {"http://127.0.0.1:8787/", true},
        {"mailto:help@farolivent.example", true},
        {"file:///home/ana/Downloads/", true},
        {"file://server/share/", false},
        {"javascript:alert(1)", false},
        {"ssh://host", false},
        {"https://", false},
        {"Downloads/", false},
    };
    for (const auto& [url, ok] : cases)
        EXPECT_EQ(launchableUrl(QUrl(QString::fromLatin1(url), QUrl::StrictMode)), ok) << url;
}
