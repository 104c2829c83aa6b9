// The Settings page on the offscreen platform, on a shell whose hub never goes online: the
// panels and their order without accounts, renaming while offline, relay-only during a
// session, the stored values of the theme and language controls, the presence notes and the
// folder rows.
#include "ui/shell_fixture.h"

#include "desk/presence_sync.h"
#include "service/api_error.h"
#include "service/device_identity.h"
#include "text/i18n.h"
#include "text/zone.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/session_builder.h"
#include "ui/settings/general_settings_panel.h"
#include "ui/settings/privacy_settings_panel.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/unattended_settings.h"
#include "ui/shell/shell_rules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace fv;
using fvtest::ShellFixture;

namespace {

// Goes through the shell's own page selection and lets it settle before the lookup by object name.
// Hub state that the page should show from the start, such as the desk's name, is set before this
// call; later changes reach it through the hub's listeners.
SettingsPage* openSettings(ShellFixture& f)
{
    f->selectPage(settingsPage);
    f.settle();
    return f.find<SettingsPage>(QStringLiteral("settings-page"));
}

// Builds a session seen from the controlling side: the controller is "dev-1", the id under which
// the relay-only test registers its desk, so the desk under test is a party to the session. Only
// the state differs between cases.
Json sessionIn(const char* state)
{
    return Json{{"id", "s1"},
                {"state", state},
                {"mode", "attended"},
                {"hostDeviceId", "host-desk"},
                {"controllerDeviceId", "dev-1"},
                {"hostName", "Studio"},
                {"controllerName", "Laptop"},
                {"capabilities", Json::array({"screen.view"})},
                {"requestedCapabilities", Json::array({"screen.view"})},
                {"permissionEpoch", 1}};
}

} // namespace

TEST(SettingsPage, WithoutAccountsStartsWithThisDesk)
{
    ShellFixture f;
    SettingsPage* page = openSettings(f);
    ASSERT_TRUE(page);
    // The comparison is exact in both order and length, so an additional panel fails the test just
    // as a missing or moved one does.
    const QStringList expected{QStringLiteral("settings-this-desk"),  QStringLiteral("settings-capabilities"),
                               QStringLiteral("settings-inactivity"), QStringLiteral("unattended-settings"),
                               QStringLiteral("settings-general"),    QStringLiteral("settings-privacy")};
    EXPECT_EQ(page->shownPanels(), expected);
    // The wake-on-LAN settings belong to accounts too.
    auto* wake = new QWidget;
    wake->setObjectName(QStringLiteral("wake-settings"));
    page->setWakeOnLanSettings(wake);
    // Handing over the wake widget must not add an entry: the list stays the one checked before.
    EXPECT_EQ(page->shownPanels(), expected);
    EXPECT_TRUE(f.find<QWidget>(QStringLiteral("web-origin-field"))->isHidden());
    // The expected text follows the hub's real state, since the identity may exist, have failed or
    // not be made yet when the test runs. An identity wins over an error, and "Not generated yet"
    // stands only when there is neither.
    EXPECT_EQ(f.find<QLabel>(QStringLiteral("identity-fingerprint"))->text(),
              f->hub().deviceIdentity()                ? f->hub().deviceIdentity()->fingerprint()
                  : f->hub().identityError().isEmpty() ? QStringLiteral("Not generated yet")
                                                       : f->hub().identityError());
    // This build offers no unattended hosting: the panel says why.
    EXPECT_EQ(f.find<QLabel>(QStringLiteral("unattended-unavailable"))->text(),
              QStringLiteral("Unavailable: ") + Desk::unattendedUnavailableReason());
}

