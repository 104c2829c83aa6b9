// What the account calls read out of the service's answers and the texts shown for them, and
// the account's rules that need no service: the paths of the address-book calls, and a sign-in
// answer that arrives for an endpoint no longer in use.
#include "fakes.h"

#include "platform/browser_opener.h"
#include "service/account_texts.h"
#include "service/web_origin.h"
#include "service/api_error.h"
#include "support/async_test.h"
#include "platform/async.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// Builds an error as the account calls would receive it. A null code, cause or body becomes an
// absent value, while an empty object still counts as a body. The default message serves as a
// marker: where a table expects it, the service's wording was passed through unchanged.
ApiError apiError(int status, const char* code, Json body = Json(), std::optional<int> retryAfter = std::nullopt,
                  const char* cause = nullptr, const char* message = "The service's own words.")
{
    return ApiError(status, code ? std::optional<QString>(QString::fromLatin1(code)) : std::nullopt,
                    body.is_null() ? std::nullopt : std::optional<Json>(body), retryAfter,
                    cause ? std::optional<QString>(QString::fromLatin1(cause)) : std::nullopt,
                    QString::fromLatin1(message));
}

} // namespace

TEST(AccountTexts, EmailAddresses)
{
    // Trimming has to cover the no-break space as well as the blank and the tab; the rest is
    // lowercased.
    EXPECT_EQ(normalizeEmail(QStringLiteral(" \u00a0Ann@Example.ORG\t")), QStringLiteral("ann@example.org"));
    struct Case {
        QString address;
        bool valid;
    };
    // The upper limit is 254 bytes of UTF-8, not characters. "@b.org" takes 6, so 248 letters fit
    // and 249 do not. With the two-byte letter, 246 + 2 + 6 = 254 fits, but 247 + 2 + 6 = 255
    // fails although it is only 254 characters long.
    const QList<Case> cases{
        {QStringLiteral("ann@example.org"), true},
        {QStringLiteral("ann@.example"), true}, // the domain part merely starts with "."
        {QStringLiteral("ann@example"), false},
        {QStringLiteral("@example.org"), false},
        {QStringLiteral("a@b@example.org"), false},
        {QStringLiteral("ann @example.org"), false},
        {QStringLiteral("ann\u00a0@example.org"), false},
        {QStringLiteral("ann\u0007@example.org"), false},
        {QString(), false},
        {QString(248, u'a') + QStringLiteral("@b.org"), true},
        {QString(249, u'a') + QStringLiteral("@b.org"), false},
        {QString(246, u'a') + QStringLiteral("\u00e9@b.org"), true}, // 254 bytes with a two-byte letter
        {QString(247, u'a') + QStringLiteral("\u00e9@b.org"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validEmail(c.address), c.valid) << c.address.size() << " " << c.address.left(20).toStdString();
}

TEST(AccountTexts, TwoStepCodes)
{
    struct Case {
        const char* typed;
        std::optional<QString> code;
    };
    // Two forms are accepted once blanks and hyphens are removed: six ASCII digits, or ten
    // characters of a restricted alphabet in either case, returned in upper case. A general
    // Unicode digit test would wrongly let the Arabic-Indic row through.
    const QList<Case> cases{
        {"123456", QStringLiteral("123456")},
        {"123 456", QStringLiteral("123456")},
        {" 123-456 ", QStringLiteral("123456")},
        {"abcde-fghjk", QStringLiteral("ABCDEFGHJK")},
        {"ABCDE FGHJK", QStringLiteral("ABCDEFGHJK")},
        {"ABCDEFGHJI", std::nullopt}, // I is not in the alphabet
        {"ABCDEFGH0K", std::nullopt},
        {"12345", std::nullopt},
        {"1234567", std::nullopt},
        {"\u0661\u0662\u0663\u0664\u0665\u0666", std::nullopt}, // digits other than ASCII
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(twoStepCode(QString::fromUtf8(c.typed)), c.code) << c.typed;
}

TEST(AccountTexts, RefusalsOfTheAccountCalls)
{
    struct Case {
        const char* name;
        ApiError error;
        QString text;
    };
    // Taken from the code under test, so the expected sentences follow the address if it changes.
    const QString support = supportEmail();
    // The error code is looked at before the status. An unknown code with 503 gets the restarting
    // text, whereas CAPACITY and TWO_STEP_UNAVAILABLE keep the service's message despite the same
    // status. For a suspended account the generic "Request failed (403)" counts as no wording, so
    // the built-in sentence replaces it. For RATE_LIMITED the cause picks the sentence and the
    // wait its ending: 3660 s reads 1 h 1 min, 61 s reads 1 min 1 s, and 0 is treated like a
    // missing wait.
    const QList<Case> cases{
        {"invalid email", apiError(400, "INVALID_EMAIL"), QStringLiteral("Enter a valid email address.")},
        {"wrong code", apiError(400, "OTP_INVALID"), QStringLiteral("That code is not right.")},
        {"expired code", apiError(410, "OTP_EXPIRED"), QStringLiteral("This code has expired. Ask for a new one.")},
        {"no mail", apiError(503, "MAIL_UNAVAILABLE"),
         QStringLiteral("We could not send the code. Try again in a moment.")},
        {"sign in", apiError(401, "SIGN_IN_REQUIRED"), QStringLiteral("Sign in to continue.")},
        {"other account", apiError(409, "DEVICE_OTHER_ACCOUNT"),
         QStringLiteral("This device belongs to another account.")},
        {"restarting", apiError(503, "SERVICE_RESTARTING"),
         QStringLiteral("The service is restarting. Try again in a moment.")},
        {"capacity", apiError(503, "CAPACITY"), QStringLiteral("The service's own words.")},
        {"suspended, worded", apiError(403, "ACCOUNT_SUSPENDED"), QStringLiteral("The service's own words.")},
        {"suspended, unworded",
         apiError(403, "ACCOUNT_SUSPENDED", Json(), std::nullopt, nullptr, "Request failed (403)"),
         QStringLiteral("This account is suspended. Write to ") + support + QLatin1Char('.')},
        {"sign-ups closed", apiError(403, "SIGNUPS_CLOSED", Json(), std::nullopt, nullptr, ""),
         QStringLiteral("New sign-ups are paused. Try again later.")},
        {"blocked", apiError(403, "DEVICE_BLOCKED", Json(), std::nullopt, nullptr, ""),
         QStringLiteral("This desk is blocked. Write to ") + support + QLatin1Char('.')},
        {"unknown 503", apiError(503, "SOMETHING_ELSE"),
         QStringLiteral("The service is restarting. Try again in a moment.")},
        {"two-step unavailable 503", apiError(503, "TWO_STEP_UNAVAILABLE"), QStringLiteral("The service's own words.")},
        {"unknown 400", apiError(400, "SOMETHING_ELSE"), QStringLiteral("The service's own words.")},
        {"resend, with a wait", apiError(429, "RATE_LIMITED", Json(), 45, "otp_resend"),
         QStringLiteral("A code was sent a moment ago. You can ask for a new one in 45 s.")},
        {"resend, no wait", apiError(429, "RATE_LIMITED", Json(), 0, "otp_resend"),
         QStringLiteral("A code was sent a moment ago. Wait a minute before asking for a new one.")},
        {"hourly", apiError(429, "RATE_LIMITED", Json(), 3660, "otp_hourly"),
         QStringLiteral("Too many codes were sent to this email address. Try again in 1 h 1 min.")},
        {"hourly, no wait", apiError(429, "RATE_LIMITED", Json(), std::nullopt, "otp_hourly"),
         QStringLiteral("Too many codes were sent to this email address. Try again later.")},
        {"address", apiError(429, "RATE_LIMITED", Json(), 61, "otp_address"),
         QStringLiteral("Too many sign-in codes were asked for from your network. Try again in 1 min 1 s.")},
        {"address, no wait", apiError(429, "RATE_LIMITED", Json(), std::nullopt, "otp_address"),
         QStringLiteral("Too many sign-in codes were asked for from your network. Try again later.")},
        {"other cause", apiError(429, "RATE_LIMITED", Json(), 5, "whatever"),
         QStringLiteral("Too many requests. Try again in 5 s.")},
        {"no cause, no wait", apiError(429, "RATE_LIMITED"),
         QStringLiteral("Too many requests. Wait a few minutes before trying again.")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accountErrorText(c.error), c.text) << c.name;
}

TEST(AccountTexts, AttemptsAndTheSecondStep)
{
    // The count may stand inside the error object or beside it, and both places have to be read.
    // The third body carries no code, so the code that matters is the one held by the ApiError.
    const Json inner2{{"error", {{"code", "OTP_INVALID"}, {"attemptsLeft", 2}}}};
    const Json outer1{{"error", {{"code", "OTP_INVALID"}}}, {"attemptsLeft", 1}};
    const Json zero{{"error", {{"attemptsLeft", 0}}}};
    struct Attempts {
        const char* name;
        ApiError error;
        std::optional<int> left;
        QString text;
    };
    // A fraction is cut down, 2.7 to 2. A negative or textual count is unknown, which differs from
    // 0: zero tells the user to ask for a new code. With OTP_EXPIRED a count of 2 in the body is
    // ignored.
    const QList<Attempts> attempts{
        {"in the error object", apiError(400, "OTP_INVALID", inner2), 2, QStringLiteral("2 attempts left.")},
        {"at the top", apiError(400, "OTP_INVALID", outer1), 1, QStringLiteral("1 attempt left.")},
        {"none left", apiError(400, "OTP_INVALID", zero), 0, QStringLiteral("Ask for a new one.")},
        {"a fraction", apiError(400, "OTP_INVALID", Json{{"attemptsLeft", 2.7}}), 2,
         QStringLiteral("2 attempts left.")},
        {"negative", apiError(400, "OTP_INVALID", Json{{"attemptsLeft", -1}}), std::nullopt, QString()},
        {"text", apiError(400, "OTP_INVALID", Json{{"attemptsLeft", "2"}}), std::nullopt, QString()},
        {"other code", apiError(400, "OTP_EXPIRED", inner2), std::nullopt, QString()},
    };
    for (const Attempts& c : attempts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(attemptsLeftOf(c.error), c.left);
        // Rows without a count have no text to compare; the check also guards the dereference.
        if (c.left) {
            EXPECT_EQ(attemptsLeftText(*c.left), c.text);
        }
    }

    // Wraps the details in the "error" object and picks the status that goes with the code, 429
    // for RATE_LIMITED and 400 otherwise. The null test comes first because the code is then
    // compared as a byte array.
    const auto twoStep = [](const char* code, Json error, std::optional<int> retryAfter = std::nullopt,
                            const char* cause = nullptr) {
        return apiError(code && QByteArray(code) == "RATE_LIMITED" ? 429 : 400, code, Json{{"error", error}},
                        retryAfter, cause);
    };
    struct Second {
        const char* name;
        ApiError error;
        bool spent;
        QString text;
    };
    // Spent means that the challenge cannot be used again and the sign-in has to start over: no
    // attempts left, or expired. A lock is not spent, since the same challenge can be tried after
    // the wait, here 90 s shown as 1 min 30 s. An unknown count is not spent either. Other codes
    // get the same sentence as in the account calls' table.
    const QList<Second> second{
        {"wrong, 3 left", twoStep("TWO_STEP_INVALID", {{"attemptsLeft", 3}}), false,
         QStringLiteral("That code is not right. 3 attempts left.")},
        {"wrong, none left", twoStep("TWO_STEP_INVALID", {{"attemptsLeft", 0}}), true,
         QStringLiteral("That code is not right. Start again.")},
        {"wrong, count unknown", twoStep("TWO_STEP_INVALID", Json::object()), false,
         QStringLiteral("That code is not right.")},
        {"expired", twoStep("TWO_STEP_EXPIRED", Json::object()), true,
         QStringLiteral("This sign-in has expired. Start again with a new email code.")},
        {"locked", twoStep("RATE_LIMITED", Json::object(), 90, "two_step_locked"), false,
         QStringLiteral("Too many wrong codes. Try again in 1 min 30 s.")},
        {"locked, no wait", twoStep("RATE_LIMITED", Json::object(), std::nullopt, "two_step_locked"), false,
         QStringLiteral("Too many wrong codes. Try again later.")},
        {"other", twoStep("OTP_EXPIRED", Json::object()), false,
         QStringLiteral("This code has expired. Ask for a new one.")},
    };
    for (const Second& c : second) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(twoStepSpent(c.error), c.spent);
        EXPECT_EQ(twoStepErrorText(c.error), c.text);
    }

    // The id is a Json value so that the cases below can also send a number in place of text.
    const auto required = [](Json id) {
        return apiError(401, "TWO_STEP_REQUIRED",
                        Json{{"error", {{"code", "TWO_STEP_REQUIRED"}, {"challengeId", id}}}});
    };
    // An id of 64 characters is still accepted. One more, an empty one or a number yields no
    // challenge at all, not a shortened or converted id.
    EXPECT_EQ(twoStepChallengeOf(required(std::string(64, 'c'))), QString(64, u'c'));
    EXPECT_EQ(twoStepChallengeOf(required(std::string(65, 'c'))), std::nullopt);
    EXPECT_EQ(twoStepChallengeOf(required("")), std::nullopt);
    EXPECT_EQ(twoStepChallengeOf(required(7)), std::nullopt);
}

TEST(AccountTexts, AccountDetailsAndDesks)
{
    struct Case {
        const char* name;
        Json device;
        bool kept;
        bool wakeable;
    };
    // A non-empty deviceId decides whether an entry is kept. Waking needs more: wol must be the
    // boolean true, not the text "true", and the status must be given as offline. A missing status
    // does not count as offline.
    const QList<Case> cases{
        {"wol as text", {{"deviceId", "d"}, {"wol", "true"}, {"status", "offline"}}, true, false},
        {"sleeping", {{"deviceId", "d"}, {"wol", true}, {"status", "offline"}}, true, true},
        {"online", {{"deviceId", "d"}, {"wol", true}, {"status", "online"}}, true, false},
        {"no status", {{"deviceId", "d"}, {"wol", true}}, true, false},
        {"no device id", {{"wol", true}, {"status", "offline"}}, false, false},
        {"empty device id", {{"deviceId", ""}}, false, false},
        {"not an object", Json::array(), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto device = AccountDevice::fromJson(c.device);
        EXPECT_EQ(device.has_value(), c.kept);
        if (device) {
            EXPECT_EQ(device->wakeable(), c.wakeable);
        }
    }
    // Faulty optional fields do not cost the entry: an empty lastSeen becomes absent and a numeric
    // name becomes empty.
    const auto seen = AccountDevice::fromJson(Json{{"deviceId", "d"}, {"lastSeen", ""}, {"name", 3}});
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->lastSeen, std::nullopt);
    EXPECT_EQ(seen->name, QString());

    // Of the four entries, the number and the one without an id are dropped. The remaining two
    // keep their order, which is why index 1 is "two".
    const Json me{{"account", {{"accountId", "a"}, {"email", "ann@example.org"}}},
                  {"devices", Json::array({{{"deviceId", "one"}}, 7, {{"name", "no id"}}, {{"deviceId", "two"}}})},
                  {"twoStep", {{"enabled", true}}}};
    const auto details = parseMe(me);
    ASSERT_TRUE(details);
    ASSERT_EQ(details->devices.size(), 2);
    EXPECT_EQ(details->devices[1].deviceId, QStringLiteral("two"));
    // An account without an email makes the whole answer unusable, while a device list of the
    // wrong type merely counts as empty.
    EXPECT_FALSE(parseMe(Json{{"account", {{"accountId", "a"}}}}).has_value());
    EXPECT_EQ(parseMe(Json{{"account", me["account"]}, {"devices", "x"}})->devices.size(), 0);
    EXPECT_EQ(twoStepEnabledOf(me), true);
    // A value that is not a boolean gives unknown, not false, so a malformed answer is not
    // reported as two-step being switched off.
    EXPECT_EQ(twoStepEnabledOf(Json{{"twoStep", {{"enabled", "yes"}}}}), std::nullopt);

    // Matching ignores case, and an unknown word comes back as it was spelled. std::pair deduces
    // plain pointers from the literals, which gives words of different lengths the one type the
    // list needs.
    for (const auto& [word, label] :
         {std::pair{"MacOS", "macOS"}, std::pair{"linux", "Linux"}, std::pair{"WEB", "Browser"},
          std::pair{"browser", "Browser"}, std::pair{"iOS", "iOS"}, std::pair{"", "Unknown platform"},
          std::pair{"BeOS", "BeOS"}})
        EXPECT_EQ(platformLabel(QString::fromLatin1(word)), QString::fromLatin1(label)) << word;

    // Deletion counts as confirmed only when deleted is the boolean true. The device count is
    // secondary: -1 becomes 0 and the confirmation stands.
    EXPECT_EQ(parseAccountDeletion(Json{{"deleted", true}, {"devices", 3}})->devices, 3);
    EXPECT_EQ(parseAccountDeletion(Json{{"deleted", true}, {"devices", -1}})->devices, 0);
    EXPECT_FALSE(parseAccountDeletion(Json{{"deleted", false}}).has_value());
    EXPECT_FALSE(parseAccountDeletion(Json{{"deleted", "true"}}).has_value());
    EXPECT_FALSE(parseAccountDeletion(Json::object()).has_value());
}

TEST(AccountCalls, EveryAddressBookEntryIdIsOneEncodedPathSegment)
{
    ClientFixture f;
    // An empty success for any request is enough here, because the test looks at what was sent.
    f.service.override = [](const Recorded&) -> std::optional<HttpAnswer> { return jsonAnswer(200, Json::object()); };
    // Left unencoded, the slash would split the id into two segments, the question mark would
    // start a query and the hash a fragment. The percent sign must become %25, or the server would
    // take "%e" for the start of an escape.
    fvtest::await(f.c().accountState().updateDevice(QStringLiteral("a/b?c#d%e"), QStringLiteral("111 222 333"),
                                                    QStringLiteral(" Name ")));
    fvtest::await(f.c().accountState().removeDevice(QStringLiteral("a/b?c#d%e")));
    const QStringList paths = f.service.http->paths();
    EXPECT_TRUE(paths.contains(QStringLiteral("PATCH /v1/address-book/a%2Fb%3Fc%23d%25e")))
        << paths.join(u',').toStdString();
    EXPECT_TRUE(paths.contains(QStringLiteral("DELETE /v1/address-book/a%2Fb%3Fc%23d%25e")))
        << paths.join(u',').toStdString();
    // The DELETE is in the same list, so the body is compared for the PATCH alone. The desk ID has
    // lost its blanks and the name its outer spaces.
    for (const Recorded& r : f.service.http->requests)
        if (r.method == QLatin1String("PATCH")) {
            EXPECT_EQ(r.body, Json({{"publicId", "111222333"}, {"name", "Name"}}));
        }
}

TEST(AccountCalls, ASignInAnswerForAnEndpointNoLongerInUseSignsNothingIn)
{
    ClientFixture f;
    f.service.accounts = QStringLiteral("required");
    // Start and verify are answered here; returning no value leaves other paths to the fixture's
    // usual answers.
    f.service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
        if (r.path == QLatin1String("/v1/auth/email/start"))
            return jsonAnswer(200, Json{{"challengeId", "c1"}, {"resendAfterSeconds", -1}});
        if (r.path == QLatin1String("/v1/auth/email/verify"))
            return jsonAnswer(200,
                              Json{{"accountToken", "issued-by-the-first"},
                                   {"account", {{"accountId", "a"}, {"email", "ann@example.org"}}}});
        return std::nullopt;
    };
    AccountState& account = f.c().accountState();
    // This must finish before answers are held, since verifying needs the challenge that the start
    // call returns.
    fvtest::await(account.startSignIn(QStringLiteral("ann@example.org")));
    EXPECT_EQ(account.resendAt(), f.clock.nowMs() + 60'000) << "a negative resend wait counts as 60 s";
    f.service.http->hold = true;
    bool finished = false;
    // As a captureless lambda with reference parameters, the coroutine can outlive the lambda
    // object. Both referents live until the end of the test.
    startDetached([](AccountState& state, bool& done) -> QCoro::Task<void> {
        auto verifying = state.verifySignIn(QStringLiteral("123456"));
        co_await std::move(verifying);
        done = true;
    }(account, finished));
    // Kept so that the test can return to the endpoint that issued the token.
    const QString first = f.c().serviceEndpoint();
    f.c().setEndpoint(QStringLiteral("https://second.example"));
    f.service.http->release();
    f.settle();
    // Without this the checks below would also pass if verifying were still waiting for its
    // answer.
    ASSERT_TRUE(finished);
    EXPECT_FALSE(account.signedIn());
    EXPECT_FALSE(account.credential().has_value());
    // The prefix covers the record of any endpoint: the token may be filed neither under the new
    // one nor under the one that issued it.
    for (const auto& [key, value] : f.store.records)
        EXPECT_FALSE(key.startsWith(QStringLiteral("account:"))) << key.toStdString();
    // Going back shows that the late answer was dropped, not put aside for its own endpoint.
    f.c().setEndpoint(first);
    EXPECT_FALSE(account.signedIn());
}

TEST(AccountCalls, UsingAnotherEndpoint)
{
    ClientFixture f;
    f.service.accounts = QStringLiteral("optional");
    f.goOnline();
    const QString before = f.c().serviceEndpoint();
    // This address is refused with an exception once offline, as the next step shows. Here the
    // call returns quietly, so being online is checked before the address is.
    fvtest::await(f.c().useEndpoint(QStringLiteral("http://example.org")));
    EXPECT_EQ(f.c().serviceEndpoint(), before) << "nothing changes while online, not even a refusal";

    fvtest::await(f.c().goOffline(false));
    f.settle();
    try {
        fvtest::await(f.c().useEndpoint(QStringLiteral("http://example.org")));
        // Reached only if no exception was thrown; a wrong exception type would escape the handler
        // and fail the test as well.
        ADD_FAILURE() << "http off this computer was taken";
    } catch (const StateError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("Use HTTPS, or HTTP on localhost for development"));
    }
    EXPECT_EQ(f.c().serviceEndpoint(), before);

    // Raises the gate in optional mode, so that the switch below has a refusal to clear.
    f.c().accountState().requireSignIn(false);
    ASSERT_TRUE(f.c().accountState().signInBlocking());
    // Emptied so that the configuration request found afterwards must belong to the switch and not
    // to going online.
    f.service.http->requests.clear();
    // Outer spaces and trailing slashes are removed before the endpoint is used and saved. The
    // switch also clears the refusal and its message and reads the new service's mode, all before
    // the awaited call ends.
    fvtest::await(f.c().useEndpoint(QStringLiteral("  https://svc.example//  ")));
    EXPECT_EQ(f.c().serviceEndpoint(), QStringLiteral("https://svc.example"));
    EXPECT_EQ(f.prefs.getString(QStringLiteral("endpoint")), QStringLiteral("https://svc.example"));
    EXPECT_FALSE(f.c().accountState().signInRequired());
    EXPECT_EQ(f.c().accountState().signInError(), QString());
    EXPECT_EQ(f.c().accountState().accountsMode(), AccountsMode::optional);
    EXPECT_TRUE(f.service.http->paths().contains(QStringLiteral("GET /v1/auth/config")))
        << f.service.http->paths().join(u',').toStdString();

    // The desk ID saved for an endpoint shows again only for that endpoint.
    f.prefs.setString(QStringLiteral("publicId"), QStringLiteral("123456789"));
    f.prefs.setString(QStringLiteral("publicIdEndpoint"), QStringLiteral("https://saved.example"));
    // Loads the saved pair while a different endpoint is in use. The ID then has to appear through
    // setEndpoint() alone, whose trailing slash must not prevent the match.
    f.c().identity().loadSavedDeskId(f.c().serviceEndpoint());
    f.c().setEndpoint(QStringLiteral("https://saved.example/"));
    EXPECT_EQ(f.c().identity().publicId(), QStringLiteral("123456789"));
    // This host begins with the saved one, so a comparison by prefix would wrongly show the ID
    // here.
    f.c().setEndpoint(QStringLiteral("https://saved.example.org"));
    EXPECT_EQ(f.c().identity().publicId(), QString());
}

namespace {
// Stands in for the system browser. An address is noted before the answer is given, so an attempt
// that the browser turns down is recorded too.
struct RecordingOpener : BrowserOpener {
    QList<QUrl> opened;
    bool answer = true;
    QCoro::Task<bool> openUrl(QUrl url) override
    {
        opened << url;
        co_return answer;
    }
};
} // namespace

TEST(AccountCalls, WebOriginAndOpeningPagesInTheBrowser)
{
    ClientFixture f;
    AccountState& account = f.c().accountState();
    f.c().setEndpoint(QStringLiteral("https://api.svc.example"));
    // The setting keeps the path and loses only the outer spaces and the trailing slash, whereas
    // webOrigin() reduces it to scheme and host.
    account.setWebOrigin(QStringLiteral(" https://console.example/path/ "));
    EXPECT_EQ(account.webOriginSetting(), QStringLiteral("https://console.example/path"));
    EXPECT_EQ(f.prefs.getString(QStringLiteral("webOrigin")), QStringLiteral("https://console.example/path"));
    EXPECT_EQ(account.webOrigin(), QStringLiteral("https://console.example"));
    try {
        account.setWebOrigin(QStringLiteral("http://console.example"));
        ADD_FAILURE() << "http off this computer was taken";
    } catch (const StateError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("Use HTTPS, or HTTP on localhost for development"));
    }
    // A refused address leaves the earlier setting in place, so validation has to come before
    // anything is stored.
    EXPECT_EQ(account.webOriginSetting(), QStringLiteral("https://console.example/path"));
    // An empty setting returns to the origin derived from the endpoint, where the leading "api."
    // of the host becomes "app.".
    account.setWebOrigin(QString());
    EXPECT_EQ(account.webOrigin(), QStringLiteral("https://app.svc.example"));
    EXPECT_EQ(account.derivedWebOrigin(), QStringLiteral("https://app.svc.example"));

    RecordingOpener opener;
    fvtest::await(openInBrowser(opener, QStringLiteral("https://console.example/downloads")));
    // Refused for a script scheme, a local file and a user name in an https address. The error
    // repeats the address in full.
    for (const QString& refused : {QStringLiteral("javascript:alert(1)"), QStringLiteral("file:///etc/passwd"),
                                   QStringLiteral("https://user@console.example/")}) {
        try {
            fvtest::await(openInBrowser(opener, refused));
            ADD_FAILURE() << refused.toStdString();
        } catch (const StateError& error) {
            EXPECT_EQ(error.text(), QStringLiteral("Could not open ") + refused + QStringLiteral(" in your browser."));
        }
    }
    // Now the address is acceptable but the browser reports failure, which has to surface as the
    // same exception type.
    opener.answer = false;
    EXPECT_THROW(fvtest::await(openInBrowser(opener, QStringLiteral("https://console.example/x"))), StateError);
    // The two are the downloads page and the failed "/x". The three refused addresses were stopped
    // before the opener was called.
    ASSERT_EQ(opener.opened.size(), 2) << "only the safe addresses reach the browser";
    EXPECT_EQ(opener.opened.front(), QUrl(QStringLiteral("https://console.example/downloads")));
}
