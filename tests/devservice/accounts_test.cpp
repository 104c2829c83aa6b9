// Accounts on the development service: the sign-in gate, e-mailed codes, two-step verification,
// account details, sign-out and deletion.
#include "probe.h"

#include "support/async_test.h"

#include <gtest/gtest.h>
#include <liboath/oath.h>

#include <cstdlib>
#include <cstring>

using namespace fvtest;
using fv::dev::AccountsMode;
using fv::dev::DevService;

namespace {

// Runs the development service inside the test with accounts required and a clock moved by hand,
// and talks to it through HTTP calls and Desk links. signIn() starts a challenge, reads the mailed
// code back from the service and trades both for the account header that later calls and desks
// pass along. An address gets a new sign-in code only after 30 s, so tests move the clock before
// they sign in again with the same one. The last test stands apart from the fixture and uses a
// service with default options.
class Accounts : public ::testing::Test {
protected:
    // Static because it feeds the initializer of service while the fixture is still being built.
    static fv::dev::DevServiceOptions options()
    {
        fv::dev::DevServiceOptions o;
        o.manualTime = true;
        o.accounts = AccountsMode::Required;
        return o;
    }
    HttpResult post(const QString& path, const Json& body, const QByteArray& auth = {})
    {
        return call(service.endpoint(), "POST", path, body, auth);
    }
    QString startSignIn(const char* email)
    {
        // Within 30 s of the last code for the address this is answered RATE_LIMITED, and the
        // status check fails.
        const HttpResult started = post(QStringLiteral("/v1/auth/email/start"), Json{{"email", email}});
        EXPECT_EQ(started.status, 200) << started.body.constData();
        return str(started.json["challengeId"]);
    }
    // Signs in and gives the "Account <token>" header.
    QByteArray signIn(const char* email)
    {
        const QString challenge = startSignIn(email);
        const HttpResult verified = post(QStringLiteral("/v1/auth/email/verify"),
                                         Json{{"challengeId", challenge.toStdString()},
                                              {"code", service.lastCode(QString::fromLatin1(email)).toStdString()},
                                              {"client", "native"}});
        EXPECT_EQ(verified.status, 200) << verified.body.constData();
        // A missing token gives a bare "Account " header instead of an exception; the status check
        // above has then already reported the failure.
        return "Account " + QByteArray::fromStdString(verified.json.value("accountToken", std::string()));
    }

    DevService service{options()};
    // Starts the service as the fixture is built, so it must stay declared after service. Test
    // bodies find it running.
    quint16 port = service.start();
};

TEST_F(Accounts, RequiredAccountsKeepUnboundDesksOutAndEmailCodesSignIn)
{
    const HttpResult config = call(service.endpoint(), "GET", QStringLiteral("/v1/auth/config"));
    EXPECT_EQ(config.json,
              Json({{"accounts", "required"}, {"codeLength", 6}, {"codeTTLSeconds", 600}, {"announcement", nullptr}}));
    const Json desk = {{"name", "Desk"}, {"platform", "linux"}, {"capabilities", {"screen.view"}}};
    // Sent without an account header, which is refused as long as accounts are required.
    EXPECT_EQ(post(QStringLiteral("/v1/devices/register"), desk).code(), QStringLiteral("SIGN_IN_REQUIRED"));

    EXPECT_EQ(post(QStringLiteral("/v1/auth/email/start"), Json{{"email", "no-at-sign"}}).code(),
              QStringLiteral("INVALID_EMAIL"));
    // Sent with blanks and capitals, yet the code is found under the trimmed, lower-case address,
    // and the resend limit below treats both spellings as one.
    const QString challenge = startSignIn(" Ann@Example.COM ");
    const QString code = service.lastCode(QStringLiteral("ann@example.com"));
    EXPECT_EQ(code.size(), 6);
    const HttpResult resend = post(QStringLiteral("/v1/auth/email/start"), Json{{"email", "ann@example.com"}});
    EXPECT_EQ(resend.code(), QStringLiteral("RATE_LIMITED"));
    EXPECT_EQ(resend.cause(), QStringLiteral("otp_resend"));
    // The clock has not moved since the first code, so the full wait is left.
    EXPECT_EQ(resend.retryAfter, "30");

    // A fixed wrong guess would be right whenever the service drew that very code, so there is a
    // second one to switch to.
    const QString wrongCode = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    const HttpResult wrong = post(QStringLiteral("/v1/auth/email/verify"),
                                  Json{{"challengeId", challenge.toStdString()}, {"code", wrongCode.toStdString()}});
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.code(), QStringLiteral("OTP_INVALID"));
    // A challenge takes five attempts, so one wrong code leaves 4, and the right code is still
    // accepted next.
    EXPECT_EQ(wrong.json["error"]["attemptsLeft"], 4);

