// The unattended controls of Settings on a desk whose switch is on: each control changes the
// stored policy, the authenticator is kept only after a correct code, and switched off the
// panel shows why instead of its controls.
#include "desk/desk.h"
#include "desk/unattended_hosting.h"
#include "desk/unattended_secrets.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"
#include "ui/home/home_page.h"
#include "ui/home/home_shell.h"
#include "ui/settings/unattended_policy_panel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace fv;

namespace {

// The member order matters: destruction runs from the bottom up, so the panel goes before its
// desk, and the desk before the store, preferences and clock it points to.
struct PanelDesk {
    MemorySecureStore store;
    MemoryPreferences prefs;
    ManualClock clock;
    std::unique_ptr<Desk> desk;
    std::unique_ptr<UnattendedPolicyPanel> panel;

    explicit PanelDesk(bool unattended = true)
    {
        DeskOptions options;
        options.live = false;
        // The desk receives addresses of this object's own members, so a PanelDesk has to stay
        // where it was made.
        options.secrets = &store;
        options.preferences = &prefs;
        options.clock = &clock;
        options.hostName = QStringLiteral("Studio");
        options.unattendedAvailable = unattended;
        desk = std::make_unique<Desk>(options);
        // Loaded before the panel is built, so the panel starts from a policy that is already
        // known.
        fvtest::await(desk->unattendedHosting().load());
        panel = std::make_unique<UnattendedPolicyPanel>(*desk);
        panel->show();
    }
    // Looks a widget up by object name and gives null when there is none; the wait for the revoke
    // button relies on that.
    template <typename T> T* find(const char* name) const { return panel->findChild<T*>(QString::fromLatin1(name)); }
    // Parses the record in the store itself, so a test sees what was saved and not what the desk
    // holds in memory. Without a record the result is a null Json.
    Json stored() const
    {
        const auto it = store.records.find(unattendedPolicyRecord);
        return it == store.records.end() ? Json() : Json::parse(it->second.toStdString());
    }
    // The waits below take the switch being enabled as the sign that the panel has finished its
    // last change.
    bool settled() const { return find<QCheckBox>("unattended-enabled")->isEnabled(); }
};

} // namespace

TEST(UnattendedPolicyPanel, EachControlChangesTheStoredPolicy)
{
    PanelDesk d;
    ASSERT_FALSE(d.find<QLabel>("unattended-unavailable")->isVisible());
    d.find<QCheckBox>("unattended-enabled")->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return d.stored().value("enabled", false); }));
    d.find<QCheckBox>("unattended-paused")->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return d.stored().value("paused", false); }));

    d.find<QLineEdit>("unattended-password")->setText(QStringLiteral("hunter2"));
    d.find<QPushButton>("unattended-set-password")->click();
    // The saved record alone does not show that the panel is done, so both are waited for.
    // Deriving the verifier takes time, hence the limit of 30 seconds.
    ASSERT_TRUE(fvtest::waitUntil([&] { return d.stored()["password"].is_object() && d.settled(); }, 30000));
    EXPECT_EQ(d.stored()["password"]["m"], 65536);
    EXPECT_EQ(d.stored()["password"]["p"], 4);
    // The typed password must not stay in the field once it has been set.
    EXPECT_TRUE(d.find<QLineEdit>("unattended-password")->text().isEmpty());
    const auto verifier = d.desk->unattendedHosting().policy().password;
    // The verifier is tried with the typed password, which proves more than that some object was
    // stored.
    EXPECT_TRUE(fvtest::await(verifyPassword(*verifier, QStringLiteral("hunter2")), 30000));
    d.find<QPushButton>("unattended-remove-password")->click();
    // stored() returns a fresh copy, and [] on it yields null for a missing key as well, so a
    // removed entry and a null one both pass.
    ASSERT_TRUE(fvtest::waitUntil([&] { return d.stored()["password"].is_null(); }));

    // The authenticator: a wrong code keeps nothing, the right one keeps the secret shown.
    d.find<QPushButton>("unattended-set-up-authenticator")->click();
    const QString secret = d.desk->unattendedHosting().pendingAuthenticatorSecret();
    // Each base32 character carries 5 bits, so 32 of them hold 160 bits, a key of 20 bytes.
    ASSERT_EQ(secret.size(), 32);
    // The label may break the secret up with spaces for reading, so they are taken out before
    // comparing.
    EXPECT_EQ(d.find<QLabel>("unattended-secret")->text().remove(QLatin1Char(' ')), secret);
    EXPECT_TRUE(d.find<QLabel>("unattended-otpauth")
                    ->text()
                    .startsWith(QStringLiteral("otpauth://totp/Farolivent:Studio?secret=") + secret));
    const QByteArray key = *base32Decode(secret);
    // Taken from the manual clock the desk also uses, so the codes do not depend on when the test
    // runs.
    const qint64 step = Totp::stepAt(d.clock.nowMs());
    // A well-formed code of the right key, but for three steps ahead. It has to be refused for its
    // time alone, while the code of the current step is accepted below.
    d.find<QLineEdit>("unattended-code")->setText(Totp::code(key, step + 3));
    d.find<QPushButton>("unattended-confirm-code")->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !d.find<QLabel>("unattended-error")->text().isEmpty(); }));
    // Checked only after the error text has appeared: before that, a missing entry could just mean
    // that the check was still running.
    EXPECT_TRUE(d.stored()["totp"].is_null());
    d.find<QLineEdit>("unattended-code")->setText(Totp::code(key, step));
    d.find<QPushButton>("unattended-confirm-code")->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return d.stored()["totp"].is_object(); }));
    EXPECT_EQ(d.stored()["totp"]["secret"], secret.toStdString());
    EXPECT_EQ(d.stored()["v"], 2);

    // A trusted device is revoked from its row.
    fvtest::await(d.desk->unattendedHosting().trustDevice(
        QStringLiteral("dev-1"), QStringLiteral("123456789"), QStringLiteral("Laptop"),
        QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), {QStringLiteral("screen.view")}));
    // The device was trusted through the desk and not through the panel, so its row appears only
    // once the panel has followed the change.
    ASSERT_TRUE(fvtest::waitUntil([&] { return d.find<QPushButton>("unattended-revoke") != nullptr; }));
    d.find<QPushButton>("unattended-revoke")->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return d.stored()["grants"].empty(); }));

    // A store that fails shows why and changes nothing.
    d.store.failing = true;
    // The switch is on at this point, so this click asks to turn it off and unchecks the box.
    // Since the save fails, the policy has to stay enabled and the box has to return to checked.
    d.find<QCheckBox>("unattended-enabled")->click();
    ASSERT_TRUE(
        fvtest::waitUntil([&] { return !d.find<QLabel>("unattended-error")->text().isEmpty() && d.settled(); }));
    EXPECT_TRUE(d.find<QLabel>("unattended-error")->text().startsWith(QStringLiteral("Could not save the change: ")));
    EXPECT_TRUE(d.desk->unattendedHosting().policy().enabled);
    EXPECT_TRUE(d.find<QCheckBox>("unattended-enabled")->isChecked());
}

