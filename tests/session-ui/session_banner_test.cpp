// The host's session banner and its questions, on a desk hosting a session: chips or the
// switch sheet by the window's width, what asks before widening, the held session's chips,
// the session-bound dialog, and the sound question with its three endings.
#include "../client/fakes.h"

#include "desk/desk.h"
#include "media/local_streams.h"
#include "media/media_stream.h"
#include "platform/async.h"
#include "session/control_channel.h"
#include "session/host_banner.h"
#include "session/session_media.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/memory_rtc.h"
#include "support/session_builder.h"
#include "ui/session/session_banner.h"
#include "ui/session/session_bound_dialog.h"
#include "ui/session/sound_request_prompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// What the controller asked for in every session built here. A test grants a part of it; the rest,
// such as files.send, appears as something that can still be turned on.
const QStringList kRequested{QStringLiteral("screen.view"), QStringLiteral("input.control"), QStringLiteral("chat"),
                             QStringLiteral("files.send"), QStringLiteral("audio.listen")};

Json texts(const QStringList& list)
{
    Json out = Json::array();
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

// The host id must equal the one given to registeredAs() in HostDesk, as that makes this desk the
// host. The controller's name, Laptop, appears in the texts the tests compare.
Json hostSession(const QString& id, const QStringList& granted)
{
    return Json{{"id", id.toStdString()},
                {"state", "active"},
                {"mode", "attended"},
                {"hostDeviceId", "own-desk"},
                {"controllerDeviceId", "dev-2"},
                {"hostName", "Studio"},
                {"controllerName", "Laptop"},
                {"capabilities", texts(granted)},
                {"requestedCapabilities", texts(kRequested)},
                {"permissionEpoch", 1}};
}

// A desk hosting session "s1" for Laptop, its control channel open to a channel the test
// holds, its permission posts answered by memory.
struct HostDesk {
    // The preferences, the store and the clock are handed to the desk as plain pointers, so they
    // are declared before it and destroyed after it.
    MemoryPreferences prefs;
    MemorySecureStore store;
    ManualClock clock;
    std::shared_ptr<MemoryHttp> http = std::make_shared<MemoryHttp>();
    std::unique_ptr<Desk> client;
    // The test speaks as the controller by sending on this end.
    std::shared_ptr<MemoryDataChannel> controllerEnd;
    // The host's end; its list of sent messages is what sent() searches.
    std::shared_ptr<MemoryDataChannel> hostEnd;
    // Declared after the desk so that it is destroyed first, taking the banner, which works on the
    // desk's tab, with it.
    QWidget window;
    // Owned by the window; null until showBanner() has run.
    SessionBanner* banner = nullptr;
    // Errors thrown by actions the banner or a prompt started. They run detached, so without this
    // list a test would not notice them.
    QStringList failures;

    explicit HostDesk(const QStringList& granted, bool sound = false)
    {
        DeskOptions options;
        options.secrets = &store;
        options.preferences = &prefs;
        options.clock = &clock;
        options.http = http;
        options.chatAndClipboard = true;
        options.fileTransfer = true;
        // Accepts every request with an empty object. It is set before the desk is built, so its
        // very first request is answered as well.
        http->handler = [](const Recorded&) { return jsonAnswer(200, Json::object()); };
        client = std::make_unique<Desk>(options);
        // The desk needs its own id before it enters the session, whose hostDeviceId is compared
        // with it.
        registeredAs(*client, QStringLiteral("own-desk"));
        withLocalInput(*client, true);
        withSound(*client, sound);
        Session& session = enterSession(*client, hostSession(QStringLiteral("s1"), granted));
        session.chooseShare(true, 1, std::nullopt);
        std::tie(controllerEnd, hostEnd) = MemoryDataChannel::pair(QStringLiteral("control"));
        session.controlChannel().take(hostEnd);
        // A constructor cannot use the ASSERT macros, since they return from the function; a
        // failure is recorded and construction goes on.
        EXPECT_TRUE(waitUntil([&] { return client->session()->controlOpen(); }));
    }
    // The action is kept in the running task's frame until it has finished.
    static QCoro::Task<void> runAction(std::function<QCoro::Task<void>()> action)
    {
        auto running = action();
        co_await std::move(running);
    }
    ActionRunner runner()
    {
        // The returned function captures this, so whatever receives it must not start actions
        // after the HostDesk is gone.
        return [this](std::function<QCoro::Task<void>()> action) {
            startDetached(runAction(std::move(action)),
                          [this](std::exception_ptr error) { failures << describe(error); });
        };
    }
    void showBanner(int width)
    {
        banner = new SessionBanner(client->ownTab(), runner(), &window);
        window.resize(width, 400);
        // The banner is not in a layout, so it is given its width by hand; the width is what
        // decides between chips and the permissions button.
        banner->resize(width, banner->sizeHint().height());
        window.show();
        settle();
    }
    static void settle()
    {
        // Handling one event can post others, such as a layout or a deferred deletion, so a single
        // pass would not be enough. This does not wait for time to pass; slower results need
        // waitUntil().
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    // Null when the window has no such child. Dialogs are looked up with dialog() instead.
    template <typename T = QWidget> T* find(const QString& key) const { return window.findChild<T*>(key); }
    bool shown(const QString& key) const
    {
        QWidget* widget = find(key);
        // Asks whether the widget is hidden relative to the window, so the answer does not depend
        // on the window's own visibility.
        return widget && widget->isVisibleTo(&window);
    }
    // The open dialog with `key`, none when none is shown.
    static QDialog* dialog(const QString& key)
    {
        // Dialogs are windows of their own, so the application's list is searched. A closed dialog
        // can remain in that list until it is deleted, hence the visibility test.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == key && d->isVisible())
                return d;
        return nullptr;
    }
    // The lists posted to the service.
    QList<Json> posts() const
    {
        QList<Json> out;
        for (const Recorded& r : http->requests)
            if (r.path.endsWith(QStringLiteral("/permissions")))
                out << r.body["capabilities"];
        return out;
    }
    // What the host sent the controller of `type`.
    QList<Json> sent(const std::string& type) const
    {
        QList<Json> out;
        for (const auto& m : hostEnd->sent()) {
            // Parsing without exceptions gives a discarded value for text that is not JSON. It is
            // not an object, so the next line skips it; calling value() on it would throw.
            const Json message = Json::parse(m.data.toStdString(), nullptr, false);
            if (message.is_object() && message.value("type", std::string()) == type)
                out << message;
        }
        return out;
    }
};

TEST(SessionBanner, TheWidthDecidesChipsOrThePermissionsButtonAndTheStopLabel)
{
    const struct {
        int width;
        bool chips;
        const char* stop;
    } cases[] = {{519, false, "Stop"}, {520, true, "Stop session"}};
    // 519 and 520 are the two sides of the limit: one pixel decides the chips, the length of the
    // stop label and the room for notices.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        HostDesk host({QStringLiteral("screen.view"), QStringLiteral("input.control")});
        host.showBanner(c.width);
        EXPECT_EQ(host.find<QPushButton>(QStringLiteral("session-stop"))->text(), QString::fromUtf8(c.stop));
        EXPECT_EQ(host.shown(QStringLiteral("chip-chat")), c.chips);
        EXPECT_EQ(host.shown(QStringLiteral("banner-permissions")), !c.chips);
        EXPECT_EQ(host.find<QLabel>(QStringLiteral("session-status"))->text(),
                  QStringLiteral("Sharing your screen with Laptop · Control allowed"));
        // The notice area keeps its room with nothing to say: one line, one more when narrow.
        EXPECT_EQ(host.banner->noticeLines(), c.chips ? 1 : 2);
    }
}

TEST(SessionBanner, OnlyWideningWhileControlIsLiveAsksFirst)
{
    const QString chat = QStringLiteral("chat");
    const struct {
        const char* name;
        std::vector<const char*> granted;
        bool asks;
        bool confirm;
        bool changes;
    } cases[] = {
        {"turning off with control", {"screen.view", "input.control", "chat"}, false, false, true},
        {"turning on without control", {"screen.view"}, false, false, true},
        {"turning on with control, allowed", {"screen.view", "input.control"}, true, true, true},
        {"turning on with control, cancelled", {"screen.view", "input.control"}, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList granted;
        for (const char* name : c.granted)
            granted << QString::fromLatin1(name);
        HostDesk host(granted);
        host.showBanner(900);
        // The click flips the chip, so the expected result is the opposite of this state.
        const bool wasOn = host.client->session()->capabilities().contains(chat);
        host.find<QPushButton>(QStringLiteral("chip-chat"))->click();
        HostDesk::settle();
        QDialog* question = HostDesk::dialog(QStringLiteral("widening"));
        EXPECT_EQ(question != nullptr, c.asks);
        if (question) {
            EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("widening-title"))->text(),
                      QStringLiteral("Allow chat for Laptop?"));
            EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("widening-paused"))->text(), remoteInputPausedNote());
            // Remote input waits while the question is open.
            EXPECT_TRUE(host.client->remoteInputPaused());
            // Nothing may reach the service before the person has confirmed.
            EXPECT_TRUE(host.posts().isEmpty());
            question
                ->findChild<QPushButton*>(c.confirm ? QStringLiteral("widening-confirm")
                                                    : QStringLiteral("widening-cancel"))
                ->click();
            HostDesk::settle();
            // Both answers lift the pause; otherwise cancelling would leave the controller without
            // input.
            EXPECT_FALSE(host.client->remoteInputPaused());
        }
        if (c.changes) {
            ASSERT_TRUE(waitUntil([&] { return !host.posts().isEmpty(); }));
            // With chat on before, the posted list must no longer name it; with chat off before,
            // it must. The quotes are part of the search, so only the complete name matches.
            EXPECT_EQ(host.posts().back().dump().find("\"chat\"") != std::string::npos, !wasOn);
        } else {
            // An absent post cannot be waited for, so a post that comes late is given 50 ms to
            // show up.
            QTest::qWait(50);
            EXPECT_TRUE(host.posts().isEmpty());
        }
        EXPECT_TRUE(host.failures.isEmpty()) << host.failures.join(QLatin1Char('|')).toStdString();
    }
}

