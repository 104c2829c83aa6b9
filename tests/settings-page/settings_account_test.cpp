// The account panel and the deletion dialog through the window, against the development
// service: the panels' order with accounts on, the account's other desks, signing out from the
// panel (the question names the partner during a session), and deleting the account with the
// code the service mailed.
#include "dev_service.h"
#include "ui/shell_fixture.h"
#include "ui/shell_session_doubles.h"

#include "platform/async.h"
#include "service/account_texts.h"
#include "text/desk_ids.h"
#include "support/async_test.h"
#include "support/live_desk.h"
#include "ui/settings/delete_account_dialog.h"
#include "ui/settings/settings_page.h"
#include "ui/shell/shell_rules.h"
#include "ui/wake/wake_on_lan_settings.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace fv;
using fvtest::ShellFixture;

namespace {

// The window and the second desk both sign in with this address. Some expected texts below spell
// it out as a literal, so changing it here means changing those too.
const QString ann = QStringLiteral("ann@example.org");

// With a resend delay of zero the deletion test can ask for a second code at once; a real delay
// would have to fit inside its wait for the resend button.
dev::DevServiceOptions withAccounts()
{
    dev::DevServiceOptions options;
    options.accounts = dev::AccountsMode::Optional;
    options.resendAfterSeconds = 0;
    return options;
}

// Each step is awaited because the next depends on it: the code can be read from the service only
// once startSignIn has made it issue one for this address. Calling this for two desks with the
// same address puts both on one account.
void signIn(dev::DevService& service, AccountState& account, const QString& email)
{
    fvtest::await(account.loadAccount());
    fvtest::await(account.startSignIn(email));
    fvtest::await(account.verifySignIn(service.lastCode(email)));
}

// Member order matters: the service is declared before the window, so it is built first and
// destroyed last. The window is optional because its endpoint exists only after the service has
// started in the constructor body.
struct AccountShell {
    dev::DevService service{withAccounts()};
    std::optional<ShellFixture> f;
    SettingsPage* page = nullptr;

    explicit AccountShell(DeskShellOptions options = {})
    {
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // start is recorded and construction goes on.
        EXPECT_NE(service.start(), 0);
        f.emplace(service.endpoint(), std::move(options));
        (*f)->resize(1100, 720);
        (*f)->show();
        // Signing in comes before the wait for the link and before the settings page is selected,
        // so each test begins with a signed-in desk that is online.
        signIn(service, hub().accountState(), ann);
        EXPECT_TRUE(fvtest::waitUntil([&] { return hub().link().isOnline(); }));
        (*f)->selectPage(settingsPage);
        f->settle();
        page = f->find<SettingsPage>(QStringLiteral("settings-page"));
    }
    Desk& hub() { return (*f)->hub(); }
    template <typename T = QWidget> T* find(const QString& key) const { return f->find<T>(key); }
    // The dialog on screen (a closed one waits for its deletion until the test returns).
    QDialog* dialog(const QString& key)
    {
        // The sign-out test opens a dialog with the same key twice in one window, so a plain
        // lookup by name could return the closed one.
        for (QDialog* shown : (*f)->findChildren<QDialog*>(key))
            if (shown->isVisible())
                return shown;
        // Tests also wait for this null result as the sign that a dialog has closed.
        return nullptr;
    }
};

} // namespace

