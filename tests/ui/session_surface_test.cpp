// The remote surface, the session toolbar and the page that joins them, on the offscreen
// platform, with frames pushed through a real local video track into the client's renderer.
#include "desk/desk.h"
#include "media/media_stream.h"
#include "media/video_renderer.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "session/view_only_reason.h"
#include "support/async_test.h"
#include "support/session_builder.h"
#include "support/desk_state.h"
#include "ui/session/remote_surface.h"
#include "ui/session/session_page.h"
#include "ui/session/session_toolbar.h"
#include "surface_session.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// A key event as X11 delivers it: keycode, keysym and the modifier state before the key.
void sendKey(QWidget* target, QEvent::Type type, int key, quint32 keycode, quint32 keysym, quint32 xState,
             Qt::KeyboardModifiers modifiers, bool repeat = false)
{
    // QKeyEvent takes the X11 facts as native scan code (keycode), native virtual key (keysym) and
    // native modifiers (xState). The Qt modifiers are passed separately, so a case can make the
    // two disagree, and the text stays empty, so a handler has to work from codes and state rather
    // than from typed characters.
    QKeyEvent event(type, key, modifiers, keycode, keysym, xState, QString(), repeat);
    // sendEvent delivers synchronously, so the event can live on the stack and the caller can
    // check the recorded input as soon as this returns.
    QApplication::sendEvent(target, &event);
}

// As the window system delivers it: only such wheel events pass on to the enclosing views.
void sendWheel(QWidget* target, QPoint at, QPoint angle)
{
    // The pixel delta is left null, so the angle carries the whole movement. Qt counts it in
    // eighths of a degree, which makes 120 one notch of a usual wheel. The global position is
    // derived from the local one so that the two agree.
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QSpontaneKeyEvent::setSpontaneous(&event);
    QApplication::sendEvent(target, &event);
}

} // namespace

// The bits are Qt's: 0x01 left, 0x02 right, 0x04 middle; the remote numbers are 0 left, 1 middle,
// 2 right, so middle and right swap order. A mouse must hold exactly one button: 0x03 or 0x00
// gives nothing. With the mouse flag off there is a fallback instead, and the same 0x03 and 0x00
// both give 0.
TEST(RemoteSurface, ButtonMapping)
{
    struct Case {
        bool mouse;
        int buttons;
        std::optional<int> remote;
    };
    for (const auto& c : std::vector<Case>{
             {true, 0x01, 0},
             {true, 0x04, 1},
             {true, 0x02, 2},
             {true, 0x03, std::nullopt},
             {true, 0x00, std::nullopt},
             {false, 0x01, 0},
             {false, 0x02, 2},
             {false, 0x04, 1},
             {false, 0x03, 0},
             {false, 0x00, 0},
         })
        EXPECT_EQ(remoteButton(c.mouse, c.buttons), c.remote) << c.mouse << " " << c.buttons;
}

