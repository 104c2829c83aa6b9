// Remote input over the whole stack: two live desks against the development service, a real
// WebRTC session between them in which the host's consent grants "input.control", and the
// real farolivent-input on the X display of the tests. The controller's pointer, buttons,
// wheel and typed text reach a window of another process; taking control back stops them; a
// press on the host's own window comes back as "input.blocked"; a helper that dies turns
// control off, and allowing control again starts a new one.
#include "dev_service.h"

#include "desk/desk.h"
#include "text/protocol_texts.h"
#include "media/input_helper_client.h"
#include "media/key_translation.h"
#include "media/video_renderer.h"
#include "support/service_desk.h"
#include "support/us_keyboard.h"
#include "support/x11_keyboard_layout.h"
#include "support/x11_test_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <csignal>
#include "support/session_builder.h"

#include <gtest/gtest.h>
// Last: Xlib's macros clash with names in the headers above.
#include "support/x11_display_test.h"
#include "support/desk_state.h"

using namespace fv;
using namespace fvtest;

namespace {

constexpr int kLimitMs = kServiceLimitMs;

const QString kRestartNotice = QStringLiteral(
    "Remote keyboard and mouse were turned off: the input helper stopped. Allow control again to retry.");

// The farolivent-input processes this test process started and that still run (a zombie
// awaiting its reaping does not).
QList<qint64> runningHelpers()
{
    QList<qint64> out;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(proc.filePath(entry + QStringLiteral("/stat")));
        QFile cmdline(proc.filePath(entry + QStringLiteral("/cmdline")));
        if (!stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // "<pid> (<name>) <state> <parent pid> ..."; the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[0] == "Z" || fields[1].toLongLong() != QCoreApplication::applicationPid())
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.size() > 1 && args[0] == QByteArray(FAROLIVENT_INPUT) && args.contains("--stdio"))
            out << pid;
    }
    return out;
}

class InputServiceE2E : public X11DisplayTest {
protected:
    void SetUp() override
    {
        X11DisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The desks find the helper as the App does.
        qputenv("FAROLIVENT_INPUT_HELPER", QByteArray(FAROLIVENT_INPUT));

        ASSERT_NE(service.start(), 0);
        host = std::make_unique<ServiceDesk>(service.endpoint(), QStringLiteral("Studio"));
        controller = std::make_unique<ServiceDesk>(service.endpoint(), QStringLiteral("Laptop"));
        // What the start-up does: a probe decides whether this desk offers control.
        fvtest::await((*host)->inputHelper()->probe(), kLimitMs);
        ASSERT_TRUE((*host)->inputHelper()->supported) << (*host)->inputHelper()->reason.toStdString();
        fvtest::withLocalInput(*(*host).client, true);
        fvtest::await((*host)->inputHelper()->close(), kLimitMs);
        host->prompt->choice.control = true;
        ASSERT_TRUE(host->online());
        ASSERT_TRUE(controller->online());

        fvtest::await((*controller)->request((*host)->identity().publicId()), kLimitMs);
        ASSERT_TRUE(fvtest::waitUntil([&] { return host->channelsOpen() && controller->channelsOpen(); }, kLimitMs))
            << (*host)->noticeText().toStdString() << " / " << (*controller)->noticeText().toStdString();
        ASSERT_TRUE(controlBothWays());
        ASSERT_TRUE(fvtest::waitUntil(
            [&] { return fvtest::peerConnected(*(*host).client) && fvtest::peerConnected(*(*controller).client); },
            kLimitMs));
    }
    void TearDown() override
    {
        if (host && (*host)->session())
            fvtest::await((*host)->end(QStringLiteral("host_stopped")), kLimitMs);
        controller.reset();
        host.reset();
        qunsetenv("FAROLIVENT_INPUT_HELPER");
    }

    // The controller may send and the host's gate lets its input through.
    bool controlBothWays()
    {
        return fvtest::waitUntil([&] { return (*controller)->canControl() && (*host)->hostInput().gate.allowed; },
                                 kLimitMs);
    }
    bool pointerReaches(double x, double y)
    {
        return fvtest::waitUntil([&] { return pointer() == at(x, y); }, kLimitMs);
    }
    // Everything the controller sent before returns from the host's handlers: the control
    // channel is ordered and the host handles its messages one after another.
    bool hostCaughtUp()
    {
        const auto seen = host->received.size();
        (*controller)->session()->sendControl(Json{{"v", 1}, {"type", "probe"}});
        return fvtest::waitUntil([&] { return host->received.size() > seen; }, kLimitMs);
    }

