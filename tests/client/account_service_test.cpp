// Accounts end to end against the development service over real HTTP and WebSocket: e-mail
// sign-in and its second step, sign-out and deletion, the account's desks and the address
// book. Everything the App logs meanwhile is kept and scanned for codes and tokens.
#include "dev_service.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "service/api_error.h"
#include "support/async_test.h"
#include "support/desk_pair.h"

#include <gtest/gtest.h>
#include <liboath/oath.h>

#include <QMutex>
#include <cstdlib>
#include <cstring>

using namespace fv;

namespace {

// Every line the App logs while a test runs.
struct OutputLog {
    // The message handler is a plain function and cannot hold a fixture, so the lines live in a
    // static. They outlast a test, which is why SetUp clears them.
    static QStringList& lines()
    {
        static QStringList kept;
        return kept;
    }
    // Keeps the text whatever its severity and does not pass it on, so nothing is printed while
    // this handler is installed.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& text) { lines() << text; }
};

// Computes the six-digit code an authenticator app would show at the given time, in 30-second
// steps counted from the Unix epoch. Callers pass the service's clock, because advanceTime moves
// it away from this computer's.
QString authenticatorCode(const char* secret, const QDateTime& at)
{
    // The decoder allocates the key and leaves it to the caller, hence the free below.
    char* key = nullptr;
    size_t length = 0;
    EXPECT_EQ(oath_init(), OATH_OK);
    EXPECT_EQ(oath_base32_decode(secret, std::strlen(secret), &key, &length), OATH_OK);
    // Six digits and the closing zero byte.
    char code[7] = {};
    EXPECT_EQ(oath_totp_generate(key, length, time_t(at.toSecsSinceEpoch()), 30, 0, 6, code), OATH_OK);
    std::free(key);
    return QString::fromLatin1(code);
}

// Gives each test its own service and one desk. The service must be started before the desk is
// made, because the desk takes its endpoint. Tests that sign in must add the token to
// issuedTokens, or TearDown cannot look for it in the log.
class Accounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        OutputLog::lines().clear();
        // Installed before the service and the desk start, so that their first lines are kept too.
        m_previous = qInstallMessageHandler(&OutputLog::handler);
        ASSERT_NE(service.start(), 0);
        desk.emplace(service.endpoint(), QStringLiteral("Studio"));
        client = desk->client.get();
    }
    void TearDown() override
    {
        // The pointer is only borrowed from the desk, so it is cleared before the desk goes. The
        // desk goes before the old handler returns, so what it logs while closing is scanned as
        // well.
        client = nullptr;
        desk.reset();
        qInstallMessageHandler(m_previous);
        // No code the service mailed and no token it issued reaches the App's output.
        QStringList secrets;
        for (const auto& mail : service.mailedCodes())
            secrets << mail.code;
        secrets << issuedTokens;
        for (const QString& line : OutputLog::lines())
            for (const QString& secret : secrets)
                EXPECT_FALSE(!secret.isEmpty() && line.contains(secret)) << line.toStdString();
    }
    // Static, because it supplies the options while the service member is being built, so accounts
    // are required from the start.
    static dev::DevServiceOptions options()
    {
        dev::DevServiceOptions o;
        o.accounts = dev::AccountsMode::Required;
        return o;
    }
    AccountState& account() { return client->accountState(); }
    // Matches the path alone, whatever the method, and returns copies in the order the requests
    // were recorded. Tests call clearRecords first when earlier traffic would get in the way.
    QList<dev::RecordedRequest> requestsTo(const QString& path) const
    {
        QList<dev::RecordedRequest> out;
        for (const auto& r : service.requests())
            if (r.path == path)
                out << r;
        return out;
    }
    // Signs in with the mailed code; a connect put off for it goes on by itself, else the
    // desk connects now.
    void signIn(const QString& email)
    {
        fvtest::await(account().loadAccount());
        fvtest::await(account().startSignIn(email));
        // The code is looked up under the address in the form the service received it, trimmed and
        // in lower case, so the typed address is normalized first.
        fvtest::await(account().verifySignIn(service.lastCode(normalizeEmail(email))));
        // A failed assertion here leaves this helper only; the calling test goes on to its own
        // checks.
        ASSERT_TRUE(account().signedIn());
        issuedTokens << account().credential()->token;
        // If the sign-in has already set off the connect that was put off, a second one is not
        // begun. The helper does not wait for the link, so callers wait for isOnline themselves.
        if (!client->link().isOnline() && !client->link().isConnecting())
            startDetached(client->connect());
    }
    // Connects without signing in, and returns false if the link is not up by the time waitUntil
    // gives up.
    bool online()
    {
        startDetached(client->connect());
        return fvtest::waitUntil([this] { return client->link().isOnline(); });
    }

    // Declared before the desk: members are destroyed in reverse order, so the service outlives a
    // desk that still exists.
    dev::DevService service{options()};
    std::optional<fvtest::LiveDesk> desk;
    Desk* client = nullptr; // the desk's
    // Noted as soon as they are issued, because a sign-out or a deletion leaves no credential to
    // read them from.
    QStringList issuedTokens;

