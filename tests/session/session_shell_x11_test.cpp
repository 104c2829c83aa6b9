// Two desk shells on the tests' X display, against the development service over real HTTP,
// WebSocket and WebRTC: desk A types B's desk ID on Home and connects; B's consent dialog lists
// what A asked for; B accepts and picks its screen, which the shell's X11 capture shares; A's
// session page shows B's screen with a test-pattern window on it; A's clicks and typing go
// through the real farolivent-input into that window; A ends the session and both desks are
// back on Home with the end texts.
//
// With FV_SESSION_SCREENSHOT set to a path, the controller's window is saved there as PNG
// while the session runs.
//
// A request that arrives while the host's user types in another application leaves the
// keyboard there: Enter pressed twice does not accept it. With FV_CONSENT_SCREENSHOT set to a
// path prefix, the screen with the consent dialog on it is saved as <prefix>-dark.png and
// <prefix>-light.png, and the screen picker of the first test as <prefix>-picker.png.
#include "dev_service.h"

#include "capture/display_media_binding.h"
#include "capture/x11_capture_backend.h"
#include "desk/app_settings.h"
#include "desk/desk.h"
#include "text/desk_ids.h"
#include "media/local_streams.h"
#include "media/video_renderer.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/method_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/async_test.h"
#include "support/x11_test_window.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/controls/arrival_guard.h"
#include "ui/controls/fingerprint_label.h"
#include "ui/root_view.h"
#include "ui/session/consent_flow.h"
#include "ui/session/chat_panel.h"
#include "ui/session/file_dialogs.h"
#include "ui/session/files_panel.h"
#include "session/files/session_files.h"
#include "ui/session/remote_surface.h"
#include "ui/session/session_page.h"
#include "ui/session/session_menus.h"
#include "session/session_chat.h"
#include "ui/shell/snack_bar.h"
#include "ui/shell/desk_shell.h"
#include "ui/shell/shell_session.h"
#include "desk/unattended_hosting.h"
#include "service/device_identity.h"
#include "session/controller_auth.h"
#include "session/host_banner.h"
#include "support/desk_state.h"
#include "ui/session/trust_prompts.h"

#include <QApplication>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
// Last: Xlib's macros clash with names in the headers above.
#include "support/x11_display_test.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"
#include "support/memory_clipboard.h"
#include "support/memory_file_places.h"
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef KeyPress
#undef KeyRelease

using namespace fv;

namespace {

// Generous: two peers, a full-screen capture, its encoder and ICE share two cores under the
// sanitizers in CI.
constexpr int kLimitMs = 120'000;

// Where the pattern window stands on the shared screen; the two shells stay left of it.
const QRect kPattern(1100, 100, 720, 720);

struct Rgb {
    int r, g, b;
};
// The quadrants of the pattern window: top left, top right, bottom left, bottom right.
const Rgb kQuadrants[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

bool near(const Rgb& seen, const Rgb& want)
{
    // The picture went through VP8: colours move a little, never across quadrants.
    constexpr int tolerance = 60;
    return std::abs(seen.r - want.r) <= tolerance && std::abs(seen.g - want.g) <= tolerance
        && std::abs(seen.b - want.b) <= tolerance;
}

// The centre of a quadrant on the screen.
QPoint quadrantCentre(int i)
{
    return QPoint(kPattern.x() + kPattern.width() / 4 + (i % 2) * kPattern.width() / 2,
                  kPattern.y() + kPattern.height() / 4 + (i / 2) * kPattern.height() / 2);
}

// One desk: a desk shell in a window of its own, on in-memory preferences and secrets.
struct LiveDesk {
    MemoryPreferences prefs;
    MemorySecureStore store;
    ManualClock noticeClock;
    AppSettings settings{prefs};
    // Each desk's own clipboard: the two shells share one process and one X display.
    std::shared_ptr<fvtest::MemoryClipboard> clipboard = std::make_shared<fvtest::MemoryClipboard>();
    std::unique_ptr<DeskShell> shell;

    LiveDesk(const QString& endpoint, const QString& name, const QRect& geometry, bool chat = false)
    {
        prefs.setString(QStringLiteral("endpoint"), endpoint);
        DeskShellOptions options;
        options.client.clipboard = clipboard;
        options.client.chatAndClipboard = chat;
        options.client.secrets = &store;
        options.client.preferences = &prefs;
        options.client.hostName = name;
        options.client.live = true;
        options.clock = &noticeClock;
        options.followApplicationState = false;
        shell = std::make_unique<DeskShell>(false, settings, std::move(options));
        shell->setWindowTitle(name);
        shell->setGeometry(geometry);
        shell->show();
    }
    Desk& hub() { return shell->hub(); }
    template <typename T = QWidget> T* find(const QString& key) const { return shell->findChild<T*>(key); }
    QWidget* shownPage() const { return find<QStackedWidget>(QStringLiteral("page-stack"))->currentWidget(); }
    SessionPage* sessionPage() const { return qobject_cast<SessionPage*>(shownPage()); }
    QString text(const QString& key) const
    {
        auto* label = find<QLabel>(key);
        return label && label->isVisible() ? label->text() : QString();
    }
};

// The colour at `at` of a BGRx frame.
Rgb framePixel(const VideoFrame& frame, QPoint at)
{
    const auto* p = reinterpret_cast<const uchar*>(frame.data.constData()) + qsizetype(at.y()) * frame.stride
        + at.x() * 4;
    return Rgb{p[2], p[1], p[0]};
}

// Five points of a quadrant on the screen, each 90 px or more from the others: the pointer,
// which the capture draws, can hide at most one of them.
std::vector<QPoint> quadrantPoints(int i)
{
    const QPoint c = quadrantCentre(i);
    const int d = kPattern.width() / 8;
    return {c, c + QPoint(-d, -d), c + QPoint(d, -d), c + QPoint(-d, d), c + QPoint(d, d)};
}

// Whether the pattern shows, `colourAt` giving the colour at a point of the host's screen:
// four of the five points of every quadrant in its colour.
bool patternShown(const std::function<Rgb(QPoint)>& colourAt, QString* seen = nullptr)
{
    bool shown = true;
    for (int i = 0; i < 4; ++i) {
        int matching = 0;
        for (const QPoint& at : quadrantPoints(i)) {
            const Rgb c = colourAt(at);
            matching += near(c, kQuadrants[i]) ? 1 : 0;
            if (seen)
                *seen += QStringLiteral(" (%1,%2,%3)").arg(c.r).arg(c.g).arg(c.b);
        }
        shown = shown && matching >= 4;
    }
    return shown;
}

} // namespace

class SessionShellX11 : public fvtest::X11DisplayTest {
protected:
    void SetUp() override
    {
        X11DisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Capture and input are real only on the display itself.
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        screen = QSize(width, height);
        qputenv("FAROLIVENT_INPUT_HELPER", QByteArrayLiteral(FAROLIVENT_INPUT));
        // The app executable's display capture, on its method channel.
        MethodChannels& channels = MethodChannels::instance();
        binding = std::make_unique<DisplayMediaBinding>(backend, LocalStreams::instance(),
                                                        channels.channel(MethodChannels::capture));
        binding->install(channels.channel(DisplayMediaBinding::channelName));
    }
    void TearDown() override
    {
        binding.reset();
        qunsetenv("FAROLIVENT_INPUT_HELPER");
    }
    // Where a point of the host's screen lies on the controller's fitted picture.
    static QPointF onPicture(const QWidget* picture, QSize video, QPoint screenPoint, QSize screen)
    {
        const double scale = std::min(double(picture->width()) / video.width(),
                                      double(picture->height()) / video.height());
        const double width = video.width() * scale;
        const double height = video.height() * scale;
        const double left = (picture->width() - width) / 2;
        const double top = (picture->height() - height) / 2;
        return QPointF(left + (screenPoint.x() + 0.5) * width / screen.width(),
                       top + (screenPoint.y() + 0.5) * height / screen.height());
    }
    // A key typed on the controller's surface as X11 delivers it.
    void typeKey(QWidget* surface, KeySym keysym, Qt::Key key, const QString& text)
    {
        const quint32 keycode = XKeysymToKeycode(display, keysym);
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent event(type, key, Qt::NoModifier, keycode, quint32(keysym), 0, text);
            QApplication::sendEvent(surface, &event);
        }
    }