TEST(SettingsPage, UnattendedPanelHoldsThePolicyControlsWhereSupported)
{
    ShellFixture f;
    SettingsPage* page = openSettings(f);
    auto* policy = new QWidget;
    // The policy widget is handed over while unattended access is not offered, so it has to stay
    // hidden and leave the reason label showing.
    page->unattendedSettings().setPolicyPanel(policy);
    auto* unavailable = f.find<QLabel>(QStringLiteral("unattended-unavailable"));
    EXPECT_TRUE(policy->isHidden());
    EXPECT_FALSE(unavailable->isHidden());
    fvtest::offeringUnattended(f->hub(), true);
    // The page is already open, so it has to swap the two widgets on this notification, without
    // being selected again.
    f->hub().notifyListeners();
    EXPECT_FALSE(policy->isHidden());
    EXPECT_TRUE(unavailable->isHidden());
}

TEST(SettingsPage, OfflineRenamingAppliesAtOnce)
{
    ShellFixture f;
    // Set before the page opens, so that the first check can tell that the field is filled from
    // the hub.
    fvtest::named(f->hub(), QStringLiteral("Old name"));
    openSettings(f);
    auto* field = f.find<QLineEdit>(QStringLiteral("desk-name"));
    auto* save = f.find<QPushButton>(QStringLiteral("save-desk-name"));
    auto* error = f.find<QLabel>(QStringLiteral("desk-name-error"));
    EXPECT_EQ(field->text(), QStringLiteral("Old name"));
    EXPECT_EQ(f.find<QLabel>(QStringLiteral("desk-name-helper"))->text(),
              QStringLiteral("Used the next time this desk goes online."));
    struct Case {
        QString typed;
        QString name;  // the desk's name afterwards
        QString shown; // the error under the field
    };
    // The cases run in order on one desk. The second trims "  Attic  " to "Attic", and both
    // refused inputs after it must leave that name standing, so moving a case changes the names
    // expected after it.
    const Case cases[] = {
        {QStringLiteral("Lab PC"), QStringLiteral("Lab PC"), QString()},
        {QStringLiteral("  Attic  "), QStringLiteral("Attic"), QString()},
        {QString(), QStringLiteral("Attic"), QStringLiteral("Enter a name.")},
        {QStringLiteral("Two\tlines"), QStringLiteral("Attic"),
         QStringLiteral("Use one line, without control characters.")},
    };
    for (const Case& c : cases) {
        // Typed over the whole text (pasted, so that a tab stays in the text).
        field->selectAll();
        // Emptying the field is an edit of its own. For the empty case it is the only one, and it
        // must bring up "Enter a name." while the hub keeps "Attic".
        QTest::keyClick(field, Qt::Key_Backspace);
        if (!c.typed.isEmpty())
            field->insert(c.typed);
        f.settle();
        EXPECT_EQ(f->hub().name(), c.name) << c.typed.toStdString();
        // A hidden label counts as no error, whatever text it may still hold.
        EXPECT_EQ(error->isHidden() ? QString() : error->text(), c.shown) << c.typed.toStdString();
        EXPECT_TRUE(save->isHidden()) << "offline there is nothing to save";
    }
    // The field stops at 80 characters.
    field->selectAll();
    // The first key replaces the selected text, and the 81st must be dropped: 80 characters stay
    // in the field, in the hub and in the stored "name", with no save button pressed.
    QTest::keyClicks(field, QString(81, QLatin1Char('x')));
    EXPECT_EQ(field->text().size(), 80);
    EXPECT_EQ(f->hub().name(), QString(80, QLatin1Char('x')));
    EXPECT_EQ(f.prefs.getString(QStringLiteral("name")), QString(80, QLatin1Char('x')));
}

TEST(SettingsPage, RelayOnlyIsFixedDuringAnAcceptedSession)
{
    // A null state means that no session is entered at all. A session that is only requested still
    // leaves the choice open; an active one locks it.
    const std::pair<const char*, bool> cases[] = {{nullptr, true}, {"requested", true}, {"active", false}};
    for (const auto& [state, enabled] : cases) {
        // Each case gets its own shell, so neither a session nor a ticked box carries over to the
        // next.
        ShellFixture f;
        fvtest::registeredAs(f->hub(), QStringLiteral("dev-1"));
        openSettings(f);
        if (state)
            fvtest::enterSession(f->hub(), sessionIn(state));
        // Makes the open page read the session state again before the checkbox is examined.
        f->hub().notifyListeners();
        auto* relay = f.find<QCheckBox>(QStringLiteral("relay-only"));
        EXPECT_EQ(relay->isEnabled(), enabled) << (state ? state : "no session");
        // QCheckBox::click() does nothing on a disabled box, so the click is tried only where it
        // can take effect. The box starts unticked, and one click has to record the choice in the
        // hub.
        if (enabled) {
            relay->click();
            EXPECT_TRUE(f->hub().relayOnlyChosen());
        }
    }
}