private:
    QtMessageHandler m_previous = nullptr;
};

} // namespace

TEST_F(Accounts, AnEmailedCodeSignsInAndThePutOffConnectGoesOnline)
{
    fvtest::await(account().loadAccount());
    ASSERT_TRUE(account().signInBlocking());
    EXPECT_FALSE(account().canSkipSignIn());
    // The connect runs to its end and the desk is still offline: while sign-in is required it is
    // only remembered, as resumeAfterSignIn shows. The right code later brings the link up without
    // another call to connect.
    fvtest::await(client->connect());
    EXPECT_TRUE(account().resumeAfterSignIn());
    EXPECT_FALSE(client->link().isOnline());

    fvtest::await(account().startSignIn(QStringLiteral(" Ann@Example.ORG ")));
    const auto starts = requestsTo(QStringLiteral("/v1/auth/email/start"));
    ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts.front().body, Json({{"email", "ann@example.org"}}));
    EXPECT_TRUE(account().codeStep());
    ASSERT_TRUE(account().resendAt().has_value());

    const QString code = service.lastCode(QStringLiteral("ann@example.org"));
    // Certain to be wrong even if the mailed code happens to be 000000.
    const QString wrong = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    try {
        fvtest::await(account().verifySignIn(wrong));
        ADD_FAILURE() << "a wrong code signed in";
    } catch (const ApiError& error) {
        // The text is made from an exception pointer, which current_exception supplies only inside
        // the handler.
        EXPECT_EQ(account().signInErrorText(std::current_exception()), QStringLiteral("That code is not right."));
        EXPECT_EQ(attemptsLeftText(attemptsLeftOf(error).value_or(-1)), QStringLiteral("4 attempts left."));
    }
    // The wrong try used up one attempt but not the challenge, so the code from the same mail
    // still works.
    fvtest::await(account().verifySignIn(code));
    ASSERT_TRUE(account().signedIn());
    issuedTokens << account().credential()->token;
    EXPECT_EQ(account().account()->email, QStringLiteral("ann@example.org"));
    EXPECT_FALSE(account().codeStep());
    // The endpoint is part of the record's key, so accounts at different services are stored
    // apart.
    EXPECT_TRUE(desk->store.records.contains(QStringLiteral("account:") + service.endpoint()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return client->link().isOnline(); })) << client->noticeText().toStdString();

    // The account's desks: this one is listed, but not among the others.
    fvtest::await(account().refreshAccount());
    ASSERT_EQ(account().accountDevices().size(), 1);
    EXPECT_EQ(account().accountDevices().front().deviceId, client->identity().deviceId());
    EXPECT_TRUE(account().otherAccountDevices().isEmpty());
    EXPECT_EQ(account().twoStepEnabled(), false);
}