    QSize screen;
    X11CaptureBackend backend;
    std::unique_ptr<DisplayMediaBinding> binding;
};

TEST_F(SessionShellX11, ConnectConsentShareControlAndEndBetweenTwoShells)
{
    ASSERT_TRUE(QRect(QPoint(0, 0), screen).contains(kPattern));
    fvtest::X11TestWindow pattern(QStringLiteral(FV_TEST_PATTERN_WINDOW), kPattern, kLimitMs);
    ASSERT_TRUE(pattern.ready());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk a(service.endpoint(), QStringLiteral("Laptop"), QRect(0, 0, 1040, 660));
    LiveDesk b(service.endpoint(), QStringLiteral("Studio"), QRect(0, 700, 1040, 360));
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return a.hub().link().isOnline() && b.hub().link().isOnline() && !b.hub().identity().publicId().isEmpty();
        },
        kLimitMs));

    // A types B's desk ID on Home and connects.
    auto* target = a.find<QLineEdit>(QStringLiteral("connect-target"));
    ASSERT_TRUE(target && target->isVisible());
    QTest::keyClicks(target, b.hub().identity().publicId());
    auto* connect = a.find<QPushButton>(QStringLiteral("connect-button"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return connect->isEnabled(); }, kLimitMs));
    connect->click();

    // B's consent dialog names A and offers exactly what A asked for and B has.
    ConsentFlow& consent = b.shell->session().consentFlow();
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return consent.shownDialog() && consent.shownDialog()->objectName() == QStringLiteral("consent-dialog")
                && consent.shownDialog()->isVisible();
        },
        kLimitMs))
        << b.hub().statusText().toStdString();
    QDialog* dialog = consent.shownDialog();
    EXPECT_TRUE(
        dialog->findChild<QLabel*>(QStringLiteral("consent-question"))->text().contains(QStringLiteral("Laptop")));
    ASSERT_TRUE(b.hub().localInputAvailable()) << b.hub().inputStatus().toStdString();
    EXPECT_EQ(b.hub().session()->state().capabilities().wireNames(),
              (QStringList{QStringLiteral("screen.view"), QStringLiteral("input.control"), QStringLiteral("chat"),
                           QStringLiteral("files.send"), QStringLiteral("files.receive"),
                           QStringLiteral("clipboard.read"), QStringLiteral("clipboard.write")}));
    auto* control = dialog->findChild<QCheckBox*>(QStringLiteral("consent-input.control"));
    ASSERT_TRUE(control);
    EXPECT_TRUE(control->isEnabled());
    EXPECT_TRUE(control->isChecked());
    // The window shows file transfers, chat and the clipboard, so all are asked for.
    for (const char* name : {"files.send", "files.receive", "chat", "clipboard.write", "clipboard.read"})
        EXPECT_TRUE(dialog->findChild<QCheckBox*>(QStringLiteral("consent-") + QString::fromLatin1(name))) << name;

    // B accepts and picks its screen (each dialog takes no click in its first second).
    QTest::qWait(ArrivalGuard::delayMs);
    dialog->findChild<QPushButton*>(QStringLiteral("consent-accept"))->click();
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return consent.shownDialog() && consent.shownDialog()->objectName() == QStringLiteral("screen-picker")
                && consent.shownDialog()->isVisible();
        },
        kLimitMs));
    QPushButton* wholeScreen = nullptr;
    for (auto* row : consent.shownDialog()->findChildren<QPushButton*>())
        if (row->objectName().startsWith(QStringLiteral("source-"))
            && row->accessibleName() == QStringLiteral("Entire screen"))
            wholeScreen = row;
    ASSERT_TRUE(wholeScreen);
    QTest::qWait(ArrivalGuard::delayMs);
    if (const QString prefix = qEnvironmentVariable("FV_CONSENT_SCREENSHOT"); !prefix.isEmpty()) {
        EXPECT_TRUE(consent.shownDialog()->grab().save(prefix + QStringLiteral("-picker.png"), "PNG"));
    }
    wholeScreen->click();

    // Both desks show the session page; A's picture is B's screen with the pattern on it.
    Desk& controller = a.hub();
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return controller.active() && controller.canControl() && controller.renderer().hasPicture()
                && a.sessionPage() && b.sessionPage();
        },
        kLimitMs))
        << controller.statusText().toStdString() << " / " << b.hub().statusText().toStdString();
    EXPECT_TRUE(b.hub().session()->controllableShare());
    EXPECT_EQ(b.hub().consentPrompt(), &consent);
    // Each side's summary line says who sees what and that control is allowed.
    const auto summaryOf = [](LiveDesk& side) { return side.find<QLabel>(QStringLiteral("session-status"))->text(); };
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return summaryOf(a).startsWith(QStringLiteral("Connected to Studio (")
                                           + formatDeskId(b.hub().identity().publicId())
                                           + QStringLiteral(") · Control allowed"))
                && summaryOf(b).startsWith(QStringLiteral("Sharing your screen with Laptop · Control allowed"));
        },
        kLimitMs))
        << summaryOf(a).toStdString() << " / " << summaryOf(b).toStdString();
    const auto inFrame = [&](const VideoFrame& frame) {
        return [&frame, this](QPoint at) {
            return framePixel(frame,
                              QPoint(at.x() * frame.width / screen.width(), at.y() * frame.height / screen.height()));
        };
    };
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            const VideoFrame frame = controller.renderer().frame();
            return frame.isValid() && patternShown(inFrame(frame));
        },
        kLimitMs))
        << [&] {
               const VideoFrame frame = controller.renderer().frame();
               QString seen = QStringLiteral("%1x%2:").arg(frame.width).arg(frame.height);
               if (frame.isValid())
                   patternShown(inFrame(frame), &seen);
               return seen.toStdString();
           }();
    // The page paints it.
    QWidget* picture = a.sessionPage()->surface()->picture();
    const QSize video = controller.renderer().frameSize();
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            const QImage shown = picture->grab().toImage();
            return patternShown([&](QPoint at) {
                const QColor c = shown.pixelColor(onPicture(picture, video, at, screen).toPoint()
                                                  * shown.devicePixelRatio());
                return Rgb{c.red(), c.green(), c.blue()};
            });
        },
        kLimitMs));
    if (const QString path = qEnvironmentVariable("FV_SESSION_SCREENSHOT"); !path.isEmpty()) {
        EXPECT_TRUE(a.shell->grab().save(path, "PNG"));
    }

    // A's click lands on the pattern window (which takes the keyboard focus), then A types.
    const QPoint target1 = quadrantCentre(0);
    const QPointF at = onPicture(picture, video, target1, screen);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, at, picture->mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(picture, &event);
    }
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            const QStringList seen = pattern.lines();
            return seen.contains(QStringLiteral("press 1")) && seen.contains(QStringLiteral("release 1"));
        },
        kLimitMs))
        << pattern.lines().join(QLatin1Char('|')).toStdString();
    const auto [px, py] = pointer();
    EXPECT_LE(std::abs(px - target1.x()), 3) << px;
    EXPECT_LE(std::abs(py - target1.y()), 3) << py;
    QWidget* surface = a.sessionPage()->surface();
    typeKey(surface, XK_h, Qt::Key_H, QStringLiteral("h"));
    typeKey(surface, XK_i, Qt::Key_I, QStringLiteral("i"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return pattern.typed() == QStringLiteral("hi"); }, kLimitMs))
        << pattern.typed().toStdString();

    // Something drawn on B's screen reaches A's picture: the capture follows what changes.
    const Rgb yellow{255, 255, 0};
    const QPoint topRight = quadrantCentre(1);
    const Window cover = XCreateSimpleWindow(display, DefaultRootWindow(display), topRight.x() - kPattern.width() / 4,
                                             topRight.y() - kPattern.height() / 4, unsigned(kPattern.width() / 2),
                                             unsigned(kPattern.height() / 2), 0, 0, 0xffff00);
    XSetWindowAttributes unmanaged{};
    unmanaged.override_redirect = True;
    XChangeWindowAttributes(display, cover, CWOverrideRedirect, &unmanaged);
    XMapRaised(display, cover);
    XSync(display, False);
    EXPECT_TRUE(fvtest::waitUntil(
        [&] {
            const VideoFrame frame = controller.renderer().frame();
            int matching = 0;
            for (const QPoint& point : quadrantPoints(1))
                matching += frame.isValid() && near(inFrame(frame)(point), yellow) ? 1 : 0;
            return matching >= 4;
        },
        kLimitMs));
    XDestroyWindow(display, cover);
    XSync(display, False);

    // A ends the session: both desks are back on Home with the end texts.
    auto* stop = a.find<QPushButton>(QStringLiteral("session-stop"));
    ASSERT_TRUE(stop && stop->isEnabled());
    stop->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !controller.session() && !b.hub().session(); }, kLimitMs));
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return !a.sessionPage() && !b.sessionPage()
                && a.text(QStringLiteral("connect-status")) == QStringLiteral("You ended the session")
                && b.text(QStringLiteral("host-status")) == QStringLiteral("Laptop ended the session");
        },
        kLimitMs))
        << a.text(QStringLiteral("connect-status")).toStdString() << " / "
        << b.text(QStringLiteral("host-status")).toStdString();
    EXPECT_EQ(a.shell->page(), 0);
    EXPECT_EQ(b.shell->page(), 0);
    // The capture stopped with the session.
    ASSERT_TRUE(fvtest::waitUntil([&] { return binding->activeCaptures() == 0; }, kLimitMs));
}