    CaptureDouble capture;
    dev::DevService service;
    std::unique_ptr<ServiceDesk> host;
    std::unique_ptr<ServiceDesk> controller;
};

} // namespace

TEST_F(InputServiceE2E, PointerButtonsWheelAndTypingReachAWindowUntilControlIsTakenBack)
{
    X11TestWindow window(QStringLiteral(FV_X11_EVENT_WINDOW), QRect(0, 0, width, height), kLimitMs);
    ASSERT_TRUE(window.ready());
    Desk& c = *controller->client;

    c.sendInput({{"kind", "pointer_move"}, {"x", 0.75}, {"y", 0.25}});
    ASSERT_TRUE(pointerReaches(0.75, 0.25));
    c.sendInput({{"kind", "pointer_down"}, {"button", 0}});
    c.sendInput({{"kind", "pointer_up"}, {"button", 0}});
    EXPECT_TRUE(window.saw(QStringLiteral("press 1")));
    EXPECT_TRUE(window.saw(QStringLiteral("release 1")));
    c.sendInput({{"kind", "wheel"}, {"deltaY", 120}});
    EXPECT_TRUE(window.saw(QStringLiteral("press 5")));
    c.typeText(QStringLiteral("hi"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return window.typed() == QStringLiteral("hi"); }, kLimitMs))
        << window.typed().toStdString();

    // The host takes control back: the controller hears of it through the service, and what a
    // controller that has not heard yet still sends stops at the host.
    const qint64 epoch = c.session()->epoch();
    fvtest::await((*host)->session()->setControl(false), kLimitMs);
    EXPECT_FALSE((*host)->hostInput().gate.allowed);
    ASSERT_TRUE(fvtest::waitUntil([&] { return !c.canControl(); }, kLimitMs));
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            const auto session = service.session(*(*host)->currentSessionId());
            return session && !session->value("capabilities", Json::array()).contains("input.control");
        },
        kLimitMs));
    for (const Json& event : {Json{{"kind", "pointer_move"}, {"x", 0.1}, {"y", 0.9}},
                              Json{{"kind", "key_down"}, {"code", "KeyX"}, {"key", "x"}},
                              Json{{"kind", "key_up"}, {"code", "KeyX"}, {"key", "x"}}})
        c.session()->sendControl(Json{{"v", 1},
                                      {"type", "input"},
                                      {"permissionEpoch", epoch},
                                      {"seq", c.controllerInput().nextControlSeq()},
                                      {"event", event}});
    // The controller's own sending is closed as well.
    c.sendInput({{"kind", "pointer_move"}, {"x", 0.2}, {"y", 0.8}});
    ASSERT_TRUE(hostCaughtUp());

    // Allowing control again: the next event arrives, none of those before it did.
    fvtest::await((*host)->session()->setControl(true), kLimitMs);
    ASSERT_TRUE(controlBothWays());
    c.sendInput({{"kind", "pointer_move"}, {"x", 0.5}, {"y", 0.5}});
    ASSERT_TRUE(pointerReaches(0.5, 0.5));
    ASSERT_TRUE(window.saw(QStringLiteral("motion %1 %2").arg(at(0.5, 0.5).first).arg(at(0.5, 0.5).second)));
    EXPECT_EQ(window.typed(), QStringLiteral("hi"));
    for (const auto& [x, y] : {at(0.1, 0.9), at(0.2, 0.8)})
        EXPECT_FALSE(window.lines().contains(QStringLiteral("motion %1 %2").arg(x).arg(y)));
}

// Checking for a password prompt before each key must not take the keyboard from the window
// the user types in: applications close their menus and popups when they lose the focus.
TEST_F(InputServiceE2E, TypedKeysLeaveTheFocusedWindowFocused)
{
    X11TestWindow window(QStringLiteral(FV_X11_EVENT_WINDOW), QRect(0, 0, width, height), kLimitMs);
    ASSERT_TRUE(window.ready());
    ASSERT_TRUE(window.saw(QStringLiteral("focus in")));
    const auto focusChanges = [&] { return window.lines().filter(QRegularExpression(QStringLiteral("^focus "))); };
    const auto before = focusChanges();

    QString text;
    while (text.size() < 100)
        text += QStringLiteral("the quick brown fox jumps over the lazy dog 0123456789 ");
    text.truncate(100);
    controller->client->typeText(text);
    ASSERT_TRUE(fvtest::waitUntil([&] { return window.typed() == text; }, kLimitMs)) << window.typed().toStdString();
    EXPECT_EQ(focusChanges().size() - before.size(), 0) << "focus changes while 100 keys were typed";
}

