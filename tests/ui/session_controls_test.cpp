// The controller's session controls on the offscreen platform: the toolbar's buttons per role,
// state and window width, the sound button's rule, the quality and clipboard menus, the remote
// keyboard dialog, the chat panel with its drafts and limits, the fullscreen view's handle,
// timers and inactivity countdown, the strip with the host's word on trusting this device, and
// screenshots of the picture.
#include "service/device_identity.h"
#include "session/controller_auth.h"
#include "session/session_chat.h"
#include "session/session_inactivity.h"
#include "session/session_media.h"
#include "session/files/transcript.h"
#include "surface_session.h"
#include "ui/session/chat_panel.h"
#include "ui/session/files_panel.h"
#include "ui/session/fullscreen_view.h"
#include "ui/session/keyboard_dialog.h"
#include "ui/session/remote_surface.h"
#include "ui/session/screenshot.h"
#include "ui/session/session_menus.h"
#include "ui/session/session_page.h"
#include "ui/session/session_toolbar.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeZone>

using namespace fv;
using namespace fvtest;

namespace {

// Describes a session in which dev-a controls dev-b. The four base capabilities cover viewing,
// chat and both clipboard directions; control over the remote desk is a separate choice. The id is
// a parameter because the draft test switches between two sessions that differ in nothing else.
Json controllerSession(bool control, const char* id = "s-1")
{
    Json capabilities = Json::array({"screen.view", "chat", "clipboard.read", "clipboard.write"});
    // Without this entry the same session is view-only, so a test that expects key presses or
    // enabled input buttons has to pass true.
    if (control)
        capabilities.push_back("input.control");
    return Json{{"id", id},
                {"state", "accepted"},
                {"hostDeviceId", "dev-b"},
                {"controllerDeviceId", "dev-a"},
                {"capabilities", capabilities},
                {"permissionEpoch", 1}};
}

// Gives the six plain callbacks one shared empty lambda, so that a disabled button in a test is
// due to the session's state and not to an absent action. Members outside this chain keep their
// defaults; the test on roles sets screenshotsOn itself.
SessionToolbarActions everyAction()
{
    auto noop = [] {};
    SessionToolbarActions actions;
    actions.chatFiles = actions.keyboard = actions.releaseKeys = actions.minimizeHost = actions.fullscreen =
        actions.screenshot = noop;
    return actions;
}

} // namespace