TEST_F(SessionShellX11, ARequestLeavesTheKeyboardWithAnotherApplicationAndEnterDoesNotAccept)
{
    // The host's user works in another application in the lower right corner.
    const QRect other(width - 300, height - 200, 280, 180);
    fvtest::X11TestWindow editor(QStringLiteral(FV_TEST_PATTERN_WINDOW), other, kLimitMs);
    ASSERT_TRUE(editor.ready());
    const Window editorWindow = editor.lines().front().mid(6).toULong();
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk a(service.endpoint(), QStringLiteral("Laptop"), QRect(0, 0, 400, 300));
    LiveDesk b(service.endpoint(), QStringLiteral("Studio"), QRect(0, 0, width * 3 / 4, height * 3 / 4));
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return a.hub().link().isOnline() && b.hub().link().isOnline() && !b.hub().identity().publicId().isEmpty();
        },
        kLimitMs));

    // A click into the other application gives it the keyboard.
    const auto press = [&](unsigned button) {
        XTestFakeButtonEvent(display, button, True, CurrentTime);
        XTestFakeButtonEvent(display, button, False, CurrentTime);
        XSync(display, False);
    };
    XTestFakeMotionEvent(display, DefaultScreen(display), other.center().x(), other.center().y(), CurrentTime);
    press(1);
    const auto focused = [&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        return focus;
    };
    ASSERT_TRUE(fvtest::waitUntil([&] { return focused() == editorWindow; }, kLimitMs));

    // A's request arrives at B while the keyboard is in the other application.
    ConsentFlow& consent = b.shell->session().consentFlow();
    fvtest::await(a.hub().request(b.hub().identity().publicId()));
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return consent.shownDialog() && consent.shownDialog()->objectName() == QStringLiteral("consent-dialog")
                && consent.shownDialog()->isVisible();
        },
        kLimitMs))
        << b.hub().statusText().toStdString();
    QDialog* dialog = consent.shownDialog();
    QTest::qWait(200); // what the dialog's mapping would do to the focus has happened
    EXPECT_EQ(focused(), editorWindow);
    auto* accept = dialog->findChild<QPushButton*>(QStringLiteral("consent-accept"));
    ASSERT_TRUE(accept);
    EXPECT_FALSE(accept->isDefault());

    if (const QString prefix = qEnvironmentVariable("FV_CONSENT_SCREENSHOT"); !prefix.isEmpty()) {
        for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
            fv::setPalette(brightness);
            QApplication::setPalette(widgetPalette());
            qApp->setStyleSheet(appStyleSheet());
            QTest::qWait(300);
            const QString path = prefix
                + (brightness == Brightness::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
            EXPECT_TRUE(dialog->screen()->grabWindow(0).save(path, "PNG"));
        }
        qApp->setStyleSheet(QString());
    }

    // Enter, twice, with a pause as between two commands: both reach the other application.
    const KeyCode enter = XKeysymToKeycode(display, XK_Return);
    for (int i = 0; i < 2; ++i) {
        XTestFakeKeyEvent(display, enter, True, CurrentTime);
        XTestFakeKeyEvent(display, enter, False, CurrentTime);
        XSync(display, False);
        QTest::qWait(ArrivalGuard::delayMs);
    }
    ASSERT_TRUE(fvtest::waitUntil([&] { return editor.typed() == QStringLiteral("\r\r"); }, kLimitMs))
        << editor.typed().toStdString();
    EXPECT_EQ(consent.shownDialog(), dialog);
    EXPECT_TRUE(b.hub().pending());
    EXPECT_FALSE(a.hub().active());
    for (const auto& r : service.requests())
        EXPECT_FALSE(r.path.endsWith(QStringLiteral("/consent"))) << r.path.toStdString();

    // Refusing still works from the dialog itself.
    dialog->findChild<QPushButton*>(QStringLiteral("consent-reject"))->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !a.hub().session() && !b.hub().session(); }, kLimitMs));
}

