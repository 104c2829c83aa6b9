// The Settings page on a real X display with the keyboard alone: Tab reaches the theme, the
// language and the time zone, Space and Enter choose, arrows move, and typing filters the
// time-zone menu.
#include "ui/shell_fixture.h"

#include "text/i18n.h"
#include "text/zone.h"
#include "support/async_test.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/shell_rules.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

using namespace fv;
using fvtest::ShellFixture;

namespace {

QWidget* focused()
{
    return QApplication::focusWidget();
}

// Presses Tab until the focus is on `key` (or inside it); false after a whole round.
bool tabTo(const QString& key)
{
    for (int i = 0; i < 200; ++i) {
        QWidget* now = focused();
        if (!now)
            return false;
        for (QWidget* w = now; w; w = w->parentWidget())
            if (w->objectName() == key)
                return true;
        QTest::keyClick(now, Qt::Key_Tab);
    }
    return false;
}

} // namespace

TEST(SettingsKeyboard, ThemeLanguageAndTimeZoneWithoutAMouse)
{
    ShellFixture f;
    f->resize(1100, 720);
    f->show();
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f.shell.get()));
    f->selectPage(settingsPage);
    f.settle();
    // The page's first field takes the focus from the keyboard's start.
    auto* name = f.find<QLineEdit>(QStringLiteral("desk-name"));
    name->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(fvtest::waitUntil([&] { return focused() == name; }));

    // The theme is one stop of the Tab chain; the arrows move between its choices.
    ASSERT_TRUE(tabTo(QStringLiteral("settings-theme")));
    for (int i = 0; i < 3 && focused()->objectName() != QStringLiteral("settings-theme-light"); ++i)
        QTest::keyClick(focused(), Qt::Key_Right);
    ASSERT_EQ(focused()->objectName(), QStringLiteral("settings-theme-light"));
    QTest::keyClick(focused(), Qt::Key_Space);
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return f.prefs.getString(QStringLiteral("settings.theme")) == QStringLiteral("light"); }));

    ASSERT_TRUE(tabTo(QStringLiteral("settings-language")));
    QTest::keyClick(focused(), Qt::Key_Down);
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return f.prefs.getString(QStringLiteral("settings.language")) == QStringLiteral("hi"); }));

    ASSERT_TRUE(tabTo(QStringLiteral("settings-zone")));
    auto* zone = f.find<QComboBox>(QStringLiteral("settings-zone"));
    QTest::keyClick(focused(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(focused(), QStringLiteral("kolkata"));
    QAbstractItemView* popup = zone->completer()->popup();
    ASSERT_TRUE(fvtest::waitUntil([&] { return popup->isVisible(); }));
    EXPECT_EQ(zone->completer()->completionCount(), 1);
    QTest::keyClick(popup, Qt::Key_Down);
    QTest::keyClick(popup, Qt::Key_Return);
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return f.prefs.getString(QStringLiteral("settings.timeZone")) == QStringLiteral("Asia/Kolkata"); }));
    EXPECT_EQ(zone->currentText(), QStringLiteral("Asia/Kolkata"));
    setAppLanguage(QStringLiteral("en"));
    setTimeZone(QStringLiteral("auto"));
}
