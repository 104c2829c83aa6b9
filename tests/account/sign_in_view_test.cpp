// The sign-in screen alone, over a model the test drives: which step shows, what each step
// sends, the automatic verification, the resend countdown and the local refusals.
#include "ui/account/sign_in_view.h"

#include "service/api_error.h"
#include "support/manual_clock.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace fv;
using Json = nlohmann::ordered_json;

namespace {

// Stands in for the account logic: a test sets the fields directly, and each action adds a line to
// `calls`, so one comparison checks what was sent, how often and in which order. Setting a field
// does not notify the view; only startSignIn() and restartSignIn() emit changed() themselves.
struct FakeModel : SignInModel {
    bool code = false;
    bool twoStep = false;
    QString email;
    bool challenge = false;
    std::optional<qint64> resend;
    int length = 6;
    int ttl = 600;
    QString notice;
    bool connecting = false;
    bool canSkip = true;
    QStringList calls;
    // Thrown by the next verification, when set.
    std::optional<ApiError> refusal;

    bool codeStep() const override { return code; }
    bool twoStepStep() const override { return twoStep; }
    QString signInEmail() const override { return email; }
    bool hasChallenge() const override { return challenge; }
    std::optional<qint64> resendAt() const override { return resend; }
    int codeLength() const override { return length; }
    int codeTtlSeconds() const override { return ttl; }
    QString signInNotice() const override { return notice; }
    QString endpoint() const override { return QStringLiteral("http://127.0.0.1:8787"); }
    bool isConnecting() const override { return connecting; }
    bool canSkipSignIn() const override { return canSkip; }
    // Behaves as if the service accepted the address and moves on to the code step. A resend
    // arrives here too, so it is recorded as another "start".
    QCoro::Task<void> startSignIn(QString address) override
    {
        calls << QStringLiteral("start ") + address;
        email = address;
        code = true;
        challenge = true;
        Q_EMIT changed();
        co_return;
    }
    QCoro::Task<void> verifySignIn(QString typed) override
    {
        calls << QStringLiteral("verify ") + typed;
        // The refusal is copied and cleared before the throw, so it fails one verification and the
        // next one succeeds.
        if (refusal) {
            const ApiError error = *refusal;
            refusal.reset();
            throw error;
        }
        co_return;
    }
    QCoro::Task<void> verifyTwoStep(QString typed) override
    {
        calls << QStringLiteral("two-step ") + typed;
        co_return;
    }
    void restartSignIn() override
    {
        calls << QStringLiteral("restart");
        // The address is kept; only the step and the challenge are reset.
        code = twoStep = challenge = false;
        Q_EMIT changed();
    }
    void skipSignIn() override { calls << QStringLiteral("skip"); }
    QString signInErrorText(std::exception_ptr error) const override
    {
        // Rethrowing is the way to look inside an exception_ptr. Anything but an ApiError falls
        // through to the general text below.
        try {
            std::rethrow_exception(error);
        } catch (const ApiError& e) {
            return e.message;
        } catch (...) {
        }
        return QStringLiteral("failed");
    }
};

// A missing widget is recorded as a failure with its key, but the caller still gets the null
// pointer.
template <typename T> T* find(QWidget& view, const char* key)
{
    T* found = view.findChild<T*>(QString::fromLatin1(key));
    EXPECT_NE(found, nullptr) << key;
    return found;
}

// Lets queued events and the work they start run before a test looks at the result; several rounds
// give later steps their turn.
void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

} // namespace

