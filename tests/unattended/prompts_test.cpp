// The password and code prompts in the desk shell (offscreen), with the scripted host at the
// other end of the shown desk's session.
#include "scripted_shell.h"

#include "ui/session/unattended_prompts.h"
#include "ui/shell/shell_session.h"
#include "ui/home/home_shell.h"
#include "ui/tabs/shell_tabs.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// Adds the person's side to the scripted shell. click() runs the event loop afterwards and type()
// does not, so a typed text has no effect until a button is pressed.
struct PromptShell : ScriptedShell {
    // The prompt of `key` on screen, else the last one made.
    QDialog* dialog(const char* key) const
    {
        QDialog* last = nullptr;
        // A closed prompt can still be a child of the shell, so several may share one name. The
        // visible one wins; the result is null only when none exists.
        for (QDialog* d : f.shell->findChildren<QDialog*>(QString::fromLatin1(key))) {
            if (d->isVisible())
                return d;
            last = d;
        }
        return last;
    }
    // False both for a prompt that was never made and for one that has closed.
    bool open(const char* key) const { return dialog(key) && dialog(key)->isVisible(); }
    // The dialog and the button are used without a check, so the prompt has to exist when this is
    // called.
    void click(const char* dialogKey, const char* button)
    {
        dialog(dialogKey)->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        settle();
    }
    void type(const char* dialogKey, const char* field, const QString& text)
    {
        dialog(dialogKey)->findChild<QLineEdit*>(QString::fromLatin1(field))->setText(text);
    }
    // Prefers the notice in the bar and falls back to the snack, so a test need not know which of
    // the two carried the message.
    QString notice() { return f->barNotice().text.isEmpty() ? f.snackText() : f->barNotice().text; }
    // The host asks for the password (this desk has no device key).
    void askPassword()
    {
        host->challenge(nonce1, Json::array({"password"}));
        settle();
    }
};

} // namespace

TEST(UnattendedPrompts, SignInSendsThePasswordAsTypedAndTheVerdictCloses)
{
    PromptShell s;
    EXPECT_FALSE(s.dialog("password-prompt"));
    s.askPassword();
    ASSERT_TRUE(s.open("password-prompt"));
    auto* field = s.dialog("password-prompt")->findChild<QLineEdit*>(QStringLiteral("controller-password"));
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(s.dialog("password-prompt")->findChild<QWidget*>(QStringLiteral("password-countdown")));
    // The spaces at both ends are part of the password and have to reach the host untrimmed.
    s.type("password-prompt", "controller-password", QStringLiteral(" open sesame "));
    s.click("password-prompt", "prompt-sign-in");
    // The prompt closes on the answer itself; the host has given no verdict yet.
    EXPECT_FALSE(s.open("password-prompt"));
    ASSERT_EQ(s.host->summary(), QStringList{QStringLiteral("auth.response:password")});
    EXPECT_EQ(s.host->sent().back()["password"], " open sesame ");
    EXPECT_EQ(s.host->sent().back()["factors"], Json::array({"totp"}));

    // A code step follows; the verdict closes its prompt without an answer.
    s.host->code(6, 60);
    s.settle();
    ASSERT_TRUE(s.open("code-prompt"));
    s.host->result(Json{{"ok", false}, {"reason", "timeout"}});
    s.settle();
    EXPECT_FALSE(s.open("code-prompt"));
    // Still only the password answer, so closing the code prompt sent nothing.
    EXPECT_EQ(s.host->summary(), QStringList{QStringLiteral("auth.response:password")});
    // The same "timeout" reason gives a different text for each step: here the code and 60
    // seconds, in the password step the password and 30 seconds.
    EXPECT_EQ(s.f->hub().controllerAuthMessage(),
              QStringLiteral("Sign-in timed out: no code reached the host within 60 seconds."));
}