namespace {

// Counts the presses the X server delivers to the widgets of one top-level window.
class PressCounter : public QObject {
public:
    explicit PressCounter(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }
    ~PressCounter() override { qApp->removeEventFilter(this); }
    int presses = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress && event->spontaneous())
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == m_window)
                ++presses;
        return false;
    }

private:
    QWidget* m_window;
};

QDialog* shownDialog(const QString& key)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == key && d->isVisible())
            return d;
    return nullptr;
}

} // namespace

TEST_F(SessionShellX11, TheHostChangesRightsOnItsBannerAndItsOwnWindowsRefuseRemoteInput)
{
    fvtest::X11TestWindow pattern(QStringLiteral(FV_TEST_PATTERN_WINDOW), kPattern, kLimitMs);
    ASSERT_TRUE(pattern.ready());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk a(service.endpoint(), QStringLiteral("Laptop"), QRect(0, 0, 1040, 600), true);
    LiveDesk b(service.endpoint(), QStringLiteral("Studio"), QRect(0, 640, 1040, 420), true);
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return a.hub().link().isOnline() && b.hub().link().isOnline() && !b.hub().identity().publicId().isEmpty();
        },
        kLimitMs));

    // A asks, B accepts with the whole screen.
    fvtest::await(a.hub().request(b.hub().identity().publicId()));
    ConsentFlow& consent = b.shell->session().consentFlow();
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return consent.shownDialog() && consent.shownDialog()->objectName() == QStringLiteral("consent-dialog")
                && consent.shownDialog()->isVisible();
        },
        kLimitMs));
    QTest::qWait(ArrivalGuard::delayMs);
    consent.shownDialog()->findChild<QPushButton*>(QStringLiteral("consent-accept"))->click();
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return consent.shownDialog() && consent.shownDialog()->objectName() == QStringLiteral("screen-picker")
                && consent.shownDialog()->isVisible();
        },
        kLimitMs));
    QPushButton* wholeScreen = nullptr;
    for (auto* row : consent.shownDialog()->findChildren<QPushButton*>())
        if (row->objectName().startsWith(QStringLiteral("source-"))
            && row->accessibleName() == QStringLiteral("Entire screen"))
            wholeScreen = row;
    ASSERT_TRUE(wholeScreen);
    QTest::qWait(ArrivalGuard::delayMs);
    wholeScreen->click();
    Desk& controller = a.hub();
    Desk& host = b.hub();
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return controller.active() && controller.canControl() && controller.renderer().hasPicture()
                && a.sessionPage() && host.active() && host.session()->capabilities().contains(QStringLiteral("chat"));
        },
        kLimitMs))
        << controller.statusText().toStdString();

    const auto summaryOf = [](LiveDesk& side) { return side.find<QLabel>(QStringLiteral("session-status"))->text(); };
    const auto pressesOnPattern = [&] { return int(pattern.lines().count(QStringLiteral("press 1"))); };
    // A clicks where `at` is on B's screen.
    const auto remoteClick = [&](QPoint at) {
        QWidget* picture = a.sessionPage()->surface()->picture();
        const QPointF p = onPicture(picture, controller.renderer().frameSize(), at, screen);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, p, picture->mapToGlobal(p), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(picture, &event);
        }
    };
    const auto clickChip = [&](const char* capability) {
        // The banner follows each change of rights a moment later: wait until it offers the chip.
        QPushButton* chip = nullptr;
        EXPECT_TRUE(fvtest::waitUntil(
            [&] {
                chip = b.find<QPushButton>(QStringLiteral("chip-") + QString::fromLatin1(capability));
                return chip && chip->isVisible() && chip->isEnabled();
            },
            kLimitMs))
            << capability;
        if (chip)
            QTest::mouseClick(chip, Qt::LeftButton);
    };
    // Control works before anything changes.
    remoteClick(quadrantCentre(0));
    ASSERT_TRUE(fvtest::waitUntil([&] { return pressesOnPattern() == 1; }, kLimitMs))
        << pattern.lines().join(QLatin1Char('|')).toStdString();

    // B turns keyboard and mouse off: nothing asks, A reads "View only" at once, and A's next
    // click does not reach the pattern.
    clickChip("input.control");
    EXPECT_FALSE(shownDialog(QStringLiteral("widening")));
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return summaryOf(a).contains(QStringLiteral(" · View only · the host turned off keyboard and mouse"))
                && summaryOf(b).startsWith(QStringLiteral("Sharing your screen with Laptop · View only"));
        },
        kLimitMs))
        << summaryOf(a).toStdString() << " / " << summaryOf(b).toStdString();
    remoteClick(quadrantCentre(0));
    QTest::qWait(1500);
    EXPECT_EQ(pressesOnPattern(), 1);

    // B turns it on again: control was off, so nothing asks; A follows once the service says so.
    const auto permissionPosts = [&] {
        const auto requests = service.requests();
        return int(std::count_if(requests.begin(), requests.end(),
                                 [](const auto& r) { return r.path.endsWith(QStringLiteral("/permissions")); }));
    };
    const int permissionsBefore = permissionPosts();
    clickChip("input.control");
    EXPECT_FALSE(shownDialog(QStringLiteral("widening")));
    ASSERT_TRUE(fvtest::waitUntil([&] { return controller.canControl(); }, kLimitMs)) << summaryOf(a).toStdString();
    EXPECT_GT(permissionPosts(), permissionsBefore);

    // With control live, chat off asks nothing; chat on asks first, and meanwhile A's input is
    // held with the host's reason.
    clickChip("chat");
    EXPECT_FALSE(shownDialog(QStringLiteral("widening")));
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return !controller.session()->capabilities().contains(QStringLiteral("chat")); }, kLimitMs));
    clickChip("chat");
    ASSERT_TRUE(fvtest::waitUntil([&] { return shownDialog(QStringLiteral("widening")); }, kLimitMs));
    QDialog* question = shownDialog(QStringLiteral("widening"));
    EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("widening-title"))->text(),
              QStringLiteral("Allow chat for Laptop?"));
    EXPECT_TRUE(host.remoteInputPaused());
    remoteClick(quadrantCentre(0));
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return a.shell->barNotice().text
                == QStringLiteral("The host is answering a question on their screen; remote input is paused.");
        },
        kLimitMs))
        << a.shell->barNotice().text.toStdString();
    QTest::qWait(500);
    EXPECT_EQ(pressesOnPattern(), 1);
    QTest::mouseClick(question->findChild<QPushButton*>(QStringLiteral("widening-confirm")), Qt::LeftButton);
    ASSERT_TRUE(fvtest::waitUntil([&] { return controller.session()->capabilities().contains(QStringLiteral("chat")); },
                                  kLimitMs));
    EXPECT_FALSE(host.remoteInputPaused());
    EXPECT_EQ(pressesOnPattern(), 1);

    // Remote clicks on this application's windows (B's main window, and a second top-level
    // window of the same process) are refused and A is told; another program's window takes them.
    QWidget extra;
    extra.setWindowTitle(QStringLiteral("Second window"));
    extra.setGeometry(QRect(width - 440, height - 190, 400, 160));
    extra.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&extra));
    PressCounter onShell(b.shell.get());
    PressCounter onExtra(&extra);
    const QString ownWindow = QStringLiteral("The host's Farolivent window can't be controlled remotely.");
    for (QWidget* target : {static_cast<QWidget*>(b.shell.get()), &extra}) {
        a.shell->clearBarNotice();
        QTest::qWait(3100); // the same notice again within 3 s would be dropped
        remoteClick(target->geometry().center());
        ASSERT_TRUE(fvtest::waitUntil([&] { return a.shell->barNotice().text == ownWindow; }, kLimitMs))
            << target->windowTitle().toStdString() << ": " << a.shell->barNotice().text.toStdString();
    }
    QTest::qWait(300);
    EXPECT_EQ(onShell.presses, 0);
    EXPECT_EQ(onExtra.presses, 0);
    remoteClick(quadrantCentre(0));
    ASSERT_TRUE(fvtest::waitUntil([&] { return pressesOnPattern() == 2; }, kLimitMs));

    // The host's banner, wide and narrow, in both themes.
    if (const QString prefix = qEnvironmentVariable("FV_BANNER_SCREENSHOT"); !prefix.isEmpty()) {
        for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
            fv::setPalette(brightness);
            QApplication::setPalette(widgetPalette());
            qApp->setStyleSheet(appStyleSheet());
            for (const int w : {1040, 480}) {
                b.shell->resize(w, 420);
                QTest::qWait(400);
                const QString path = prefix
                    + (brightness == Brightness::dark ? QStringLiteral("-dark") : QStringLiteral("-light"))
                    + (w < 520 ? QStringLiteral("-narrow.png") : QStringLiteral("-wide.png"));
                EXPECT_TRUE(b.shell->grab().save(path, "PNG"));
            }
        }
        qApp->setStyleSheet(QString());
        b.shell->resize(1040, 420);
    }

    a.find<QPushButton>(QStringLiteral("session-stop"))->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !controller.session() && !host.session(); }, kLimitMs));
}