// Feeds soundButtonLook plain values, with no session behind them, and checks all the parts of the
// look it returns. Several rows satisfy more than one condition on purpose, because the order in
// which the conditions are tried is what decides the label.
TEST(SoundButton, FirstMatchingSituationGivesTheLook)
{
    using Icon = SoundButtonLook::Icon;
    using Action = SoundButtonLook::Action;
    const QString reason = QStringLiteral("Sound sharing is not available on this host.");
    // One row holds the six inputs in the order soundButtonLook takes them, followed by the
    // expected look. An empty blocked text means the host has nothing against a request.
    struct Case {
        const char* name;
        bool answers, asking, listening, muted;
        QString blocked;
        bool narrow;
        const char* label;
        Icon icon;
        Action action;
        QString tooltip;
    };
    // The overlapping rows pin the priorities. "listening, muted" carries a blocking reason, yet
    // still expects a working toggle and no tooltip, so listening outranks blocked. "host does not
    // answer" carries the same reason and expects a plain "Mute" without action or tooltip, so the
    // reason is dropped there too.
    const std::vector<Case> cases{
        {"listening", true, false, true, false, {}, false, "Mute", Icon::speakerOn, Action::toggle, {}},
        {"listening, muted", true, false, true, true, reason, false, "Unmute", Icon::speakerOff, Action::toggle, {}},
        {"asking", true, true, false, false, {}, false, "Asking for sound…", Icon::outline, Action::none, {}},
        {"asking, narrow", true, true, false, false, {}, true, "Asking…", Icon::outline, Action::none, {}},
        {"blocked by the host", true, false, false, false, reason, false, "Request sound", Icon::outline, Action::none,
         reason},
        {"blocked, narrow", true, false, false, false, reason, true, "Get sound", Icon::outline, Action::none, reason},
        {"may ask", true, false, false, false, {}, false, "Request sound", Icon::outline, Action::request, {}},
        {"host does not answer", false, false, false, false, reason, false, "Mute", Icon::outline, Action::none, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SoundButtonLook look = soundButtonLook(c.answers, c.asking, c.listening, c.muted, c.blocked, c.narrow);
        // The labels are decoded as UTF-8 because some contain the one-character ellipsis, which a
        // Latin-1 conversion would garble.
        EXPECT_EQ(look.label, QString::fromUtf8(c.label));
        EXPECT_EQ(look.icon, c.icon);
        EXPECT_EQ(look.action, c.action);
        EXPECT_EQ(look.tooltip, c.tooltip);
        // The width holds for Mute and Unmute, and for the request texts when the host answers.
        EXPECT_TRUE(look.boxTexts.contains(QStringLiteral("Unmute")));
        // The request text for the current width has to be present exactly when the host answers,
        // whatever the label says now. In "asking, narrow" the label is "Asking…", but "Get sound"
        // must still be among the texts.
        EXPECT_EQ(look.boxTexts.contains(c.narrow ? QStringLiteral("Get sound") : QStringLiteral("Request sound")),
                  c.answers);
    }
}

// Builds a fresh session and toolbar for each state and compares every controller button against
// two lists: which are on show, and which of those can be pressed. The role chip, the quality menu
// and the status line are checked in the same pass.
TEST(SessionToolbar, ButtonsPerRoleAndState)
{
    // These are object names, the keys by which findChild looks the buttons up, so renaming a
    // button in the toolbar breaks the lookup here.
    const QStringList controllerKeys{QStringLiteral("chat-files"),           QStringLiteral("toolbar-keyboard"),
                                     QStringLiteral("toolbar-release-keys"), QStringLiteral("toolbar-minimize-host"),
                                     QStringLiteral("clipboard-menu"),       QStringLiteral("toolbar-audio"),
                                     QStringLiteral("actual-size"),          QStringLiteral("fullscreen"),
                                     QStringLiteral("toolbar-screenshot")};
    enum class State { host, live, awaitingAuth, noFrame, screenshotsOff };
    // The list of shown buttons and the list of enabled ones are separate because a button may
    // stay visible while it is disabled, as most do while authentication is pending.
    struct Case {
        const char* name;
        State state;
        QStringList shown;
        QStringList enabled;
        bool statusLine;
    };
    // The sound button is missing here although it is shown: the host in this test announces only
    // the quality feature, so the button is expected to be visible but disabled.
    const QStringList liveEnabled{QStringLiteral("chat-files"),           QStringLiteral("toolbar-keyboard"),
                                  QStringLiteral("toolbar-release-keys"), QStringLiteral("toolbar-minimize-host"),
                                  QStringLiteral("clipboard-menu"),       QStringLiteral("actual-size"),
                                  QStringLiteral("fullscreen"),           QStringLiteral("toolbar-screenshot")};
    QStringList noShot = controllerKeys;
    noShot.removeAll(QStringLiteral("toolbar-screenshot"));
    // While authentication is pending a frame has already been shown, and still only chat and the
    // clipboard are enabled. Before the first frame the screenshot button alone drops out of the
    // live list. With screenshots turned off that button is not shown at all, rather than shown
    // disabled.
    const std::vector<Case> cases{
        {"host: the chip and Chat & files",
         State::host,
         {QStringLiteral("chat-files")},
         {QStringLiteral("chat-files")},
         false},
        {"live controller", State::live, controllerKeys, liveEnabled, true},
        {"awaiting authentication",
         State::awaitingAuth,
         controllerKeys,
         {QStringLiteral("chat-files"), QStringLiteral("clipboard-menu")},
         true},
        {"before the first frame",
         State::noFrame,
         controllerKeys,
         {QStringLiteral("chat-files"), QStringLiteral("toolbar-keyboard"), QStringLiteral("toolbar-release-keys"),
          QStringLiteral("toolbar-minimize-host"), QStringLiteral("clipboard-menu"), QStringLiteral("actual-size"),
          QStringLiteral("fullscreen")},
         true},
        {"screenshots turned off",
         State::screenshotsOff,
         noShot,
         {QStringLiteral("chat-files"), QStringLiteral("toolbar-keyboard"), QStringLiteral("toolbar-release-keys"),
          QStringLiteral("toolbar-minimize-host"), QStringLiteral("clipboard-menu"), QStringLiteral("actual-size"),
          QStringLiteral("fullscreen")},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceSession s;
        // The host's side comes from the fixture's start call; the other four states begin from
        // the same controller session with control granted and then diverge below.
        if (c.state == State::host)
            s.start(true, true);
        else
            describeSession(*s.client, controllerSession(true));
        if (c.state != State::host) {
            ControlLine line(*s.client);
            // A host that honours quality modes.
            line.receive(Json{{"v", 1}, {"type", "features"}, {"features", Json::array({"quality"})}});
            // The message is handled asynchronously, so the toolbar may be built only after the
            // feature has arrived; otherwise the check of the quality menu would depend on timing.
            // A failed ASSERT leaves the whole test, so later rows are not run.
            ASSERT_TRUE(
                waitUntil([&] { return s.client->session()->media().peerFeatures().has(QStringLiteral("quality")); }));
        }
        if (c.state == State::awaitingAuth) {
            // The record marks s-1 as unattended with the same two devices. The session was
            // described with input.control, yet the chip below must read "View only", which shows
            // that pending authentication outweighs the granted capability.
            SessionBuilder::record(*s.client->session(),
                                   SessionRecord{QStringLiteral("s-1"),
                                                 QStringLiteral("unattended"),
                                                 QStringLiteral("dev-b"),
                                                 QStringLiteral("dev-a"),
                                                 {}});
            // The record was put into the session directly, so listeners are told by hand before
            // the toolbar is built.
            s.client->notifyListeners();
        }
        // Each state but noFrame gets a picture, so in the other rows a disabled button cannot be
        // blamed on a missing frame.
        if (c.state != State::noFrame)
            s.showFrame(64, 32);
        SessionToolbarActions actions = everyAction();
        // The callback captures the row by reference, which is fine because the toolbar is
        // destroyed at the end of the same loop pass.
        actions.screenshotsOn = [&] { return c.state != State::screenshotsOff; };
        SessionToolbar toolbar(s.client->ownTab(), actions);
        // A widget reports isVisible only when its ancestors are shown as well, so the toolbar has
        // to be on screen before the checks.
        showActive(toolbar, {1500, 120});
        EXPECT_EQ(toolbar.findChild<QLabel*>(QStringLiteral("role-chip"))->text(),
                  c.state == State::host               ? QStringLiteral("Screen preview")
                      : c.state == State::awaitingAuth ? QStringLiteral("View only")
                                                       : QStringLiteral("Control enabled"));
        for (const QString& key : controllerKeys) {
            auto* button = toolbar.findChild<QPushButton*>(key);
            // A button that was not created and one that is merely hidden both count as not shown,
            // so the toolbar is free to do either.
            EXPECT_EQ(button && button->isVisible(), c.shown.contains(key)) << key.toStdString();
            if (c.shown.contains(key)) {
                EXPECT_EQ(button->isEnabled(), c.enabled.contains(key)) << key.toStdString();
            }
        }
        // "Chat & files" shows its "&" instead of turning Alt+F into a shortcut.
        EXPECT_TRUE(
            QKeySequence::mnemonic(toolbar.findChild<QPushButton*>(QStringLiteral("chat-files"))->text()).isEmpty());
        auto* quality = toolbar.findChild<QPushButton*>(QStringLiteral("quality-menu"));
        // The quality menu is expected in the three states with working control. The host and a
        // controller still awaiting authentication do not get it.
        EXPECT_EQ(quality->isVisible(),
                  c.state == State::live || c.state == State::noFrame || c.state == State::screenshotsOff);
        auto* status = toolbar.findChild<QWidget*>(QStringLiteral("session-toolbar"));
        (void)status;
        // The menu's parent is the row that holds the status line. While authentication is pending
        // this row is visible although the quality menu inside it is not, so the two need separate
        // checks.
        EXPECT_EQ(quality->parentWidget()->isVisible(), c.statusLine);
    }
}

// Tests both thresholds from either side: 599 against 600 pixels for the short sound label, and
// 1439 against 1440 for the text on the minimize button.
TEST(SessionToolbar, WidthsDecideLabels)
{
    struct Case {
        int width;
        const char* sound;
        bool minimizeText;
    };
    // Each width gets its own session and toolbar, so the labels come from that width alone and
    // not from a resize of an earlier toolbar.
    for (const Case& c : std::vector<Case>{{599, "Get sound", false},
                                           {600, "Request sound", false},
                                           {1439, "Request sound", false},
                                           {1440, "Request sound", true}}) {
        SCOPED_TRACE(c.width);
        SurfaceSession s;
        s.start(true);
        SessionBuilder::connected(*s.client->session(), std::nullopt);
        ControlLine line(*s.client);
        line.receive(Json{{"v", 1}, {"type", "features"}, {"features", Json::array({"sound.request"})}});
        // The request texts appear only for a host that answers sound requests, so the toolbar has
        // to wait until that feature is known.
        ASSERT_TRUE(waitUntil([&] { return s.client->session()->media().hostAnswersSound(); }));
        SessionToolbar toolbar(s.client->ownTab(), everyAction());
        showActive(toolbar, {c.width, 200});
        auto* sound = toolbar.findChild<QPushButton*>(QStringLiteral("toolbar-audio"));
        EXPECT_EQ(sound->text(), QString::fromUtf8(c.sound));
        // No blocking reason was sent, so even the short "Get sound" has to be a button that
        // works.
        EXPECT_TRUE(sound->isEnabled());
        auto* minimize = toolbar.findChild<QPushButton*>(QStringLiteral("toolbar-minimize-host"));
        EXPECT_EQ(minimize->text().isEmpty(), !c.minimizeText);
        // The accessible name is the same at all four widths. Below 1440 pixels the button has no
        // text, and this name is then what a screen reader can announce.
        EXPECT_EQ(minimize->accessibleName(), QStringLiteral("Minimize Farolivent on the remote"));
    }
}

// The host supports sound requests and at the same time says its sound is unavailable. The button
// then keeps its request label but is disabled, and the host's own sentence becomes the tooltip
// word for word.
TEST(SessionToolbar, SoundBlockedByTheHostShowsItsReason)
{
    SurfaceSession s;
    s.start(true);
    SessionBuilder::connected(*s.client->session(), std::nullopt);
    ControlLine line(*s.client);
    line.receive(Json{{"v", 1},
                      {"type", "features"},
                      {"features", Json::array({"sound.request"})},
                      {"sound", "unavailable"},
                      {"soundReason", "This Linux desk can't share its sound."}});
    // Waits for the reason itself and not just for the feature, since the reason is what disables
    // the button.
    ASSERT_TRUE(waitUntil([&] { return !s.client->session()->media().soundRequestBlocked().isEmpty(); }));
    SessionToolbar toolbar(s.client->ownTab(), everyAction());
    // At 1200 pixels the toolbar is past the 600 pixel limit, so the long label is expected.
    showActive(toolbar, {1200, 200});
    auto* sound = toolbar.findChild<QPushButton*>(QStringLiteral("toolbar-audio"));
    EXPECT_EQ(sound->text(), QStringLiteral("Request sound"));
    EXPECT_FALSE(sound->isEnabled());
    EXPECT_EQ(sound->toolTip(), QStringLiteral("This Linux desk can't share its sound."));
}

// Walks one toolbar through three situations, each taking precedence over the one before: the
// picture lacks the keyboard, the picture has it, and a notice is up.
TEST(SessionToolbar, StatusLineFirstMatch)
{
    SurfaceSession s;
    s.start(true);
    s.showFrame(64, 32);
    SessionToolbar toolbar(s.client->ownTab(), everyAction());
    showActive(toolbar, {1200, 200});
    // Tries the four possible names in order and returns the first label found, with its tooltip.
    // findChild also finds hidden widgets, so a label for a situation that does not apply must not
    // exist under its name at all, or it would be reported here.
    const auto statusKey = [&] {
        for (const char* key : {"session-notice", "keyboard-hint", "keyboard-again", "toolbar-status"})
            if (auto* label = toolbar.findChild<QLabel*>(QString::fromLatin1(key)))
                return std::pair<std::string, QString>(key, label->toolTip());
        return std::pair<std::string, QString>("none", QString());
    };
    // Control allowed, the picture lacks the keyboard: how to give it back.
    EXPECT_EQ(statusKey(),
              (std::pair<std::string, QString>("keyboard-again",
                                               QStringLiteral("Click the picture to type on the remote desk again."))));
    toolbar.setRemoteHasKeyboard(true);
    EXPECT_EQ(statusKey().first, "keyboard-hint");
    // The remote still has the keyboard at this point, so the result shows that a notice wins over
    // the keyboard hint.
    toolbar.showBarNotice(QStringLiteral("Copied."));
    EXPECT_EQ(statusKey(), (std::pair<std::string, QString>("session-notice", QStringLiteral("Copied."))));
}

TEST(QualityMenu, ChoosingStoresTheModeAndTheSameModeSendsNothing)
{
    SurfaceSession s;
    s.start(true);
    ControlLine line(*s.client);
    line.receive(Json{{"v", 1}, {"type", "features"}, {"features", Json::array({"quality"})}});
    // The menu is created only once the host is known to honour quality modes.
    ASSERT_TRUE(waitUntil([&] { return qualityHonoured(s.client->ownTab()); }));
    QualityMenu menu(s.client->ownTab());
    EXPECT_EQ(menu.text(), QStringLiteral("Quality: Auto ▾"));
    EXPECT_EQ(menu.menu()->actions().at(0)->text(), QStringLiteral("Auto (default)"));
    // Counts from a baseline, so a mode message sent while the session was being set up does not
    // upset the result.
    const int before = int(line.sent("quality.mode").size());
    menu.findChild<QAction*>(QStringLiteral("quality-speed"))->trigger();
    // The client's stored mode and the menu's texts change at once, while the message to the host
    // may take a turn of the event loop and is waited for below.
    EXPECT_EQ(s.client->currentQualityMode(), QStringLiteral("speed"));
    EXPECT_EQ(menu.text(), QStringLiteral("Quality: Best speed ▾"));
    EXPECT_EQ(menu.accessibleName(), QStringLiteral("Picture quality: Best speed"));
    ASSERT_TRUE(waitUntil([&] { return int(line.sent("quality.mode").size()) == before + 1; }));
    menu.findChild<QAction*>(QStringLiteral("quality-speed"))->trigger();
    // Lets the event loop run before counting again, so that a message wrongly queued by the
    // second trigger has a chance to show up.
    QCoreApplication::processEvents();
    EXPECT_EQ(int(line.sent("quality.mode").size()), before + 1);
}

// The directions are named from the host's clipboard: clipboard.write allows sending the local
// clipboard there, and clipboard.read allows fetching the remote one.
TEST(ClipboardMenu, ItemsFollowTheDirections)
{
    struct Case {
        const char* name;
        Json capabilities;
        bool send, get;
    };
    const std::vector<Case> cases{
        {"both", Json::array({"screen.view", "clipboard.read", "clipboard.write"}), true, true},
        {"send only", Json::array({"screen.view", "clipboard.write"}), true, false},
        {"neither", Json::array({"screen.view"}), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceSession s;
        Json session = controllerSession(false);
        // Replaces the whole list from the helper, so nothing but the row's own capabilities is in
        // force.
        session["capabilities"] = c.capabilities;
        describeSession(*s.client, session);
        ClipboardMenu menu(s.client->ownTab());
        EXPECT_EQ(menu.sendItem()->isEnabled(), c.send);
        EXPECT_EQ(menu.getItem()->isEnabled(), c.get);
        // The menu button stays usable as long as one direction is allowed and is disabled only
        // when neither is.
        EXPECT_EQ(menu.isEnabled(), c.send || c.get);
        EXPECT_EQ(menu.sendItem()->objectName(), QStringLiteral("toolbar-send-clipboard"));
    }
}

// Follows the input events on the control line through a paste, a key combination, a single key
// and the closing of the dialog. Each stage waits for an exact number of events, because they
// arrive asynchronously.
TEST(KeyboardDialog, TypesPastesSendsCombinationsAndReleasesOnClose)
{
    SurfaceSession s;
    s.start(true);
    ControlLine line(*s.client);
    auto* dialog = new KeyboardDialog(s.client->ownTab());
    // The dialog may delete itself when it closes. A QPointer turns null in that case, so the test
    // can look at it afterwards without touching freed memory.
    QPointer<KeyboardDialog> alive(dialog);
    dialog->open();

    // A paste of three letters: a key_down and a key_up for each, and the field empties.
    dialog->field()->insert(QStringLiteral("abc"));
    // The field empties straight away: it only catches text to be turned into key events and does
    // not keep what was typed.
    EXPECT_EQ(dialog->field()->text(), QString());
    ASSERT_TRUE(waitUntil([&] { return line.inputs().size() == 6; })) << line.inputs().size();
    std::vector<std::string> keys;
    for (const auto& message : line.sent("input"))
        keys.push_back(message["event"].value("kind", "") + " " + message["event"].value("key", ""));
    // Each letter is released before the next one is pressed, so "abc" gives six events and no two
    // keys are ever held together.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"key_down a", "key_up a", "key_down b", "key_up b", "key_down c", "key_up c"}));

    // Marks where the paste ended, so the next comparison covers only the events of the two button
    // clicks.
    const std::size_t typed = line.inputs().size();
    dialog->findChild<QPushButton*>(QStringLiteral("combo-Ctrl+Alt+Del"))->click();
    dialog->findChild<QPushButton*>(QStringLiteral("key-Enter"))->click();
    // Ctrl+Alt+Del makes three presses and three releases, and Enter makes one of each: 6 + 2 = 8
    // further events.
    ASSERT_TRUE(waitUntil([&] { return line.inputs().size() == typed + 8; }));
    const std::vector<std::string> all = line.inputs();
    // The combination is released in reverse order of pressing, so both modifiers are still down
    // when Delete is pressed and when it is released.
    EXPECT_EQ(std::vector<std::string>(all.begin() + typed, all.end()),
              (std::vector<std::string>{"key_down ControlLeft", "key_down AltLeft", "key_down Delete", "key_up Delete",
                                        "key_up AltLeft", "key_up ControlLeft", "key_down Enter", "key_up Enter"}));

    dialog->findChild<QPushButton*>(QStringLiteral("keyboard-done"))->click();
    // Closing adds exactly one event to the eight, a single release_all, so that no key stays held
    // on the remote desk after the dialog is gone.
    ASSERT_TRUE(waitUntil([&] { return line.inputs().size() == typed + 9; }));
    EXPECT_EQ(line.inputs().back(), "release_all");
    EXPECT_TRUE(waitUntil([&] { return alive.isNull() || !alive->isVisible(); }));
    // Frees the dialog if closing only hid it. If it has already deleted itself the pointer is
    // null, and deleting null does nothing.
    delete alive.data();
}

// Starting the session again without control, while the dialog is open, has to close it without
// any click by the user.
TEST(KeyboardDialog, ClosesWhenControlEnds)
{
    SurfaceSession s;
    s.start(true);
    ControlLine line(*s.client);
    auto* dialog = new KeyboardDialog(s.client->ownTab());
    QPointer<KeyboardDialog> alive(dialog);
    dialog->open();
    s.start(false);
    EXPECT_TRUE(waitUntil([&] { return alive.isNull() || !alive->isVisible(); }));
    delete alive.data();
}

// The limit is 16 × 1024 = 16384 bytes, and the rows sit on it and one byte above it. Text made
// only of blanks is refused as well, but without an error message.
TEST(ChatPanel, SendsUpTo16KiBAndNeverBlanks)
{
    struct Case {
        const char* name;
        QString text;
        bool sent;
        bool error;
    };
    // The limit counts encoded bytes and not characters: U+00E9 takes two bytes in UTF-8, so 8192
    // of them come to exactly 16384 and still pass.
    const std::vector<Case> cases{
        {"16384 bytes", QString(16384, u'x'), true, false},
        {"16385 bytes", QString(16385, u'x'), false, true},
        {"16384 bytes in two-byte letters", QString(8192, QChar(0x00e9)), true, false},
        {"blanks only", QStringLiteral("  \t "), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceSession s;
        describeSession(*s.client, controllerSession(true));
        ControlLine line(*s.client);
        ChatDrafts drafts;
        ChatPanel panel(s.client->ownTab(), drafts);
        panel.composer()->setText(c.text);
        panel.send();
        EXPECT_EQ(line.sent("chat").size(), c.sent ? 1u : 0u);
        // The composer empties only when the message went out. Text that was refused stays in
        // place, so the user can shorten it instead of typing it again.
        EXPECT_EQ(panel.composer()->text().isEmpty(), c.sent);
        auto* error = panel.findChild<QLabel*>(QStringLiteral("chat-composer-error"));
        // The panel is never shown in this test, so isVisible would be false for any child.
        // isHidden reads the label's own setting and works without a window.
        EXPECT_EQ(!error->isHidden(), c.error);
        if (c.error) {
            EXPECT_EQ(error->text(), QStringLiteral("Message exceeds 16 KiB."));
        }
    }
}

// Destroys and recreates the panel for each session while a single ChatDrafts object lives through
// the whole test, so the text can only come back through that object.
TEST(ChatPanel, DraftsSurviveASessionSwitch)
{
    SurfaceSession s;
    ChatDrafts drafts;
    describeSession(*s.client, controllerSession(true, "s-1"));
    auto first = std::make_unique<ChatPanel>(s.client->ownTab(), drafts);
    first->composer()->setText(QStringLiteral("half a thought"));
    // The panel is destroyed while its own session is still the current one, and by then its text
    // must be in the drafts under s-1.
    first.reset();

    // Another session shows its own (empty) composer; back on the first, its text is there.
    describeSession(*s.client, controllerSession(true, "s-2"));
    auto second = std::make_unique<ChatPanel>(s.client->ownTab(), drafts);
    EXPECT_EQ(second->composer()->text(), QString());
    second->composer()->setText(QStringLiteral("other"));
    // Leaves a draft for s-2 as well, so the last check also shows that the two sessions' drafts
    // do not overwrite each other.
    second.reset();
    describeSession(*s.client, controllerSession(true, "s-1"));
    ChatPanel again(s.client->ownTab(), drafts);
    EXPECT_EQ(again.composer()->text(), QStringLiteral("half a thought"));
}

// Stores one draft more than the limit, with the ids s-0 to s-64. The oldest, s-0, has to make
// room, and the size stays at maxDrafts.
TEST(ChatDrafts, KeepsTheNewest64)
{
    ChatDrafts drafts;
    for (int i = 0; i < ChatDrafts::maxDrafts + 1; ++i)
        drafts.store(QStringLiteral("s-%1").arg(i), QStringLiteral("text %1").arg(i));
    EXPECT_EQ(drafts.size(), ChatDrafts::maxDrafts);
    EXPECT_EQ(drafts.take(QStringLiteral("s-0")), QString());
    // Taking a draft also removes it, which is why the second take of s-1 on the next line returns
    // an empty text.
    EXPECT_EQ(drafts.take(QStringLiteral("s-1")), QStringLiteral("text 1"));
    EXPECT_EQ(drafts.take(QStringLiteral("s-1")), QString());
    // Storing again moves a draft to the newest end; an empty text forgets it.
    drafts.store(QStringLiteral("s-2"), QStringLiteral("again"));
    drafts.store(QStringLiteral("s-3"), QString());
    EXPECT_EQ(drafts.take(QStringLiteral("s-3")), QString());
    EXPECT_EQ(drafts.take(QStringLiteral("s-2")), QStringLiteral("again"));
}

// The badge has room for one mark, so a waiting file offer replaces the count with "!" and a count
// above nine becomes "9+". The accessible name has no such limit: it keeps the exact number, uses
// the singular for one message, and names both facts when both apply.
TEST(ChatBadge, TextsAndAccessibleNames)
{
    struct Case {
        int unread;
        bool offer;
        const char* badge;
        const char* name;
    };
    for (const Case& c : std::vector<Case>{
             {0, false, "", "Chat & files"},
             {1, false, "1", "Chat & files, 1 new message"},
             {9, false, "9", "Chat & files, 9 new messages"},
             {11, false, "9+", "Chat & files, 11 new messages"},
             {11, true, "!", "Chat & files, 11 new messages · File offer waiting"},
             {0, true, "!", "Chat & files, File offer waiting"},
         }) {
        SCOPED_TRACE(c.unread);
        EXPECT_EQ(chatBadgeText(c.unread, c.offer), QString::fromUtf8(c.badge));
        EXPECT_EQ(chatFilesAccessibleName(c.unread, c.offer), QString::fromUtf8(c.name));
    }
}

// The loop opens the chat just below and exactly at the 900 pixel limit. The second part then
// resizes an open page across the limit.
TEST(SessionPage, ChatBesideThePictureFrom900Pixels)
{
    struct Case {
        int width;
        bool side;
    };
    for (const Case& c : std::vector<Case>{{899, false}, {900, true}}) {
        SCOPED_TRACE(c.width);
        SurfaceSession s;
        s.start(true);
        SessionPage page(s.client->ownTab(), s.input());
        showActive(page, {c.width, 700});
        // Passing true makes the call act as the toolbar's button does, which matters for the
        // second press below.
        page.openChat(true);
        ChatPanel* chat = page.chatPanel();
        EXPECT_TRUE(chat->isVisible());
        EXPECT_EQ(page.chatOpen(), c.side);
        EXPECT_EQ(page.chatSheetOpen(), !c.side);
        // The panel has its fixed width only when it stands beside the picture; as a sheet it is
        // laid out with a different one.
        EXPECT_EQ(chat->width() == ChatPanel::panelWidth, c.side);
        // Both layouts count as having the chat in view, so the session knows in either case that
        // the user can see the messages.
        EXPECT_TRUE(s.client->session()->chatPart().chatInView());
        // The toolbar's button closes the side panel; with the sheet up it does nothing.
        page.openChat(true);
        // At 900 pixels the second press hides the side panel. At 899 the sheet stays open.
        EXPECT_EQ(chat->isVisible(), !c.side);
    }
    // The sheet becomes the side panel once the page is wide enough, keeping the focus.
    SurfaceSession s;
    s.start(true);
    SessionPage page(s.client->ownTab(), s.input());
    showActive(page, {800, 700});
    page.openChat();
    page.chatPanel()->composer()->setFocus();
    page.resize(1000, 700);
    // The change from sheet to side panel may need a turn of the event loop, so pending events run
    // before the layout is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.chatOpen());
    EXPECT_FALSE(page.chatSheetOpen());
    EXPECT_EQ(page.chatPanel()->width(), ChatPanel::panelWidth);
    EXPECT_TRUE(page.chatPanel()->composer()->hasFocus());
}

// The open sheet leaves part of the picture visible above it. One point in that part is used three
// times: to measure the dimming, to close the sheet with a click, and to show that clicks reach
// the remote desk again afterwards.
TEST(SessionPage, TheChatSheetDimsThePictureAndAClickBesideItClosesIt)
{
    SurfaceSession s;
    s.start(true);
    SessionPage page(s.client->ownTab(), s.input());
    showActive(page, {800, 700});
    // The frame has the size of the page, so the picture can be expected to cover the point that
    // is sampled below.
    s.showFrame(800, 700);
    page.openChat();
    ASSERT_TRUE(page.chatSheetOpen());
    QCoreApplication::processEvents();
    // Above the sheet the picture shows through darker.
    const QRect picture(page.surface()->mapTo(&page, QPoint(0, 0)), page.surface()->size());
    // Halfway between the top of the picture and the top of the sheet, in page coordinates, so the
    // point lies on the picture and clear of the sheet. The assertion after it stops the test if
    // there is no room above the sheet.
    const QPoint above(picture.center().x(), (picture.top() + page.chatPanel()->geometry().top()) / 2);
    ASSERT_LT(picture.top(), above.y());
    // Grabbing the page renders it with all its children, so the colour includes whatever lies
    // over the picture. It must have less than three quarters of the plain frame's lightness.
    const QColor seen = page.grab().toImage().pixelColor(above);
    EXPECT_LT(seen.lightness(), QColor(frameColour).lightness() * 3 / 4);
    // A click there closes the sheet and never reaches the remote desk.
    QWidget* under = page.childAt(above);
    ASSERT_TRUE(under);
    QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(&page, above));
    QCoreApplication::processEvents();
    EXPECT_FALSE(page.chatSheetOpen());
    EXPECT_FALSE(page.chatPanel()->isVisible());
    // rfind with position 0 can match only at the very start, so this asks whether the kind begins
    // with "pointer": a match gives 0, anything else gives npos.
    for (const std::string& kind : s.kinds())
        EXPECT_EQ(kind.rfind("pointer", 0), std::string::npos) << kind;
    // Back on the picture, a click is the remote desk's again.
    QWidget* remote = page.childAt(above);
    QTest::mouseClick(remote, Qt::LeftButton, {}, remote->mapFrom(&page, above));
    const std::vector<std::string> after = s.kinds();
    EXPECT_NE(std::find(after.begin(), after.end(), "pointer_up"), after.end());
}

// Checks the two placement functions with plain numbers and no window, including views too narrow
// to leave the handle any freedom.
TEST(FullscreenView, HandleCentreStaysInItsRange)
{
    struct Case {
        double width, fraction, centre;
    };
    // At width 1000 the centre may move between 240 and 760, and at 400 only between 150 and 250.
    // At 200 and 150 it stays in the middle whatever the fraction: 0.9 of 200 still gives 100.
    for (const Case& c : std::vector<Case>{{1000, 0.5, 500},
                                           {1000, 0.0, 240},
                                           {1000, 1.0, 760},
                                           {400, 0.0, 150},
                                           {400, 1.0, 250},
                                           {200, 0.9, 100},
                                           {150, 0.0, 75}}) {
        SCOPED_TRACE(testing::Message() << c.width << " " << c.fraction);
        EXPECT_DOUBLE_EQ(handleCentre(c.width, c.fraction), c.centre);
    }
    // A child under the handle keeps 8 px from both edges and is never wider than the view − 16.
    EXPECT_EQ(belowHandle({1000, 600}, {460, 40}, 240, 36), QRect(10, 36, 460, 40));
    // Centring on 990 would put the left edge at 990 − 230 = 760. The right margin allows at most
    // 1000 − 8 − 460 = 532, so the child is pushed back to there. In the case above, 240 − 230 =
    // 10 already clears the left margin and is kept.
    EXPECT_EQ(belowHandle({1000, 600}, {460, 40}, 990, 36), QRect(532, 36, 460, 40));
    // The child wants 460 pixels, but the view allows 300 − 16 = 284, which then fits exactly from
    // x = 8.
    EXPECT_EQ(belowHandle({300, 600}, {460, 40}, 150, 36), QRect(8, 36, 284, 40));
}

// Drives the view with the fixture's clock and with enter and leave events sent by hand, so each
// delay can be checked one millisecond before it ends and at its end without real waiting.
TEST(FullscreenView, HoverOpensLeavingClosesTheHintGoes)
{
    SurfaceSession s;
    s.start(true);
    QWidget host;
    host.resize(1000, 600);
    int exits = 0;
    // Only the exit callback is filled in, because it is the only one this test triggers. The view
    // works on the same clock that the test advances.
    FullscreenView view(s.client->ownTab(), s.clock, FullscreenActions{{}, {}, [&] { ++exits; }, {}}, &host);
    showActive(host, {1000, 600});
    view.setShown(true);
    // Wherever the platform's pointer stands, it is not over the handle.
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    // Sent before any time passes, so that hovering cannot keep the bubble up and the hint's own
    // timer alone decides when it goes.
    QApplication::sendEvent(view.handle(), &leave);
    EXPECT_TRUE(view.hintShown());
    EXPECT_TRUE(view.bubble()->isVisible());
    s.clock.advance(FullscreenView::hintMs - 1);
    EXPECT_TRUE(view.hintShown());
    s.clock.advance(1);
    EXPECT_FALSE(view.hintShown());
    EXPECT_FALSE(view.bubble()->isVisible());

    QApplication::sendEvent(view.handle(), &enter);
    EXPECT_FALSE(view.panelOpen());
    // Hovering does not open the panel at once, so a pointer that merely passes over the handle
    // does not bring it up.
    s.clock.advance(FullscreenView::openDelayMs - 1);
    EXPECT_FALSE(view.panelOpen());
    s.clock.advance(1);
    EXPECT_TRUE(view.panelOpen());
    // From the handle into the panel keeps it open; leaving both closes it 1500 ms later.
    QApplication::sendEvent(view.handle(), &leave);
    QApplication::sendEvent(view.panel(), &enter);
    // The full closing delay passes after the handle was left. The panel stays open only because
    // entering it called off the pending close.
    s.clock.advance(FullscreenView::closeDelayMs);
    EXPECT_TRUE(view.panelOpen());
    QApplication::sendEvent(view.panel(), &leave);
    s.clock.advance(FullscreenView::closeDelayMs - 1);
    EXPECT_TRUE(view.panelOpen());
    s.clock.advance(1);
    EXPECT_FALSE(view.panelOpen());

    // Dragging to the far right stops the handle's centre at 760 of 1000.
    view.dragHandle(900);
    // QRect::center rounds down, because its right edge is left + width − 1. A handle of even
    // width centred on 760 therefore reports 759, and the 1 makes up for that.
    EXPECT_EQ(view.handle()->geometry().center().x() + 1, 760);
    // Opens the panel directly, without the hover delay, to get to its exit button.
    view.openPanel();
    view.panel()->findChild<QPushButton*>(QStringLiteral("exit-fullscreen"))->click();
    EXPECT_EQ(exits, 1);
}

// Sends Escape and F11 to the picture in fullscreen, as press and release, and checks both sides:
// the page asks to leave fullscreen, and nothing goes to the remote desk.
TEST(SessionPage, FullscreenKeysNeverReachTheHost)
{
    SurfaceSession s;
    s.start(true);
    SessionPage page(s.client->ownTab(), s.input());
    showActive(page, {1000, 700});
    s.showFrame(640, 480);
    int exits = 0;
    QObject::connect(&page, &SessionPage::exitFullscreenRequested, [&] { ++exits; });
    page.setFullscreen(true);
    EXPECT_FALSE(page.toolbar()->isVisible());
    page.surface()->setFocus();
    // Forgets what was sent while the page was set up and focused, so the check for an empty list
    // covers just these two keys.
    s.sent.clear();
    // Each key comes with its native codes as well, so the events carry what a handler would look
    // at to forward them to the host.
    for (const auto& [key, keycode, keysym] :
         std::vector<std::tuple<int, quint32, quint32>>{{Qt::Key_Escape, 9, 0xff1b}, {Qt::Key_F11, 95, 0xffc8}}) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, keycode, keysym, 0);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, keycode, keysym, 0);
        QApplication::sendEvent(page.surface(), &down);
        QApplication::sendEvent(page.surface(), &up);
    }
    // Four events give two requests, one for each key. F11 still counts after Escape because the
    // signal only asks: the page stays in fullscreen until setFullscreen(false) is called.
    EXPECT_EQ(exits, 2);
    EXPECT_EQ(s.kinds(), std::vector<std::string>{});
    page.setFullscreen(false);
    EXPECT_TRUE(page.toolbar()->isVisible());
}