TEST(UnattendedPrompts, AnEmptyPasswordIsRefusedAndAskedAgain)
{
    PromptShell s;
    s.askPassword();
    ASSERT_TRUE(s.open("password-prompt"));
    s.click("password-prompt", "prompt-sign-in");
    EXPECT_EQ(s.notice(), QStringLiteral("Enter the password"));
    EXPECT_TRUE(s.host->summary().isEmpty());
    // The desk still asks: the prompt opens again when the desk next changes.
    s.f->hub().notifyListeners();
    s.settle();
    ASSERT_TRUE(s.open("password-prompt"));
    EXPECT_TRUE(
        s.dialog("password-prompt")->findChild<QLineEdit*>(QStringLiteral("controller-password"))->text().isEmpty());
}

TEST(UnattendedPrompts, CancelEndsTheSessionAndAWithdrawnQuestionSendsNothing)
{
    {
        PromptShell s;
        s.askPassword();
        ASSERT_TRUE(s.open("password-prompt"));
        s.click("password-prompt", "prompt-cancel");
        // Ending the session takes several turns of the event loop. The loop stops as soon as the
        // session is gone, and after 20 rounds at the latest, so a session that stays fails the
        // check below and does not hang the test.
        for (int i = 0; i < 20 && s.f->hub().session(); ++i)
            s.settle();
        EXPECT_FALSE(s.f->hub().session());
        // The host is told why.
        EXPECT_EQ(s.host->summary(), QStringList{QStringLiteral("stop:authentication_cancelled")});
    }
    {
        // A new shell, because the first case has ended its session.
        PromptShell s;
        s.askPassword();
        ASSERT_TRUE(s.open("password-prompt"));
        s.type("password-prompt", "controller-password", QStringLiteral("typed"));
        // The host gives up before the answer.
        s.host->result(Json{{"ok", false}, {"reason", "timeout"}});
        s.settle();
        EXPECT_FALSE(s.open("password-prompt"));
        // The verdict ends the sign-in but not the session, and the text already typed is dropped
        // with the prompt.
        EXPECT_TRUE(s.f->hub().session());
        EXPECT_TRUE(s.host->summary().isEmpty());
        EXPECT_EQ(s.f->hub().controllerAuthMessage(),
                  QStringLiteral("Sign-in timed out: no password reached the host within 30 seconds."));
    }
}

TEST(UnattendedPrompts, TheCodePromptKeepsAShortCodeAndCountsFromAMinute)
{
    PromptShell s;
    s.askPassword();
    s.type("password-prompt", "controller-password", QStringLiteral("right"));
    s.click("password-prompt", "prompt-sign-in");
    // The host announces 500 seconds, yet the countdown below starts at 1:00: the prompt shows a
    // minute at most.
    s.host->code(6, 500);
    s.settle();
    ASSERT_TRUE(s.open("code-prompt"));
    auto* countdown = s.dialog("code-prompt")->findChild<QLabel*>(QStringLiteral("code-countdown"));
    ASSERT_TRUE(countdown);
    EXPECT_EQ(countdown->text(), QStringLiteral("The host waits 1:00 more for the code."));
    // One second past the capped minute, though far short of the announced 500.
    s.clock.advance(61'000);
    s.settle();
    EXPECT_EQ(countdown->text(), QStringLiteral("The host has stopped waiting for the code."));

    s.type("code-prompt", "controller-code", QStringLiteral("12345"));
    // The prompt stays usable after its countdown has run out: this short code is refused in
    // place, and the full one further down is still sent.
    s.click("code-prompt", "prompt-sign-in");
    ASSERT_TRUE(s.open("code-prompt"));
    EXPECT_EQ(s.dialog("code-prompt")->findChild<QLabel*>(QStringLiteral("code-error"))->text(),
              QStringLiteral("Enter the 6 digits of the code."));
    EXPECT_EQ(s.host->summary(), QStringList{QStringLiteral("auth.response:password")});

    // The field takes digits only, six at most.
    auto* field = s.dialog("code-prompt")->findChild<QLineEdit*>(QStringLiteral("controller-code"));
    field->setFocus();
    field->clear();
    // Sent as key presses because QLineEdit applies a validator to typed input but not to setText.
    // The spaces are dropped and the seventh digit finds no room, so " 123 4567" becomes 123456.
    QTest::keyClicks(field, QStringLiteral(" 123 4567"));
    EXPECT_EQ(field->text(), QStringLiteral("123456"));
    s.click("code-prompt", "prompt-sign-in");
    EXPECT_FALSE(s.open("code-prompt"));
    EXPECT_EQ(s.host->summary().back(), QStringLiteral("auth.code.response:123456"));
}

TEST(UnattendedPrompts, AFieldTakesTheFocusOnlyWhenThePersonChoseTheTab)
{
    for (const bool autoShown : {false, true}) {
        PromptShell s;
        // Set before the host asks, since the focus is decided when the prompt opens.
        s.f->tabs().setAutoShown(autoShown);
        s.askPassword();
        ASSERT_TRUE(s.open("password-prompt")) << autoShown;
        QDialog* dialog = s.dialog("password-prompt");
        (void)QTest::qWaitForWindowActive(dialog, 1000);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("controller-password"));
        // focusWidget() names the child that holds the focus within its window, even if the window
        // itself never became active. That is why the result of the wait above can be ignored.
        EXPECT_EQ(dialog->focusWidget() == field, !autoShown) << autoShown;
    }
    // A request of the person's own makes the prompts take the focus again.
    PromptShell s;
    s.f->tabs().setAutoShown(true);
    s.f->homeShell().requestStarting();
    EXPECT_FALSE(s.f->tabs().autoShownTab());
}