TEST(SettingsPage, ThemeAndLanguageStoreTheirValues)
{
    ShellFixture f;
    openSettings(f);
    // Dark is the theme when nothing is stored, so it comes last: light, system, dark makes each
    // click a real change.
    const std::pair<const char*, const char*> themes[] = {
        {"settings-theme-light", "light"}, {"settings-theme-system", "system"}, {"settings-theme-dark", "dark"}};
    for (const auto& theme : themes) {
        const char* key = theme.first;
        const char* stored = theme.second;
        f.find<QPushButton>(QString::fromLatin1(key))->click();
        // The stored value is waited for because settings change in memory first and are saved
        // afterwards. That order also lets the check of f.settings below read the new theme at
        // once.
        ASSERT_TRUE(fvtest::waitUntil([&] {
            return f.prefs.getString(QStringLiteral("settings.theme")) == QString::fromLatin1(stored);
        })) << key;
        EXPECT_EQ(appThemeName(f.settings.theme), QString::fromLatin1(stored));
    }
    auto* language = f.find<QComboBox>(QStringLiteral("settings-language"));
    // Languages are listed under their own names, so the lookup uses the Hindi spelling; findText
    // gives -1 when there is no such entry.
    const int hindi = language->findText(QStringLiteral("हिन्दी"));
    ASSERT_GE(hindi, 0);
    language->setCurrentIndex(hindi);
    // QComboBox emits activated only for a choice by the user, not for setCurrentIndex, so the
    // test sends the signal itself.
    Q_EMIT language->activated(hindi);
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return f.prefs.getString(QStringLiteral("settings.language")) == QStringLiteral("hi"); }));
    // The app language is shared by the whole process; without this, later tests that compare
    // English texts would meet Hindi ones.
    setAppLanguage(QStringLiteral("en"));
}

TEST(SettingsPage, TimeZoneMenuStartsWithAutomaticAndUtc)
{
    const QStringList entries = GeneralSettingsPanel::zoneEntries();
    // Guards the two at() calls below and asks for at least one named zone after the fixed
    // entries.
    ASSERT_GE(entries.size(), 3);
    EXPECT_EQ(entries.at(0), QStringLiteral("Automatic (this device)"));
    EXPECT_EQ(entries.at(1), QStringLiteral("UTC"));
    for (const QString& name : entries)
        EXPECT_FALSE(name.startsWith(QStringLiteral("Etc/"))) << name.toStdString();

    ShellFixture f;
    openSettings(f);
    auto* zone = f.find<QComboBox>(QStringLiteral("settings-zone"));
    // The menu has to hold one row for each entry of the static list, so indexes mean the same in
    // both.
    ASSERT_EQ(zone->count(), entries.size());
    EXPECT_EQ(zone->currentText(), QStringLiteral("Automatic (this device)"));
    const int kolkata = zone->findText(QStringLiteral("Asia/Kolkata"));
    ASSERT_GE(kolkata, 0);
    // The current index is not moved first: the panel has to take the zone from the index that the
    // signal carries.
    Q_EMIT zone->activated(kolkata);
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return f.prefs.getString(QStringLiteral("settings.timeZone")) == QStringLiteral("Asia/Kolkata"); }));
    // Only the fixed beginning is compared, because the text after "Now: " changes with the clock.
    EXPECT_TRUE(f.find<QLabel>(QStringLiteral("settings-zone-now"))
                    ->text()
                    .startsWith(QStringLiteral("Times in History, chat and saved files use this zone. Now: ")));
    // The zone is process-wide like the language, so it goes back to automatic for the tests that
    // follow.
    setTimeZone(QStringLiteral("auto"));
}