// The page is 960 by 600 and the frame 1920 by 1080, so the size check shows that the picture is
// taken from the frame and not from the scaled view on screen.
TEST(Screenshot, FrameAtItsOwnSizeOpaque)
{
    SurfaceSession s;
    s.start(true);
    SessionPage page(s.client->ownTab(), s.input());
    showActive(page, {960, 600});
    s.showFrame(1920, 1080);
    const std::optional<QByteArray> png = pictureOf(s.client->renderer().frame());
    ASSERT_TRUE(png);
    const QImage image = QImage::fromData(*png, "PNG");
    EXPECT_EQ(image.size(), QSize(1920, 1080));
    EXPECT_EQ(image.pixel(0, 0), frameColour);
    // The opposite corner is the last pixel of the frame, so a picture that was cropped or only
    // partly filled would fail here. The comparison includes alpha.
    EXPECT_EQ(image.pixel(1919, 1079), frameColour);
    // An empty frame gives no picture at all, rather than an empty PNG.
    EXPECT_FALSE(pictureOf(VideoFrame{}));
}

// hasVisiblePixels looks at a selection of the pixels, so a single opaque pixel may go unnoticed.
// The rows fix which positions must be seen, the first and the last among them, and one that is
// skipped.
TEST(Screenshot, VisiblePixelsAreSampled)
{
    // Builds a transparent black buffer with four bytes a pixel and makes the listed pixels
    // opaque. Alpha is the fourth byte, so pixel 194 is switched on at byte 194 × 4 + 3 = 779.
    const auto rgba = [](int pixels, std::vector<int> opaque) {
        QByteArray bytes(pixels * 4, char(0));
        for (int index : opaque)
            bytes[index * 4 + 3] = char(255);
        return bytes;
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        bool visible;
    };
    for (const Case& c : std::vector<Case>{{"empty", QByteArray(), false},
                                           {"transparent", rgba(300, {}), false},
                                           {"first pixel", rgba(300, {0}), true},
                                           {"pixel 194", rgba(300, {194}), true},
                                           {"only an unsampled pixel", rgba(300, {50}), false},
                                           {"only the last pixel", rgba(300, {299}), true}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hasVisiblePixels(c.bytes), c.visible);
    }
}