TEST(SignInView, EmailStepSendsTheNormalisedAddressAndRefusesABadOneLocally)
{
    ManualClock clock;
    FakeModel model;
    // Set before the view is built, since no changed() follows to announce it.
    model.canSkip = false;
    SignInView view(model, clock);
    EXPECT_FALSE(find<QPushButton>(view, "sign-in-skip")->isVisibleTo(&view)) << "required sign-in offers no skip";
    EXPECT_EQ(find<QLabel>(view, "sign-in-server-name")->text(), QStringLiteral("Control server: 127.0.0.1:8787"));

    auto* email = find<QLineEdit>(view, "sign-in-email");
    QTest::keyClicks(email, QStringLiteral("not-an-address"));
    QTest::keyClick(email, Qt::Key_Return);
    settle();
    EXPECT_TRUE(model.calls.isEmpty());
    EXPECT_EQ(find<QLabel>(view, "sign-in-email-error")->text(), QStringLiteral("Enter a valid email address."));

    email->setText(QStringLiteral(" Ann@Example.ORG "));
    QTest::keyClick(email, Qt::Key_Return);
    settle();
    EXPECT_EQ(model.calls, QStringList({QStringLiteral("start ann@example.org")}));
    EXPECT_TRUE(find<QLineEdit>(view, "sign-in-code")->isVisibleTo(&view));

    // restartSignIn() emits changed(), which is how the view learns of `connecting`; the flag
    // therefore has to be set first.
    model.connecting = true;
    model.restartSignIn();
    EXPECT_FALSE(find<QPushButton>(view, "sign-in-change-server")->isEnabled());
}

TEST(SignInView, TheLastDigitVerifiesOnceAndAWrongCodeShowsTheAttemptsLeft)
{
    ManualClock clock;
    FakeModel model;
    model.code = model.challenge = true;
    model.email = QStringLiteral("ann@example.org");
    // Just over a minute, to show that the lifetime is rounded up: 61 seconds read as 2 minutes.
    model.ttl = 61;
    SignInView view(model, clock);
    QStringList shown;
    // Looks through every label with this name and keeps those visible in the view, so the
    // comparison also fails if a second explanation shows.
    for (QLabel* explanation : view.findChildren<QLabel*>(QStringLiteral("sign-in-explanation")))
        if (explanation->isVisibleTo(&view))
            shown << explanation->text();
    EXPECT_EQ(shown,
              QStringList({QStringLiteral("We sent a 6-digit code to ann@example.org. It expires in 2 minutes.")}));
    auto* code = find<QLineEdit>(view, "sign-in-code");
    // The number of attempts left comes from the error's body and the error text from its message;
    // the checks below expect them in two separate labels.
    model.refusal = ApiError(400, QStringLiteral("OTP_INVALID"), Json{{"error", {{"attemptsLeft", 2}}}}, std::nullopt,
                             std::nullopt, QStringLiteral("That code is not right."));
    // Five of the six digits must neither send anything nor enable the button. The sixth sends the
    // code without Return or a click.
    QTest::keyClicks(code, QStringLiteral("12345"));
    settle();
    EXPECT_TRUE(model.calls.isEmpty());
    EXPECT_FALSE(find<QPushButton>(view, "sign-in-verify")->isEnabled());
    QTest::keyClicks(code, QStringLiteral("6"));
    settle();
    EXPECT_EQ(model.calls, QStringList({QStringLiteral("verify 123456")}));
    EXPECT_EQ(find<QLabel>(view, "sign-in-code-error")->text(), QStringLiteral("That code is not right."));
    EXPECT_EQ(find<QLabel>(view, "sign-in-code-note")->text(), QStringLiteral("2 attempts left."));
    EXPECT_EQ(code->text(), QString());

    // The refusal was used up by the first code, so this one is accepted. The count of 2 shows
    // that one full entry sends one request.
    QTest::keyClicks(code, QStringLiteral("654321"));
    settle();
    EXPECT_EQ(model.calls.size(), 2);
    QTest::keyClick(code, Qt::Key_Return); // the field was emptied: nothing to verify
    settle();
    EXPECT_EQ(model.calls.size(), 2);
}

