// The shared small controls: desk-ID and code fields, the countdown text, the focus ring and the
// fingerprint label.
#include "platform/clock.h"
#include "ui/controls/banner.h"
#include "ui/controls/code_field.h"
#include "ui/controls/countdown_text.h"
#include "ui/controls/desk_id_field.h"
#include "ui/controls/escape_cancels.h"
#include "ui/controls/fingerprint_label.h"
#include "ui/controls/focus_ring_icon.h"
#include "ui/controls/same_width_text.h"
#include "support/manual_clock.h"

#include <QApplication>
#include <QClipboard>
#include <QStyle>
#include <cmath>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace fv;

// formatDeskIdEdit() takes the text before and after an edit and the caret after it. It keeps the
// first nine digits, groups them in threes and puts the caret behind as many digits as stood
// before it.
TEST(DeskIdField, EditsKeepNineGroupedDigitsAndTheCaretAfterTheSameDigit)
{
    struct Case {
        const char* what;
        QString before, after;
        int caret;
        FieldEdit result;
    };
    // Insert when full: in "123 4056 789" five digits stand before caret 6, so the result is "123
    // 405 678" with the 9 pushed out and the caret behind the 0, again at 6. Backspace over space:
    // the digits did not change, so the 3 before the space goes too, giving "124 56" with the
    // caret at 2. A caret of -1 or past the end lands at the end.
    const std::vector<Case> cases{
        {"typed whole", QString(), QStringLiteral("123456789"), -1, {QStringLiteral("123 456 789"), 11}},
        {"tenth digit",
         QStringLiteral("123 456 789"),
         QStringLiteral("123 456 7890"),
         12,
         {QStringLiteral("123 456 789"), 11}},
        {"pasted noise", QString(), QStringLiteral("12-34 56789x0"), 13, {QStringLiteral("123 456 789"), 11}},
        {"insert when full",
         QStringLiteral("123 456 789"),
         QStringLiteral("123 4056 789"),
         6,
         {QStringLiteral("123 405 678"), 6}},
        {"backspace over space", QStringLiteral("123 456"), QStringLiteral("123456"), 3, {QStringLiteral("124 56"), 2}},
        {"delete a digit", QStringLiteral("123 456"), QStringLiteral("123 56"), 4, {QStringLiteral("123 56"), 3}},
        {"caret at start", QStringLiteral("456"), QStringLiteral("1456"), 1, {QStringLiteral("145 6"), 1}},
        {"caret past end", QString(), QStringLiteral("12"), 99, {QStringLiteral("12"), 2}},
        {"letters only", QString(), QStringLiteral("abc"), 3, {QString(), 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDeskIdEdit(c.before, c.after, c.caret), c.result) << c.what;
    // Incomplete IDs are grouped as well, with a short last group and no trailing space.
    EXPECT_EQ(formatDeskIdGroups(QStringLiteral("1234567")), QStringLiteral("123 456 7"));
}

TEST(DeskIdField, TypingPastingAndBackspaceInTheWidget)
{
    DeskIdField field;
    QStringList edits;
    // Collects what the field signals, to show that listeners get the grouped text and not the raw
    // keystrokes.
    QObject::connect(&field, &DeskIdField::deskIdEdited, [&](const QString& t) { edits << t; });
    QTest::keyClicks(&field, QStringLiteral("123456789"));
    EXPECT_EQ(field.text(), QStringLiteral("123 456 789"));
    EXPECT_EQ(field.cursorPosition(), 11);
    // A tenth digit at the end is dropped, unlike one typed in the middle, which pushes out the
    // last digit.
    QTest::keyClicks(&field, QStringLiteral("0"));
    EXPECT_EQ(field.text(), QStringLiteral("123 456 789"));
    EXPECT_EQ(edits.last(), QStringLiteral("123 456 789"));

    field.setFieldText(QString());
    // paste() reads the system clipboard, so the text has to be put there first.
    QApplication::clipboard()->setText(QStringLiteral("12-34 56789x0"));
    field.paste();
    EXPECT_EQ(field.text(), QStringLiteral("123 456 789"));

    field.setFieldText(QStringLiteral("123 456"));
    // Offset 4 is just behind the space. Backspace removes the space, grouping would put it
    // straight back, and so the field takes the 3 as well.
    field.setCursorPosition(4);
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), QStringLiteral("124 56"));
    EXPECT_EQ(field.cursorPosition(), 2);
}