TEST_F(Accounts, TheSecondStepTakesTheAuthenticatorCodeAndARecoveryCodeOnce)
{
    const char* secret = "JBFHX9CSUMMI2IFV";
    ASSERT_TRUE(service.setTwoStep(QStringLiteral("ann@example.org"), QString::fromLatin1(secret),
                                   {QStringLiteral("ABCDE-FGHJK")}));
    fvtest::await(account().loadAccount());
    // Each call begins a new challenge and stops where the e-mail code has been accepted but
    // nobody is signed in yet.
    const auto toSecondStep = [&] {
        service.advanceTime(31'000); // past the resend wait
        fvtest::await(account().startSignIn(QStringLiteral("ann@example.org")));
        fvtest::await(account().verifySignIn(service.lastCode(QStringLiteral("ann@example.org"))));
        EXPECT_TRUE(account().twoStepStep());
        EXPECT_FALSE(account().signedIn());
    };
    // Returns the text the user would see, or an empty string if the code was accepted. Where
    // twoStepCode gives nothing for the input, the text goes on as typed and the refusal comes
    // from there.
    const auto refusal = [&](const QString& typed) -> QString {
        try {
            fvtest::await(account().verifyTwoStep(twoStepCode(typed).value_or(typed)));
        } catch (const ApiError& error) {
            return twoStepErrorText(error);
        }
        return QString();
    };
    const auto signOutAgain = [&] {
        issuedTokens << account().credential()->token;
        fvtest::await(account().signOut());
        EXPECT_FALSE(account().signedIn());
    };

    // The current code, typed in two groups.
    toSecondStep();
    const QString now = authenticatorCode(secret, service.now());
    const QString wrong = now == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    EXPECT_EQ(refusal(wrong), QStringLiteral("That code is not right. 4 attempts left."));
    EXPECT_TRUE(account().twoStepStep());
    // The space is dropped before the code is checked: "123 456" counts as 123456. The wrong try
    // before it has not spent the challenge.
    EXPECT_EQ(refusal(now.left(3) + QLatin1Char(' ') + now.mid(3)), QString());
    ASSERT_TRUE(account().signedIn());
    signOutAgain();

    // A recovery code in lower case with its dash works once, then not.
    toSecondStep();
    EXPECT_EQ(refusal(QStringLiteral("abcde-fghjk")), QString());
    ASSERT_TRUE(account().signedIn());
    signOutAgain();
    toSecondStep();
    // The count starts at 4 again because this is a new challenge; attempts are not carried over
    // from the first one.
    EXPECT_EQ(refusal(QStringLiteral("abcde-fghjk")), QStringLiteral("That code is not right. 4 attempts left."));

    // A spent challenge goes back to the e-mail step with the reason.
    service.advanceTime(301'000);
    // The code is computed after the clock has moved, so it is current and the refusal can only
    // come from the age of the challenge.
    EXPECT_EQ(refusal(authenticatorCode(secret, service.now())),
              QStringLiteral("This sign-in has expired. Start again with a new email code."));
    EXPECT_FALSE(account().twoStepStep());
    EXPECT_FALSE(account().codeStep());
    EXPECT_EQ(account().signInError(), QStringLiteral("This sign-in has expired. Start again with a new email code."));
}

TEST_F(Accounts, SigningOutInALiveSessionEndsItFirstAndLeavesTheGateClosed)
{
    signIn(QStringLiteral("ann@example.org"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return client->link().isOnline(); }));
    // A second desk of another account hosts the session this desk asked for.
    fvtest::LiveDesk host(service.endpoint(), QString());
    fvtest::await(host->accountState().loadAccount());
    fvtest::await(host->accountState().startSignIn(QStringLiteral("bob@example.org")));
    fvtest::await(host->accountState().verifySignIn(service.lastCode(QStringLiteral("bob@example.org"))));
    // The other desk logs in the same process, so its token is looked for as well.
    issuedTokens << host->accountState().credential()->token;
    ASSERT_TRUE(host.online());

    const QString id = fvtest::acceptedSession(*client, *host, {QStringLiteral("screen.view")});
    ASSERT_FALSE(id.isEmpty());

    // From here on the records hold the sign-out's own traffic and nothing of the session's
    // set-up.
    service.clearRecords();
    // Read before the sign-out so that the request can be compared with the token the desk had at
    // that moment.
    const QString deviceToken = client->identity().token();
    fvtest::await(account().signOut());
    QStringList order;
    for (const auto& r : service.requests())
        order << r.path;
    const qsizetype ended = order.indexOf(QStringLiteral("/v1/sessions/") + id + QStringLiteral("/end"));
    const qsizetype signedOut = order.indexOf(QStringLiteral("/v1/auth/sign-out"));
    ASSERT_GE(ended, 0) << order.join(u' ').toStdString();
    // indexOf gives -1 for a path that was not requested. As ended is at least 0, being smaller
    // also proves that the sign-out was sent.
    EXPECT_LT(ended, signedOut);
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/sessions/") + id + QStringLiteral("/end")).front().body["reason"],
              "controller_stopped");
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/auth/sign-out")).front().body["deviceToken"], deviceToken.toStdString());
    // The host learns of the end separately from the sign-out, so it may still hold the session
    // when signOut returns.
    ASSERT_TRUE(fvtest::waitUntil([&] { return !host->session(); }));
    EXPECT_EQ(host->lastEndReason(), QStringLiteral("controller_stopped"));

    EXPECT_FALSE(account().signedIn());
    EXPECT_TRUE(account().signInBlocking());
    // The desk was online when it signed out, so the next sign-in is to bring it back by itself.
    EXPECT_TRUE(account().resumeAfterSignIn());
    EXPECT_EQ(account().signInError(), QString());
    EXPECT_FALSE(client->link().isOnline());
    EXPECT_FALSE(desk->store.records.contains(QStringLiteral("account:") + service.endpoint()));
    EXPECT_FALSE(account().signingOut());
}

