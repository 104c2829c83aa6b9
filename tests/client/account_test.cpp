// The stored account, the account configuration and the sign-in gate.
#include "fakes.h"

#include "support/async_test.h"
#include "platform/async.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

TEST(Account, GateTable)
{
    struct Case {
        const char* name;
        AccountsMode mode;
        bool signedIn;
        bool required;
        bool skipped;
        bool show;
        bool canSkip;
        bool blocking;
    };
    // Rows read mode, signed in, required, skipped, then the expected show, canSkip and blocking.
    // Off wins over required. A skip is ignored once sign-in is required, by mode or by flag: the
    // optional row with required and skipped both true still shows and blocks.
    const QList<Case> cases{
        {"accounts off", AccountsMode::off, false, true, false, false, false, false},
        {"unknown", AccountsMode::unknown, false, false, false, false, false, false},
        {"optional, offered", AccountsMode::optional, false, false, false, true, true, false},
        {"optional, skipped", AccountsMode::optional, false, false, true, false, true, false},
        {"optional, signed in", AccountsMode::optional, true, false, false, false, false, false},
        {"optional, sign-in required", AccountsMode::optional, false, true, true, true, false, true},
        {"required", AccountsMode::required, false, false, true, true, false, true},
        {"required, signed in", AccountsMode::required, true, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(signInGate(c.mode, c.signedIn, c.required, c.skipped), (SignInGate{c.show, c.canSkip, c.blocking}));
    }
}

TEST(Account, RequiredModePutsTheConnectOffAndSkippingResumesIt)
{
    // The service's mode is set before connect() because the mode decides whether a socket is
    // opened. With sign-in required, connect() returns with the link idle and leaves
    // resumeAfterSignIn() set.
    ClientFixture f;
    f.service.accounts = QStringLiteral("required");
    fvtest::await(f.c().connect());
    f.settle();
    EXPECT_TRUE(f.c().accountState().resumeAfterSignIn());
    EXPECT_FALSE(f.c().link().isConnecting());
    EXPECT_TRUE(f.service.sockets.isEmpty());
    EXPECT_EQ(f.c().statusText(), QStringLiteral("Offline"));

    // Changing the fake service does not reach the client by itself. loadAuthConfig() has to read
    // the configuration again before skipping becomes possible.
    f.service.accounts = QStringLiteral("optional");
    fvtest::await(f.c().accountState().loadAuthConfig());
    EXPECT_TRUE(f.c().accountState().canSkipSignIn());
    f.c().accountState().skipSignIn();
    f.settle();
    EXPECT_FALSE(f.c().accountState().showSignIn());
    // The socket list was empty above and connect() is not called a second time, so this one
    // socket comes from skipSignIn() resuming the remembered connect.
    EXPECT_EQ(f.service.sockets.size(), 1) << "the put-off connect starts";
}

TEST(Account, StoredRecordsAndConfigurationBelongToTheirEndpoint)
{
    ClientFixture f;
    // The key is "account:" plus the endpoint without trailing slashes. The endpoint is set with
    // two, so the lookup succeeds only if they are trimmed before the key is built.
    f.store.records[QStringLiteral("account:https://svc.example")] = QStringLiteral(
        R"({"accountToken":"t","accountId":"a1","email":"me@example.com"})");
    f.c().setEndpoint(QStringLiteral("https://svc.example//"));
    fvtest::await(f.c().accountState().loadStoredAccount());
    ASSERT_TRUE(f.c().accountState().account().has_value());
    EXPECT_EQ(f.c().accountState().account()->email, QStringLiteral("me@example.com"));
    // A change of endpoint drops the account from memory at once, with nothing awaited in between.
    f.c().setEndpoint(QStringLiteral("https://other.example"));
    EXPECT_FALSE(f.c().accountState().signedIn());
    EXPECT_FALSE(f.c().accountState().account().has_value());

    // An empty email, an empty token, a numeric id and a non-object each make the whole record
    // unusable. Decoding reports that as no value instead of throwing.
    for (const QString& damaged :
         {QStringLiteral(R"({"accountToken":"t","accountId":"a1","email":""})"),
          QStringLiteral(R"({"accountToken":"","accountId":"a1","email":"e"})"),
          QStringLiteral(R"({"accountToken":"t","accountId":1,"email":"e"})"), QStringLiteral("[1]")})
        EXPECT_FALSE(decodeStoredAccount(damaged).has_value()) << damaged.toStdString();

    // Bad values fall back one by one: the mode word is case-sensitive, so "REQUIRED" gives off, a
    // length of 3 gives 6 and a lifetime of 0 gives 600. A length sent as text also gives 6,
    // without spoiling the valid 86400 beside it.
    const AuthConfig upper = parseAuthConfig(Json{{"accounts", "REQUIRED"}, {"codeLength", 3}, {"codeTTLSeconds", 0}});
    EXPECT_EQ(upper.accountsMode, AccountsMode::off);
    EXPECT_EQ(upper.codeLength, 6);
    EXPECT_EQ(upper.codeTTLSeconds, 600);
    EXPECT_EQ(parseAuthConfig(Json{{"codeLength", "8"}, {"codeTTLSeconds", 86400}}).codeTTLSeconds, 86400);
    EXPECT_EQ(parseAuthConfig(Json{{"codeLength", "8"}}).codeLength, 6);
}

TEST(Account, ALateConfigAnswerAfterAnEndpointChangeIsIgnored)
{
    ClientFixture f;
    f.service.accounts = QStringLiteral("required");
    // Holding has to start before the request, so that the answer is still outstanding when the
    // endpoint changes.
    f.service.http->hold = true;
    AccountsMode answered = AccountsMode::unknown;
    // The state and the result are passed as parameters, not captured: the lambda object is gone
    // after this statement while its coroutine is still suspended, so captures would dangle.
    startDetached([](AccountState& account, AccountsMode& out) -> QCoro::Task<void> {
        auto configuring = account.loadAuthConfig();
        out = co_await std::move(configuring);
    }(f.c().accountState(), answered));
    f.c().setEndpoint(QStringLiteral("https://new.example"));
    f.service.http->release();
    f.settle();
    // The held answer said required. Taking it over would block the user at the new endpoint on
    // the word of the old one.
    EXPECT_EQ(answered, AccountsMode::unknown);
    EXPECT_EQ(f.c().accountState().accountsMode(), AccountsMode::unknown);
    EXPECT_FALSE(f.c().accountState().signInBlocking());
}

TEST(Account, SignInRequiredFromTheServiceRaisesTheGate)
{
    ClientFixture f;
    // The configuration says required only once the client has recorded the refusal. The first
    // read therefore lets connect() get as far as registering, and the required mode checked below
    // can only come from a second read.
    f.service.override = [&f](const Recorded& r) -> std::optional<HttpAnswer> {
        if (r.path == QLatin1String("/v1/auth/config") && f.c().accountState().signInRequired())
            return jsonAnswer(200, Json{{"accounts", "required"}});
        if (r.path == QLatin1String("/v1/devices/register"))
            return errorAnswer(401, QStringLiteral("SIGN_IN_REQUIRED"));
        return std::nullopt;
    };
    fvtest::await(f.c().connect());
    f.settle();
    EXPECT_TRUE(f.c().accountState().signInRequired());
    EXPECT_EQ(f.c().accountState().signInError(), QStringLiteral("Sign in to continue."));
    EXPECT_EQ(f.c().accountState().accountsMode(), AccountsMode::required);
    EXPECT_TRUE(f.c().accountState().signInBlocking());
    // A timed retry would meet the same 401, so the connect waits for the sign-in instead.
    EXPECT_FALSE(f.c().link().reconnectScheduled());
    EXPECT_TRUE(f.c().accountState().resumeAfterSignIn());
}