// Unlike the desk ID, a full code refuses a further digit instead of pushing out the last one,
// which is why formatCodeEdit() also needs the caret from before the edit.
TEST(CodeField, DigitsOnlyAndAtMostSix)
{
    struct Case {
        QString before, after;
        int caret, oldCaret;
        FieldEdit result;
    };
    // A long paste is cut to its first six digits. Typing x after "12345" changes nothing and the
    // caret returns to 5. Typing 9 into the full "123456" at caret 2 gives back the old text and
    // the old caret. Spaces already in the text are removed, so "1 23" becomes "123" with the
    // caret at 3.
    const std::vector<Case> cases{
        {QString(), QStringLiteral("12a3456789"), 10, 0, {QStringLiteral("123456"), 6}},
        {QStringLiteral("12345"), QStringLiteral("12345x"), 6, 5, {QStringLiteral("12345"), 5}},
        {QStringLiteral("123456"), QStringLiteral("1293456"), 3, 2, {QStringLiteral("123456"), 2}},
        {QStringLiteral("1 2"), QStringLiteral("1 23"), 4, 3, {QStringLiteral("123"), 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatCodeEdit(c.before, c.after, c.caret, c.oldCaret), c.result) << c.after.toStdString();

    CodeField field;
    // The letter sits within the first six characters, so a plain length limit on the raw text
    // would leave just five digits.
    QApplication::clipboard()->setText(QStringLiteral("12a3456789"));
    field.paste();
    EXPECT_EQ(field.text(), QStringLiteral("123456"));
    QTest::keyClicks(&field, QStringLiteral("7"));
    EXPECT_EQ(field.text(), QStringLiteral("123456"));
}

TEST(CountdownText, ClockTexts)
{
    // Part seconds round up: 1 ms shows 0:01 and 59'200 ms shows 1:00, so 0:00 appears only when
    // no time is left. Negative values show 0:00 too. The hour part appears from 3'600'000 ms, and
    // the minutes are then padded to two digits.
    const std::vector<std::pair<qint64, QString>> cases{
        {-5, QStringLiteral("0:00")},
        {0, QStringLiteral("0:00")},
        {1, QStringLiteral("0:01")},
        {59'200, QStringLiteral("1:00")},
        {245'000, QStringLiteral("4:05")},
        {3'599'000, QStringLiteral("59:59")},
        {3'600'000, QStringLiteral("1:00:00")},
        {3'661'000, QStringLiteral("1:01:01")},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(formatClock(ms), text) << ms;
}

TEST(CountdownText, CountsOncePerSecondAndStopsAtTheDeadline)
{
    ManualClock clock;
    CountdownText text(clock);
    // Gets the milliseconds left, not the deadline.
    auto textOf = [](qint64 ms) -> QString { return QStringLiteral("left ") + formatClock(ms); };

    // A deadline already passed shows the expired text at once; the first tick stops the timer.
    text.setCountdown(clock.nowMs() - 1, textOf, QStringLiteral("over"));
    EXPECT_EQ(text.text(), QStringLiteral("over"));
    EXPECT_TRUE(text.ticking());
    clock.advance(1000);
    EXPECT_FALSE(text.ticking());

    // A new deadline ahead counts again.
    text.setCountdown(clock.nowMs() + 2500, textOf, QStringLiteral("over"));
    // 2500 ms left rounds up to 3 s. The ticks then see 1500 ms (0:02), 500 ms (0:01) and -500 ms,
    // where the expired text appears and the timer stops.
    EXPECT_EQ(text.text(), QStringLiteral("left 0:03"));
    clock.advance(1000);
    EXPECT_EQ(text.text(), QStringLiteral("left 0:02"));
    clock.advance(1000);
    EXPECT_EQ(text.text(), QStringLiteral("left 0:01"));
    clock.advance(1000);
    EXPECT_EQ(text.text(), QStringLiteral("over"));
    EXPECT_FALSE(text.ticking());
    clock.advance(5000);
    // The stopped countdown has left no timer on the clock, not merely an idle one.
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(FocusRingIcon, RingFollowsTheFocusOfTheEnclosingControl)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* navigation = new QToolButton(&window);
    navigation->setFocusPolicy(Qt::StrongFocus);
    // The button is the icon's parent, and it is the button's focus that the ring shows, not the
    // icon's own.
    auto* icon = new FocusRingIcon(QIcon(), 24, Qt::yellow, QSize(56, 32), navigation);
    auto* other = new QToolButton(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(navigation);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    // Focus changes reach widgets only in the active window, so the ring can't be tested before
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Activating a window may focus its first widget, so focus is moved away from the navigation
    // button before the ring is checked.
    other->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(icon->ringShown());
    navigation->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(icon->ringShown());
    other->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(icon->ringShown());
}

TEST(Banner, ButtonsMoveToASecondLineWhenTheBannerIsTooNarrow)
{
    struct Case {
        int width, actions;
        bool dismiss, dismissLabel, second;
    };
    // Below 560 pixels the buttons move down for two actions or for a labelled dismiss button,
    // even one with no action beside it; an icon-only dismiss next to one action stays. Three
    // actions together with a dismiss icon need 1000 pixels, while three actions without one still
    // fit at 999.
    for (const Case& c : std::vector<Case>{{559, 1, false, false, false},
                                           {559, 1, true, false, false},
                                           {559, 1, true, true, true},
                                           {560, 1, true, true, false},
                                           {559, 2, false, false, true},
                                           {560, 2, false, false, false},
                                           {999, 3, true, false, true},
                                           {1000, 3, true, false, false},
                                           {999, 3, false, false, false},
                                           {559, 0, true, true, true}})
        EXPECT_EQ(Banner::buttonsMoveDown(c.width, c.actions, c.dismiss, c.dismissLabel), c.second)
            << c.width << " " << c.actions << " " << c.dismiss << " " << c.dismissLabel;
}

TEST(Banner, PlacesItsButtonsAndDismisses)
{
    int dismissed = 0;
    // The action and the note are made without a parent. mapTo(&banner) further down needs the
    // banner to be their ancestor, and as such it also deletes them.
    auto* action = new QPushButton(QStringLiteral("Download"));
    auto* note = new QLabel(QStringLiteral("Released today"));
    Banner banner(BannerSpec{.icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation),
                             .iconColor = Qt::red,
                             .background = Qt::white,
                             .text = QStringLiteral("Farolivent 1.0.4 is ready"),
                             .textKey = QStringLiteral("update-banner-text"),
                             .dismissKey = QStringLiteral("update-banner-dismiss"),
                             .actions = {action},
                             .onDismiss = [&] { ++dismissed; },
                             .dismissLabel = QStringLiteral("Later"),
                             .extraLines = {note}});
    banner.show();
    auto* text = banner.findChild<QLabel*>(QStringLiteral("update-banner-text"));
    auto* later = banner.findChild<QPushButton*>(QStringLiteral("update-banner-dismiss"));
    ASSERT_TRUE(text && later);
    EXPECT_EQ(text->text(), QStringLiteral("Farolivent 1.0.4 is ready"));
    EXPECT_EQ(later->text(), QStringLiteral("Later"));

    // Sets a width with the height the banner asks for, or 200 if it asks for none. The layout and
    // pending events are then run, because positions read earlier would be those of the old size.
    const auto placed = [&](int width) {
        banner.resize(width, banner.heightForWidth(width) > 0 ? banner.heightForWidth(width) : 200);
        banner.layout()->activate();
        QApplication::processEvents();
    };
    // One action and a labelled dismiss button need 560 pixels, so 700 leaves them on the first
    // line and 559 does not.
    placed(700);
    EXPECT_FALSE(banner.buttonsOnSecondLine());
    // On the message's line, after the message.
    EXPECT_GE(action->mapTo(&banner, QPoint()).x(), text->mapTo(&banner, QPoint()).x() + text->width());
    EXPECT_LT(action->mapTo(&banner, QPoint()).y(), note->mapTo(&banner, QPoint()).y());

    placed(559);
    EXPECT_TRUE(banner.buttonsOnSecondLine());
    // Under the message, right-aligned, above the extra lines.
    const QPoint atAction = action->mapTo(&banner, QPoint());
    EXPECT_GE(atAction.y(), text->mapTo(&banner, QPoint()).y() + text->height());
    EXPECT_LT(atAction.y(), note->mapTo(&banner, QPoint()).y());
    EXPECT_GT(atAction.x(), 559 / 2);
    // In pixels: the last button ends at 555 of 559, and the extra line starts at 48.
    EXPECT_EQ(later->mapTo(&banner, QPoint()).x() + later->width(), 559 - 4);
    EXPECT_EQ(note->mapTo(&banner, QPoint()).x(), 16 + 32);

    later->click();
    EXPECT_EQ(dismissed, 1);

    // Without a label the dismiss control is a close icon named "Dismiss".
    Banner plain(BannerSpec{.text = QStringLiteral("Maintenance tonight"),
                            .dismissKey = QStringLiteral("announcement-dismiss"),
                            .onDismiss = [&] { ++dismissed; }});
    // The type matters in these lookups: a labelled dismiss is a QPushButton, an unlabelled one a
    // QToolButton, and findChild() gives null for the wrong type.
    auto* close = plain.findChild<QToolButton*>(QStringLiteral("announcement-dismiss"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("Dismiss"));
    EXPECT_EQ(close->iconSize(), QSize(18, 18));
    // No dismiss callback, no dismiss control.
    Banner fixed(BannerSpec{.text = QStringLiteral("Read only"), .dismissKey = QStringLiteral("fixed-dismiss")});
    // Looked up as a plain QWidget, so that either kind of dismiss control would be found.
    EXPECT_EQ(fixed.findChild<QWidget*>(QStringLiteral("fixed-dismiss")), nullptr);
}

TEST(SameWidthText, KeepsTheWidthOfItsWidestLabel)
{
    SameWidthText text(QStringLiteral("Mute"), {QStringLiteral("Unmute sound"), QStringLiteral("Sound")});
    const QFontMetricsF metrics(text.font());
    // Text widths can be fractional. Rounding up keeps the last pixel of the widest label inside
    // the box.
    const int widest = int(std::ceil(metrics.horizontalAdvance(QStringLiteral("Unmute sound"))));
    EXPECT_EQ(text.width(), widest);
    EXPECT_EQ(text.alignment(), Qt::AlignCenter);
    // A shorter label leaves the width alone, so neighbouring controls do not shift when the text
    // switches.
    text.setLabel(QStringLiteral("Sound"));
    EXPECT_EQ(text.width(), widest);
    // A label longer than every alternative widens the box to itself.
    text.setLabel(QStringLiteral("Sound is not available on this desk"));
    EXPECT_GT(text.width(), widest);
    // A larger font measures again.
    text.setLabel(QStringLiteral("Mute"));
    QFont big = text.font();
    big.setPixelSize(40);
    text.setFont(big);
    // Leaving "Sound" out of the alternatives makes no difference here, because "Unmute sound" is
    // the widest and decides the result.
    EXPECT_EQ(text.width(), sameWidth(QFontMetricsF(big), QStringLiteral("Mute"), {QStringLiteral("Unmute sound")}));
    EXPECT_GT(text.width(), widest);
}

TEST(EscapeCancels, EscapeAnywhereInTheDialogRunsTheCancelAction)
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* field = new QLineEdit(&dialog);
    auto* button = new QPushButton(QStringLiteral("Accept"), &dialog);
    layout->addWidget(field);
    layout->addWidget(button);
    int cancels = 0;
    escapeCancels(&dialog, [&] { ++cancels; });
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // The key goes to a text field and to a button in turn, since Escape has to work whichever
    // child has the focus. The casts give the list one element type.
    for (QWidget* focus : {static_cast<QWidget*>(field), static_cast<QWidget*>(button)}) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_Escape);
    }
    EXPECT_EQ(cancels, 2);
    // The cancel action answers; the dialog does not reject by itself as well.
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), 0);
}

TEST(FingerprintLabel, WrapsInWholeGroupsSpreadEvenly)
{
    // In a fixed-width font the groups are equally wide, so how many fit on a line depends on
    // their number and not on their characters.
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    FingerprintLabel label;
    label.setFont(mono);
    const QString print = QStringLiteral("0A1B-2C3D-4E5F-6071-8293-A4B5-C6D7-E8F9");
    label.setFingerprint(print);
    const QFontMetrics metrics = label.fontMetrics();
    // Widths are measured in the label's own font, so the cases hold whatever monospace font the
    // machine has.
    const auto wide = [&](const char* text) { return metrics.horizontalAdvance(QString::fromLatin1(text)); };
    // The line count is the smallest that fits, and the groups are then shared out. One pixel
    // short of the full width gives 4 + 4 groups, not 7 + 1, and room for three gives 3 + 3 + 2.
    // The hyphen at a line's end counts towards its width. At width 0 a line still holds one whole
    // group.
    const struct {
        int width;
        QStringList lines;
    } cases[] = {
        {wide("0A1B-2C3D-4E5F-6071-8293-A4B5-C6D7-E8F9"), {print}},
        {wide("0A1B-2C3D-4E5F-6071-8293-A4B5-C6D7-E8F9") - 1,
         {QStringLiteral("0A1B-2C3D-4E5F-6071-"), QStringLiteral("8293-A4B5-C6D7-E8F9")}},
        {wide("0A1B-2C3D-4E5F-"),
         {QStringLiteral("0A1B-2C3D-4E5F-"), QStringLiteral("6071-8293-A4B5-"), QStringLiteral("C6D7-E8F9")}},
        {0,
         {QStringLiteral("0A1B-"), QStringLiteral("2C3D-"), QStringLiteral("4E5F-"), QStringLiteral("6071-"),
          QStringLiteral("8293-"), QStringLiteral("A4B5-"), QStringLiteral("C6D7-"), QStringLiteral("E8F9")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(label.linesFor(c.width), c.lines);
    }
    // In a narrow window it shows those lines, and the label still gives the fingerprint whole.
    QWidget window;
    auto* shown = new FingerprintLabel(&window);
    shown->setFont(mono);
    shown->setFingerprint(print);
    auto* layout = new QVBoxLayout(&window);
    // Without margins the label gets the full window width, which is four groups plus 4 pixels to
    // spare.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(shown);
    window.setFixedWidth(wide("0A1B-2C3D-4E5F-6071-") + 4);
    window.show();
    // Showing the window only queues part of the layout work; the wrapped text is read once it has
    // run.
    QCoreApplication::processEvents();
    // text() contains the line break, so code that needs the value itself has to use
    // fingerprint().
    EXPECT_EQ(shown->text(), QStringLiteral("0A1B-2C3D-4E5F-6071-\n8293-A4B5-C6D7-E8F9"));
    EXPECT_EQ(shown->fingerprint(), print);
    // It asks for the height of both lines at that width.
    EXPECT_GE(shown->heightForWidth(shown->width()), 2 * metrics.height());
}