TEST_F(Accounts, ASignOutTheServiceNoLongerKnowsStillSignsOutAfterDroppingTheWakeTarget)
{
    signIn(QStringLiteral("ann@example.org"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return client->link().isOnline(); }));
    // Makes the service refuse the sign-out as if it did not know the account. The desk must still
    // forget the account locally, and take back its wake target with a request of its own after
    // the refusal.
    dev::PlannedAnswer gone;
    gone.status = 401;
    gone.code = QStringLiteral("SIGN_IN_REQUIRED");
    gone.message = QStringLiteral("Sign in to continue.");
    service.planAnswers(QStringLiteral("POST"), QStringLiteral("/v1/auth/sign-out"), gone);
    service.clearRecords();
    fvtest::await(account().signOut());
    QStringList order;
    // The method is kept with the path, since the wake target's path says nothing about whether it
    // was set or removed.
    for (const auto& r : service.requests())
        order << r.method + QLatin1Char(' ') + r.path;
    const qsizetype signOut = order.indexOf(QStringLiteral("POST /v1/auth/sign-out"));
    const qsizetype wol = order.indexOf(QStringLiteral("DELETE /v1/devices/me/wol"));
    ASSERT_GE(wol, 0) << order.join(u',').toStdString();
    EXPECT_LT(signOut, wol);
    EXPECT_FALSE(account().signedIn());
    EXPECT_TRUE(account().signInRequired());
    EXPECT_EQ(account().signInError(), QString()) << "the sign-out's own refusal is no prompt";
    EXPECT_FALSE(client->link().isOnline());
}