// The chord counts as complete on the press of whichever of the three keys comes last. The X state
// describes the moment before the key, so the pressed key is missing from it and has to be added:
// Shift (keycode 50) with state 0x0c, which is Control 0x04 plus Alt 0x08, makes three.
TEST(RemoteSurface, KeyboardBackChord)
{
    const auto ctrl = Qt::ControlModifier;
    const auto alt = Qt::AltModifier;
    const auto shift = Qt::ShiftModifier;
    struct Case {
        const char* name;
        QEvent::Type type;
        int key;
        // Identifies the physical key whatever the layout makes of it: 64 still counts as Alt in
        // the row where Qt reports Key_Meta. With 0 here, Qt's key value has to serve instead.
        quint32 keycode;
        quint32 xState; // X11 state before the key: 0x01 Shift, 0x04 Control, 0x08 Alt
        Qt::KeyboardModifiers modifiers;
        bool repeat;
        bool chord;
    };
    // The last rows guard against looking at the held keys alone. State 0x0d means Shift, Control
    // and Alt are down, yet a letter, a key-up and a repeat must not trigger the chord. In the row
    // with two held, Shift is pressed over 0x04, so Alt is missing.
    const std::vector<Case> cases{
        {"shift after ctrl+alt", QEvent::KeyPress, Qt::Key_Shift, 50, 0x0c, ctrl | alt, false, true},
        {"right ctrl after alt+shift", QEvent::KeyPress, Qt::Key_Control, 105, 0x09, alt | shift, false, true},
        // With Shift held the Alt key reads as Meta; its physical key still counts.
        {"alt reading as meta", QEvent::KeyPress, Qt::Key_Meta, 64, 0x05, ctrl | shift, false, true},
        // Only the X state tells what is held.
        {"held keys from the X state", QEvent::KeyPress, Qt::Key_Shift, 50, 0x0c, {}, false, true},
        {"without a keycode", QEvent::KeyPress, Qt::Key_Alt, 0, 0, ctrl | shift, false, true},
        {"a letter with all three held", QEvent::KeyPress, Qt::Key_A, 38, 0x0d, ctrl | alt | shift, false, false},
        {"only two held", QEvent::KeyPress, Qt::Key_Shift, 50, 0x04, ctrl, false, false},
        {"key-up", QEvent::KeyRelease, Qt::Key_Shift, 50, 0x0d, ctrl | alt | shift, false, false},
        {"repeat", QEvent::KeyPress, Qt::Key_Shift, 50, 0x0d, ctrl | alt | shift, true, false},
    };
    for (const auto& c : cases) {
        // The keysym is passed as 0, so the answer has to come from the Qt key, the keycode and
        // the two modifier sets.
        const QKeyEvent event(c.type, c.key, c.modifiers, c.keycode, 0, c.xState, QString(), c.repeat);
        EXPECT_EQ(keyboardBackChord(event), c.chord) << c.name;
    }
}

// Clicks once per case and checks the position sent to the host as a fraction of the frame, not of
// the widget. Fit quarter: the 200x100 frame is drawn at scale 2 with its top at y = 50, so a
// press at (100, 100) gives x = 100 / 400 = 0.25 and y = (100 - 50) / 200 = 0.25.
TEST(RemoteSurface, PointerMappingInFitAndActualSize)
{
    struct Case {
        const char* name;
        bool actual;
        std::vector<QSize> frames; // in order; the last one is shown
        QPoint press;              // relative to the picture
        std::optional<std::array<double, 2>> point;
    };
    // For the narrower frame the box stays 800x600, and 400x100 is drawn in it at scale 2 as
    // 800x200 with bands of 200 px. A press at y = 300 is then (300 - 200) / 200 = 0.5 of the
    // frame, while y = 150 falls in the upper band and has no point.
    const std::vector<Case> cases{
        // 200x100 fitted into 400x300: 400x200 with 50 px bands above and below.
        {"fit centre", false, {{200, 100}}, {200, 150}, std::array<double, 2>{0.5, 0.5}},
        {"fit corner", false, {{200, 100}}, {0, 50}, std::array<double, 2>{0.0, 0.0}},
        {"fit quarter", false, {{200, 100}}, {100, 100}, std::array<double, 2>{0.25, 0.25}},
        {"fit upper band", false, {{200, 100}}, {200, 20}, std::nullopt},
        {"fit lower band", false, {{200, 100}}, {200, 290}, std::nullopt},
        // Actual size: the picture is the frame's own size, centred or scrolled.
        {"actual centre", true, {{200, 100}}, {100, 50}, std::array<double, 2>{0.5, 0.5}},
        {"actual quarter", true, {{200, 100}}, {50, 25}, std::array<double, 2>{0.25, 0.25}},
        {"actual larger than the view", true, {{800, 600}}, {600, 150}, std::array<double, 2>{0.75, 0.25}},
        // A narrower frame keeps the earlier, wider box and is letterboxed inside it.
        {"actual narrower frame", true, {{800, 600}, {400, 100}}, {400, 300}, std::array<double, 2>{0.5, 0.5}},
        {"actual narrower frame band", true, {{800, 600}, {400, 100}}, {400, 150}, std::nullopt},
    };
    // Session and surface are built anew for each case because the surface remembers the largest
    // box it has shown; a shared one would carry the size of one case into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceSession s;
        s.start(true);
        RemoteSurface surface(s.client->ownTab(), s.input());
        surface.setActualSize(c.actual);
        showActive(surface, {400, 300});
        for (const QSize& frame : c.frames)
            s.showFrame(frame.width(), frame.height());
        EXPECT_EQ(surface.showsActualSize(), c.actual);
        // In actual size the picture widget is as large as the biggest video so far, not the
        // latest frame. The press coordinates in the table rely on this.
        if (c.actual) {
            EXPECT_EQ(surface.picture()->size(), surface.largestVideo());
        }
        // Drops whatever was recorded while the surface was shown and activated, so that the
        // checks below see the click alone.
        s.sent.clear();

        // QTest hands the event straight to the picture widget. That is why a press at (600, 150)
        // works in the 800x600 case although the view is 400x300 and that spot may be scrolled out
        // of sight.
        QTest::mousePress(surface.picture(), Qt::LeftButton, {}, c.press);
        QTest::mouseRelease(surface.picture(), Qt::LeftButton, {}, c.press);
        EXPECT_TRUE(surface.hasKeyboard());
        if (c.point) {
            // The pointer is moved to the spot before the button goes down, so the host presses in
            // the right place. The three events carry the same point and the same button. ASSERT
            // is used because the loop below reads these fields.
            ASSERT_EQ(s.kinds(), (std::vector<std::string>{"pointer_move", "pointer_down", "pointer_up"}));
            for (const auto& event : s.sent) {
                EXPECT_DOUBLE_EQ(event["x"].get<double>(), (*c.point)[0]);
                EXPECT_DOUBLE_EQ(event["y"].get<double>(), (*c.point)[1]);
                EXPECT_EQ(event["button"], 0);
            }
        } else {
            // A press in the band sends nothing; its release lifts the button without a point.
            ASSERT_EQ(s.sent.size(), 1u);
            // Comparing the whole event proves that x and y are absent, not merely zero; a zero
            // would tell the host to lift the button in the top left corner.
            EXPECT_EQ(s.sent[0], (InputEvent{{"kind", "pointer_up"}, {"button", 0}}));
        }
    }
}

