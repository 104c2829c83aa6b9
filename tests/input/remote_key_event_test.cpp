/*
 * Checks the step from a QKeyEvent to the LocalKeyEvent that the translator works on, first field
 * by field, then through a RemoteKeyTranslator to the JSON that is sent.
 */
#include "ui/remote_key_event.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace fv;

TEST(RemoteKeyEvent, ReadsTheX11FactsOfAQtKeyEvent)
{
    // Ctrl+A on X11: keycode 38, keysym "a", Control (0x4) and NumLock (0x10) in the state.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, 38, 0x61, 0x14, QStringLiteral("\x01"));
    const LocalKeyEvent local = localKeyEvent(press);
    EXPECT_TRUE(local.down);
    EXPECT_FALSE(local.autoRepeat);
    EXPECT_EQ(local.keycode, 38u);
    EXPECT_EQ(local.keysym, 0x61u);
    EXPECT_EQ(local.label, QStringLiteral("A"));
    EXPECT_TRUE(numLockOn(local));
    EXPECT_EQ((*keyInputEvent(local))["key"], "a");

    // The keypad's 4 key acting as Left, flagged as a repeat. Key_Left has no printable character,
    // so the label stays empty.
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Left, Qt::KeypadModifier, 83, 0xFF96, 0, QString(), true);
    const LocalKeyEvent released = localKeyEvent(repeat);
    EXPECT_FALSE(released.down);
    EXPECT_TRUE(released.autoRepeat);
    EXPECT_EQ(released.label, QString());
}

TEST(RemoteKeyEvent, DeadAcuteThenEGivesOneAccentedCharacter)
{
    RemoteKeyTranslator translator;
    std::vector<InputEvent> sent;
    // Captures by reference, so the four calls share one translator and the mark from the first is
    // still waiting at the third.
    auto feed = [&](QEvent::Type type, int key, quint32 keycode, quint32 keysym, const QString& text) {
        QKeyEvent event(type, key, Qt::NoModifier, keycode, keysym, 0, text);
        for (auto& e : translator.translate(localKeyEvent(event)))
            sent.push_back(e);
    };
    feed(QEvent::KeyPress, Qt::Key_Dead_Acute, 48, 0xFE51, {});
    feed(QEvent::KeyRelease, Qt::Key_Dead_Acute, 48, 0xFE51, {});
    feed(QEvent::KeyPress, Qt::Key_E, 26, 0x65, QStringLiteral("e"));
    feed(QEvent::KeyRelease, Qt::Key_E, 26, 0x65, QStringLiteral("e"));
    // The dead key's press and release add nothing to sent. ASSERT guards the indexing below.
    ASSERT_EQ(sent.size(), 2u);
    // Comparing the dumped text also fixes the order of the fields.
    EXPECT_EQ(sent[0].dump(), R"({"kind":"key_down","code":"KeyE","key":"é"})");
    EXPECT_EQ(sent[1].dump(), R"({"kind":"key_up","code":"KeyE","key":"é"})");
}