    const HttpResult verified = post(QStringLiteral("/v1/auth/email/verify"),
                                     Json{{"challengeId", challenge.toStdString()}, {"code", code.toStdString()}});
    ASSERT_EQ(verified.status, 200);
    EXPECT_EQ(verified.json["account"]["email"], "ann@example.com");
    const QByteArray account = "Account " + QByteArray::fromStdString(verified.json["accountToken"].get<std::string>());
    EXPECT_EQ(post(QStringLiteral("/v1/auth/email/verify"),
                   Json{{"challengeId", challenge.toStdString()}, {"code", code.toStdString()}})
                  .code(),
              QStringLiteral("OTP_EXPIRED"))
        << "a code signs in once";

    // Made with Ann's account header, which is why it turns up in her device list below; connect()
    // brings its status to online.
    Desk bound(service, QStringLiteral("Bound"), {QStringLiteral("screen.view")}, account);
    bound.connect();
    const HttpResult me = call(service.endpoint(), "GET", QStringLiteral("/v1/auth/me"), std::nullopt, account);
    ASSERT_EQ(me.status, 200);
    ASSERT_EQ(me.json["devices"].size(), 1u);
    EXPECT_EQ(str(me.json["devices"][0]["deviceId"]), bound.deviceId);
    EXPECT_EQ(me.json["devices"][0]["status"], "online");
    EXPECT_EQ(me.json["twoStep"]["enabled"], false);