TEST(SettingsAccount, PanelsInOrderAndTheAccountsOtherDesks)
{
    AccountShell s;
    ASSERT_TRUE(s.page);
    // The window places its wake-on-LAN settings below the account panel; another widget takes
    // their place.
    EXPECT_EQ(s.page->shownPanels().mid(0, 3),
              (QStringList{QStringLiteral("account-panel"), QStringLiteral("settings-wake-on-lan"),
                           QStringLiteral("settings-this-desk")}));
    EXPECT_TRUE(s.find(QStringLiteral("settings-wake-on-lan"))->findChild<WakeOnLanSettings*>());
    auto* wake = new QWidget;
    wake->setObjectName(QStringLiteral("wake-settings"));
    s.page->setWakeOnLanSettings(wake);
    // The list names the slot, not the widget inside it: after the swap the second entry is still
    // settings-wake-on-lan, and the new widget's own name wake-settings does not appear.
    EXPECT_EQ(s.page->shownPanels().mid(0, 3),
              (QStringList{QStringLiteral("account-panel"), QStringLiteral("settings-wake-on-lan"),
                           QStringLiteral("settings-this-desk")}));
    EXPECT_FALSE(s.find(QStringLiteral("web-origin-field"))->isHidden());
    EXPECT_EQ(s.find<QLabel>(QStringLiteral("account-email"))->text(), ann);

    // Alone on the account at first; then another desk signs in to it.
    fvtest::await(s.hub().accountState().refreshAccount());
    // The list of devices is redrawn some time after the refresh, hence the wait; asserting it
    // also protects the dereference that follows.
    ASSERT_TRUE(fvtest::waitUntil([&] { return s.find(QStringLiteral("account-devices-empty")) != nullptr; }));
    EXPECT_EQ(s.find<QLabel>(QStringLiteral("account-devices-empty"))->text(),
              QStringLiteral("No other device uses this account yet."));
    fvtest::LiveDesk other(s.service.endpoint(), QStringLiteral("Attic"));
    signIn(s.service, other->accountState(), ann);
    startDetached(other->connect());
    ASSERT_TRUE(fvtest::waitUntil([&] { return other->link().isOnline(); }));
    // The first refresh ran before Attic signed in, so the account is fetched again once that desk
    // is online.
    fvtest::await(s.hub().accountState().refreshAccount());
    // The row is keyed by the device ID, while its subtitle shows the public ID as the desk ID;
    // the two are not interchangeable here.
    const QString rowKey = QStringLiteral("account-device-") + other->identity().deviceId();
    ASSERT_TRUE(fvtest::waitUntil([&] { return s.find(rowKey) != nullptr; }));
    QWidget* row = s.find(rowKey);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("account-device-title"))->text(), QStringLiteral("Attic"));
    const QString subtitle = row->findChild<QLabel*>(QStringLiteral("account-device-subtitle"))->text();
    EXPECT_TRUE(subtitle.startsWith(QStringLiteral("Desk ID ") + formatDeskId(other->identity().publicId())))
        << subtitle.toStdString();
    EXPECT_TRUE(subtitle.endsWith(QStringLiteral("Linux · Online"))) << subtitle.toStdString();
    // A property that was never set reads as false, so this also fails if the icon stops setting
    // it.
    EXPECT_TRUE(row->findChild<QLabel*>(QStringLiteral("account-device-icon"))->property("online").toBool());
}

