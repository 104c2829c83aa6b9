// The HTTP API rules over an in-memory transport: decoding, errors and their side effects,
// credentials, and the texts of failures.
#include "fakes.h"

#include "support/async_test.h"
#include "support/nested_json.h"
#include "service/api_error.h"
#include "platform/async.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// The parameter order differs from the member order of HttpAnswer: retryAfter comes last here
// because it has a default, but it is the third member. A swapped pair in the initializer would
// still compile where both are byte arrays.
HttpAnswer raw(int status, QByteArray contentType, QByteArray body, std::optional<QByteArray> retryAfter = std::nullopt)
{
    return HttpAnswer{status, std::move(contentType), std::move(retryAfter), std::move(body)};
}

struct Outcome {
    std::optional<Json> result;
    std::optional<ApiError> error;
};

// Sends one request through the desk's API and sorts the outcome: a decoded body goes to result,
// an ApiError to error, and the other member stays empty. An exception of another type is not
// caught, so it leaves the helper and fails the test. The path does not matter, because the
// override ignores the request it is given.
Outcome call(ClientFixture& f, HttpAnswer answer)
{
    // The answer is captured by copy, since the override stays in the fixture after this helper
    // has returned.
    f.service.override = [answer](const Recorded&) { return std::optional<HttpAnswer>(answer); };
    try {
        return {fvtest::await(f.c().api(QStringLiteral("GET"), QStringLiteral("/v1/anything"))), std::nullopt};
    } catch (const ApiError& e) {
        return {std::nullopt, e};
    }
}

} // namespace