TEST(UnattendedPrompts, ALockoutMakesHomesConnectWaitCountDown)
{
    PromptShell s;
    s.askPassword();
    s.type("password-prompt", "controller-password", QStringLiteral("wrong"));
    s.click("password-prompt", "prompt-sign-in");
    s.host->result(Json{{"ok", false}, {"reason", "locked_out"}, {"retryAfterSeconds", 120}});
    s.settle();
    // The session is ended so that the lockout has to outlast it: the connect card must still know
    // of it with no session left.
    fvtest::await(s.f->hub().end(QStringLiteral("authentication_failed")));
    s.settle();
    ASSERT_FALSE(s.f->hub().session());

    // Filled with the id of the host that locked this desk out, and with unattended access chosen;
    // the wait is shown for that combination.
    s.f->connectCard().set(hostDeskId, std::nullopt, true);
    s.settle();
    auto* wait = s.f.find<QLabel>(QStringLiteral("connect-wait"));
    ASSERT_TRUE(wait);
    // Asks whether the widget would show if the shell did, so the result does not depend on the
    // shell window being on screen.
    const auto shown = [&s](QWidget* w) { return w->isVisibleTo(s.f.shell.get()); };
    EXPECT_TRUE(shown(wait));
    const QString locked = QStringLiteral("Locked out after too many failed attempts. Try again in ");
    // No time has passed on the manual clock, so all 120 seconds remain: 2 min. After the advance
    // of 60 seconds the other 60 remain: 1 min.
    EXPECT_EQ(wait->text(), locked + QStringLiteral("2 min."));
    s.clock.advance(60'000);
    s.settle();
    EXPECT_TRUE(shown(wait));
    EXPECT_EQ(wait->text(), locked + QStringLiteral("1 min."));
    // An attended request waits for nothing.
    s.f->connectCard().setUnattended(false);
    s.settle();
    EXPECT_FALSE(shown(wait));
    // Switching back shows the wait again without a new verdict, so the attended request only hid
    // the lockout and did not clear it.
    s.f->connectCard().setUnattended(true);
    s.settle();
    EXPECT_TRUE(shown(wait));
    // 60 and 61 seconds make 121, one past the lockout of 120, so the wait disappears.
    s.clock.advance(61'000);
    s.settle();
    EXPECT_FALSE(shown(wait));
}