TEST(SessionBanner, WhileHeldOffChipsAreDisabledAndOnChipsStillTurnOff)
{
    HostDesk host({QStringLiteral("screen.view"), QStringLiteral("input.control"), QStringLiteral("chat")});
    // The hold ends 60 seconds ahead on a clock that this test never advances, so it cannot run
    // out.
    SessionBuilder::held(*host.client->session(), host.clock.nowMs() + 60'000);
    host.showBanner(900);
    auto* files = host.find<QPushButton>(QStringLiteral("chip-files.send"));
    auto* chat = host.find<QPushButton>(QStringLiteral("chip-chat"));
    // Requested but not granted, so the chip is off, and turning it on would widen the rights
    // while the session is held.
    EXPECT_FALSE(files->isEnabled());
    EXPECT_EQ(files->toolTip(), widenRefusedText());
    // Taking a right away must stay possible at any time, even with no service to confirm it.
    EXPECT_TRUE(chat->isEnabled());
    EXPECT_EQ(chat->toolTip(), QStringLiteral("Turn off"));
    EXPECT_TRUE(host.shown(QStringLiteral("widen-refused-hint")));

    chat->click();
    // The right is gone locally without waiting for a post to the service.
    ASSERT_TRUE(waitUntil([&] { return !host.client->session()->capabilities().contains(QStringLiteral("chat")); }));
    // The controller hears of it at once; the service once the link is back.
    EXPECT_FALSE(host.sent("permission").isEmpty());
    // The session remembers that the service still has the older list.
    EXPECT_TRUE(host.client->session()->permissionsUnsynced());
}

TEST(SessionBanner, ThePermissionsSheetClosesItselfWhenTheSessionEnds)
{
    HostDesk host({QStringLiteral("screen.view"), QStringLiteral("chat")});
    // Below 520 the chips give way to the button that opens the sheet.
    host.showBanner(400);
    host.find<QPushButton>(QStringLiteral("banner-permissions"))->click();
    HostDesk::settle();
    QDialog* sheet = HostDesk::dialog(QStringLiteral("permissions-sheet"));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("permissions-title"))->text(),
              QStringLiteral("What Laptop may use"));
    // The switches start from the granted rights: chat was granted, while files.send was merely
    // requested.
    EXPECT_TRUE(sheet->findChild<QCheckBox*>(QStringLiteral("switch-chat"))->isChecked());
    EXPECT_FALSE(sheet->findChild<QCheckBox*>(QStringLiteral("switch-files.send"))->isChecked());

    await(host.client->end(QStringLiteral("host_stopped")));
    ASSERT_FALSE(host.client->session());
    // Nobody touches the sheet. It has to notice the end by itself, since its switches would
    // otherwise act on a session that no longer exists.
    ASSERT_TRUE(waitUntil([&] { return !HostDesk::dialog(QStringLiteral("permissions-sheet")); }));
}