TEST(SettingsAccount, SignOutFromThePanelAsksFirst)
{
    // Declared before the shell so that it outlives the window.
    fvtest::CaptureDouble capture;
    AccountShell s(fvtest::withoutPeerConnections());
    fvtest::LiveDesk host(s.service.endpoint(),
                          {.name = QStringLiteral("Studio"), .prompt = std::make_shared<fvtest::AcceptingPrompt>()});
    fvtest::await(host->connect());
    ASSERT_TRUE(fvtest::waitUntil([&] { return host->link().isOnline(); }));

    struct Case {
        bool session;
        bool confirm;
        QString text;
    };
    const QString offline = QStringLiteral("This desk goes offline and receives no requests until you sign in again. "
                                           "Its desk ID stays the same.");
    // The order is fixed. The first case cancels, which leaves the desk signed in with its session
    // still running; the second ends that session and confirms, which signs the desk out.
    // Reversed, the session case would start without an account.
    const Case cases[] = {
        {true, false, QStringLiteral("Your session with Studio ends. ") + offline},
        {false, true, offline},
    };
    for (const Case& c : cases) {
        if (c.session) {
            fvtest::await(s.hub().request(host->identity().publicId()));
            ASSERT_TRUE(fvtest::waitUntil([&] { return s.hub().active(); }));
        } else if (s.hub().session()) {
            // The second case inherits the session of the first. It must be gone before the click,
            // or the question would still name Studio.
            fvtest::await(s.hub().end(s.hub().ownStopCode()));
            ASSERT_TRUE(fvtest::waitUntil([&] { return !s.hub().session(); }));
        }
        s.f->settle();
        s.find<QPushButton>(QStringLiteral("account-sign-out"))->click();
        ASSERT_TRUE(fvtest::waitUntil([&] { return s.dialog(QStringLiteral("sign-out-dialog")) != nullptr; }));
        QDialog* question = s.dialog(QStringLiteral("sign-out-dialog"));
        EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("sign-out-text"))->text(), c.text);
        question
            ->findChild<QPushButton*>(c.confirm ? QStringLiteral("confirm-sign-out")
                                                : QStringLiteral("cancel-sign-out"))
            ->click();
        // Both buttons close the question. Waiting for that keeps the next round from picking up
        // this dialog instead of its own.
        ASSERT_TRUE(fvtest::waitUntil([&] { return s.dialog(QStringLiteral("sign-out-dialog")) == nullptr; }));
        if (c.session) {
            // The deletion names the partner too, and Cancel leaves everything as it was.
            s.find<QPushButton>(QStringLiteral("account-delete"))->click();
            ASSERT_TRUE(
                fvtest::waitUntil([&] { return s.dialog(QStringLiteral("delete-account-dialog")) != nullptr; }));
            QDialog* deletion = s.dialog(QStringLiteral("delete-account-dialog"));
            auto* live = deletion->findChild<QLabel*>(QStringLiteral("delete-live"));
            EXPECT_FALSE(live->isHidden());
            EXPECT_EQ(live->text(), QStringLiteral("Your session with Studio ends first."));
            deletion->findChild<QPushButton*>(QStringLiteral("delete-cancel"))->click();
            // Checked without a wait, so Cancel has to hide the dialog within the click itself.
            EXPECT_FALSE(deletion->isVisible());
            EXPECT_TRUE(s.hub().active());
        }
        if (c.confirm) {
            ASSERT_TRUE(fvtest::waitUntil([&] { return !s.hub().accountState().signedIn(); }));
            // Also checked without a wait: the link must already be down by the time the account
            // reports signed out.
            EXPECT_FALSE(s.hub().link().isOnline());
        } else {
            EXPECT_TRUE(s.hub().accountState().signedIn());
        }
    }
    // Signed out, the panel offers to sign in again.
    ASSERT_TRUE(fvtest::waitUntil([&] { return !s.find(QStringLiteral("account-sign-in"))->isHidden(); }));
}