// The session toolbar and its panels between two shells, driven through their windows: chat
// both ways (a closed panel announces "New message from …" with Open), a file sent with "Send
// file" and taken with "Accept file" into Downloads, clipboard text both ways, the Sound button
// facing a Linux host, fullscreen left with Escape that the host never gets, the keyboard taken
// back with Ctrl+Alt+Shift, and two screenshots in one second.
//
// With FV_TOOLBAR_SCREENSHOT set to a path prefix, the controller's window is saved as
// <prefix>-{toolbar,chat,keyboard,fullscreen}-{dark,light}.png.
TEST_F(SessionShellX11, ToolbarChatClipboardFullscreenAndScreenshotsBetweenTwoShells)
{
    fvtest::X11TestWindow pattern(QStringLiteral(FV_TEST_PATTERN_WINDOW), kPattern, kLimitMs);
    ASSERT_TRUE(pattern.ready());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk a(service.endpoint(), QStringLiteral("Laptop"), QRect(0, 0, 1060, 680));
    LiveDesk b(service.endpoint(), QStringLiteral("Studio"), QRect(0, 700, 1060, 370));
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return a.hub().link().isOnline() && b.hub().link().isOnline() && !b.hub().identity().publicId().isEmpty();
        },
        kLimitMs));
    QTemporaryDir captures;
    a.settings.captureFolder = captures.path();
    // Where files come from and go: folders of the test, not the user's.
    QTemporaryDir fileRoot;
    const auto placesIn = [&](const QString& name) {
        auto places = std::make_shared<MemoryFilePlaces>();
        QDir(fileRoot.path()).mkpath(name + QStringLiteral("/Downloads"));
        places->downloads = fileRoot.filePath(name + QStringLiteral("/Downloads"));
        places->staging = fileRoot.filePath(name + QStringLiteral("/staging"));
        return places;
    };
    a.hub().deskFiles().setPlaces(placesIn(QStringLiteral("a")));
    b.hub().deskFiles().setPlaces(placesIn(QStringLiteral("b")));

    // A connects; B grants what A asked for, chat and clipboard included, and shares its screen.
    QTest::keyClicks(a.find<QLineEdit>(QStringLiteral("connect-target")), b.hub().identity().publicId());
    auto* connect = a.find<QPushButton>(QStringLiteral("connect-button"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return connect->isEnabled(); }, kLimitMs));
    connect->click();
    ConsentFlow& consent = b.shell->session().consentFlow();
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return consent.shownDialog() && consent.shownDialog()->objectName() == QStringLiteral("consent-dialog");
        },
        kLimitMs));
    for (const char* name : {"chat", "clipboard.write", "clipboard.read", "files.send"}) {
        auto* row = consent.shownDialog()->findChild<QCheckBox*>(QStringLiteral("consent-")
                                                                 + QString::fromLatin1(name));
        ASSERT_TRUE(row && row->isEnabled()) << name;
        if (!row->isChecked())
            row->click();
    }
    QTest::qWait(ArrivalGuard::delayMs);
    consent.shownDialog()->findChild<QPushButton*>(QStringLiteral("consent-accept"))->click();
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return consent.shownDialog() && consent.shownDialog()->objectName() == QStringLiteral("screen-picker"); },
        kLimitMs));
    QTest::qWait(ArrivalGuard::delayMs);
    for (auto* row : consent.shownDialog()->findChildren<QPushButton*>())
        if (row->objectName().startsWith(QStringLiteral("source-"))
            && row->accessibleName() == QStringLiteral("Entire screen")) {
            row->click();
            break;
        }
    Desk& controller = a.hub();
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return controller.active() && controller.canControl() && controller.renderer().hasPicture()
                && a.sessionPage() && b.sessionPage();
        },
        kLimitMs))
        << controller.statusText().toStdString();

    // The toolbar stands in each window's bottom area, below the page.
    auto* bottomA = a.find<QWidget>(QStringLiteral("bottom-area"));
    auto* toolbarA = bottomA->findChild<QWidget*>(QStringLiteral("session-toolbar"));
    ASSERT_TRUE(toolbarA && toolbarA->isVisible());
    const auto buttonA = [&](const char* key) { return toolbarA->findChild<QPushButton*>(QString::fromLatin1(key)); };
    auto* toolbarB =
        b.find<QWidget>(QStringLiteral("bottom-area"))->findChild<QWidget*>(QStringLiteral("session-toolbar"));
    ASSERT_TRUE(toolbarB && toolbarB->isVisible());
    EXPECT_EQ(toolbarB->findChild<QLabel*>(QStringLiteral("role-chip"))->text(), QStringLiteral("Screen preview"));

    // The Sound button facing this Linux host: a request the host's reason blocks.
    auto* sound = buttonA("toolbar-audio");
    ASSERT_TRUE(fvtest::waitUntil([&] { return sound->text() == QStringLiteral("Request sound"); }, kLimitMs))
        << sound->text().toStdString();
    EXPECT_FALSE(sound->isEnabled());
    EXPECT_EQ(sound->toolTip(), AudioCaptureGuard::unavailableReason());
    EXPECT_FALSE(sound->toolTip().isEmpty());

    // Chat, A to B: B's panel is closed, so B hears of it with Open.
    buttonA("chat-files")->click();
    auto* composerA = a.find<QLineEdit>(QStringLiteral("chat-composer"));
    ASSERT_TRUE(composerA && composerA->isVisible());
    QTest::keyClicks(composerA, QStringLiteral("hello from Laptop"));
    QTest::keyClick(composerA, Qt::Key_Return);
    EXPECT_EQ(composerA->text(), QString());
    ASSERT_TRUE(fvtest::waitUntil([&] { return b.shell->currentSnackBar() && b.shell->currentSnackBar()->isVisible(); },
                                  kLimitMs));
    EXPECT_EQ(b.shell->currentSnackBar()->text(), QStringLiteral("New message from Laptop: hello from Laptop"));
    b.shell->currentSnackBar()->findChild<QPushButton*>(QStringLiteral("snack-action"))->click();
    auto* composerB = b.find<QLineEdit>(QStringLiteral("chat-composer"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return composerB && composerB->isVisible(); }, kLimitMs));
    const auto bubbles = [](LiveDesk& side) {
        QStringList out;
        for (auto* label : side.find<QWidget>(QStringLiteral("chat-panel"))
                               ->findChildren<QLabel*>(QStringLiteral("chat-bubble-text")))
            out << label->text();
        return out;
    };
    EXPECT_EQ(bubbles(b), QStringList{QStringLiteral("hello from Laptop")});

    // Chat, B to A, with A's panel closed: A's status line says so, and Open opens the panel.
    buttonA("chat-files")->click();
    ASSERT_FALSE(composerA->isVisible());
    QTest::keyClicks(composerB, QStringLiteral("hi from Studio"));
    QTest::keyClick(composerB, Qt::Key_Return);
    auto* open = toolbarA->findChild<QPushButton*>(QStringLiteral("session-notice-action"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return open->isVisible(); }, kLimitMs));
    EXPECT_EQ(toolbarA->findChild<QLabel*>(QStringLiteral("session-notice"))->toolTip(),
              QStringLiteral("New message from Studio: hi from Studio"));
    EXPECT_EQ(open->text(), QStringLiteral("Open"));
    open->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return composerA->isVisible(); }, kLimitMs));
    EXPECT_EQ(bubbles(a), (QStringList{QStringLiteral("hello from Laptop"), QStringLiteral("hi from Studio")}));
    EXPECT_EQ(controller.session()->chatPart().unreadChat(), 0);

    // A file, A to B: "Send file" in A's panel, "Accept file" in B's, saved into B's Downloads.
    const QString planPath = fileRoot.filePath(QStringLiteral("plan.txt"));
    {
        QFile plan(planPath);
        ASSERT_TRUE(plan.open(QIODevice::WriteOnly));
        plan.write("the plan, in full");
    }
    auto* sendFile = a.sessionPage()->filesPanel()->findChild<QPushButton*>(QStringLiteral("send-file"));
    ASSERT_TRUE(sendFile && sendFile->isVisible());
    ASSERT_TRUE(fvtest::waitUntil([&] { return sendFile->isEnabled(); }, kLimitMs));
    sendFile->click();
    QFileDialog* picker = nullptr;
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            picker = qobject_cast<QFileDialog*>(a.shell->session().fileDialogs().openDialog());
            return picker && picker->isVisible();
        },
        kLimitMs));
    picker->setDirectory(fileRoot.path());
    picker->selectFile(planPath);
    static_cast<QDialog*>(picker)->accept();
    auto* accept = b.sessionPage()->filesPanel()->findChild<QPushButton*>(QStringLiteral("file-accept"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return accept && accept->isVisible(); }, kLimitMs));
    EXPECT_EQ(accept->text(), QStringLiteral("Accept file"));
    accept->click();
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return b.shell->currentSnackBar()
                && b.shell->currentSnackBar()->text().startsWith(QStringLiteral("Saved plan.txt to Downloads"));
        },
        kLimitMs))
        << (b.shell->currentSnackBar() ? b.shell->currentSnackBar()->text().toStdString() : std::string());
    EXPECT_EQ(b.shell->currentSnackBar()->findChild<QPushButton*>(QStringLiteral("snack-action"))->text(),
              QStringLiteral("Open folder"));
    const std::optional<files::FileLogEntry> entry = b.hub().session()->files().lastSavedEntry();
    ASSERT_TRUE(entry && entry->folderPath);
    EXPECT_TRUE(entry->folderPath->startsWith(fileRoot.filePath(QStringLiteral("b/Downloads"))));
    QFile saved(*entry->folderPath + QStringLiteral("/plan.txt"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("the plan, in full"));

    const auto grabBoth = [&](const char* what) {
        const QString prefix = qEnvironmentVariable("FV_TOOLBAR_SCREENSHOT");
        if (prefix.isEmpty())
            return;
        for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
            fv::setPalette(brightness);
            QApplication::setPalette(widgetPalette());
            qApp->setStyleSheet(appStyleSheet());
            a.shell->rebuildNow();
            QTest::qWait(300);
            const QString path = prefix + u'-' + QString::fromLatin1(what)
                + (brightness == Brightness::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
            EXPECT_TRUE(
                a.shell->screen()->grabWindow(0).copy(a.shell->geometry().adjusted(0, 0, 0, 0)).save(path, "PNG"));
        }
        fv::setPalette(Brightness::dark);
        QApplication::setPalette(widgetPalette());
        qApp->setStyleSheet(appStyleSheet());
    };
    grabBoth("chat");
    // A narrow window: the chat is a sheet from the bottom edge up to below the session banner.
    const QRect wideGeometry = a.shell->geometry();
    buttonA("chat-files")->click();
    a.shell->resize(760, wideGeometry.height());
    ASSERT_TRUE(fvtest::waitUntil([&] { return a.sessionPage()->width() < SessionPage::sideChatWidth; }, kLimitMs));
    buttonA("chat-files")->click();
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            QWidget* sheet = a.sessionPage()->chatPanel();
            return a.sessionPage()->chatSheetOpen() && !bottomA->isVisible()
                && sheet->mapTo(a.shell.get(), QPoint(0, sheet->height())).y() == a.shell->height();
        },
        kLimitMs));
    grabBoth("sheet");
    a.sessionPage()->chatPanel()->findChild<QPushButton*>(QStringLiteral("chat-close"))->click();
    a.shell->setGeometry(wideGeometry);
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return bottomA->isVisible() && a.sessionPage()->width() >= SessionPage::sideChatWidth; }, kLimitMs));
    buttonA("chat-files")->click();
    ASSERT_TRUE(composerA->isVisible());

    // Clipboard text both ways.
    auto* clipboardMenu = qobject_cast<ClipboardMenu*>(buttonA("clipboard-menu"));
    ASSERT_TRUE(clipboardMenu && clipboardMenu->isEnabled());
    a.clipboard->content = QStringLiteral("copied on Laptop");
    clipboardMenu->sendItem()->trigger();
    ASSERT_TRUE(fvtest::waitUntil([&] { return b.clipboard->content == QStringLiteral("copied on Laptop"); }, kLimitMs))
        << controller.session()->chatPart().clipboardStatus().toStdString();
    b.clipboard->content = QStringLiteral("copied on Studio");
    clipboardMenu->getItem()->trigger();
    ASSERT_TRUE(fvtest::waitUntil([&] { return a.clipboard->content == QStringLiteral("copied on Studio"); }, kLimitMs))
        << controller.session()->chatPart().clipboardStatus().toStdString();

    // A clicks the pattern window on B's screen (it takes the keyboard) and types.
    buttonA("chat-files")->click();
    QWidget* picture = a.sessionPage()->surface()->picture();
    const auto clickPicture = [&](QPoint screenPoint) {
        const QPointF at = onPicture(picture, controller.renderer().frameSize(), screenPoint, screen);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, picture->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(picture, &event);
        }
    };
    // The click lands on the pattern window, which takes the X input focus from A's window (the
    // two shells share one display): what counts is the widget of A's window that has the keyboard.
    QWidget* surface = a.sessionPage()->surface();
    const auto activateA = [&] {
        a.shell->activateWindow();
        QApplication::setActiveWindow(a.shell.get());
        return QTest::qWaitForWindowActive(a.shell.get());
    };
    ASSERT_TRUE(activateA());
    clickPicture(quadrantCentre(0));
    ASSERT_TRUE(fvtest::waitUntil([&] { return pattern.lines().contains(QStringLiteral("release 1")); }, kLimitMs));
    ASSERT_TRUE(fvtest::waitUntil([&] { return a.shell->focusWidget() == surface; }, kLimitMs));
    typeKey(surface, XK_a, Qt::Key_A, QStringLiteral("a"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return pattern.typed() == QStringLiteral("a"); }, kLimitMs));
    grabBoth("toolbar");

    // Fullscreen, and back with Escape, which stays on this side.
    buttonA("fullscreen")->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return a.shell->session().fullscreen() && !bottomA->isVisible(); }, kLimitMs));
    EXPECT_FALSE(a.find<QWidget>(QStringLiteral("app-bar"))->isVisible());
    EXPECT_TRUE(a.find<QWidget>(QStringLiteral("fullscreen-handle"))->isVisible());
    ASSERT_TRUE(fvtest::waitUntil([&] { return a.shell->focusWidget() == surface; }, kLimitMs));
    // The host's inactivity warning: the countdown stands near the bottom edge of the picture.
    b.hub().session()->sendControl(Json{{"v", 1}, {"type", "inactivity.warning"}, {"seconds", 60}});
    auto* countdown = a.find<QWidget>(QStringLiteral("fullscreen-inactivity"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return countdown && countdown->isVisible(); }, kLimitMs));
    // (the window may still be growing to the whole screen)
    EXPECT_TRUE(fvtest::waitUntil(
        [&] { return countdown->mapTo(a.shell.get(), QPoint(0, countdown->height())).y() == a.shell->height() - 16; },
        kLimitMs))
        << countdown->mapTo(a.shell.get(), QPoint(0, countdown->height())).y() << " of " << a.shell->height();
    grabBoth("fullscreen");
    b.hub().session()->sendControl(Json{{"v", 1}, {"type", "inactivity.cleared"}});
    ASSERT_TRUE(fvtest::waitUntil([&] { return !countdown->isVisible(); }, kLimitMs));
    typeKey(surface, XK_Escape, Qt::Key_Escape, QStringLiteral("\x1b"));
    EXPECT_FALSE(a.shell->session().fullscreen());
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return bottomA->isVisible() && a.find<QWidget>(QStringLiteral("app-bar"))->isVisible(); }, kLimitMs));
    ASSERT_TRUE(fvtest::waitUntil([&] { return a.shell->focusWidget() == surface; }, kLimitMs));
    typeKey(surface, XK_b, Qt::Key_B, QStringLiteral("b"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return pattern.typed().endsWith(u'b'); }, kLimitMs));
    EXPECT_EQ(pattern.typed(), QStringLiteral("ab"));

    // Ctrl+Alt+Shift takes the keyboard back to Chat & files with a notice; a click on the
    // picture gives it to the host again.
    const auto chordKey = [&](KeySym keysym, Qt::Key key, quint32 state, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, XKeysymToKeycode(display, keysym), quint32(keysym), state,
                        QString());
        QApplication::sendEvent(surface, &event);
    };
    chordKey(XK_Control_L, Qt::Key_Control, 0, {});
    chordKey(XK_Alt_L, Qt::Key_Alt, 0x04, Qt::ControlModifier);
    chordKey(XK_Shift_L, Qt::Key_Shift, 0x0c, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(fvtest::waitUntil([&] { return a.shell->focusWidget() == buttonA("chat-files"); }, kLimitMs));
    EXPECT_EQ(toolbarA->findChild<QLabel*>(QStringLiteral("session-notice"))->toolTip(),
              QStringLiteral("Keyboard returned to Farolivent."));
    clickPicture(quadrantCentre(0));
    ASSERT_TRUE(fvtest::waitUntil([&] { return a.shell->focusWidget() == surface; }, kLimitMs));
    typeKey(surface, XK_c, Qt::Key_C, QStringLiteral("c"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return pattern.typed().endsWith(u'c'); }, kLimitMs));
    EXPECT_EQ(pattern.typed(), QStringLiteral("abc"));

    // Two screenshots within one second: the plain name and " (2)".
    auto* shot = buttonA("toolbar-screenshot");
    ASSERT_TRUE(shot->isVisible() && shot->isEnabled());
    ASSERT_TRUE(fvtest::waitUntil([&] { return QDateTime::currentDateTimeUtc().time().msec() < 300; }, 2000));
    shot->click();
    shot->click();
    QDir folder(captures.path());
    ASSERT_TRUE(fvtest::waitUntil([&] { return folder.entryList(QDir::Files).size() == 2; }, kLimitMs));
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    const QRegularExpression plain(
        QStringLiteral("^Farolivent Studio \\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d\\.png$"));
    ASSERT_TRUE(plain.match(names[1]).hasMatch()) << names.join(u'|').toStdString();
    EXPECT_EQ(names[0], names[1].chopped(4) + QStringLiteral(" (2).png"));
    EXPECT_EQ(QImage(folder.filePath(names[1])).size(), controller.renderer().frameSize());
    EXPECT_TRUE(toolbarA->findChild<QLabel*>(QStringLiteral("session-notice"))
                    ->toolTip()
                    .startsWith(QStringLiteral("Screenshot saved: ")));

    // The keyboard dialog, for the screenshots.
    buttonA("toolbar-keyboard")->click();
    ASSERT_TRUE(
        fvtest::waitUntil([&] { return a.find<QDialog>(QStringLiteral("remote-keyboard")) != nullptr; }, kLimitMs));
    grabBoth("keyboard");
    a.find<QDialog>(QStringLiteral("remote-keyboard"))
        ->findChild<QPushButton*>(QStringLiteral("keyboard-done"))
        ->click();
}

