// The shared small controls: desk-ID and code fields, the countdown text and the focus ring.
#include "platform/clock.h"
#include "ui/controls/code_field.h"
#include "ui/controls/countdown_text.h"
#include "ui/controls/desk_id_field.h"
#include "ui/controls/focus_ring_icon.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace fv;

TEST(DeskIdField, EditsKeepNineGroupedDigitsAndTheCaretAfterTheSameDigit)
{
    struct Case {
        const char* what;
        QString before, after;
        int caret;
        FieldEdit result;
    };
    const std::vector<Case> cases{
        {"typed whole", QString(), QStringLiteral("123456789"), -1, {QStringLiteral("123 456 789"), 11}},
        {"tenth digit", QStringLiteral("123 456 789"), QStringLiteral("123 456 7890"), 12, {QStringLiteral("123 456 789"), 11}},
        {"pasted noise", QString(), QStringLiteral("12-34 56789x0"), 13, {QStringLiteral("123 456 789"), 11}},
        {"insert when full", QStringLiteral("123 456 789"), QStringLiteral("123 4056 789"), 6, {QStringLiteral("123 405 678"), 6}},
        {"backspace over space", QStringLiteral("123 456"), QStringLiteral("123456"), 3, {QStringLiteral("124 56"), 2}},
        {"delete a digit", QStringLiteral("123 456"), QStringLiteral("123 56"), 4, {QStringLiteral("123 56"), 3}},
        {"caret at start", QStringLiteral("456"), QStringLiteral("1456"), 1, {QStringLiteral("145 6"), 1}},
        {"caret past end", QString(), QStringLiteral("12"), 99, {QStringLiteral("12"), 2}},
        {"letters only", QString(), QStringLiteral("abc"), 3, {QString(), 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatDeskIdEdit(c.before, c.after, c.caret), c.result) << c.what;
    EXPECT_EQ(formatDeskIdGroups(QStringLiteral("1234567")), QStringLiteral("123 456 7"));
}

TEST(DeskIdField, TypingPastingAndBackspaceInTheWidget)
{
    DeskIdField field;
    QStringList edits;
    QObject::connect(&field, &DeskIdField::deskIdEdited, [&](const QString& t) { edits << t; });
    QTest::keyClicks(&field, QStringLiteral("123456789"));
    EXPECT_EQ(field.text(), QStringLiteral("123 456 789"));
    EXPECT_EQ(field.cursorPosition(), 11);
    QTest::keyClicks(&field, QStringLiteral("0"));
    EXPECT_EQ(field.text(), QStringLiteral("123 456 789"));
    EXPECT_EQ(edits.last(), QStringLiteral("123 456 789"));

    field.setFieldText(QString());
    QApplication::clipboard()->setText(QStringLiteral("12-34 56789x0"));
    field.paste();
    EXPECT_EQ(field.text(), QStringLiteral("123 456 789"));

    field.setFieldText(QStringLiteral("123 456"));
    field.setCursorPosition(4);
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), QStringLiteral("124 56"));
    EXPECT_EQ(field.cursorPosition(), 2);
}

TEST(CodeField, DigitsOnlyAndAtMostSix)
{
    struct Case {
        QString before, after;
        int caret, oldCaret;
        FieldEdit result;
    };
    const std::vector<Case> cases{
        {QString(), QStringLiteral("12a3456789"), 10, 0, {QStringLiteral("123456"), 6}},
        {QStringLiteral("12345"), QStringLiteral("12345x"), 6, 5, {QStringLiteral("12345"), 5}},
        {QStringLiteral("123456"), QStringLiteral("1293456"), 3, 2, {QStringLiteral("123456"), 2}},
        {QStringLiteral("1 2"), QStringLiteral("1 23"), 4, 3, {QStringLiteral("123"), 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatCodeEdit(c.before, c.after, c.caret, c.oldCaret), c.result) << c.after.toStdString();

    CodeField field;
    QApplication::clipboard()->setText(QStringLiteral("12a3456789"));
    field.paste();
    EXPECT_EQ(field.text(), QStringLiteral("123456"));
    QTest::keyClicks(&field, QStringLiteral("7"));
    EXPECT_EQ(field.text(), QStringLiteral("123456"));
}

TEST(CountdownText, ClockTexts)
{
    const std::vector<std::pair<qint64, QString>> cases{
        {-5, QStringLiteral("0:00")},       {0, QStringLiteral("0:00")},          {1, QStringLiteral("0:01")},
        {59'200, QStringLiteral("1:00")},   {245'000, QStringLiteral("4:05")},    {3'599'000, QStringLiteral("59:59")},
        {3'600'000, QStringLiteral("1:00:00")}, {3'661'000, QStringLiteral("1:01:01")},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(formatClock(ms), text) << ms;
}

TEST(CountdownText, CountsOncePerSecondAndStopsAtTheDeadline)
{
    ManualClock clock;
    CountdownText text(clock);
    auto textOf = [](qint64 ms) -> QString { return QStringLiteral("left ") + formatClock(ms); };

    // A deadline already passed shows the expired text at once; the first tick stops the timer.
    text.setCountdown(clock.nowMs() - 1, textOf, QStringLiteral("over"));
    EXPECT_EQ(text.text(), QStringLiteral("over"));
    EXPECT_TRUE(text.ticking());
    clock.advance(1000);
    EXPECT_FALSE(text.ticking());

    // A new deadline ahead counts again.
    text.setCountdown(clock.nowMs() + 2500, textOf, QStringLiteral("over"));
    EXPECT_EQ(text.text(), QStringLiteral("left 0:03"));
    clock.advance(1000);
    EXPECT_EQ(text.text(), QStringLiteral("left 0:02"));
    clock.advance(1000);
    EXPECT_EQ(text.text(), QStringLiteral("left 0:01"));
    clock.advance(1000);
    EXPECT_EQ(text.text(), QStringLiteral("over"));
    EXPECT_FALSE(text.ticking());
    clock.advance(5000);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(FocusRingIcon, RingFollowsTheFocusOfTheEnclosingControl)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* navigation = new QToolButton(&window);
    navigation->setFocusPolicy(Qt::StrongFocus);
    auto* icon = new FocusRingIcon(QIcon(), 24, Qt::yellow, QSize(56, 32), navigation);
    auto* other = new QToolButton(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(navigation);
    layout->addWidget(other);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(icon->ringShown());
    navigation->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(icon->ringShown());
    other->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(icon->ringShown());
}