// Takes two screenshots with the same peer and the same fixed time, so both want the same file
// name and the second has to step aside. The outcome comes back as a sentence for the user, in
// failure as well as in success.
TEST(Screenshot, SavedUnderPeerAndTimeNeverReplacing)
{
    QTemporaryDir dir;
    // The folder does not exist yet, so the first screenshot has to create it.
    const QString folder = dir.filePath(QStringLiteral("captures"));
    const QDateTime now(QDate(2026, 3, 4), QTime(5, 6, 7), QTimeZone::utc());
    const VideoFrame frame = solidFrame(32, 16);
    const QString stamp = files::captureFileName(QStringLiteral("screenshot"), QStringLiteral("Studio"), now);
    const QString first = await(takeScreenshot(frame, QStringLiteral("Studio"), now, folder));
    const QString second = await(takeScreenshot(frame, QStringLiteral("Studio"), now, folder));
    EXPECT_EQ(first, QStringLiteral("Screenshot saved: ") + folder + u'/' + stamp);
    QString numbered = stamp;
    // The number goes in front of the four characters of ".png", so "name.png" becomes "name
    // (2).png".
    numbered.insert(numbered.size() - 4, QStringLiteral(" (2)"));
    EXPECT_EQ(second, QStringLiteral("Screenshot saved: ") + folder + u'/' + numbered);
    EXPECT_TRUE(stamp.startsWith(QStringLiteral("Farolivent Studio ")));
    // Reading the file back shows that the second picture really was written, and not just
    // announced.
    EXPECT_EQ(QImage(folder + u'/' + numbered).size(), QSize(32, 16));
    EXPECT_EQ(await(takeScreenshot(VideoFrame{}, QStringLiteral("Studio"), now, folder)),
              QStringLiteral("There is no picture to capture yet."));
    // A folder that cannot be made: the reason is told, nothing is written.
    const QString blocked = dir.filePath(QStringLiteral("file"));
    // Creates an ordinary file under this name. A folder cannot be made inside a file, so saving
    // to its "sub" path has to fail whatever rights the user has.
    QFile(blocked).open(QIODevice::WriteOnly);
    EXPECT_TRUE(await(takeScreenshot(frame, QStringLiteral("Studio"), now, blocked + QStringLiteral("/sub")))
                    .startsWith(QStringLiteral("The screenshot could not be saved: ")));
}