TEST_F(Accounts, DeletionWithTheMailedCodeForgetsAccountAndIdentityAndTheNextConnectRegistersAnew)
{
    signIn(QStringLiteral("ann@example.org"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return client->link().isOnline(); }));
    // Kept because the deletion empties the identity, and the old id is needed afterwards to show
    // that the service has dropped it and that the new one differs.
    const QString oldDevice = client->identity().deviceId();
    ASSERT_TRUE(desk->prefs.getString(QStringLiteral("publicId")).has_value());

    try {
        fvtest::await(account().deleteAccount(QStringLiteral("123456")));
        ADD_FAILURE() << "deleted without a code";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code, QStringLiteral("OTP_EXPIRED"));
    }
    // No deletion code had been asked for, so the desk refused by itself: nothing was sent to the
    // account's path.
    EXPECT_TRUE(requestsTo(QStringLiteral("/v1/account")).isEmpty());

    fvtest::await(account().requestDeletionCode());
    ASSERT_TRUE(account().deletionChallenge().has_value());
    const AccountDeletion deletion = fvtest::await(
        account().deleteAccount(service.lastCode(QStringLiteral("ann@example.org"))));
    EXPECT_EQ(deletion.devices, 1);
    EXPECT_FALSE(account().signedIn());
    EXPECT_FALSE(account().account().has_value());
    EXPECT_EQ(account().signInError(), QStringLiteral("Your account was deleted."));
    EXPECT_EQ(account().signInEmail(), QString());
    EXPECT_TRUE(account().signInBlocking());
    EXPECT_TRUE(client->identity().publicId().isEmpty());
    EXPECT_TRUE(client->identity().deviceId().isEmpty());
    // The public id and the endpoint it belongs to are removed from the preferences too, not just
    // from memory, or a later start could take up the deleted identity.
    EXPECT_FALSE(desk->prefs.getString(QStringLiteral("publicId")).has_value());
    EXPECT_FALSE(desk->prefs.getString(QStringLiteral("publicIdEndpoint")).has_value());
    EXPECT_FALSE(desk->store.records.contains(QStringLiteral("account:") + service.endpoint()));
    EXPECT_FALSE(client->link().isOnline());
    EXPECT_FALSE(service.device(oldDevice).has_value());

    // Signing in again registers a new desk, without the "registered again" notice.
    service.advanceTime(31'000);
    signIn(QStringLiteral("ann@example.org"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return client->link().isOnline(); })) << client->noticeText().toStdString();
    EXPECT_NE(client->identity().deviceId(), oldDevice);
    EXPECT_FALSE(client->identity().reRegistered());
    EXPECT_EQ(client->noticeText(), QString());
}

TEST_F(Accounts, AddressBookIdsWithSlashAndQuestionMarkReachTheirEntry)
{
    signIn(QStringLiteral("ann@example.org"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return client->link().isOnline() && client->lists().addressBookAt(); }));
    // Put into a URL as they are, "a/b" would become two path segments and "c?d" would end at "c"
    // with a query after it. The entry "a" is there to show that a neighbour with a shorter id is
    // not changed by mistake.
    ASSERT_TRUE(service.seedAddressBook(client->identity().deviceId(),
                                        Json::array({{{"id", "a/b"}, {"publicId", "111222333"}, {"name", "One"}},
                                                     {{"id", "a"}, {"publicId", "444555666"}, {"name", "Two"}},
                                                     {{"id", "c?d"}, {"publicId", "777888999"}, {"name", "Three"}}})));
    fvtest::await(
        account().updateDevice(QStringLiteral("a/b"), QStringLiteral("111 222 333"), QStringLiteral(" Renamed ")));
    fvtest::await(account().removeDevice(QStringLiteral("c?d")));
    fvtest::await(account().saveDevice(QStringLiteral("123 456 789"), QStringLiteral("Saved")));
    QStringList names;
    for (const Json& entry : client->lists().addressBook())
        names << QString::fromStdString(entry.value("id", std::string())) + QLatin1Char('=')
                + QString::fromStdString(entry.value("name", std::string()));
    // Three were seeded, one was removed and one saved, which makes three again.
    ASSERT_EQ(names.size(), 3) << names.join(u',').toStdString();
    // The saved entry's id is not known to the test, so only the first two are compared. The new
    // name has lost its outer spaces.
    EXPECT_EQ(names.mid(0, 2), QStringList({QStringLiteral("a/b=Renamed"), QStringLiteral("a=Two")}));
}