namespace {

// The desk as presence sees it, with the service's answer planned by the test.
struct PlannedPresence : PresenceDesk {
    bool online = false;
    bool wish = true;
    std::optional<int> failStatus; // the service answers with this status
    QString presenceDeviceId() const override { return QStringLiteral("dev-1"); }
    bool presenceOnline() const override { return online; }
    bool presenceWish() const override { return wish; }
    // A coroutine, so the planned failure is thrown where the caller awaits the answer, as a real
    // refusal by the service would be. On success it echoes the request's body, as if the service
    // had accepted just what was sent; a request without a body is answered as visible.
    QCoro::Task<Json> presenceRequest(QString, std::optional<Json> body) override
    {
        if (failStatus)
            throw ApiError(*failStatus, QStringLiteral("E"), std::nullopt, std::nullopt, std::nullopt,
                           QStringLiteral("no"));
        co_return body ? *body : Json{{"visible", true}};
    }
};

} // namespace

TEST(PrivacyPanel, PresenceNoteFollowsTheSyncState)
{
    struct Case {
        const char* name;
        bool online;
        bool wish;
        std::optional<int> failStatus;
        QString note;
    };
    // The first two cases are both offline and differ only in the wish: being visible needs no
    // note, while hiding has to wait for the service. Online, a 404 means that the service lacks
    // the feature and a 500 that this one attempt failed.
    const Case cases[] = {
        {"synced", false, true, std::nullopt, QString()},
        {"pending", false, false, std::nullopt,
         QStringLiteral("Saved here; the service is told when this desk is online.")},
        {"unsupported", true, false, 404,
         QStringLiteral("This service cannot hide a desk's status yet; others who know this desk still see it.")},
        {"failed", true, false, 500,
         QStringLiteral("The service did not take the change; it is tried again when this desk reconnects.")},
    };
    for (const Case& c : cases) {
        MemoryPreferences prefs;
        AppSettings settings(prefs);
        ManualClock clock;
        PresenceSync sync(clock);
        PlannedPresence desk;
        desk.online = c.online;
        desk.wish = c.wish;
        desk.failStatus = c.failStatus;
        // Built last and so destroyed first, while the settings and the sync it was given still
        // exist.
        PrivacySettingsPanel panel(settings, sync);
        auto* note = panel.findChild<QLabel*>(QStringLiteral("settings-presence-note"));
        sync.check(desk);
        // The answer arrives through a coroutine, so the note is polled. A hidden label counts as
        // an empty note.
        ASSERT_TRUE(fvtest::waitUntil([&] { return (note->isHidden() ? QString() : note->text()) == c.note; }))
            << c.name << ": " << note->text().toStdString();
        // The desk is declared after the sync and would be destroyed before it, so the sync is
        // shut down while the desk is still alive.
        sync.dispose();
    }
}

