// The consent dialog's rows and texts, and the screen picker's labels and thumbnail refresh,
// each on its own.
#include "desk/desk.h"
#include "media/audio_capture_guard.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/async_test.h"
#include "ui/controls/arrival_guard.h"
#include "ui/session/consent_dialog.h"
#include "ui/root_view.h"
#include "ui/session/screen_picker.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"

#include <QBuffer>
#include <QScrollArea>
#include <QTest>
#include <QCheckBox>
#include <QImage>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include "support/session_builder.h"

#include <gtest/gtest.h>
#include "support/desk_state.h"

using namespace fv;
using Json = nlohmann::ordered_json;

namespace {

// Builds the consent dialog and the screen picker as real widgets, presses their controls and
// reads the results back by object name. A JSON request passes through hostView into the dialog,
// while the Host's desk supplies what this computer can offer and when the request ends. For the
// picker, shareSources turns raw source maps into labelled entries, and a loader coroutine
// delivers missing thumbnails. A manual clock drives the countdown, the thumbnail retries and the
// delay before a press counts, so exact limits can be tested without sleeping.
const QString helperDown = QStringLiteral(
    "Keyboard and mouse control is unavailable: the input helper could not be started");

struct Host {
    MemoryPreferences prefs;
    MemorySecureStore store;
    ManualClock clock;
    // Last member, so it goes first on destruction: the options hand it pointers to the three
    // objects above.
    std::unique_ptr<Desk> client;
    Host(bool input, bool sound)
    {
        DeskOptions options;
        options.secrets = &store;
        options.preferences = &prefs;
        options.clock = &clock;
        client = std::make_unique<Desk>(options);
        // Input and sound are set by hand, so the rows don't depend on the machine running the
        // test. The message given here is what the keyboard and mouse row shows when control can't
        // be offered.
        fvtest::withLocalInput(*client, input,
                               input ? QStringLiteral("Keyboard and mouse control is available") : helperDown);
        fvtest::withSound(*client, sound);
    }
    // A request to this desk waits for its answer, `ms` more.
    void requestEndsIn(qint64 ms)
    {
        // The host device ID is this desk's own, which makes the session an incoming request. Its
        // id is the same "s1" that hostView fills in.
        const Json session{{"id", "s1"},
                           {"state", "requested"},
                           {"hostDeviceId", client->identity().deviceId().toStdString()},
                           {"controllerDeviceId", "other-desk"}};
        // The expiry is an absolute time on the manual clock, so later advances eat into `ms`.
        fvtest::SessionBuilder::requestExpiresAt(fvtest::enterSession(*client, session), clock.nowMs() + ms);
    }
};

// The request as the host reads it.
fv::SessionState hostView(Json request)
{
    // Must equal the ID passed to fromService below, so that the request is read from the host's
    // side.
    request["hostDeviceId"] = "own-desk";
    // Some cases give no id, and those that do keep their own.
    if (!request.contains("id"))
        request["id"] = "s1";
    return fv::SessionState::fromService(request, QStringLiteral("own-desk"));
}

// Without a value the "capabilities" key is left out altogether, which is not the same request as
// one with an empty list.
Json request(std::optional<QStringList> capabilities)
{
    Json r{{"id", "s1"}, {"controllerName", "Laptop"}, {"controllerPublicId", "123456789"}};
    if (capabilities) {
        r["capabilities"] = Json::array();
        for (const QString& c : *capabilities)
            r["capabilities"].push_back(c.toStdString());
    }
    return r;
}

// Eight rights, of which just input.control and audio.listen can get a row in these tests.
const QStringList all{
    QStringLiteral("screen.view"),     QStringLiteral("input.control"), QStringLiteral("chat"),
    QStringLiteral("files.send"),      QStringLiteral("files.receive"), QStringLiteral("clipboard.read"),
    QStringLiteral("clipboard.write"), QStringLiteral("audio.listen")};

// Takes the list by value, so the shared `all` stays as it is.
QStringList without(QStringList list, const QString& name)
{
    list.removeAll(name);
    return list;
}

// Encodes a real image in memory, since the picker shows a thumbnail only if its bytes can be
// decoded.
QByteArray png()
{
    QImage image(16, 9, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// How a press reaches a control.
enum class Press { mouse, space, enter, call };

// The mouse and key cases send events through Qt, while `call` runs click() with no input event at
// all. A guard that just filtered events would let that last one through.
void pressOn(QPushButton* button, Press how)
{
    switch (how) {
    case Press::mouse:
        QTest::mouseClick(button, Qt::LeftButton);
        break;
    case Press::space:
        QTest::keyClick(button, Qt::Key_Space);
        break;
    case Press::enter:
        QTest::keyClick(button, Qt::Key_Return);
        break;
    case Press::call: // as an accessibility action does
        button->click();
        break;
    }
}

} // namespace

TEST(ConsentDialog, RowsFollowTheRequestTheLocalOfferAndTheInputHelper)
{
    // Each shown row: (enabled, checked, subtitle). No other row may be shown: rights this desk
    // cannot give (chat, files, clipboard) get none, even when they are asked for.
    struct RowState {
        bool enabled;
        bool checked;
        QString subtitle;
    };
    struct Case {
        const char* name;
        std::optional<QStringList> requested;
        bool input;
        bool sound;
        // Keyed by capability. The map's sorted order is what the sorted list of shown boxes is
        // compared with.
        std::map<QString, RowState> rows;
    };
    const QString control = QStringLiteral("input.control");
    const QString audio = QStringLiteral("audio.listen");
    const RowState controlOn{true, true, QStringLiteral("On by default. Switch off to let them only view")};
    // Disabled and unchecked although the helper works, because the request did not ask for
    // control. The status line then takes the place of the usual hint.
    const RowState helperUp{false, false, QStringLiteral("Keyboard and mouse control is available")};
    const std::vector<Case> cases{
        {"everything requested", all, true, false, {{control, controlOn}}},
        {"control not requested: the helper's status as subtitle",
         without(all, control),
         true,
         false,
         {{control, helperUp}}},
        {"input helper unavailable", all, false, false, {{control, {false, false, helperDown}}}},
        {"no capability list", std::nullopt, true, false, {{control, helperUp}}},
        {"shareable sound adds the audio row",
         all,
         true,
         true,
         {{control, controlOn},
          {audio, {true, false, QStringLiteral("Sends what this computer plays. Off by default")}}}},
        {"sound shareable but not requested", without(all, audio), true, true, {{control, controlOn}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host(c.input, c.sound);
        ConsentDialog dialog(host.client->ownTab(), hostView(request(c.requested)));
        QStringList shown;
        // Collects every check box in the dialog, so a row nobody expected fails the comparison
        // too. Cutting the "consent-" prefix leaves the capability name.
        for (const QCheckBox* box : dialog.findChildren<QCheckBox*>())
            shown << box->objectName().mid(QStringLiteral("consent-").size());
        QStringList expected;
        for (const auto& [capability, state] : c.rows)
            expected << capability;
        // findChildren follows the widget tree, not the alphabet, so the names are sorted before
        // they are compared.
        shown.sort();
        EXPECT_EQ(shown, expected);
        for (const auto& [capability, state] : c.rows) {
            auto* box = dialog.findChild<QCheckBox*>(QStringLiteral("consent-") + capability);
            auto* subtitle = dialog.findChild<QLabel*>(QStringLiteral("consent-") + capability
                                                       + QStringLiteral("-subtitle"));
            // Stops here if either widget is missing, as the lines below dereference both.
            ASSERT_TRUE(box && subtitle) << capability.toStdString();
            EXPECT_EQ(box->isEnabled(), state.enabled) << capability.toStdString();
            EXPECT_EQ(box->isChecked(), state.checked) << capability.toStdString();
            EXPECT_EQ(subtitle->text(), state.subtitle) << capability.toStdString();
        }
    }
}

TEST(ConsentDialog, ChoiceFollowsTheBoxesAndADisabledRowKeepsItsFlag)
{
    // The first flag belongs to the keyboard and mouse box and the last to the audio box, as the
    // clicks below show. The ones between have no box and stay put.
    const ConsentChoice standard{true, true, true, true, false, false, false};
    {
        Host host(false, true);
        ConsentDialog dialog(host.client->ownTab(), hostView(request(all)));
        EXPECT_EQ(dialog.choice(), standard);
        // Audio starts switched off, so one click turns the last flag on and leaves the other six
        // alone.
        dialog.findChild<QCheckBox*>(QStringLiteral("consent-audio.listen"))->click();
        // The keyboard and mouse row is disabled without the helper and keeps its flag.
        EXPECT_EQ(dialog.choice(), (ConsentChoice{true, true, true, true, false, false, true}));
        // A single ampersand in a button text marks a shortcut key in Qt, so it is doubled to be
        // shown as one.
        EXPECT_EQ(dialog.findChild<QPushButton*>(QStringLiteral("consent-accept"))->text(),
                  QStringLiteral("Accept && choose screen"));
    }
    Host host(true, false);
    ConsentDialog dialog(host.client->ownTab(), hostView(request(all)));
    // With the helper running the row is enabled, so the same kind of click now clears the first
    // flag.
    dialog.findChild<QCheckBox*>(QStringLiteral("consent-input.control"))->click();
    EXPECT_EQ(dialog.choice(), (ConsentChoice{false, true, true, true, false, false, false}));
}

TEST(ConsentDialog, WhoAsksAndTheCountdown)
{
    struct Case {
        Json request;
        QString question;
        QString deskId;
    };
    // A missing name becomes "Another device" and a missing ID leaves the label's value blank. IDs
    // are grouped in threes from the left, so the short 1234 reads 123 4.
    const std::vector<Case> cases{
        {Json{{"controllerName", "Laptop"}, {"controllerPublicId", "123456789"}},
         QStringLiteral("Laptop is asking to view this screen."), QStringLiteral("Desk ID: 123 456 789")},
        {Json::object(), QStringLiteral("Another device is asking to view this screen."), QStringLiteral("Desk ID: ")},
        {Json{{"controllerName", "<b>Mallory</b>"}, {"controllerPublicId", "1234"}},
         QStringLiteral("<b>Mallory</b> is asking to view this screen."), QStringLiteral("Desk ID: 123 4")},
    };
    for (const Case& c : cases) {
        Host host(true, false);
        host.requestEndsIn(65'000);
        ConsentDialog dialog(host.client->ownTab(), hostView(c.request));
        auto* question = dialog.findChild<QLabel*>(QStringLiteral("consent-question"));
        EXPECT_EQ(question->text(), c.question);
        EXPECT_EQ(question->textFormat(), Qt::PlainText); // a name is never read as markup
        EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("consent-desk-id"))->text(), c.deskId);
    }

    Host host(true, false);
    // Seconds are rounded up: 60,500 ms counts as 61 s and shows 1:01. The advances below leave
    // 59,500 ms, shown as 1:00, then 500 ms, shown as 0:01, and then a time past the end, which
    // empties the label.
    host.requestEndsIn(60'500);
    ConsentDialog dialog(host.client->ownTab(), hostView(request(all)));
    auto* countdown = dialog.findChild<QLabel*>(QStringLiteral("consent-countdown"));
    EXPECT_EQ(countdown->text(), QStringLiteral("Answer within 1:01."));
    // The label follows the clock by itself: no events are processed between the advance and the
    // read.
    host.clock.advance(1000);
    EXPECT_EQ(countdown->text(), QStringLiteral("Answer within 1:00."));
    host.clock.advance(59'000);
    EXPECT_EQ(countdown->text(), QStringLiteral("Answer within 0:01."));
    host.clock.advance(1000);
    EXPECT_EQ(countdown->text(), QString());
    // From one hour on the format gains an hours part, and the minutes are padded to two digits.
    EXPECT_EQ(formatClock(3'600'000), QStringLiteral("1:00:00"));
}

TEST(ScreenPicker, LabelsAndThumbnailRefresh)
{
    ManualClock clock;
    const QByteArray image = png();
    // One usable thumbnail, one window with a blank name and no thumbnail, and one screen whose
    // thumbnail bytes are not an image.
    const QVariantList listed{
        QVariantMap{{QStringLiteral("id"), QStringLiteral("DP-1")},
                    {QStringLiteral("name"), QStringLiteral("DP-1")},
                    {QStringLiteral("type"), QStringLiteral("screen")},
                    {QStringLiteral("thumbnail"), image}},
        QVariantMap{{QStringLiteral("id"), QStringLiteral("window:7")},
                    {QStringLiteral("name"), QStringLiteral(" \t ")},
                    {QStringLiteral("type"), QStringLiteral("window")}},
        QVariantMap{{QStringLiteral("id"), QStringLiteral("HDMI-1")},
                    {QStringLiteral("name"), QStringLiteral("HDMI-1")},
                    {QStringLiteral("type"), QStringLiteral("screen")},
                    {QStringLiteral("thumbnail"), QByteArray("not an image")}},
    };
    const std::vector<ShareSource> sources = shareSources(listed);
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].label, QStringLiteral("Screen 1"));
    EXPECT_EQ(sources[1].label, QStringLiteral("Untitled window"));
    EXPECT_EQ(sources[2].label, QStringLiteral("Screen 2"));
    // A lone screen needs no number, even with a window listed beside it.
    EXPECT_EQ(shareSources({listed[0], listed[1]})[0].label, QStringLiteral("Entire screen"));

    // A thumbnail that never arrives is asked for three times in all; the others never.
    QStringList asked;
    // The loader returns without suspending, so the first request is already finished when the
    // constructor returns. The 700 is the pause in milliseconds before missing thumbnails are
    // asked for again.
    ScreenPickerDialog picker(
        sources,
        [&](QString id) -> QCoro::Task<QByteArray> {
            asked << id;
            co_return QByteArray();
        },
        700, clock);
    EXPECT_TRUE(picker.showsThumbnail(QStringLiteral("DP-1")));
    EXPECT_FALSE(picker.showsThumbnail(QStringLiteral("HDMI-1"))); // undecodable: the icon
    // HDMI-1 is not asked for, although its bytes can't be decoded: having bytes is enough to keep
    // it off the list.
    EXPECT_EQ(asked, QStringList{QStringLiteral("window:7")});
    // One millisecond short of the pause, so there is still just the first request.
    clock.advance(699);
    EXPECT_EQ(asked.size(), 1);
    clock.advance(1);
    clock.advance(700);
    clock.advance(5000);
    // Asked at 0, 700 and 1400 ms. The further 5000 ms bring no fourth try.
    EXPECT_EQ(asked, QStringList(3, QStringLiteral("window:7")));

    // A second pass stops as soon as nothing is missing; a closed picker loads nothing more.
    int loads = 0;
    // Only the second call returns an image, so the first pass fails and the retry at 700 ms
    // succeeds.
    ScreenPickerDialog second(
        sources, [&](QString) -> QCoro::Task<QByteArray> { co_return ++loads == 2 ? image : QByteArray(); }, 700,
        clock);
    clock.advance(700);
    EXPECT_EQ(loads, 2);
    EXPECT_TRUE(second.showsThumbnail(QStringLiteral("window:7")));
    // Far beyond the next pause: a third load would show up here if the picker had not stopped.
    clock.advance(5000);
    EXPECT_EQ(loads, 2);

    int late = 0;
    ScreenPickerDialog closed(
        sources,
        [&](QString) -> QCoro::Task<QByteArray> {
            ++late;
            co_return QByteArray();
        },
        700, clock);
    // Closed before the first retry is due, so the count stays at the one load made during
    // construction.
    closed.reject();
    clock.advance(5000);
    EXPECT_EQ(late, 1);
    EXPECT_FALSE(closed.chosen());

    // With no sources the picker shows a hint about permissions in place of the rows.
    ScreenPickerDialog empty(
        {}, [](QString) -> QCoro::Task<QByteArray> { co_return QByteArray(); }, 700, clock);
    EXPECT_EQ(empty.findChild<QLabel*>(QStringLiteral("screen-picker-empty"))->text(),
              QStringLiteral("No capturable displays. Check system screen recording permissions."));
}

TEST(ConsentDialog, EnterNeverAcceptsAndAcceptWaitsASecondAfterTheDialogAppears)
{
    struct Case {
        const char* name;
        // Time between opening the dialog and the press, on the manual clock.
        qint64 afterMs;
        Press press;
        bool accepts;
    };
    // The limit is inclusive: a press at delayMs - 1 is ignored and one at delayMs counts. Enter
    // is refused even after 5000 ms, so there it is the key that matters and not the delay.
    const std::vector<Case> cases{
        {"click at once", 0, Press::mouse, false},
        {"click just before the second is over", ArrivalGuard::delayMs - 1, Press::mouse, false},
        {"Space at once", 0, Press::space, false},
        {"accessibility press at once", 0, Press::call, false},
        {"Enter on the focused Accept, later", 5000, Press::enter, false},
        {"click after the second", ArrivalGuard::delayMs, Press::mouse, true},
        {"Space after the second", ArrivalGuard::delayMs, Press::space, true},
        {"accessibility press after the second", ArrivalGuard::delayMs, Press::call, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host(true, false);
        ConsentDialog dialog(host.client->ownTab(), hostView(request(all)));
        // Empty until the dialog finishes, which tells an unanswered dialog from a rejected one.
        std::optional<int> result;
        QObject::connect(&dialog, &QDialog::finished, [&](int r) { result = r; });
        // open() returns at once, unlike exec(), so the test can go on pressing keys.
        dialog.open();
        auto* accept = dialog.findChild<QPushButton*>(QStringLiteral("consent-accept"));
        // In a QDialog, Enter presses the default button, and push buttons are autoDefault there
        // unless told otherwise. Both have to be off on every button, not just on Accept.
        for (auto* button : dialog.findChildren<QPushButton*>()) {
            EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
            EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
        }
        // Enter anywhere in the dialog answers nothing.
        QTest::keyClick(&dialog, Qt::Key_Return);
        EXPECT_FALSE(result);
        host.clock.advance(c.afterMs);
        pressOn(accept, c.press);
        // An empty result compares unequal to Accepted, so an ignored press and a refusal both
        // count as not accepted. The visibility check below tells them apart.
        EXPECT_EQ(result == std::optional<int>(QDialog::Accepted), c.accepts);
        if (!c.accepts) {
            EXPECT_TRUE(dialog.isVisible());
            // Escape still refuses, early or late.
            QTest::keyClick(&dialog, Qt::Key_Escape);
            // Holds for the presses made at once as well, so the delay on Accept does not hold
            // back a refusal.
            EXPECT_EQ(result, std::optional<int>(QDialog::Rejected));
        }
    }
}

TEST(ConsentDialog, FitsTheScreenAndKeepsTheCountdownAndButtonsInView)
{
    // Input and sound are both on, which gives the dialog its two rows and so its tallest list of
    // rights.
    Host host(true, true);
    host.requestEndsIn(60'000);
    QWidget window;
    // A parent smaller than the dialog is likely to need. The size limits below are taken from the
    // screen, not from this window.
    window.resize(300, 200);
    window.show();
    ConsentDialog dialog(host.client->ownTab(), hostView(request(all)), &window);
    dialog.open();
    const QRect screen = window.screen()->availableGeometry();
    EXPECT_LE(dialog.width(), screen.width());
    EXPECT_LE(dialog.height(), screen.height());
    auto* rights = dialog.findChild<QScrollArea*>(QStringLiteral("consent-rights"));
    ASSERT_TRUE(rights);
    // With no sideways scrolling, a row wider than the view would be cut off, which is why the
    // subtitle's width is checked at the end.
    EXPECT_EQ(rights->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // The countdown and the buttons are outside the part that scrolls.
    for (const char* key : {"consent-countdown", "consent-accept", "consent-reject", "consent-question"}) {
        QWidget* w = dialog.findChild<QWidget*>(QString::fromLatin1(key));
        ASSERT_TRUE(w) << key;
        // Something inside the scroll area could be scrolled out of sight, and the user would then
        // miss the time left or the way to answer.
        EXPECT_FALSE(rights->isAncestorOf(w)) << key;
        EXPECT_TRUE(w->isVisible()) << key;
    }
    // Rows wrap to the width instead of being cut, once the layout requests posted on
    // opening have run (as they have before the dialog is first painted).
    QApplication::processEvents();
    auto* subtitle = dialog.findChild<QLabel*>(QStringLiteral("consent-input.control-subtitle"));
    EXPECT_TRUE(subtitle->wordWrap());
    // The right edge, offset plus width, has to lie within the visible part of the scroll area.
    EXPECT_LE(subtitle->width() + subtitle->x(), rights->viewport()->width());
}

// The style sheet gives the buttons their padding and the texts their fonts only once the
// dialog is polished: the dialog is as high as its wrapped texts need with the style it is
// shown with, and again after the style changes while it is open.
TEST(ConsentDialog, EveryWrappedTextIsWholeWithTheStyleItIsShownWith)
{
    Host host(true, true);
    host.requestEndsIn(60'000);
    QWidget window;
    window.resize(300, 200);
    window.show();
    // Lists the visible wrapping labels that are lower than their text needs at their present
    // width. An empty string means none is cut, and otherwise the failure message shows the texts
    // themselves.
    const auto whole = [](const ConsentDialog& dialog) {
        QStringList cut;
        for (const QLabel* label : dialog.findChildren<QLabel*>())
            if (label->isVisible() && label->wordWrap() && label->height() < label->heightForWidth(label->width()))
                cut << label->text();
        return cut.join(QStringLiteral(" | ")).toStdString();
    };
    // The palette is set first because the two calls after it take no brightness of their own.
    const auto applyStyle = [](Brightness brightness) {
        fv::setPalette(brightness);
        QApplication::setPalette(widgetPalette());
        qApp->setStyleSheet(appStyleSheet());
    };
    // First case: the style is in place before the dialog is built.
    applyStyle(Brightness::light);
    {
        ConsentDialog dialog(
            host.client->ownTab(),
            hostView(request(QStringList{QStringLiteral("screen.view"), QStringLiteral("input.control")})), &window);
        dialog.open();
        QApplication::processEvents();
        EXPECT_EQ(whole(dialog), "");
    }
    // Second case: the dialog is built and opened with no style sheet, and gets one while it is
    // open.
    qApp->setStyleSheet(QString());
    {
        ConsentDialog dialog(
            host.client->ownTab(),
            hostView(request(QStringList{QStringLiteral("screen.view"), QStringLiteral("input.control")})), &window);
        dialog.open();
        QApplication::processEvents();
        EXPECT_EQ(whole(dialog), "");
        applyStyle(Brightness::dark);
        // A style change posts layout requests, and handling those can post more. The second pass
        // gives these a chance to run before the heights are measured.
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(whole(dialog), "");
    }
    // The style sheet belongs to the whole application, so it is removed here to keep it from
    // reaching later tests.
    qApp->setStyleSheet(QString());
}

TEST(ScreenPicker, NeedsAnExplicitChoiceAfterItsFirstSecond)
{
    ManualClock clock;
    const std::vector<ShareSource> sources = shareSources({
        QVariantMap{{QStringLiteral("id"), QStringLiteral("DP-1")},
                    {QStringLiteral("name"), QStringLiteral("DP-1")},
                    {QStringLiteral("type"), QStringLiteral("screen")}},
        QVariantMap{{QStringLiteral("id"), QStringLiteral("HDMI-1")},
                    {QStringLiteral("name"), QStringLiteral("HDMI-1")},
                    {QStringLiteral("type"), QStringLiteral("screen")}},
    });
    // The loader returns nothing, as thumbnails play no part in this test.
    ScreenPickerDialog picker(
        sources, [](QString) -> QCoro::Task<QByteArray> { co_return QByteArray(); }, 700, clock);
    std::optional<int> result;
    QObject::connect(&picker, &QDialog::finished, [&](int r) { result = r; });
    picker.open();
    picker.activateWindow();
    // Key presses and focus depend on the active window, so the picker is made active explicitly.
    QApplication::setActiveWindow(&picker);
    auto* first = picker.findChild<QPushButton*>(QStringLiteral("source-DP-1"));
    auto* second = picker.findChild<QPushButton*>(QStringLiteral("source-HDMI-1"));
    ASSERT_TRUE(first && second);
    // No row is preselected: none is the default, none has the focus, Enter picks nothing.
    for (auto* button : picker.findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    // Focus may rest on another widget or on none, as long as it is not on a row.
    EXPECT_NE(picker.focusWidget(), first);
    EXPECT_NE(picker.focusWidget(), second);
    QTest::keyClick(&picker, Qt::Key_Return);
    // Moves past the first second, so the Enter presses that follow can't be failing merely
    // because they came too early.
    clock.advance(5000);
    QTest::keyClick(&picker, Qt::Key_Return);
    // Sent straight to a row, as if the user had moved the focus there: Enter still picks nothing.
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_FALSE(result);

    // A row takes no click in the picker's first second after it appears, then picks.
    ScreenPickerDialog fresh(
        sources, [](QString) -> QCoro::Task<QByteArray> { co_return QByteArray(); }, 700, clock);
    // The clock already stands at 5000 ms, but this picker's delay counts from its own appearance.
    fresh.open();
    auto* row = fresh.findChild<QPushButton*>(QStringLiteral("source-HDMI-1"));
    // An early click on Cancel is held back too: the picker is still visible further down.
    QTest::mouseClick(fresh.findChild<QPushButton*>(QStringLiteral("screen-picker-cancel")), Qt::LeftButton);
    QTest::mouseClick(row, Qt::LeftButton);
    QTest::keyClick(row, Qt::Key_Space);
    clock.advance(ArrivalGuard::delayMs - 1);
    // A direct click() one millisecond early is ignored just like the mouse and Space presses
    // before it.
    row->click();
    EXPECT_TRUE(fresh.isVisible());
    EXPECT_FALSE(fresh.chosen());
    clock.advance(1);
    QTest::mouseClick(row, Qt::LeftButton);
    // The choice is the source's id, not the label shown on the row.
    EXPECT_EQ(fresh.chosen(), std::optional<QString>(QStringLiteral("HDMI-1")));
    EXPECT_EQ(fresh.result(), QDialog::Accepted);
}