TEST(SignInView, TheResendButtonCountsDownEverySecond)
{
    ManualClock clock;
    FakeModel model;
    model.code = model.challenge = true;
    model.email = QStringLiteral("ann@example.org");
    // A point in time on the test's clock, not a duration: 45 seconds ahead at first, 44 after the
    // first step and reached after the next 44,000 ms.
    model.resend = clock.nowMs() + 45'000;
    SignInView view(model, clock);
    auto* resend = find<QPushButton>(view, "sign-in-resend");
    EXPECT_EQ(resend->text(), QStringLiteral("Send a new code in 45 s"));
    EXPECT_FALSE(resend->isEnabled());
    clock.advance(1000);
    EXPECT_EQ(resend->text(), QStringLiteral("Send a new code in 44 s"));
    clock.advance(44'000);
    EXPECT_EQ(resend->text(), QStringLiteral("Send a new code"));
    EXPECT_TRUE(resend->isEnabled());
    // The countdown must stop its timer at zero instead of ticking on.
    EXPECT_EQ(clock.activeTimers(), 0);
    // The resend uses the address the model already holds, as nothing is typed in this test.
    resend->click();
    settle();
    EXPECT_EQ(model.calls, QStringList({QStringLiteral("start ann@example.org")}));
    EXPECT_EQ(find<QLabel>(view, "sign-in-code-note")->text(),
              QStringLiteral("We sent a new code to ann@example.org."));
}

// Runs two good and two bad codes through the same field. A refused code must leave `calls` empty
// and show the error, so the list is cleared before each case.
TEST(SignInView, TheSecondStepSendsOnlyAWellFormedCode)
{
    ManualClock clock;
    FakeModel model;
    model.twoStep = true;
    SignInView view(model, clock);
    auto* field = find<QLineEdit>(view, "sign-in-two-step-code");
    struct Case {
        const char* typed;
        const char* sent; // nullptr: refused locally
    };
    // Spaces and hyphens are removed and letters raised before the check: "123 456" becomes six
    // digits and "abcde-fghjk" ten letters. "12345" is too short. "ABCDEFGHJI" has the right
    // length but is refused for its last letter, as the same code ending in K passes.
    for (const Case& c : {Case{"123 456", "123456"}, Case{"abcde-fghjk", "ABCDEFGHJK"}, Case{"12345", nullptr},
                          Case{"ABCDEFGHJI", nullptr}}) {
        SCOPED_TRACE(c.typed);
        model.calls.clear();
        // Text from the previous case would otherwise run together with the new keys.
        field->clear();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        if (c.sent) {
            EXPECT_EQ(model.calls, QStringList({QStringLiteral("two-step ") + QString::fromLatin1(c.sent)}));
        } else {
            EXPECT_TRUE(model.calls.isEmpty());
            EXPECT_EQ(find<QLabel>(view, "sign-in-two-step-error")->text(),
                      QStringLiteral("Enter the 6-digit code from your authenticator app, or a recovery code."));
        }
    }
    // The restart clears the two-step flag in the model and emits changed(), which brings the
    // e-mail step back.
    find<QPushButton>(view, "sign-in-two-step-restart")->click();
    EXPECT_TRUE(model.calls.contains(QStringLiteral("restart")));
    EXPECT_TRUE(find<QLineEdit>(view, "sign-in-email")->isVisibleTo(&view));
}

// The name drops the scheme and the path, keeps a port that is given and leaves the brackets on an
// IPv6 address. Text that is not a URL comes back unchanged.
TEST(SignInView, ServerNames)
{
    for (const auto& [endpoint, name] :
         {std::pair{"https://svc.example", "svc.example"}, std::pair{"https://svc.example:8443/x", "svc.example:8443"},
          std::pair{"http://[::1]:8787", "[::1]:8787"}, std::pair{"not a url", "not a url"}})
        EXPECT_EQ(serverName(QString::fromLatin1(endpoint)), QString::fromLatin1(name)) << endpoint;
}

// The view is really shown here, at a size with room to spare, because the check needs heights
// from a finished layout.
TEST(SignInView, EveryStepShowsItsWrappedTextsWhole)
{
    ManualClock clock;
    FakeModel model;
    SignInView view(model, clock);
    view.resize(1000, 700);
    view.show();
    // The pairs are the code and two-step flags; with both false the e-mail step shows.
    for (const auto& [code, twoStep] : {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
        model.code = code;
        model.twoStep = twoStep;
        // The flags were set directly, so the signal has to be sent by hand for the view to change
        // its step.
        Q_EMIT model.changed();
        settle();
        SCOPED_TRACE(code ? "code step" : twoStep ? "two-step step" : "e-mail step");
        auto* steps = view.findChild<QStackedWidget*>();
        // The card takes its full width where there is room, and every text gets the height
        // its lines need at that width.
        EXPECT_EQ(steps->parentWidget()->width(), 480);
        for (QLabel* text : steps->currentWidget()->findChildren<QLabel*>()) {
            // Only wrapped labels have a height that depends on their width; hidden ones may not
            // have been laid out.
            if (text->isVisible() && text->wordWrap()) {
                EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString();
            }
        }
    }
}