// Plays the host's trust request over the control line, declines it, and follows the strip that
// reports the outcome through fullscreen and back.
TEST(SessionPage, EnrollNoticeStripTellsTheHostsWordOnTrust)
{
    SurfaceSession s;
    s.start(true);
    // The device identity is loaded before the challenge comes in, so the request does not have to
    // wait for it.
    fvtest::await(s.client->loadDeviceIdentity());
    SessionPage page(s.client->ownTab(), s.input());
    showActive(page, {1000, 700});
    QLabel* strip = page.enrollNotice();
    EXPECT_FALSE(strip->isVisible());

    // The host asks to trust this device; the person declines.
    ControlLine line(*s.client);
    line.receive(Json{{"v", 1},
                      {"type", "auth.challenge"},
                      {"nonce", encodeBase64Url(QByteArray(32, '\x01')).toStdString()},
                      {"purpose", "enroll"},
                      {"methods", Json::array({"device-key"})}});
    // The request has to reach the session before it can be answered.
    ASSERT_TRUE(waitUntil([&] { return s.client->session()->auth().enrollRequest().has_value(); }));
    // Passing false declines. The strip must already be visible when the answer is done, since no
    // further wait follows.
    fvtest::await(s.client->session()->auth().answerEnroll(false));
    ASSERT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->text(), QStringLiteral("You declined to let Host trust this device."));
    EXPECT_EQ(strip->width(), page.width());
    EXPECT_TRUE(strip->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Fullscreen leaves only the picture.
    page.setFullscreen(true);
    EXPECT_FALSE(strip->isVisible());
    page.setFullscreen(false);
    EXPECT_TRUE(strip->isVisible());
}