TEST(SessionBoundDialog, ClosesOnceWhenTheSessionIsNoLongerItsOwn)
{
    const struct {
        const char* name;
        std::optional<QString> boundTo;
        std::function<void(HostDesk&)> same;  // a change that keeps the dialog's session
        std::function<void(HostDesk&)> other; // the change that ends it
    } cases[] = {
        {"for a session", QStringLiteral("s1"),
         [](HostDesk& h) {
             // A new description of the same session keeps the dialog open, because what counts is
             // the id.
             describeSession(*h.client, hostSession(QStringLiteral("s1"), {QStringLiteral("screen.view")}));
         },
         [](HostDesk& h) {
             // Another id takes the place of s1 with no moment without a session in between, so
             // checking for an empty session would miss it.
             describeSession(*h.client, hostSession(QStringLiteral("s2"), {QStringLiteral("screen.view")}));
         }},
        {"for no session", std::nullopt, [](HostDesk& h) { h.client->notifyListeners(); },
         [](HostDesk& h) {
             enterSession(*h.client, hostSession(QStringLiteral("s3"), {QStringLiteral("screen.view")}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostDesk host({QStringLiteral("screen.view")});
        // HostDesk always starts inside s1, so that session has to end before a dialog can be
        // bound to none.
        if (!c.boundTo)
            await(host.client->end(QStringLiteral("host_stopped")));
        auto* dialog = new SessionBoundDialog(host.client->ownTab(), c.boundTo, &host.window);
        int finished = 0;
        int result = -1;
        QObject::connect(dialog, &QDialog::finished, [&](int r) {
            ++finished;
            result = r;
        });
        dialog->open();
        c.same(host);
        // An extra notification without a change, which must not close the dialog either.
        host.client->notifyListeners();
        HostDesk::settle();
        EXPECT_TRUE(dialog->isVisible());
        c.other(host);
        host.client->notifyListeners();
        HostDesk::settle();
        // Notifies again after the dialog has closed; a second finish would raise the counter to
        // 2.
        host.client->notifyListeners();
        HostDesk::settle();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(finished, 1);
        // The caller can tell this ending from an answer given in the dialog.
        EXPECT_EQ(result, SessionBoundDialog::closedOutside);
    }
}

TEST(SoundRequestPrompt, TheAnswerOrTheTimeLimitEndsTheQuestion)
{
    const struct {
        const char* name;
        const char* button; // none: nobody answers
        const char* result;
        const char* reason;
    } cases[] = {
        {"allowed", "sound-request-allow", "allowed", nullptr},
        {"denied", "sound-request-deny", "denied", nullptr},
        {"nobody answers", nullptr, "denied", "The host did not answer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostDesk host({QStringLiteral("screen.view")}, true);
        // This desk sends its sound (a guard that allows it, and a capture with a sound track).
        const QString stream = QStringLiteral("banner-test-capture");
        LocalStreams::instance().createScreenCastTrack(stream, QStringLiteral("picture"));
        // createScreenCastTrack() has made the stream under this name, so it can be looked up here
        // to receive its sound track.
        LocalStreams::instance().stream(stream)->addTrack(
            std::make_shared<MediaStreamTrack>(MediaKind::Audio, QStringLiteral("sound"), true));
        SessionBuilder::captureStream(*host.client->session(), stream);
        SessionBuilder::connected(*host.client->session(), std::nullopt);
        // The prompt fetches the tab through a function whenever it needs it. It is declared after
        // the host, so it is destroyed before the desk it looks at.
        SoundRequestPrompt prompt([&] { return &host.client->ownTab(); }, &host.window, host.runner());
        // The prompt learns of a request only through check(), so without this connection the
        // question would never open.
        QObject::connect(host.client.get(), &Desk::changed, &prompt, &SoundRequestPrompt::check);
        host.window.show();

        // Travels through the channel pair and is handled by the host's session like a message
        // from a real controller.
        host.controllerEnd->send(QStringLiteral(R"({"v":1,"type":"sound.request","id":"r1"})"));
        ASSERT_TRUE(waitUntil([&] { return HostDesk::dialog(QStringLiteral("sound-request")); }));
        QDialog* question = HostDesk::dialog(QStringLiteral("sound-request"));
        EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("sound-request-title"))->text(),
                  QStringLiteral("Laptop asks to hear this computer's sound"));
        // Without control there is nothing to pause.
        EXPECT_FALSE(question->findChild<QLabel*>(QStringLiteral("sound-request-paused")));
        EXPECT_FALSE(host.client->remoteInputPaused());
        // The controller must not hear anything while the person is still deciding.
        EXPECT_TRUE(host.sent("sound.reply").isEmpty());

        if (c.button)
            question->findChild<QPushButton*>(QString::fromUtf8(c.button))->click();
        else
            host.clock.advance(SessionMedia::soundPromptWaitMs);
        ASSERT_TRUE(waitUntil([&] { return !HostDesk::dialog(QStringLiteral("sound-request")); }));
        ASSERT_TRUE(waitUntil([&] { return !host.sent("sound.reply").isEmpty(); }));
        // Leaves time for a second reply, for example from the dialog closing after the button was
        // pressed, before the replies are counted.
        QTest::qWait(50);
        // One answer, whoever gave it.
        const QList<Json> replies = host.sent("sound.reply");
        ASSERT_EQ(replies.size(), 1);
        EXPECT_EQ(replies[0].value("result", std::string()), c.result);
        // A missing reason reads as an empty text, so the two button cases expect no explanation.
        EXPECT_EQ(replies[0].value("reason", std::string()), c.reason ? c.reason : "");
        // The request must be cleared as well, or the next check() would find it and ask again.
        EXPECT_FALSE(host.client->session()->media().pendingSoundRequest());
        // Allowing asks the service for computer audio; nothing else changes the rights.
        if (QString::fromUtf8(c.result) == QStringLiteral("allowed")) {
            ASSERT_TRUE(waitUntil([&] { return !host.posts().isEmpty(); }));
            EXPECT_NE(host.posts().back().dump().find("\"audio.listen\""), std::string::npos);
        } else {
            EXPECT_TRUE(host.posts().isEmpty());
        }
        // LocalStreams is shared by the process and each case uses the same stream name, so it is
        // released before the next round creates it.
        LocalStreams::instance().releaseStream(stream);
    }
}

TEST(HostBannerNotices, TheMostImportantLineComesFirst)
{
    // Every fact is set, so the order can be read from one result. Ten facts could give a line but
    // nine appear: the hold line stands in for the interruption.
    HostNoticeFacts all;
    all.host = true;
    all.live = true;
    all.holdLine = QStringLiteral("hold");
    all.interrupted = true;
    all.partnerAwayLine = QStringLiteral("away");
    all.reconnectedRecently = true;
    all.remoteInputPaused = true;
    all.inputBlockedRecently = true;
    all.peerRecording = true;
    all.peerName = QStringLiteral("Laptop");
    all.minimizedNotice = QStringLiteral("minimised");
    all.enrollStatus = QStringLiteral("trust");
    all.clipboardStatus = QStringLiteral("clipboard");
    EXPECT_EQ(
        hostBannerNotices(all),
        (QStringList{QStringLiteral("hold"), QStringLiteral("away"), QStringLiteral("Reconnected to the service."),
                     QStringLiteral("Remote keyboard and mouse are paused while you answer"),
                     QStringLiteral("Remote input to Farolivent itself is blocked."),
                     QStringLiteral("Laptop is recording this session"), QStringLiteral("minimised"),
                     QStringLiteral("trust"), QStringLiteral("clipboard")}));

    // The three lines that stay the same and keep their place in both of the longer cases below.
    const QStringList tail{QStringLiteral("Reconnected to the service."),
                           QStringLiteral("Remote keyboard and mouse are paused while you answer"),
                           QStringLiteral("Remote input to Farolivent itself is blocked.")};
    const struct {
        const char* name;
        std::function<void(HostNoticeFacts&)> change;
        QStringList lines;
    } cases[] = {
        {"a controller shows none", [](HostNoticeFacts& f) { f.host = false; }, {}},
        {"an interruption without a hold", [](HostNoticeFacts& f) { f.holdLine.reset(); },
         QStringList{QStringLiteral("The connection was interrupted. Waiting for it to come back…"),
                     QStringLiteral("away")}
             + tail
             + QStringList{QStringLiteral("Laptop is recording this session"), QStringLiteral("minimised"),
                           QStringLiteral("trust"), QStringLiteral("clipboard")}},
        {"recording only while live", [](HostNoticeFacts& f) { f.live = false; },
         QStringList{QStringLiteral("hold"), QStringLiteral("away")} + tail
             + QStringList{QStringLiteral("minimised"), QStringLiteral("trust"), QStringLiteral("clipboard")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes its own copy, so the changes do not add up from one case to the next.
        HostNoticeFacts f = all;
        c.change(f);
        EXPECT_EQ(hostBannerNotices(f), c.lines);
    }
}

} // namespace