TEST(Api, AnswersDecodeByTheirCharsetAndFailuresBecomeApiErrors)
{
    struct Case {
        const char* name;
        HttpAnswer answer;
        // When set, the row expects success and the fields after it are not compared. When empty,
        // the row expects an ApiError whose four fields must match.
        std::optional<Json> result;
        int status;
        QString message;
        std::optional<QString> code;
        std::optional<int> retryAfter;
    };
    // The byte e9 is é in Latin-1. In UTF-8 it would start a longer sequence, and the quote that
    // follows cannot continue one, so the same body is readable or not depending on the charset
    // chosen.
    const QByteArray latin1Body = "{\"name\":\"Caf\xe9\"}";
    const QByteArray deepest = QByteArray::fromStdString(nestedJson("", kDeepestAccepted));
    const QByteArray tooDeep = QByteArray::fromStdString(nestedJson("", kDeepestAccepted + 1));
    // The body does carry a code and a message, but its row expects the plain "Request failed
    // (400)" and no code: nothing is taken from an error nested this deeply.
    const QByteArray deepError = QByteArray::fromStdString(
        nestedJson(R"("error":{"code":"X","message":"Deep"})", 100000));
    // The Latin-1 rows expect the two UTF-8 bytes c3 a9. JSON without a charset is read as UTF-8,
    // so there the same body is unreadable, while an unknown charset falls back to Latin-1. Of the
    // two Retry-After rows, " 30 " is trimmed and gives 30, and the date gives no value. A numeric
    // message is turned into the text "42".
    const QList<Case> cases{
        {"empty 204", raw(204, "", ""), Json::object(), 0, {}, {}, {}},
        {"json list", raw(200, "application/json", "[1,2]"), Json::array({1, 2}), 0, {}, {}, {}},
        {"latin-1 by name",
         raw(200, "application/json; charset=ISO-8859-1", latin1Body),
         Json{{"name", "Caf\xc3\xa9"}},
         0,
         {},
         {},
         {}},
        {"no charset, not json: latin-1",
         raw(200, "text/plain", latin1Body),
         Json{{"name", "Caf\xc3\xa9"}},
         0,
         {},
         {},
         {}},
        {"unknown charset: latin-1",
         raw(200, "application/json; charset=x-unknown", latin1Body),
         Json{{"name", "Caf\xc3\xa9"}},
         0,
         {},
         {},
         {}},
        {"invalid utf-8",
         raw(200, "application/json", latin1Body),
         {},
         200,
         QStringLiteral("The service returned an unreadable response"),
         {},
         {}},
        {"non-json 200",
         raw(200, "application/json", "<html>ok</html>"),
         {},
         200,
         QStringLiteral("The service returned an unreadable response"),
         {},
         {}},
        {"html 502",
         raw(502, "text/html", "<html>Bad gateway</html>"),
         {},
         502,
         QStringLiteral("Request failed (502)"),
         {},
         {}},
        {"redirect is a failure",
         raw(302, "text/html", "moved"),
         {},
         302,
         QStringLiteral("Request failed (302)"),
         {},
         {}},
        {"error object",
         raw(409, "application/json", R"({"error":{"code":"SESSION_STATE","message":"Not now","cause":"x"}})", " 30 "),
         {},
         409,
         QStringLiteral("Not now"),
         QStringLiteral("SESSION_STATE"),
         30},
        {"retry-after as a date",
         raw(429, "application/json", R"({"error":{"code":"RATE_LIMITED"}})", "Wed, 21 Oct 2015 07:28:00 GMT"),
         {},
         429,
         QStringLiteral("Request failed (429)"),
         QStringLiteral("RATE_LIMITED"),
         std::nullopt},
        {"message that is a number",
         raw(400, "application/json", R"({"error":{"message":42}})"),
         {},
         400,
         QStringLiteral("42"),
         {},
         {}},
        {"64 levels", raw(200, "application/json", deepest), Json::parse(deepest.toStdString()), 0, {}, {}, {}},
        {"65 levels",
         raw(200, "application/json", tooDeep),
         {},
         200,
         QStringLiteral("The service returned an unreadable response"),
         {},
         {}},
        {"an error nested 100000 levels",
         raw(400, "application/json", deepError),
         {},
         400,
         QStringLiteral("Request failed (400)"),
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each row keeps one row's override and any state left by its error away
        // from the next.
        ClientFixture f;
        const Outcome out = call(f, c.answer);
        if (c.result) {
            ASSERT_TRUE(out.result.has_value());
            EXPECT_EQ(*out.result, *c.result);
        } else {
            ASSERT_TRUE(out.error.has_value());
            // An unreadable body still reports the status that arrived, so an ApiError can carry
            // 200. The status alone does not tell success from failure.
            EXPECT_EQ(out.error->status, c.status);
            EXPECT_EQ(out.error->message, c.message);
            EXPECT_EQ(out.error->code, c.code);
            EXPECT_EQ(out.error->retryAfter, c.retryAfter);
        }
    }
}

TEST(Api, RegistrationAnswersAreReadWhereTheyArrive)
{
    struct Case {
        const char* name;
        Json answer;
        std::optional<Registration> read; // none: refused
    };
    const QString tok = QStringLiteral("tok");
    // A missing member is accepted and stays empty, but one that is present with a bad value
    // refuses the whole answer. So {} reads as an empty Registration, while a null token is an
    // error. The accepted desk ID has nine digits, the refused one eight.
    const QList<Case> cases{
        {"a first registration", Json{{"deviceId", "dev-1"}, {"publicId", "123456789"}, {"token", "tok"}},
         Registration{QStringLiteral("dev-1"), QStringLiteral("123456789"), tok}},
        {"a later one with a new token only", Json{{"token", "tok"}}, Registration{std::nullopt, std::nullopt, tok}},
        {"a later one without members", Json::object(), Registration{}},
        {"a list", Json::array({1}), std::nullopt},
        {"a device id that is a number", Json{{"deviceId", 12}, {"token", "tok"}}, std::nullopt},
        {"a token that is null", Json{{"token", nullptr}}, std::nullopt},
        {"a token with a blank", Json{{"token", "to k"}}, std::nullopt},
        {"a desk ID of eight digits", Json{{"publicId", "12345678"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.read) {
            EXPECT_EQ(parseRegistration(c.answer), *c.read);
            continue;
        }
        try {
            parseRegistration(c.answer);
            // ADD_FAILURE records the failure and goes on, so the remaining rows still run; FAIL
            // would return from the test here.
            ADD_FAILURE() << "accepted";
        } catch (const FormatError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("The service returned an unreadable registration"));
        }
    }
    // A token without the two IDs can be read but does not count as complete.
    EXPECT_FALSE(parseRegistration(Json{{"token", "tok"}}).complete());
}

TEST(Api, RetryableAndUserTexts)
{
    // These errors differ in their status alone, so the status decides the answers below: 408, 429
    // and 502 may be tried again, 401 and 409 may not.
    const auto api = [](int status) {
        return std::make_exception_ptr(ApiError(status, {}, {}, {}, {}, QStringLiteral("x")));
    };
    EXPECT_TRUE(retryableConnectError(api(502)));
    EXPECT_TRUE(retryableConnectError(api(429)));
    EXPECT_TRUE(retryableConnectError(api(408)));
    EXPECT_FALSE(retryableConnectError(api(401)));
    EXPECT_FALSE(retryableConnectError(api(409)));
    EXPECT_TRUE(retryableConnectError(std::make_exception_ptr(TimeoutError())));
    EXPECT_TRUE(retryableConnectError(
        std::make_exception_ptr(NetworkError(NetworkError::Kind::Socket, QStringLiteral("refused")))));
    EXPECT_FALSE(retryableConnectError(std::make_exception_ptr(StateError(QStringLiteral("no")))));
    // The leading "Exception: " is cut off before the text is shown to the user.
    EXPECT_EQ(userMessage(std::make_exception_ptr(std::runtime_error("Exception: Disk full"))),
              QStringLiteral("Disk full"));
    // The generic "Request failed (403)" says nothing useful, so the caller's fallback replaces
    // it. A text of the service's own is kept, with the blanks around it trimmed.
    EXPECT_EQ(serviceText(ApiError(403, {}, {}, {}, {}, QStringLiteral("Request failed (403)")), QStringLiteral("F")),
              QStringLiteral("F"));
    EXPECT_EQ(serviceText(ApiError(403, {}, {}, {}, {}, QStringLiteral("  Mine ")), QStringLiteral("F")),
              QStringLiteral("Mine"));
    EXPECT_EQ(
        connectErrorMessage(std::make_exception_ptr(TimeoutError()), QStringLiteral("https://svc.example:8443/x")),
        QStringLiteral(
            "Cannot reach the Farolivent service at svc.example:8443. Check the address and your connection."));
    EXPECT_EQ(
        connectErrorMessage(std::make_exception_ptr(TimeoutError()), QStringLiteral("https://svc.example")),
        QStringLiteral("Cannot reach the Farolivent service at svc.example. Check the address and your connection."));
    EXPECT_EQ(
        KeyringUnavailable().text(),
        QStringLiteral("Farolivent could not store this desk's sign-in in this device's secure storage. Try again."));
}

TEST(Api, DeviceBlockedBlocksBeforeTheCallerSeesTheError)
{
    ClientFixture f;
    // Filled inside the catch block below, because the order is what is tested: the notice must
    // already be there when the error reaches the caller, not some time later.
    QString noticeSeen;
    f.service.override = [](const Recorded&) {
        return std::optional<HttpAnswer>(
            errorAnswer(403, QStringLiteral("DEVICE_BLOCKED"), QStringLiteral("Request failed (403)")));
    };
    try {
        fvtest::await(f.c().api(QStringLiteral("GET"), QStringLiteral("/v1/x")));
        FAIL() << "no error";
    } catch (const ApiError& e) {
        noticeSeen = f.c().blockedNotice();
    }
    // The service sent only the generic failure text, so the notice shows the fallback. The second
    // fixture further down sends a text of its own and expects that one unchanged.
    EXPECT_EQ(noticeSeen, blockedFallbackText());
    EXPECT_TRUE(f.c().deviceBlocked());
    f.c().setEndpoint(QStringLiteral("https://other.example"));
    EXPECT_FALSE(f.c().deviceBlocked()) << "a block belongs to its endpoint";

    ClientFixture g;
    g.service.override = [](const Recorded&) {
        return std::optional<HttpAnswer>(
            errorAnswer(403, QStringLiteral("DEVICE_BLOCKED"), QStringLiteral("Blocked by the admin")));
    };
    EXPECT_THROW(fvtest::await(g.c().api(QStringLiteral("GET"), QStringLiteral("/v1/x"))), ApiError);
    EXPECT_EQ(g.c().noticeText(), QStringLiteral("Blocked by the admin"));
}

TEST(Api, CredentialsGoOnlyToTheEndpointThatIssuedThem)
{
    ClientFixture f;
    // The record's key contains the endpoint, which ties the account to that one address. It is
    // stored before the fixture goes online, and the sign-in is asserted right after.
    f.store.records[QStringLiteral("account:http://127.0.0.1:8787")] = QStringLiteral(
        R"({"accountToken":"account-secret","accountId":"a1","email":"me@example.com"})");
    f.goOnline();
    ASSERT_EQ(f.c().identity().token(), QStringLiteral("tok-1"));
    ASSERT_TRUE(f.c().accountState().signedIn());
    // Going online has already made requests of its own. Remembering their number lets mid(first)
    // return just those made from here on.
    const qsizetype first = f.service.http->requests.size();
    const auto get = [&f](ApiAuth auth) {
        fvtest::await(
            f.c().serviceApi().call(QStringLiteral("GET"), QStringLiteral("/v1/sessions"), std::nullopt, auth));
    };
    get(ApiAuth::device);
    get(ApiAuth::account);
    get(ApiAuth::none);
    // Everything before this goes to the endpoint that issued the credentials, everything after to
    // another one. The two later calls ask for the same kinds of credential again, so an empty
    // header can only come from the change of endpoint.
    f.c().setEndpoint(QStringLiteral("http://localhost:9999"));
    get(ApiAuth::device);
    get(ApiAuth::account);
    const auto r = f.service.http->requests.mid(first);
    // Three calls before the change and two after. This must be an ASSERT, since the checks below
    // index into the list; it also shows that changing the endpoint sent no request of its own.
    ASSERT_EQ(r.size(), 5);
    EXPECT_EQ(r[0].authorization, "Bearer tok-1");
    EXPECT_EQ(r[1].authorization, "Account account-secret");
    EXPECT_EQ(r[2].authorization, "");
    EXPECT_EQ(r[3].authorization, "") << "the old service's device token must not reach the new one";
    EXPECT_EQ(r[4].authorization, "");
}

TEST(Api, DismissingTheNoticeClearsItAndTellsTheScreens)
{
    ClientFixture f;
    int changes = 0;
    QObject::connect(&f.c(), &Desk::changed, &f.c(), [&] { ++changes; });
    f.c().blockedByService(QStringLiteral("Blocked by the admin"));
    ASSERT_EQ(f.c().noticeText(), QStringLiteral("Blocked by the admin"));
    // The block may emit the signal too, so the count is taken after it. Dismissing must then add
    // exactly one.
    const int before = changes;
    f.c().dismissNotice();
    EXPECT_TRUE(f.c().noticeText().isEmpty());
    EXPECT_EQ(changes, before + 1);
}

TEST(Api, RefreshUnwrapsListsAndDoesNothingOffline)
{
    ClientFixture f;
    // The fixture has not gone online, so the refresh has to finish normally without sending
    // anything.
    fvtest::await(f.c().refresh());
    EXPECT_TRUE(f.service.http->requests.isEmpty());
    // The link is marked online directly, without the fixture's goOnline, so the refresh below
    // starts from an empty request list.
    f.c().link().markOnline({}, 0, std::nullopt);
    f.service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
        if (r.path == QLatin1String("/v1/address-book"))
            return jsonAnswer(200, Json{{"entries", Json::array({Json{{"id", "a"}}})}});
        if (r.path == QLatin1String("/v1/sessions"))
            return jsonAnswer(200, Json{{"sessions", Json::array({Json{{"id", "s"}}})}});
        return std::nullopt;
    };
    fvtest::await(f.c().refresh());
    // The service wraps its lists as {"entries": [...]} and {"sessions": [...]}, and what is kept
    // is the bare array.
    EXPECT_EQ(f.c().lists().addressBook(), Json::array({Json{{"id", "a"}}}));
    EXPECT_EQ(f.c().lists().sessionHistory(), Json::array({Json{{"id", "s"}}}));
    // Two refreshes were called but just the online one brought a history, so the generation is 1.
    EXPECT_EQ(f.c().lists().historyGeneration(), 1);
}