// Follows one countdown from the host's warning through fullscreen, the user's answer, a second
// warning and the return to the normal view.
TEST(FullscreenView, InactivityCountdownNearTheBottomWhileTheHostWarns)
{
    SurfaceSession s;
    s.start(true);
    SessionPage page(s.client->ownTab(), s.input());
    showActive(page, {1000, 700});
    ControlLine line(*s.client);
    line.receive(Json{{"v", 1}, {"type", "inactivity.warning"}, {"seconds", 60}});
    // The warning is known to the session before fullscreen begins, so this also covers a view
    // that opens while a countdown is already running.
    ASSERT_TRUE(waitUntil([&] { return s.client->session()->inactivity().inactivityEndsAt().has_value(); }));
    page.setFullscreen(true);
    QWidget* countdown = page.fullscreenView()->inactivity();
    ASSERT_TRUE(countdown->isVisible());
    const QRect at = countdown->geometry();
    EXPECT_EQ(at.width(), FullscreenView::inactivityWidth);
    EXPECT_EQ(at.center().x() + 1, page.width() / 2);
    // QRect::bottom is top + height − 1, so adding 1 gives the true lower edge, which must lie
    // exactly the margin above the bottom of the page. The centre in the line before is corrected
    // for the same reason.
    EXPECT_EQ(at.bottom() + 1, page.height() - FullscreenView::inactivityMargin);
    EXPECT_EQ(countdown->findChild<QLabel*>(QStringLiteral("inactivity-countdown"))->text(),
              QStringLiteral("Ending in 60 s — no activity"));

    // "Keep session" answers the host, and the countdown goes.
    countdown->findChild<QPushButton*>(QStringLiteral("keep-session"))->click();
    EXPECT_FALSE(countdown->isVisible());
    // Exactly one answer goes to the host for one click, and it is on the line without waiting.
    EXPECT_EQ(line.sent("inactivity.keep").size(), 1u);
    // Outside fullscreen the countdown stands in the session banner, not over the picture.
    line.receive(Json{{"v", 1}, {"type", "inactivity.warning"}, {"seconds", 30}});
    ASSERT_TRUE(waitUntil([&] { return s.client->session()->inactivity().inactivityEndsAt().has_value(); }));
    // The earlier answer does not silence later warnings: a new one brings the same widget back
    // while the page is still in fullscreen.
    EXPECT_TRUE(countdown->isVisible());
    page.setFullscreen(false);
    EXPECT_FALSE(countdown->isVisible());
}