TEST_F(Accounts, AnAccountAnswerHeldPastAChangeOfEndpointWritesNothing)
{
    signIn(QStringLiteral("ann@example.org"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return client->link().isOnline(); }));
    fvtest::await(client->goOffline(false));
    fvtest::await(account().refreshAccount());
    ASSERT_EQ(account().accountDevices().size(), 1);
    // An answer naming two desks, held until the endpoint has changed.
    dev::PlannedAnswer held;
    held.status = 200;
    held.body = dev::PlannedAnswer::Body::Raw;
    held.raw = QByteArray::fromStdString(Json{
        {"account", {{"accountId", "x"}, {"email", "late@example.org"}}},
        {"devices", Json::array({{{"deviceId", "d1"}}, {{"deviceId", "d2"}}})},
        {"twoStep", {{"enabled", true}}}}.dump());
    held.hold = true;
    service.planAnswers(QStringLiteral("GET"), QStringLiteral("/v1/auth/me"), held);
    // Earlier refreshes asked the same path, so the test waits for one request more than this. The
    // endpoint may change only when the held request is on its way.
    const qsizetype asked = requestsTo(QStringLiteral("/v1/auth/me")).size();
    bool finished = false;
    // The state and the flag are passed as parameters because a coroutine keeps those in its
    // frame. Captures would belong to the lambda object, which is gone after this statement while
    // the coroutine still waits.
    startDetached([](AccountState& state, bool& done) -> QCoro::Task<void> {
        try {
            auto refreshing = state.refreshAccount();
            co_await std::move(refreshing);
        } catch (...) {
        }
        // Set whether the refresh returned or threw: the test is about what was written, not about
        // how the call ended.
        done = true;
    }(account(), finished));
    ASSERT_TRUE(fvtest::waitUntil([&] { return requestsTo(QStringLiteral("/v1/auth/me")).size() > asked; }));
    const QString old = client->serviceEndpoint();
    // Another service on this computer; nothing is sent to it.
    client->setEndpoint(QStringLiteral("http://127.0.0.1:1"));
    service.releaseHeldAnswers();
    ASSERT_TRUE(fvtest::waitUntil([&] { return finished; }));
    client->setEndpoint(old);
    // The held answer named two desks, another address and two-step sign-in switched on, so each
    // of these three checks would show if it had been written.
    EXPECT_EQ(account().accountDevices().size(), 1);
    EXPECT_EQ(account().account()->email, QStringLiteral("ann@example.org"));
    EXPECT_EQ(account().twoStepEnabled(), false);
}

TEST_F(Accounts, ARequestToAnUnavailableDeskReadsTheAccountsDesksAgain)
{
    signIn(QStringLiteral("ann@example.org"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return client->link().isOnline(); }));
    service.clearRecords();
    try {
        fvtest::await(client->request(QStringLiteral("999888777")));
        ADD_FAILURE() << "a desk nobody registered was reached";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code, QStringLiteral("TARGET_UNAVAILABLE"));
    }
    // The account's desks may have changed: their list is read again, with the account.
    ASSERT_TRUE(fvtest::waitUntil([&] { return !requestsTo(QStringLiteral("/v1/auth/me")).isEmpty(); }));
    // The list is asked for with the account's token, not with the desk's own.
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/auth/me")).front().credential, QStringLiteral("account"));
}

TEST_F(Accounts, ARefusedBindingShowsTheSignInTextOfTheRefusal)
{
    // A desk that went online without an account signs in afterwards.
    service.setAccountsMode(dev::AccountsMode::Optional);
    fvtest::await(account().loadAccount());
    account().skipSignIn();
    ASSERT_TRUE(online()) << client->noticeText().toStdString();
    dev::PlannedAnswer limited;
    limited.status = 429;
    limited.code = QStringLiteral("RATE_LIMITED");
    limited.message = QStringLiteral("Slow down");
    // Planned only once the desk is online, or its first registration would have used up the
    // answer. The next registration is the one that binds the desk to the account.
    service.planAnswers(QStringLiteral("POST"), QStringLiteral("/v1/devices/register"), limited);
    fvtest::await(account().startSignIn(QStringLiteral("ann@example.org")));
    fvtest::await(account().verifySignIn(service.lastCode(QStringLiteral("ann@example.org"))));
    ASSERT_TRUE(account().signedIn());
    issuedTokens << account().credential()->token;
    // The text is the desk's own for this refusal, not the service's "Slow down". The sign-in
    // itself stands; only the binding is missing.
    EXPECT_EQ(client->noticeText(), QStringLiteral("Too many requests. Wait a few minutes before trying again."));
    EXPECT_FALSE(client->identity().registeredWithAccount());
}