// Trusting the controller's device, clicked through both windows: the host's banner offers
// "Trust this device" and, with control live, asks first with remote input paused; the
// controller's question shows its own fingerprint; the host's choice of rights shows the same
// one; afterwards the host's records hold the device with the chosen rights, its banner reads
// "Trusted device" and the controller is told.
//
// With FV_TRUST_SCREENSHOT set to a path prefix, both questions are saved as
// <prefix>-{request,rights}-{dark,light}.png.
TEST_F(SessionShellX11, TheHostTrustsTheControllersDeviceThroughBothWindows)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk a(service.endpoint(), QStringLiteral("Laptop"), QRect(0, 0, 1040, 600), true);
    LiveDesk b(service.endpoint(), QStringLiteral("Studio"), QRect(0, 640, 1040, 420), true);
    Desk& controller = a.hub();
    Desk& host = b.hub();
    // Unattended hosting is switched off in the shipped build; this host has it, switched on.
    fvtest::offeringUnattended(host, true);
    ASSERT_TRUE(fvtest::waitUntil([&] { return !host.initializing(); }, kLimitMs));
    if (!host.unattendedHosting().policyLoaded())
        fvtest::await(host.unattendedHosting().load(), kLimitMs);
    fvtest::await(host.unattendedHosting().setEnabled(true), kLimitMs);
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return controller.link().isOnline() && host.link().isOnline() && !host.identity().publicId().isEmpty()
                && controller.deviceIdentity();
        },
        kLimitMs));

    fvtest::await(controller.request(host.identity().publicId()));
    ConsentFlow& consent = b.shell->session().consentFlow();
    const auto shownStep = [&](const char* key) {
        return consent.shownDialog() && consent.shownDialog()->objectName() == QString::fromLatin1(key)
            && consent.shownDialog()->isVisible();
    };
    ASSERT_TRUE(fvtest::waitUntil([&] { return shownStep("consent-dialog"); }, kLimitMs));
    QTest::qWait(ArrivalGuard::delayMs);
    consent.shownDialog()->findChild<QPushButton*>(QStringLiteral("consent-accept"))->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return shownStep("screen-picker"); }, kLimitMs));
    QTest::qWait(ArrivalGuard::delayMs);
    for (auto* row : consent.shownDialog()->findChildren<QPushButton*>())
        if (row->objectName().startsWith(QStringLiteral("source-"))
            && row->accessibleName() == QStringLiteral("Entire screen")) {
            row->click();
            break;
        }
    ASSERT_TRUE(
        fvtest::waitUntil([&] { return controller.active() && controller.canControl() && host.active(); }, kLimitMs));

    // The banner offers trust once the controller said it has a device key; with control live
    // the host is asked first.
    QPushButton* trust = nullptr;
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            trust = b.find<QPushButton>(QStringLiteral("banner-trust"));
            return trust && trust->isVisible() && trust->isEnabled();
        },
        kLimitMs));
    EXPECT_EQ(trust->text(), QStringLiteral("Trust this device"));
    QTest::mouseClick(trust, Qt::LeftButton);
    ASSERT_TRUE(fvtest::waitUntil([&] { return shownDialog(QStringLiteral("widening")); }, kLimitMs));
    QDialog* ask = shownDialog(QStringLiteral("widening"));
    EXPECT_EQ(ask->findChild<QLabel*>(QStringLiteral("widening-title"))->text(),
              QStringLiteral("Trust Laptop for unattended access?"));
    EXPECT_TRUE(host.remoteInputPaused());
    QTest::mouseClick(ask->findChild<QPushButton*>(QStringLiteral("widening-confirm")), Qt::LeftButton);
    // While the exchange runs the button stays, disabled.
    ASSERT_TRUE(fvtest::waitUntil([&] { return !trust->isEnabled() && trust->isVisible(); }, kLimitMs));
    EXPECT_EQ(trust->text(), QStringLiteral("Trust this device"));

    const auto grabBoth = [&](QWidget* dialog, const char* name) {
        const QString prefix = qEnvironmentVariable("FV_TRUST_SCREENSHOT");
        if (prefix.isEmpty())
            return;
        for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
            fv::setPalette(brightness);
            QApplication::setPalette(widgetPalette());
            qApp->setStyleSheet(appStyleSheet());
            QTest::qWait(300);
            EXPECT_TRUE(dialog->grab().save(
                prefix + QLatin1Char('-') + QString::fromLatin1(name)
                    + (brightness == Brightness::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")),
                "PNG"));
        }
        qApp->setStyleSheet(QString());
    };

    // The controller's question shows this device's fingerprint; the tab-less hub shows it at once.
    const QString fingerprint = controller.deviceIdentity()->fingerprint();
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return a.shell->trustPrompts().requestDialog() && a.shell->trustPrompts().requestDialog()->isVisible(); },
        kLimitMs));
    QDialog* request = a.shell->trustPrompts().requestDialog();
    EXPECT_EQ(request->findChild<FingerprintLabel*>(QStringLiteral("enroll-request-fingerprint"))->fingerprint(),
              fingerprint);
    EXPECT_EQ(request->findChild<QLabel*>(QStringLiteral("enroll-request-title"))->text(),
              QStringLiteral("Let Studio trust this device?"));
    grabBoth(request, "request");
    QTest::mouseClick(request->findChild<QPushButton*>(QStringLiteral("enroll-request-trust")), Qt::LeftButton);

    // The host compares the same fingerprint and chooses the rights, with remote input paused.
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return b.shell->trustPrompts().capabilityDialog()
                && b.shell->trustPrompts().capabilityDialog()->isVisible();
        },
        kLimitMs));
    QDialog* rights = b.shell->trustPrompts().capabilityDialog();
    EXPECT_EQ(rights->findChild<FingerprintLabel*>(QStringLiteral("enroll-candidate-fingerprint"))->fingerprint(),
              fingerprint);
    EXPECT_EQ(rights->findChild<QLabel*>(QStringLiteral("capability-warning"))->text(), remoteInputPausedNote());
    EXPECT_TRUE(host.remoteInputPaused());
    EXPECT_EQ(b.text(QStringLiteral("banner-notice")),
              QStringLiteral("Remote keyboard and mouse are paused while you answer"));
    const struct {
        const char* capability;
        bool checked;
        bool enabled;
    } boxes[] = {
        {"screen.view", true, false}, {"input.control", true, true}, {"chat", true, true}, {"files.send", false, true}};
    for (const auto& box : boxes) {
        auto* check = rights->findChild<QCheckBox*>(QStringLiteral("capability-")
                                                    + QString::fromLatin1(box.capability));
        ASSERT_TRUE(check) << box.capability;
        EXPECT_EQ(check->isChecked(), box.checked) << box.capability;
        EXPECT_EQ(check->isEnabled(), box.enabled) << box.capability;
    }
    grabBoth(rights, "rights");
    auto* control = rights->findChild<QCheckBox*>(QStringLiteral("capability-input.control"));
    QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(10, control->height() / 2));
    EXPECT_FALSE(control->isChecked());
    QTest::mouseClick(rights->findChild<QPushButton*>(QStringLiteral("capability-confirm")), Qt::LeftButton);

    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return controller.session()
                && controller.session()->auth().enrollMessage()
                == QStringLiteral("Studio now trusts this device for unattended access.");
        },
        kLimitMs));
    EXPECT_FALSE(host.remoteInputPaused());
    const auto& grants = host.unattendedHosting().policy().grants;
    ASSERT_EQ(grants.size(), 1u);
    EXPECT_EQ(grants[0].deviceId, controller.identity().deviceId());
    EXPECT_EQ(grants[0].capabilities, (QStringList{QStringLiteral("screen.view"), QStringLiteral("chat")}));
    ASSERT_TRUE(fvtest::waitUntil([&] { return trust->text() == QStringLiteral("Trusted device"); }, kLimitMs));
    EXPECT_FALSE(trust->isEnabled());
    EXPECT_EQ(b.text(QStringLiteral("banner-notice")), QStringLiteral("Laptop is now trusted for unattended access."));
    grabBoth(b.shell.get(), "banner");

    a.find<QPushButton>(QStringLiteral("session-stop"))->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !controller.session() && !host.session(); }, kLimitMs));
}