TEST_F(InputServiceE2E, PrintableAsciiArrivesAsItselfTypedOnKeysOnAnyHostLayoutAndAsText)
{
    X11TestWindow window(QStringLiteral(FV_X11_EVENT_WINDOW), QRect(0, 0, width, height), kLimitMs);
    ASSERT_TRUE(window.ready());
    Desk& c = *controller->client;
    const QString all = QString::fromLatin1(printableAscii().data(), qsizetype(printableAscii().size()));

    // The controller's keyboard is a US one: its key events go through the translator of the
    // remote surface, Shift held where a US keyboard needs it.
    RemoteKeyTranslator translator;
    const auto send = [&](const LocalKeyEvent& event) {
        for (const InputEvent& remote : translator.translate(event))
            c.sendInput(remote);
    };
    const auto typeOnKeys = [&] {
        constexpr quint32 shiftKeycode = 50, shiftKeysym = 0xffe1, shiftMask = 1;
        for (const char ch : printableAscii()) {
            const UsKey key = *usKeyFor(ch);
            const QString text(QLatin1Char{ch});
            const quint32 modifiers = key.shift ? shiftMask : 0;
            if (key.shift)
                send({true, false, shiftKeycode, shiftKeysym, {}, {}, 0});
            send({true, false, key.keycode, quint32(ch), text, text, modifiers});
            send({false, false, key.keycode, quint32(ch), text, text, modifiers});
            if (key.shift)
                send({false, false, shiftKeycode, shiftKeysym, {}, {}, shiftMask});
        }
    };

    QString expected;
    for (const char* layout : {"us", "de"}) {
        X11KeyboardLayout hostLayout(layout);
        ASSERT_TRUE(hostLayout.ok()) << layout;
        typeOnKeys();
        expected += all;
        ASSERT_TRUE(fvtest::waitUntil([&] { return window.typed() == expected; }, kLimitMs))
            << layout << ": " << window.typed().mid(expected.size() - all.size()).toStdString();
    }
    c.typeText(all);
    expected += all;
    ASSERT_TRUE(fvtest::waitUntil([&] { return window.typed() == expected; }, kLimitMs))
        << window.typed().mid(expected.size() - all.size()).toStdString();
}

TEST_F(InputServiceE2E, APressOnTheHostsOwnWindowIsBlockedAndTheControllerIsTold)
{
    // The host desk runs in this process: its windows are the App's own.
    const Window own = mapOwnWindow(200, 200);
    Desk& c = *controller->client;
    c.sendInput({{"kind", "pointer_down"}, {"button", 0}, {"x", 0.01}, {"y", 0.01}});
    c.sendInput({{"kind", "pointer_up"}, {"button", 0}, {"x", 0.01}, {"y", 0.01}});
    ASSERT_TRUE(fvtest::waitUntil([&] { return !c.notices().lastNotified().isEmpty(); }, kLimitMs));
    EXPECT_EQ(c.notices().lastNotified(), *inputBlockedText(Json("host_app_window")));
    EXPECT_TRUE((*host)->inputBlockedRecently());
    // Blocking one press leaves control on.
    EXPECT_TRUE(c.canControl());
    EXPECT_TRUE((*host)->hostInput().gate.allowed);
    XDestroyWindow(display, own);
    XSync(display, False);
}

TEST_F(InputServiceE2E, AHelperThatDiesTurnsControlOffAndAllowingItAgainStartsANewOne)
{
    Desk& c = *controller->client;
    c.sendInput({{"kind", "pointer_move"}, {"x", 0.3}, {"y", 0.6}});
    ASSERT_TRUE(pointerReaches(0.3, 0.6));
    const QList<qint64> first = runningHelpers();
    ASSERT_EQ(first.size(), 1);

    ASSERT_EQ(::kill(pid_t(first[0]), SIGKILL), 0);
    ASSERT_TRUE(fvtest::waitUntil([&] { return (*host)->noticeText() == kRestartNotice; }, kLimitMs))
        << (*host)->noticeText().toStdString();
    EXPECT_FALSE((*host)->hostInput().gate.allowed);
    EXPECT_FALSE((*host)->session()->capabilities().contains(QStringLiteral("input.control")));
    ASSERT_TRUE(fvtest::waitUntil([&] { return !c.canControl(); }, kLimitMs));
    EXPECT_TRUE(runningHelpers().isEmpty());

    fvtest::await((*host)->session()->setControl(true), kLimitMs);
    ASSERT_TRUE(controlBothWays());
    c.sendInput({{"kind", "pointer_move"}, {"x", 0.6}, {"y", 0.3}});
    ASSERT_TRUE(pointerReaches(0.6, 0.3));
    const QList<qint64> second = runningHelpers();
    ASSERT_EQ(second.size(), 1);
    EXPECT_NE(second[0], first[0]);
}