TEST(PrivacyPanel, FolderRowsChooseAndReset)
{
    struct Case {
        const char* row;
        const char* key;
        // A pointer to member lets the same steps run on either folder setting.
        std::optional<QString> AppSettings::*folder;
    };
    const Case cases[] = {{"settings-capture-folder", "settings.captureFolder", &AppSettings::captureFolder},
                          {"settings-chat-folder", "settings.chatFolder", &AppSettings::chatFolder}};
    for (const Case& c : cases) {
        MemoryPreferences prefs;
        AppSettings settings(prefs);
        ManualClock clock;
        PresenceSync sync(clock);
        int picks = 0;
        bool failing = false;
        QString offeredStart;
        // Takes the place of the folder dialog. It records the call and the start folder before it
        // may throw, so a failing pick can be waited for too.
        PrivacySettingsPanel panel(settings, sync, nullptr,
                                   [&](QWidget*, QString start) -> QCoro::Task<std::optional<QString>> {
                                       ++picks;
                                       offeredStart = start;
                                       if (failing)
                                           throw std::runtime_error("no portal");
                                       co_return QStringLiteral("/srv/chosen");
                                   });
        const QString row = QString::fromLatin1(c.row);
        auto* path = panel.findChild<QLabel*>(row + QStringLiteral("-path"));
        auto* choose = panel.findChild<QPushButton*>(row + QStringLiteral("-choose"));
        auto* reset = panel.findChild<QPushButton*>(row + QStringLiteral("-default"));
        ASSERT_TRUE(path && choose && reset) << c.row;
        // The default folders are looked up asynchronously; until then a row shows "…" in place of
        // a path.
        ASSERT_TRUE(fvtest::waitUntil([&] { return panel.defaultsLoaded(); }));
        EXPECT_TRUE(path->text().endsWith(QStringLiteral(" (default)"))) << path->text().toStdString();
        EXPECT_FALSE(path->text().startsWith(QStringLiteral("…")));
        EXPECT_TRUE(reset->isHidden());

        failing = true;
        choose->click();
        ASSERT_TRUE(fvtest::waitUntil([&] { return picks == 1; }));
        // Gives the picker's exception a chance to reach the panel before the store is checked.
        QApplication::processEvents();
        EXPECT_FALSE(prefs.getString(QString::fromLatin1(c.key)).has_value()) << "a failing picker changes nothing";

        failing = false;
        choose->click();
        ASSERT_TRUE(fvtest::waitUntil([&] { return path->text() == QStringLiteral("/srv/chosen"); })) << c.row;
        EXPECT_EQ(prefs.getString(QString::fromLatin1(c.key)), QStringLiteral("/srv/chosen"));
        EXPECT_FALSE(reset->isHidden());
        choose->click();
        // The third call in all: the first failed, the second chose the folder, and this one shows
        // which start folder is offered after a choice.
        ASSERT_TRUE(fvtest::waitUntil([&] { return picks == 3; }));
        EXPECT_EQ(offeredStart, QStringLiteral("/srv/chosen")) << "the picker starts at the chosen folder";

        reset->click();
        // Waits for the setting and the button together, since the row is redrawn in answer to the
        // change. The key has to vanish from the store as well, not just become empty.
        ASSERT_TRUE(fvtest::waitUntil([&] { return !(settings.*c.folder).has_value() && reset->isHidden(); }));
        EXPECT_FALSE(prefs.getString(QString::fromLatin1(c.key)).has_value());
        EXPECT_TRUE(path->text().endsWith(QStringLiteral(" (default)")));
        sync.dispose();
    }
}

TEST(SettingsPage, WheelOverAnUnfocusedMenuScrollsInsteadOfChoosing)
{
    const auto turn = [](QComboBox* menu) {
        const QPointF at(menu->width() / 2.0, menu->height() / 2.0);
        // An angle delta of -120 is one wheel notch towards the user, which moves a combo box to
        // its next entry. The event goes straight to the menu and gives it no focus.
        QWheelEvent wheel(at, menu->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(menu, &wheel);
    };
    // The same turn changes a plain menu.
    QComboBox plain;
    plain.addItems({QStringLiteral("a"), QStringLiteral("b")});
    turn(&plain);
    // Proves that the synthetic event really can change a menu, from index 0 to 1. Without this,
    // the checks below would also pass if the event had no effect at all.
    ASSERT_EQ(plain.currentIndex(), 1);

    ShellFixture f;
    f->resize(1100, 720);
    f->show();
    openSettings(f);
    for (const char* key : {"settings-language", "settings-zone", "inactivity-setting"}) {
        auto* menu = f.find<QComboBox>(QString::fromLatin1(key));
        ASSERT_TRUE(menu) << key;
        const int before = menu->currentIndex();
        turn(menu);
        f.settle();
        EXPECT_EQ(menu->currentIndex(), before) << key;
    }
    // The index alone could hide a write, so the store must be untouched too.
    EXPECT_FALSE(f.prefs.getString(QStringLiteral("settings.language")).has_value());
}