    // Another account may not take this desk over.
    service.advanceTime(31'000);
    const QByteArray other = signIn("bob@example.com");
    Json takeOver = desk;
    // The desk's own id and token are correct here, so the refusal rests on the account header
    // alone.
    takeOver["deviceId"] = bound.deviceId.toStdString();
    takeOver["token"] = bound.token.toStdString();
    EXPECT_EQ(post(QStringLiteral("/v1/devices/register"), takeOver, other).code(),
              QStringLiteral("DEVICE_OTHER_ACCOUNT"));
}

TEST_F(Accounts, CodesExpireAndRunOutOfAttempts)
{
    const QString challenge = startSignIn("ann@example.com");
    // Five wrong codes count down 4, 3, 2, 1, 0, the last one using up the challenge.
    for (int left = 4; left >= 0; --left) {
        const HttpResult wrong = post(QStringLiteral("/v1/auth/email/verify"),
                                      Json{{"challengeId", challenge.toStdString()}, {"code", "not-it"}});
        EXPECT_EQ(wrong.json["error"]["attemptsLeft"], left);
    }
    // This is the code that was mailed, but with no attempts left it is answered like an expired
    // one.
    EXPECT_EQ(post(QStringLiteral("/v1/auth/email/verify"),
                   Json{{"challengeId", challenge.toStdString()},
                        {"code", service.lastCode(QStringLiteral("ann@example.com")).toStdString()}})
                  .code(),
              QStringLiteral("OTP_EXPIRED"));

    // Exactly the resend wait, after which a new code may be mailed.
    service.advanceTime(30'000);
    const QString later = startSignIn("ann@example.com");
    // Exactly the codeTTLSeconds of 600 from the configuration: a code of that age has already
    // expired.
    service.advanceTime(600'000);
    EXPECT_EQ(post(QStringLiteral("/v1/auth/email/verify"),
                   Json{{"challengeId", later.toStdString()},
                        {"code", service.lastCode(QStringLiteral("ann@example.com")).toStdString()}})
                  .code(),
              QStringLiteral("OTP_EXPIRED"));
}

// The code an authenticator holding `secret` shows `steps` 30 s steps away from `at`.
QString authenticatorCode(const char* secret, const QDateTime& at, int steps = 0)
{
    // Allocated by oath_base32_decode() and released with free() once the code is made.
    char* key = nullptr;
    size_t keyLength = 0;
    EXPECT_EQ(oath_init(), OATH_OK);
    EXPECT_EQ(oath_base32_decode(secret, std::strlen(secret), &key, &keyLength), OATH_OK);
    // Six digits and the terminating null that oath_totp_generate() writes.
    char code[7] = {};
    // Shifting the time by whole steps gives a neighbouring code: steps = -1 goes back 30 s to the
    // previous one.
    EXPECT_EQ(oath_totp_generate(key, keyLength, time_t(at.toSecsSinceEpoch() + 30 * steps), 30, 0, 6, code), OATH_OK);
    std::free(key);
    return QString::fromLatin1(code);
}

TEST_F(Accounts, TwoStepAccountsNeedTheAuthenticatorCodeOfNowOnceOrARecoveryCodeOnce)
{
    const char* secret = "JBFHX9CSUMMI2IFV";
    EXPECT_FALSE(service.setTwoStep(QStringLiteral("ann@example.com"), QStringLiteral("not base32!"), {}));
    ASSERT_TRUE(service.setTwoStep(QStringLiteral("ann@example.com"), QString::fromLatin1(secret),
                                   {QStringLiteral("ABCDE-FGHJK")}));
    // The mailed code alone does not sign in: the answer is an error that carries a new challenge
    // id, and that id goes to the two-step call. Moving the clock by 30 s lets the next code be
    // mailed and also puts the authenticator exactly one step further.
    auto secondStep = [&] {
        service.advanceTime(30'000);
        const QString challenge = startSignIn("ann@example.com");
        const HttpResult first = post(
            QStringLiteral("/v1/auth/email/verify"),
            Json{{"challengeId", challenge.toStdString()},
                 {"code", service.lastCode(QStringLiteral("ann@example.com")).toStdString()}});
        EXPECT_EQ(first.code(), QStringLiteral("TWO_STEP_REQUIRED"));
        return str(first.json["error"]["challengeId"]).toStdString();
    };
    auto verify = [&](const std::string& challenge, const QString& code) {
        return post(QStringLiteral("/v1/auth/two-step/verify"),
                    Json{{"challengeId", challenge}, {"code", code.toStdString()}});
    };

    // Each row signs in anew (the service's clock moves 30 s per sign-in): the code's step
    // relative to now, and whether it is taken.
    struct Case {
        const char* name;
        int steps;
        bool taken;
    };
    // The rows depend on their order. Counting the first sign-in as step 0, it uses step 0; the
    // second, at step 1, offers 0 again and is refused; the third, at 2, offers the unused 1. The
    // fourth, at 3, takes 4 in advance, so the fifth, at 4, finds it used. The last two lie two
    // steps away, outside the one step allowed on either side.
    for (const Case& c :
         {Case{"now", 0, true}, Case{"the step just used, one step late", -1, false}, Case{"one step late", -1, true},
          Case{"one step early", 1, true}, Case{"the step the early code took", 0, false},
          Case{"two steps late", -2, false}, Case{"two steps early", 2, false}}) {
        SCOPED_TRACE(c.name);
        const std::string step = secondStep();
        // Made for the service's own clock, which is moved by hand and does not follow the
        // machine's.
        const HttpResult answer = verify(step, authenticatorCode(secret, service.now(), c.steps));
        if (c.taken)
            EXPECT_EQ(answer.status, 200) << answer.body.constData();
        else
            EXPECT_EQ(answer.code(), QStringLiteral("TWO_STEP_INVALID"));
    }

    const std::string step = secondStep();
    // secondStep() has moved the clock on, so the code of this step has not been used yet.
    const QString current = authenticatorCode(secret, service.now());
    const HttpResult wrong = verify(
        step, current == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000"));
    EXPECT_EQ(wrong.code(), QStringLiteral("TWO_STEP_INVALID"));
    EXPECT_EQ(wrong.json["error"]["attemptsLeft"], 4);
    // A wrong code costs an attempt but leaves both the challenge and the current code usable.
    EXPECT_EQ(verify(step, current).status, 200);

    // The recovery code was set as ABCDE-FGHJK and is accepted without its hyphen.
    EXPECT_EQ(verify(secondStep(), QStringLiteral("ABCDEFGHJK")).status, 200);
    const std::string reuse = secondStep();
    EXPECT_EQ(verify(reuse, QStringLiteral("ABCDEFGHJK")).code(), QStringLiteral("TWO_STEP_INVALID"));
    // Five minutes later the challenge is over, and even a current authenticator code does not
    // bring it back.
    service.advanceTime(300'000);
    EXPECT_EQ(verify(reuse, authenticatorCode(secret, service.now())).code(), QStringLiteral("TWO_STEP_EXPIRED"));
}

TEST_F(Accounts, SignOutUnbindsTheDeskAndDeletionForgetsItsDesks)
{
    const QByteArray account = signIn("ann@example.com");
    Desk desk(service, QStringLiteral("Desk"), {QStringLiteral("screen.view")}, account);
    desk.connect();
    // The desk is named by its token, so this call both ends the sign-in and unbinds the desk: its
    // link is closed and the account header is refused from then on.
    ASSERT_EQ(
        post(QStringLiteral("/v1/auth/sign-out"), Json{{"deviceToken", desk.token.toStdString()}}, account).status,
        204);
    ASSERT_TRUE(desk.waitClosed());
    EXPECT_EQ(desk.closeCode(), 1008);
    EXPECT_EQ(desk.closeReason(), QStringLiteral("Signed out"));
    EXPECT_EQ(call(service.endpoint(), "GET", QStringLiteral("/v1/auth/me"), std::nullopt, account).code(),
              QStringLiteral("SIGN_IN_REQUIRED"));
    desk.link();
    EXPECT_TRUE(desk.waitClosed()) << "an unbound desk may not go online while accounts are required";

    // Ann's first code was mailed at the start of this test, and the clock has not moved since.
    service.advanceTime(30'000);
    const QByteArray again = signIn("ann@example.com");
    Desk second(service, QStringLiteral("Second"), {QStringLiteral("screen.view")}, again);
    second.connect();
    // Asked for right after a sign-in code went to the same address, with no time passed: the 30 s
    // wait does not hold this code back.
    const HttpResult code = post(QStringLiteral("/v1/account/deletion-code"), Json::object(), again);
    ASSERT_EQ(code.status, 200);
    const std::string challenge = code.json["challengeId"].get<std::string>();
    // A wrong code deletes nothing and leaves the challenge open for the right one below.
    EXPECT_EQ(call(service.endpoint(), "DELETE", QStringLiteral("/v1/account"),
                   Json{{"challengeId", challenge}, {"code", "x"}}, again)
                  .code(),
              QStringLiteral("OTP_INVALID"));
    // The sign-in code went to the same address, so this makes sure that the last mail is the
    // deletion code before lastCode() reads it.
    ASSERT_EQ(service.mailedCodes().last().purpose, QStringLiteral("deletion"));
    const HttpResult deleted = call(
        service.endpoint(), "DELETE", QStringLiteral("/v1/account"),
        Json{{"challengeId", challenge}, {"code", service.lastCode(QStringLiteral("ann@example.com")).toStdString()}},
        again);
    ASSERT_EQ(deleted.status, 200);
    // The count is 1 because only Second is still bound; Desk left the account at sign-out.
    EXPECT_EQ(deleted.json, Json({{"deleted", true}, {"devices", 1}}));
    EXPECT_TRUE(second.waitClosed());
    EXPECT_FALSE(service.device(second.deviceId).has_value());
    EXPECT_TRUE(service.device(desk.deviceId).has_value()) << "the signed-out desk was no longer the account's";
}

TEST_F(Accounts, AWakeIsPushedToAnotherDeskOfTheAccountAndReported)
{
    const QByteArray account = signIn("ann@example.com");
    Desk sleeper(service, QStringLiteral("Sleeper"), {QStringLiteral("screen.view")}, account);
    Desk helper(service, QStringLiteral("Helper"), {QStringLiteral("screen.view")}, account);
    sleeper.connect();
    // "zz" is not a hardware address, so the report is refused.
    EXPECT_EQ(
        sleeper.api("POST", QStringLiteral("/v1/devices/me/wol"), Json{{"macs", {"zz"}}, {"network", "10.0.0.0/24"}})
            .status,
        400);
    ASSERT_EQ(sleeper
                  .api("POST", QStringLiteral("/v1/devices/me/wol"),
                       Json{{"macs", {"aa:bb:cc:dd:ee:f0"}}, {"network", "192.168.1.0/24"}})
                  .status,
              200);
    sleeper.dropLink();
    // The stored addresses outlast the link: the answer to the next connection says that they are
    // there.
    EXPECT_EQ(sleeper.connect()["wolStored"], true);
    // Taken offline again, so that the wake is for a desk that is away and Helper is the one
    // online to send it.
    sleeper.dropLink();
    helper.connect();

    const HttpResult woken = post(QStringLiteral("/v1/wake"), Json{{"deviceId", sleeper.deviceId.toStdString()}},
                                  account);
    ASSERT_EQ(woken.status, 200) << woken.body.constData();
    EXPECT_EQ(woken.json["wake"]["helper"]["name"], "Helper");
    const std::string wakeId = woken.json["wake"]["wakeId"].get<std::string>();
    const Json push = helper.take(QStringLiteral("wol.wake"));
    // The push carries the id the caller was given, and the helper's report has to name it for the
    // state to change.
    EXPECT_EQ(push["wakeId"], wakeId);
    EXPECT_EQ(push["macs"], Json({"aa:bb:cc:dd:ee:f0"}));
    EXPECT_EQ(push["network"], "192.168.1.0/24");
    // The clock has not moved since the first wake, so a second one for the same desk is refused
    // as a repeat.
    EXPECT_EQ(post(QStringLiteral("/v1/wake"), Json{{"deviceId", sleeper.deviceId.toStdString()}}, account).cause(),
              QStringLiteral("wake_repeat"));

    const QString poll = QStringLiteral("/v1/wake/") + QString::fromStdString(wakeId);
    EXPECT_EQ(call(service.endpoint(), "GET", poll, std::nullopt, account).json["wake"]["state"], "sending");
    // The helper's report is what moves the wake from "sending" to "sent".
    EXPECT_EQ(helper.api("POST", QStringLiteral("/v1/devices/me/wol/report"), Json{{"wakeId", wakeId}, {"sent", true}})
                  .status,
              204);
    const Json state = call(service.endpoint(), "GET", poll, std::nullopt, account).json["wake"];
    EXPECT_EQ(state["state"], "sent");
    // "sent" tells only that the helper did its part; Sleeper has not connected again, so it still
    // counts as offline.
    EXPECT_EQ(state["online"], false);
    EXPECT_EQ(call(service.endpoint(), "GET", QStringLiteral("/v1/wake/unknown"), std::nullopt, account).code(),
              QStringLiteral("WAKE_NOT_FOUND"));
}

TEST(AccountsOff, SignInIsNotOffered)
{
    DevService service;
    // start() returns the port, so 0 means that the service is not listening and the calls below
    // would be pointless.
    ASSERT_NE(service.start(), 0);
    EXPECT_EQ(call(service.endpoint(), "POST", QStringLiteral("/v1/auth/email/start"), Json{{"email", "a@b.c"}}).status,
              404);
    // Unlike the e-mail route, this one still answers with its own error code, so a caller sees
    // "not signed in" and no missing page.
    EXPECT_EQ(call(service.endpoint(), "GET", QStringLiteral("/v1/auth/me")).code(),
              QStringLiteral("SIGN_IN_REQUIRED"));
}

} // namespace