TEST(UnattendedPolicyPanel, SwitchedOffItSaysWhy)
{
    PanelDesk d(false);
    EXPECT_TRUE(d.find<QLabel>("unattended-unavailable")->isVisible());
    EXPECT_EQ(d.find<QLabel>("unattended-unavailable")->text(),
              QStringLiteral("Unavailable: ") + Desk::unattendedUnavailableReason());
    // isVisible() is false under a hidden parent too, so this holds whether the panel hides the
    // box itself or a container around it.
    EXPECT_FALSE(d.find<QCheckBox>("unattended-enabled")->isVisible());
}

namespace {

// The window around the home page, running what the page hands it.
struct HomeShellDouble : HomeShell {
    ConnectCard card;
    ConnectCard& connectCard() override { return card; }
    ShellPage page() const override { return ShellPage::home; }
    void selectPage(ShellPage) override {}
    // Taking the action by value keeps it in this coroutine's frame until its task is done. A
    // lambda coroutine reaches its captures through the lambda object, so they would dangle if
    // that object went first.
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> action) override
    {
        auto task = action();
        co_await std::move(task);
    }
    void snack(const QString&, int) override {}
    void requestStarting() override {}
};

// Searches the top-level windows, because a dialog is a window of its own. Hidden dialogs are
// passed over, so null also means that the question was closed.
QDialog* shownDialog(const QString& key)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->objectName() == key && d->isVisible())
            return d;
    return nullptr;
}

} // namespace

// Home tells that unattended access is paused and resumes it only after asking.
TEST(UnattendedPolicyPanel, HomeOffersToResumePausedAccessAfterAsking)
{
    PanelDesk d;
    HomeShellDouble shell;
    HomePage home(*d.desk, shell);
    home.show();
    const auto line = [&](const char* key) { return home.findChild<QWidget*>(QString::fromLatin1(key)); };
    EXPECT_TRUE(line("home-unattended-line")->isVisible());
    EXPECT_FALSE(line("home-unattended-paused")->isVisible());

    fvtest::await(d.desk->unattendedHosting().setEnabled(true));
    fvtest::await(d.desk->unattendedHosting().setPaused(true));
    // The pause was set through the desk, so the page is refreshed by hand before its lines are
    // checked.
    home.refresh();
    ASSERT_TRUE(line("home-unattended-paused")->isVisible());
    EXPECT_FALSE(line("home-unattended-line")->isVisible());

    // Cancelling the question keeps it paused; confirming resumes it.
    for (const char* answer : {"widening-cancel", "widening-confirm"}) {
        // The second round can press Resume only because cancelling in the first round left the
        // access paused.
        home.findChild<QPushButton*>(QStringLiteral("home-unattended-resume"))->click();
        ASSERT_TRUE(fvtest::waitUntil([&] { return shownDialog(QStringLiteral("widening")) != nullptr; }));
        QDialog* question = shownDialog(QStringLiteral("widening"));
        EXPECT_TRUE(question->findChild<QLabel*>(QStringLiteral("widening-title"))->text()
                    == QStringLiteral("Resume unattended access?"));
        question->findChild<QPushButton*>(QString::fromLatin1(answer))->click();
        ASSERT_TRUE(fvtest::waitUntil([&] { return shownDialog(QStringLiteral("widening")) == nullptr; }));
        // A cancel changes nothing, so there is no condition to wait for. The pause gives a resume
        // started by mistake time to show, and a confirmed one time to be saved.
        QTest::qWait(50);
        // The std::string makes this a comparison of text; two char pointers would be compared by
        // address.
        EXPECT_EQ(d.desk->unattendedHosting().policy().paused, answer == std::string("widening-cancel")) << answer;
    }
    home.refresh();
    EXPECT_TRUE(line("home-unattended-line")->isVisible());
    EXPECT_FALSE(line("home-unattended-paused")->isVisible());
}