// Follows one gesture through overlapping buttons. The first press owns it: until the last button
// is up, further presses and releases are sent as moves, so the host sees one pointer_down and one
// pointer_up, both for remote button 2.
TEST(RemoteSurface, PressesWithSeveralButtonsAndDrags)
{
    SurfaceSession s;
    s.start(true);
    RemoteSurface surface(s.client->ownTab(), s.input());
    showActive(surface, {200, 100});
    s.showFrame(200, 100);
    s.sent.clear();
    QWidget* picture = surface.picture();

    // Right button: remote button 2; the left one added while it is held drags.
    QTest::mousePress(picture, Qt::RightButton, {}, {20, 10});
    // Built by hand so that buttons() can be stated exactly. On a press Qt includes the new button
    // in it, hence left and right together here.
    QMouseEvent second(QEvent::MouseButtonPress, QPointF(40, 20), picture->mapToGlobal(QPointF(40, 20)), Qt::LeftButton,
                       Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(picture, &second);
    // On a release buttons() no longer holds the released button. The right one remains, so the
    // gesture goes on and this becomes another pointer_move.
    QMouseEvent firstUp(QEvent::MouseButtonRelease, QPointF(40, 20), picture->mapToGlobal(QPointF(40, 20)),
                        Qt::LeftButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(picture, &firstUp);
    QTest::mouseRelease(picture, Qt::RightButton, {}, {60, 30});
    ASSERT_EQ(s.kinds(),
              (std::vector<std::string>{"pointer_move", "pointer_down", "pointer_move", "pointer_move", "pointer_up"}));
    EXPECT_EQ(s.sent[1]["button"], 2);
    EXPECT_EQ(s.sent[2]["button"], 0);
    // The release at (60, 30) on the 200x100 picture gives 60 / 200 = 0.3 and 30 / 100 = 0.3. The
    // button is 2, that of the first press, although left was pressed in between.
    EXPECT_EQ(s.sent[4], (InputEvent{{"kind", "pointer_up"}, {"button", 2}, {"x", 0.3}, {"y", 0.3}}));

    // Two buttons at once: nothing is sent or recorded, and the release sends nothing.
    s.sent.clear();
    // The same button state as the second press above, but with no press before it, so no single
    // button can be picked: it is the mouse row 0x03 in ButtonMapping, which maps to nothing.
    QMouseEvent both(QEvent::MouseButtonPress, QPointF(20, 10), picture->mapToGlobal(QPointF(20, 10)), Qt::LeftButton,
                     Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(picture, &both);
    QMouseEvent bothUp(QEvent::MouseButtonRelease, QPointF(20, 10), picture->mapToGlobal(QPointF(20, 10)),
                       Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    // With no press recorded, the release has nothing to lift on the host. A pointer_up here would
    // be one without its pointer_down.
    QApplication::sendEvent(picture, &bothUp);
    EXPECT_TRUE(s.sent.empty());
}

// The wheel has two possible users when the picture is larger than the view, the remote desk and
// the local scroll area. The two passes check that just one of them gets the notch: the host when
// control is allowed, the scrollbar otherwise.
TEST(RemoteSurface, WheelInActualSizeGoesToTheHostOnlyWithControl)
{
    for (const bool control : {true, false}) {
        SCOPED_TRACE(control ? "control" : "view only");
        SurfaceSession s;
        s.start(control);
        RemoteSurface surface(s.client->ownTab(), s.input());
        surface.setActualSize(true);
        showActive(surface, {400, 300});
        s.showFrame(800, 600);
        auto* scroll = surface.findChild<QScrollArea*>(QStringLiteral("remote-actual-scrollbars"));
        ASSERT_NE(scroll, nullptr);
        // An 800x600 picture in a 400x300 view has to leave something to scroll. Without a range,
        // the check that the bar stays put under control would pass for the wrong reason.
        ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0);
        const int before = scroll->verticalScrollBar()->value();
        s.sent.clear();

        // One notch towards the user: scrolling down.
        sendWheel(surface.picture(), {300, 100}, {0, -120});
        if (control) {
            ASSERT_EQ(s.sent.size(), 1u);
            // The sign turns round and the scale changes: Qt's -120 for a notch towards the user
            // arrives as deltaY 100.0, positive meaning down.
            EXPECT_EQ(s.sent[0], (InputEvent{{"kind", "wheel"}, {"deltaX", 0.0}, {"deltaY", 100.0}}));
            EXPECT_EQ(scroll->verticalScrollBar()->value(), before);
        } else {
            EXPECT_TRUE(s.sent.empty());
            EXPECT_GT(scroll->verticalScrollBar()->value(), before);
        }

        // A press on a scrollbar takes the keyboard and sends nothing to the host.
        surface.clearFocus();
        // Clearing comes after clearFocus, not before it, because losing the focus itself sends
        // release_all, as HoverFocusAndReleases checks. Taking the focus away first also makes
        // sure that hasKeyboard() below is due to the press on the bar.
        s.sent.clear();
        QScrollBar* bar = scroll->verticalScrollBar();
        QTest::mousePress(bar, Qt::LeftButton, {}, {bar->width() / 2, bar->height() - 20});
        QTest::mouseRelease(bar, Qt::LeftButton, {}, {bar->width() / 2, bar->height() - 20});
        EXPECT_TRUE(surface.hasKeyboard());
        EXPECT_EQ(s.kinds(), std::vector<std::string>{});
    }
}

// Walks through the states in which the surface shows a text instead of the picture: no frame yet,
// then a frame that must stay hidden behind authentication, then the picture. Actual size is
// chosen at the start to check that the choice outlasts them.
TEST(RemoteSurface, WaitingAndAuthenticatingTexts)
{
    SurfaceSession s;
    s.start(true);
    RemoteSurface surface(s.client->ownTab(), s.input());
    surface.setActualSize(true);
    showActive(surface, {400, 300});
    auto* waiting = surface.findChild<QLabel*>(QStringLiteral("remote-waiting"));
    auto* auth = surface.findChild<QLabel*>(QStringLiteral("remote-auth-status"));
    ASSERT_TRUE(waiting && auth);
    EXPECT_TRUE(waiting->isVisible());
    EXPECT_EQ(waiting->text(), QStringLiteral("Waiting for remote screen…"));
    EXPECT_FALSE(auth->isVisible());
    EXPECT_FALSE(surface.picture()->isVisible());

    // An unattended session still proving itself: the authentication text wins over the picture.
    fvtest::SessionBuilder::record(
        *s.client->session(),
        SessionRecord{
            QStringLiteral("s-1"), QStringLiteral("unattended"), QStringLiteral("dev-b"), QStringLiteral("dev-a"), {}});
    // The frame comes while authentication is pending, so the waiting text alone could not explain
    // a hidden picture.
    s.showFrame(640, 480);
    // The session was changed directly by the test helper, so the listeners are told by hand
    // before the surface is checked.
    s.client->notifyListeners();
    EXPECT_TRUE(auth->isVisible());
    EXPECT_EQ(auth->text(), QStringLiteral("Authenticating with the host…"));
    // Reports what is on view, not what was chosen: actual size was set above, but it does not
    // count while the picture is covered.
    EXPECT_FALSE(surface.showsActualSize());
    fvtest::withControllerAuth(*s.client, ControllerAuthState::passwordRequired,
                               QStringLiteral("The host asks for its unattended access password"));
    s.client->notifyListeners();
    EXPECT_EQ(auth->text(), QStringLiteral("The host asks for its unattended access password"));

    fvtest::withControllerAuth(*s.client, ControllerAuthState::authenticated);
    s.client->notifyListeners();
    EXPECT_FALSE(auth->isVisible());
    EXPECT_FALSE(waiting->isVisible());
    EXPECT_TRUE(surface.picture()->isVisible());
    // The earlier setActualSize(true) takes effect now, without a second call.
    EXPECT_TRUE(surface.showsActualSize());
}

// The frame fills x 0 to 400 and y 50 to 250 of the 400x300 widget. The samples are the middle, a
// point near the left edge 10 px below the picture's top, and one in each black band. Widget and
// image coordinates agree here only at a device pixel ratio of 1.
TEST(RemoteSurface, PaintsTheFrameLetterboxedOnBlack)
{
    SurfaceSession s;
    s.start(true);
    RemoteSurface surface(s.client->ownTab(), s.input());
    showActive(surface, {400, 300});
    s.showFrame(200, 100);
    const QImage shot = surface.picture()->grab().toImage();
    EXPECT_EQ(shot.pixel(200, 150), frameColour);
    EXPECT_EQ(shot.pixel(5, 60), frameColour);
    EXPECT_EQ(shot.pixel(200, 20), qRgb(0, 0, 0));
    EXPECT_EQ(shot.pixel(200, 280), qRgb(0, 0, 0));
}

TEST(RemoteSurface, HoverFocusAndReleases)
{
    SurfaceSession s;
    s.start(true);
    QWidget window;
    auto* field = new QLineEdit(&window);
    field->setGeometry(0, 0, 100, 20);
    // Declared after its parent window, so it is destroyed first and removes itself from the
    // window's children; the window then does not delete it a second time. The pointer also lets
    // the test destroy the surface midway.
    auto surface = std::make_unique<RemoteSurface>(s.client->ownTab(), s.input(), &window);
    surface->setGeometry(0, 30, 200, 100);
    showActive(window, {200, 130});
    s.showFrame(200, 100);

    // A text field holding the keyboard keeps it when the pointer passes over the picture.
    field->setFocus();
    QTest::mouseMove(surface->picture(), {50, 50});
    QTest::mouseMove(surface->picture(), {60, 50});
    EXPECT_TRUE(field->hasFocus());
    // A dialog above the window keeps it too.
    window.setFocus();
    {
        QDialog dialog(&window);
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        QTest::mouseMove(surface->picture(), {40, 50});
        // While the dialog is active, hasFocus() would be false for the surface in either case.
        // The window's own focusWidget() still shows whether the hover asked for the focus behind
        // the dialog's back.
        EXPECT_NE(window.focusWidget(), surface.get());
    }
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Otherwise the picture takes it on hover.
    window.setFocus();
    QTest::mouseMove(surface->picture(), {70, 50});
    EXPECT_TRUE(surface->hasKeyboard());

    // Losing the focus, and going away, each release everything held on the host.
    s.sent.clear();
    // Moving the focus to the field is what triggers the first release_all. Keys held at that
    // moment would otherwise stay down on the host, since their key-up events now go to the field.
    field->setFocus();
    EXPECT_EQ(s.kinds(), std::vector<std::string>{"release_all"});
    // Destroying the surface releases again although it no longer has the focus, so the list grows
    // to two entries.
    surface.reset();
    EXPECT_EQ(s.kinds(), (std::vector<std::string>{"release_all", "release_all"}));
}

// Presses the three keys in turn and follows the keyboard from the picture to the toolbar. The way
// back works in view-only mode too, where no key_down is sent but both releases still are.
TEST(SessionPage, ChordReturnsTheKeyboardWithANotice)
{
    for (const bool control : {true, false}) {
        SCOPED_TRACE(control ? "control" : "view only");
        SurfaceSession s;
        s.start(control);
        SessionPage page(s.client->ownTab(), s.input());
        showActive(page, {800, 600});
        s.showFrame(640, 480);
        page.surface()->setFocus();
        ASSERT_TRUE(page.surface()->hasKeyboard());
        auto* status = page.toolbar()->findChild<QLabel*>(QStringLiteral("keyboard-hint"));
        ASSERT_EQ(status != nullptr, control);
        if (control) {
            EXPECT_EQ(
                status->toolTip(),
                QStringLiteral("Keys go to the remote desk. Press Ctrl+Alt+Shift to use Farolivent's own controls."));
        }
        s.sent.clear();

        QWidget* surface = page.surface();
        // The state grows with each press as X11 would report it: 0, then 0x04 for Control, then
        // 0x0c for Control and Alt. The third press therefore completes the chord. No key-up is
        // sent; the host learns of it through release_all.
        sendKey(surface, QEvent::KeyPress, Qt::Key_Control, 37, 0xffe3, 0, {});
        sendKey(surface, QEvent::KeyPress, Qt::Key_Alt, 64, 0xffe9, 0x04, Qt::ControlModifier);
        sendKey(surface, QEvent::KeyPress, Qt::Key_Shift, 50, 0xffe1, 0x0c, Qt::ControlModifier | Qt::AltModifier);

        // Control and Alt reach the host; Shift gives the keyboard back instead, and leaving
        // the surface releases once more.
        std::vector<std::string> expected{"release_all", "release_all"};
        if (control) {
            expected.insert(expected.begin(), {"key_down", "key_down"});
            EXPECT_EQ(s.sent[0]["code"], "ControlLeft");
            EXPECT_EQ(s.sent[1]["code"], "AltLeft");
        }
        EXPECT_EQ(s.kinds(), expected);
        EXPECT_FALSE(page.surface()->hasKeyboard());
        // The focus goes to a definite toolbar widget rather than to nothing, so the next key
        // already works on the local controls.
        EXPECT_EQ(QApplication::focusWidget(), page.toolbar()->focusTarget());
        EXPECT_EQ(page.toolbar()->barNotice(), QStringLiteral("Keyboard returned to Farolivent."));
        auto* notice = page.toolbar()->findChild<QLabel*>(QStringLiteral("session-notice"));
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->toolTip(), QStringLiteral("Keyboard returned to Farolivent."));

        // The notice goes after 6 s.
        s.clock.advance(SessionToolbar::barNoticeMs - 1);
        EXPECT_FALSE(page.toolbar()->barNotice().isEmpty());
        s.clock.advance(1);
        EXPECT_TRUE(page.toolbar()->barNotice().isEmpty());
    }
}

TEST(SessionPage, ActualSizeButtonSwitchesThePicture)
{
    SurfaceSession s;
    s.start(true);
    SessionPage page(s.client->ownTab(), s.input());
    showActive(page, {800, 600});
    s.showFrame(1600, 900);
    auto* button = page.toolbar()->findChild<QPushButton*>(QStringLiteral("actual-size"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("Actual size"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(page.surface()->showsActualSize());
    // The label names what the next click will do, not the present mode, so it changes together
    // with the picture.
    EXPECT_EQ(button->text(), QStringLiteral("Fit to window"));
    // The keyboard goes back to the picture after the click.
    EXPECT_TRUE(fvtest::waitUntil([&] { return page.surface()->hasKeyboard(); }));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(page.surface()->showsActualSize());
}

TEST(SessionToolbar, ShowsOnlyButtonsWhoseActionsExist)
{
    const QStringList all{QStringLiteral("chat-files"),           QStringLiteral("toolbar-keyboard"),
                          QStringLiteral("toolbar-release-keys"), QStringLiteral("toolbar-minimize-host"),
                          QStringLiteral("actual-size"),          QStringLiteral("fullscreen"),
                          QStringLiteral("toolbar-screenshot")};
    auto noop = [] {};
    // The second action is left empty, and the controller row still expects every name in the
    // list. That fits because actual-size needs no action: it also shows in the row that has
    // releaseKeys alone.
    SessionToolbarActions every{noop, {}, noop, noop, noop, noop, noop};
    SessionToolbarActions releaseOnly;
    releaseOnly.releaseKeys = noop;
    struct Case {
        const char* name;
        SessionToolbarActions actions;
        bool host;
        QString chip;
        QStringList shown;
        bool statusLine;
    };
    const std::vector<Case> cases{
        {"controller, release keys only",
         releaseOnly,
         false,
         QStringLiteral("Control enabled"),
         {QStringLiteral("toolbar-release-keys"), QStringLiteral("actual-size")},
         true},
        {"controller, every action", every, false, QStringLiteral("Control enabled"), all, true},
        {"host", every, true, QStringLiteral("Screen preview"), {QStringLiteral("chat-files")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceSession s;
        s.start(true, c.host);
        SessionToolbar toolbar(s.client->ownTab(), c.actions);
        showActive(toolbar, {1200, 80});
        auto* chip = toolbar.findChild<QLabel*>(QStringLiteral("role-chip"));
        EXPECT_EQ(chip->text(), c.chip);
        // A status chip, not a button: no outline around it (its edge has its fill) and no focus.
        const QImage look = chip->grab().toImage();
        EXPECT_EQ(look.pixelColor(0, look.height() / 2), look.pixelColor(3, look.height() / 2));
        EXPECT_EQ(chip->focusPolicy(), Qt::NoFocus);
        for (const QString& key : all) {
            auto* button = toolbar.findChild<QPushButton*>(key);
            // A button that was not created and one that is hidden both count as not shown, so the
            // toolbar is free to do either.
            EXPECT_EQ(button && button->isVisible(), c.shown.contains(key)) << key.toStdString();
        }
        // The status line (for a controller allowed to control: the keyboard's way back).
        auto* status = toolbar.findChild<QLabel*>(c.host ? QStringLiteral("toolbar-status")
                                                         : QStringLiteral("keyboard-again"));
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->isVisible(), c.statusLine);
    }
}

TEST(SessionToolbar, EnablingFollowsTheSession)
{
    auto noop = [] {};
    SurfaceSession s;
    s.start(false);
    SessionToolbar toolbar(s.client->ownTab(), {noop, {}, noop, noop, noop, noop, noop});
    showActive(toolbar, {1200, 80});
    // The result of findChild is used without a check, so this takes only names of buttons that
    // exist in this toolbar.
    const auto enabled = [&](const char* key) {
        return toolbar.findChild<QPushButton*>(QString::fromLatin1(key))->isEnabled();
    };
    // View only, before the first frame.
    EXPECT_EQ(toolbar.findChild<QLabel*>(QStringLiteral("role-chip"))->text(), QStringLiteral("View only"));
    EXPECT_FALSE(enabled("toolbar-release-keys"));
    EXPECT_FALSE(enabled("toolbar-keyboard"));
    // Size and full screen are choices about the view and can be made before a frame arrives. A
    // screenshot needs a frame, and the keyboard buttons need control.
    EXPECT_TRUE(enabled("actual-size"));
    EXPECT_TRUE(enabled("fullscreen"));
    EXPECT_FALSE(enabled("toolbar-screenshot"));

    // The toolbar from the view-only session is kept, so it has to notice the new permission and
    // the first frame by itself.
    s.start(true);
    s.showFrame(64, 32);
    EXPECT_TRUE(enabled("toolbar-release-keys"));
    EXPECT_TRUE(enabled("toolbar-screenshot"));

    // Awaiting unattended authentication: nothing that needs a live picture.
    fvtest::SessionBuilder::record(
        *s.client->session(),
        SessionRecord{
            QStringLiteral("s-1"), QStringLiteral("unattended"), QStringLiteral("dev-b"), QStringLiteral("dev-a"), {}});
    // Control and a frame are both still there; the changed session record alone has to switch
    // these buttons off.
    s.client->notifyListeners();
    EXPECT_FALSE(enabled("actual-size"));
    EXPECT_FALSE(enabled("fullscreen"));
    EXPECT_FALSE(enabled("toolbar-screenshot"));
    EXPECT_FALSE(enabled("toolbar-release-keys"));
}

TEST(SessionToolbar, NoticeActionClearsTheNoticeThenActs)
{
    SurfaceSession s;
    s.start(true);
    SessionToolbar toolbar(s.client->ownTab(), {});
    showActive(toolbar, {900, 80});
    // Starts with a text that cannot come from the toolbar, so an empty string at the end proves
    // that the action ran and found the notice already cleared. An action that shows a notice of
    // its own would otherwise have it wiped.
    QString seenNotice = QStringLiteral("unset");
    toolbar.showBarNotice(QStringLiteral("The host's Farolivent window can't be controlled remotely."),
                          QStringLiteral("Minimize it"), [&] { seenNotice = toolbar.barNotice(); });
    auto* link = toolbar.findChild<QPushButton*>(QStringLiteral("session-notice-action"));
    ASSERT_TRUE(link && link->isVisible());
    EXPECT_EQ(link->text(), QStringLiteral("Minimize it"));
    // A newer notice without an action replaces it and hides the link.
    toolbar.showBarNotice(QStringLiteral("Keyboard returned to Farolivent."));
    EXPECT_FALSE(link->isVisible());
    // The link found earlier is used again, so the toolbar has to reuse that button between
    // notices rather than make a new one.
    toolbar.showBarNotice(QStringLiteral("Again"), QStringLiteral("Minimize it"),
                          [&] { seenNotice = toolbar.barNotice(); });
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_EQ(seenNotice, QString());
    EXPECT_FALSE(link->isVisible());
    EXPECT_NE(toolbar.findChild<QLabel*>(QStringLiteral("keyboard-again")), nullptr);
}

// Rows overlap on purpose to fix the order. The first four are unattended, yet the unattended
// reason appears only in the fourth, after the turned-off, desk and browser reasons have failed. A
// clipboard permission without input control marks a desk; screen.view alone marks a browser.
TEST(ViewOnlyReason, FirstMatchWins)
{
    const QStringList noControlWithClipboard{QStringLiteral("screen.view"), QStringLiteral("clipboard.read")};
    const QStringList browser{QStringLiteral("screen.view")};
    const QStringList withControl{QStringLiteral("screen.view"), QStringLiteral("input.control")};
    struct Case {
        bool wasOn;
        // Empty when it is not known what the host offers; the last row then falls through to the
        // general reason.
        std::optional<QStringList> offered;
        bool unattended;
        QString text;
    };
    for (const auto& c : std::vector<Case>{
             {true, browser, true, QStringLiteral("the host turned off keyboard and mouse")},
             {false, noControlWithClipboard, true, QStringLiteral("this desk doesn't offer remote control")},
             {false, browser, true, QStringLiteral("browser hosts can't be controlled")},
             {false, withControl, true,
              QStringLiteral("this desk's unattended permissions don't include keyboard and mouse")},
             {false, std::nullopt, false, QStringLiteral("the host has not allowed keyboard and mouse")},
         })
        EXPECT_EQ(viewOnlyReason(c.wasOn, c.offered, c.unattended), c.text);
}