namespace {

int framesFrom(const dev::DevService& service, const QString& deviceId, const std::string& type)
{
    int count = 0;
    for (const auto& f : service.frames())
        if (f.incoming && f.deviceId == deviceId && f.frame.is_object() && f.frame.value("type", std::string()) == type)
            ++count;
    return count;
}

} // namespace

// The service goes away for 8 s: the session goes on between the two desks (the picture keeps
// coming, typed text reaches the host's display), both show that they hold it, and once the
// service is back the same session resumes without being connected a second time.
TEST_F(InputServiceE2E, AServiceOutageKeepsPictureAndInputFlowingAndTheSessionResumes)
{
    X11TestWindow window(QStringLiteral(FV_X11_EVENT_WINDOW), QRect(0, 0, width, height), kLimitMs);
    ASSERT_TRUE(window.ready());
    Desk& c = *controller->client;
    Desk& h = *host->client;
    ASSERT_TRUE(fvtest::waitUntil([&] { return c.renderer().hasPicture(); }, kLimitMs));
    const QString id = *c.currentSessionId();
    const QString hostDevice = h.identity().deviceId();
    const QString controllerDevice = c.identity().deviceId();
    const int connectedBefore = framesFrom(service, hostDevice, "session.connected")
        + framesFrom(service, controllerDevice, "session.connected");
    const int signalsBefore = framesFrom(service, hostDevice, "signal")
        + framesFrom(service, controllerDevice, "signal");

    // The longest gap between two pictures from the start of the outage until the resume.
    QElapsedTimer sinceFrame;
    sinceFrame.start();
    qint64 longestGap = 0;
    const auto connection = QObject::connect(&c.renderer(), &VideoRenderer::frameChanged, &c,
                                             [&] { longestGap = std::max(longestGap, sinceFrame.restart()); });

    service.outage(8'000);
    ASSERT_TRUE(fvtest::waitUntil([&] { return h.heldSession() && c.heldSession(); }, kLimitMs));
    EXPECT_TRUE(service.outageRunning());
    const QString lost = QStringLiteral(
        "Lost the connection to the Farolivent service. The session continues while it reconnects.");
    EXPECT_EQ(c.session()->controllerStatusLine(), lost);
    EXPECT_EQ(h.session()->holdLine(), lost + QStringLiteral(" Sharing continues. Stop ends the session now."));

    c.typeText(QStringLiteral("held"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return window.typed() == QStringLiteral("held"); }, kLimitMs))
        << window.typed().toStdString();
    EXPECT_TRUE(service.outageRunning()) << "the text arrived only after the outage";

    // Each desk resumes on its own; the partner's return reaches the other a moment later.
    const auto settled = [](Desk& d) {
        return !d.heldSession() && d.link().isOnline() && d.session() && !d.session()->partnerAway()
            && !d.session()->partnerLinkLost();
    };
    ASSERT_TRUE(fvtest::waitUntil([&] { return settled(h) && settled(c); }, kLimitMs));
    QObject::disconnect(connection);
    EXPECT_LT(longestGap, 1000);
    ASSERT_TRUE(c.session());
    ASSERT_TRUE(h.session());
    EXPECT_EQ(c.currentSessionId(), id);
    EXPECT_EQ(h.currentSessionId(), id);
    if (c.session()->reconnectedRecently())
        EXPECT_EQ(c.session()->controllerStatusLine(), QStringLiteral("Reconnected to the service."));
    else
        EXPECT_TRUE(c.session()->controllerStatusLine().startsWith(QStringLiteral("Connected to ")))
            << c.session()->controllerStatusLine().toStdString();
    EXPECT_EQ(framesFrom(service, hostDevice, "session.connected")
                  + framesFrom(service, controllerDevice, "session.connected"),
              connectedBefore);
    EXPECT_EQ(framesFrom(service, hostDevice, "signal") + framesFrom(service, controllerDevice, "signal"),
              signalsBefore);
    const auto stored = service.session(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->value("state", std::string()), "connected");

    // Control goes on after the resume.
    c.typeText(QStringLiteral(" back"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return window.typed() == QStringLiteral("held back"); }, kLimitMs))
        << window.typed().toStdString();
}