TEST(SettingsAccount, DeleteTheAccountWithTheMailedCode)
{
    AccountShell s;
    s.find<QPushButton>(QStringLiteral("account-delete"))->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return s.dialog(QStringLiteral("delete-account-dialog")) != nullptr; }));
    auto* dialog = static_cast<DeleteAccountDialog*>(s.dialog(QStringLiteral("delete-account-dialog")));
    // A counter instead of a flag, so that a dialog finishing twice is noticed at the end.
    int closed = 0;
    QObject::connect(dialog, &QDialog::finished, [&] { ++closed; });
    // A missing, hidden or blank label all give an empty string, so comparing with an empty string
    // means that nothing is shown to the user.
    const auto text = [&](const char* key) {
        auto* label = dialog->findChild<QLabel*>(QString::fromLatin1(key));
        return label && !label->isHidden() ? label->text() : QString();
    };
    auto* send = dialog->findChild<QPushButton*>(QStringLiteral("delete-send"));
    auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("delete-confirm"));
    auto* resend = dialog->findChild<QPushButton*>(QStringLiteral("delete-resend"));
    auto* code = dialog->findChild<QLineEdit*>(QStringLiteral("delete-code"));
    EXPECT_EQ(text("delete-intro"), deleteIntroText(ann));
    EXPECT_EQ(text("delete-send-note"), deleteSendNote(ann));
    EXPECT_TRUE(dialog->findChild<QLabel*>(QStringLiteral("delete-live"))->isHidden()) << "no session runs";
    EXPECT_TRUE(confirm->isHidden());

    send->click();
    // The sign-in already left a code for this address in the service. Reading lastCode before the
    // new one is sent would return that old code.
    ASSERT_TRUE(fvtest::waitUntil([&] { return dialog->codeSent(); }));
    s.f->settle();
    EXPECT_EQ(text("delete-sent"),
              QStringLiteral("We sent a 6-digit code to ann@example.org. It expires in 10 minutes."));
    EXPECT_EQ(text("delete-note"), QString()) << "the first code has no note";
    EXPECT_FALSE(code->isHidden());
    EXPECT_TRUE(send->isHidden());

    // "Delete account" waits for exactly six digits.
    const QString mailed = s.service.lastCode(ann);
    // The wrong code needs six digits to enable the button, yet must differ from the real one:
    // 000000 serves unless that is the mailed code, and then 111111 does.
    const QString wrong = mailed == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    // The wrong code stands last because it stays in the field and is what the click after the
    // loop submits.
    const std::pair<QString, bool> typing[] = {
        {QStringLiteral("12345"), false}, {QStringLiteral("12a345"), false}, {wrong, true}};
    for (const auto& [typed, enabled] : typing) {
        // Without clearing, the entries would run together, as in 1234512a345.
        code->clear();
        QTest::keyClicks(code, typed);
        EXPECT_EQ(confirm->isEnabled(), enabled) << typed.toStdString();
        EXPECT_EQ(dialog->canDelete(), enabled);
    }
    confirm->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !text("delete-problem").isEmpty(); }));
    // Only the wrong six-digit code reached the service; the two entries that left the button
    // disabled cost no attempt.
    EXPECT_EQ(text("delete-note"), QStringLiteral("4 attempts left."));
    // The later typing of the new code relies on this, since it does not clear the field first.
    EXPECT_TRUE(code->text().isEmpty());
    EXPECT_EQ(closed, 0);

    // A new code: the note says so.
    ASSERT_TRUE(fvtest::waitUntil([&] { return resend->isEnabled(); }));
    resend->click();
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return text("delete-note") == QStringLiteral("We sent a new code to ann@example.org."); }));
    // A new code can equal the old one by chance, so a changed code alone would be an unreliable
    // condition; the resend button becoming enabled again also ends the wait.
    ASSERT_TRUE(fvtest::waitUntil([&] { return s.service.lastCode(ann) != mailed || resend->isEnabled(); }));

    QTest::keyClicks(code, s.service.lastCode(ann));
    // Clicking a disabled button does nothing, so without this check a rejected code would only
    // show up as a timeout below.
    ASSERT_TRUE(confirm->isEnabled());
    confirm->click();
    // The dialog closes as the account is forgotten; the notice follows once the desk's own
    // records are gone too.
    ASSERT_TRUE(fvtest::waitUntil([&] {
        // The success notice arrives through signInError, so a text there does not always mean a
        // failure.
        return !s.hub().accountState().signedIn() && closed > 0
            && s.hub().accountState().signInError() == QStringLiteral("Your account was deleted.");
    })) << s.hub().accountState().signInError().toStdString();
    s.f->settle();
    // The wait above accepts any count over zero; after settling, the count must still be exactly
    // one.
    EXPECT_EQ(closed, 1);
}

TEST(SettingsAccount, DeleteDialogClosesOnceWhenSignedOutElsewhere)
{
    AccountShell s;
    s.find<QPushButton>(QStringLiteral("account-delete"))->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return s.dialog(QStringLiteral("delete-account-dialog")) != nullptr; }));
    // The dialog may be deleted once it has closed, and QPointer then becomes null instead of
    // dangling.
    QPointer<QDialog> dialog = s.dialog(QStringLiteral("delete-account-dialog"));
    int closed = 0;
    QObject::connect(dialog, &QDialog::finished, [&] { ++closed; });
    dialog->findChild<QPushButton*>(QStringLiteral("delete-send"))->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return static_cast<DeleteAccountDialog*>(dialog.data())->codeSent(); }));

    // The sign-out goes through the account state while the dialog is waiting for its code, so the
    // dialog has to notice the change and close by itself.
    fvtest::await(s.hub().accountState().signOut());
    ASSERT_TRUE(fvtest::waitUntil([&] { return closed > 0; }));
    // Later changes of the desk close nothing again.
    for (int i = 0; i < 3; ++i)
        s.hub().notifyListeners();
    s.f->settle();
    EXPECT_EQ(closed, 1);
    // Either outcome passes: the dialog is already deleted, or it still exists but is hidden.
    EXPECT_FALSE(dialog && dialog->isVisible());
}
