// Pure rules of the signaling link: endpoints, client information, features, close reasons,
// timing, resume claims and answers, and the web console origin.
#include "service/endpoint_rules.h"
#include "service/link_timing.h"
#include "service/resume_rules.h"
#include "service/web_origin.h"

#include "support/qt_printers.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Checks rule functions that take text, numbers or JSON and return a value, with no connection or
// event loop behind them. Many tests walk a table of cases and stream the input into the failure
// message, so a failing row can be told apart. The resume tests follow one path: ids are claimed,
// the answer for one id is found in the server's message, and that answer is judged against the
// session still held. The helpers held and resumedAnswer build a matching pair, which a test then
// spoils in one place. This helper reads its literal as UTF-8, which the non-ASCII cases need.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

TEST(EndpointRules, ValidEndpoint)
{
    const struct {
        const char* endpoint;
        bool valid;
    } cases[] = {
        {"https://farolivent.example", true},
        {"https://farolivent.example/api/", true},
        {"https://farolivent.example:8443", true},
        {"http://127.0.0.1:8787", true},
        {"http://localhost:8787", true},
        {"http://[::1]:8787", true},
        {"http://192.168.1.20:8787", false},
        {"http://farolivent.example", false},
        {"https://user:pw@farolivent.example", false},
        {"https://@farolivent.example", false},
        {"https://farolivent.example?x=1", false},
        {"https://farolivent.example/#top", false},
        {"wss://farolivent.example", false},
        {"ftp://farolivent.example", false},
        {"https://", false},
        {"farolivent.example", false},
        {"", false},
        {"https://exa mple.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fv::validEndpoint(s(c.endpoint)), c.valid) << c.endpoint;
}

// A version is three dotted numbers with an optional suffix after a hyphen, 32 characters at most.
// An empty suffix and one that starts with a plus are refused.
TEST(EndpointRules, ClientInformationLimits)
{
    EXPECT_TRUE(fv::validVersion(s("1.0.3")));
    EXPECT_TRUE(fv::validVersion(s("10.20.30-beta.2-rc")));
    EXPECT_TRUE(fv::validVersion(s("1.2.3-") + QString(26, u'a')));  // 32 characters
    EXPECT_FALSE(fv::validVersion(s("1.2.3-") + QString(27, u'a'))); // 33
    EXPECT_FALSE(fv::validVersion(s("1.2")));
    // In a regular expression "$" also matches before a final line break, so a check anchored that
    // way would let this through.
    EXPECT_FALSE(fv::validVersion(s("1.2.3\n")));
    EXPECT_FALSE(fv::validVersion(s("1.2.3-")));
    EXPECT_FALSE(fv::validVersion(s("1.2.3+build")));
    // The first digit is Arabic-Indic: only ASCII digits count, though Unicode classes it as a
    // digit too.
    EXPECT_FALSE(fv::validVersion(s("١.2.3")));
    // The JSON form needs a string; a number is not turned into text first.
    EXPECT_FALSE(fv::validVersion(Json(1.2)));
    EXPECT_TRUE(fv::validVersion(Json("1.2.3")));

    // Runs of blanks, tabs and line breaks become one space and the ends are trimmed. The limit
    // counts UTF-8 bytes, not characters, and a cut never splits a character.
    EXPECT_EQ(fv::fitBytes(s("  Debian   GNU/Linux\t12 \n"), 64), s("Debian GNU/Linux 12"));
    // Twenty characters of three bytes fitted to 16 bytes keep five (15 bytes).
    EXPECT_EQ(fv::fitBytes(QString(20, QChar(0x20AC)), 16), QString(5, QChar(0x20AC)));
    EXPECT_EQ(fv::fitBytes(s("x86_64"), 16), s("x86_64"));
    // A cut that ends on a blank is trimmed again.
    EXPECT_EQ(fv::fitBytes(s("abcd efgh"), 5), s("abcd"));
}

// Repeats are dropped and the first order is kept. The list is taken whole or not at all: one
// wrong entry, an entry over 32 bytes or more than 16 entries gives an empty list, not a shortened
// one.
TEST(EndpointRules, FeatureList)
{
    EXPECT_EQ(fv::featureList(Json::array({"session.resume", "missed", "session.resume"})),
              (QStringList{s("session.resume"), s("missed")}));
    EXPECT_EQ(fv::featureList(Json::array()), QStringList());
    Json sixteen = Json::array();
    // The names differ, f0 to f15, so dropping repeats cannot bring the count down and the limit
    // itself is tested.
    for (int i = 0; i < 16; ++i)
        sixteen.push_back("f" + std::to_string(i));
    EXPECT_EQ(fv::featureList(sixteen).size(), 16);
    Json seventeen = sixteen;
    seventeen.push_back("f16");
    EXPECT_EQ(fv::featureList(seventeen), QStringList());
    EXPECT_EQ(fv::featureList(Json::array({"missed", 3})), QStringList());
    EXPECT_EQ(fv::featureList(Json::array({std::string(32, 'a')})).size(), 1);
    EXPECT_EQ(fv::featureList(Json::array({std::string(33, 'a')})), QStringList());
    // 11 three-byte characters are 33 bytes.
    EXPECT_EQ(fv::featureList(Json::array({QString(11, QChar(0x20AC)).toStdString()})), QStringList());
    EXPECT_EQ(fv::featureList(Json("missed")), QStringList());
}

// The code and the text must both match. Case and surrounding blanks are ignored, but the whole
// text is compared, so "Signed out now" does not count.
TEST(EndpointRules, ClosePredicates)
{
    EXPECT_TRUE(fv::signedOutClose(1008, s("  SIGNED OUT \n")));
    EXPECT_FALSE(fv::signedOutClose(1000, s("Signed out")));
    EXPECT_FALSE(fv::signedOutClose(1008, s("Signed out now")));
    EXPECT_FALSE(fv::signedOutClose(1008, QString()));
    EXPECT_TRUE(fv::deskBlockedClose(1008, s("desk blocked")));
    EXPECT_FALSE(fv::deskBlockedClose(1008, s("Signed out")));
}

TEST(LinkTiming, WholeNumbersAndGrace)
{
    EXPECT_EQ(fv::wholeNumber(Json(15)), 15);
    EXPECT_EQ(fv::wholeNumber(Json(15.0)), 15);
    EXPECT_EQ(fv::wholeNumber(Json(-3)), -3);
    // The largest integer accepted from a double. From the next one on, doubles can no longer tell
    // neighbouring integers apart, so the value might not be the one that was sent.
    EXPECT_EQ(fv::wholeNumber(Json(9007199254740991.0)), 9007199254740991LL);
    EXPECT_EQ(fv::wholeNumber(Json(9007199254740992.0)), std::nullopt);
    EXPECT_EQ(fv::wholeNumber(Json(15.5)), std::nullopt);
    EXPECT_EQ(fv::wholeNumber(Json("15")), std::nullopt);
    // Infinity and NaN have to be refused before any cast, since converting them to an integer is
    // undefined in C++.
    EXPECT_EQ(fv::wholeNumber(Json(std::numeric_limits<double>::infinity())), std::nullopt);
    EXPECT_EQ(fv::wholeNumber(Json(std::nan(""))), std::nullopt);
    EXPECT_EQ(fv::wholeNumber(Json()), std::nullopt);
    // A boolean is not a number here, whereas graceLeft further down counts true as 1.
    EXPECT_EQ(fv::wholeNumber(Json(true)), std::nullopt);

    // A grace is a whole number from 10 to 30, both included. Anything else gives 0, which the
    // timer rules in the next test treat as no grace at all.
    const struct {
        Json value;
        int grace;
    } cases[] = {{15, 15}, {15.0, 15}, {10, 10}, {30, 30}, {9, 0}, {31, 0}, {15.5, 0}, {"15", 0}, {Json(), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(fv::validGrace(c.value), c.grace) << c.value.dump();
}

// The watchdog is the grace less 5 seconds, at most 15 seconds, and the heartbeat is a third of
// it, cut to whole milliseconds. Grace 12 gives 7000 ms and 7000 / 3 = 2333 ms. From 20 upwards
// the cap holds. A grace outside 10 to 30, such as 0 or 9, gives the standard 15000 and 5000.
TEST(LinkTiming, LiveTimersFollowTheGrace)
{
    const struct {
        int grace;
        long long watchdogMs;
        long long heartbeatMs;
    } cases[] = {{0, 15000, 5000},  {10, 5000, 1666},  {12, 7000, 2333},  {15, 10000, 3333},
                 {19, 14000, 4666}, {20, 15000, 5000}, {30, 15000, 5000}, {9, 15000, 5000}};
    for (const auto& c : cases) {
        EXPECT_EQ(fv::liveWatchdogFor(c.grace), std::chrono::milliseconds(c.watchdogMs)) << c.grace;
        EXPECT_EQ(fv::liveHeartbeatFor(c.grace), std::chrono::milliseconds(c.heartbeatMs)) << c.grace;
    }
    // Settings at their standard values give the derived value; a changed setting scales it.
    EXPECT_EQ(fv::forGrace(5s, 1666ms, 5s), 1666ms);
    EXPECT_EQ(fv::forGrace(2s, 5s, 5s), 2s);
    // The result is setting × derived / standard: 1 s × 1666 ms / 5 s = 333.2 ms. Microseconds
    // keep the fraction that milliseconds would lose; the next case, 33333.3, is cut to 33333.
    EXPECT_EQ(fv::forGrace(1s, 1666ms, 5s), fv::Micros(333200));
    EXPECT_EQ(fv::forGrace(100ms, 5000ms, 15s), fv::Micros(33333));
}

TEST(LinkTiming, ReconnectDelays)
{
    // The entries belong to attempts -1 to 5, hence the index shifted by one below. An attempt
    // under 0 waits as long as the first, and from attempt 4 on the delay stays at 30 seconds.
    const long long expected[] = {1, 1, 2, 5, 10, 30, 30};
    for (int attempt = -1; attempt <= 5; ++attempt)
        EXPECT_EQ(fv::reconnectDelay(attempt), std::chrono::seconds(expected[attempt + 1])) << attempt;

    // Wraps a fixed number as the random source, which makes the spread delay predictable.
    const auto at = [](double r) { return [r] { return r; }; };
    // The base is 500 ms for attempts 0 and 1, 1000 for 2 and 3, and 2000 from 4 on. It is
    // multiplied by 0.75 + r / 2, so attempt 3 with r = 1 gives 1000 × 1.25 = 1250. An r outside 0
    // to 1 is clamped. NaN and infinity count as 0.5, which is why infinity gives 2000 and not
    // 2500.
    const struct {
        int attempt;
        double r;
        long long ms;
    } cases[] = {
        {1, 0.0, 375},   {1, 1.0, 625},  {1, 0.5, 500},          {0, 0.0, 375},
        {2, 0.0, 750},   {3, 1.0, 1250}, {4, 0.0, 1500},         {9, 1.0, 2500},
        {1, 2.0, 625},   {1, -1.0, 375}, {1, std::nan(""), 500}, {4, std::numeric_limits<double>::infinity(), 2000},
        {1, 0.002, 376}, // 500 × 0.751 = 375.5 rounds away from zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(fv::holdReconnectDelay(c.attempt, at(c.r)), std::chrono::milliseconds(c.ms))
            << c.attempt << " " << c.r;
    for (int i = 0; i < 50; ++i) {
        // No source is passed, so the value is random and only its range can be checked: 500 ms
        // less or plus a quarter.
        const auto d = fv::holdReconnectDelay(1);
        EXPECT_GE(d, 375ms);
        EXPECT_LE(d, 625ms);
    }
}

// The session as this side remembers it. Each call builds a new object, so a test can change its
// copy without touching another case.
Json held(const char* mode = "attended")
{
    return {{"id", "s-1"}, {"mode", mode}, {"hostDeviceId", "h-1"}, {"controllerDeviceId", "c-1"}};
}

// Wraps a session in a positive answer. The outer sessionId is fixed at "s-1", so a case with
// another id has to change it here as well as in the session.
Json resumedAnswer(Json session)
{
    return {{"resumed", true}, {"sessionId", "s-1"}, {"session", session}};
}

// The first id goes into resume and the others into resumeMore, but only when the second argument
// is true; otherwise the others are not claimed. With nothing more to claim, resumeMore is unset
// rather than an empty list.
TEST(ResumeRules, Claims)
{
    auto claim = fv::resumeClaim({}, true);
    EXPECT_FALSE(claim.resume);
    EXPECT_FALSE(claim.resumeMore);
    claim = fv::resumeClaim({s("a")}, true);
    EXPECT_EQ(claim.resume, s("a"));
    EXPECT_FALSE(claim.resumeMore);
    claim = fv::resumeClaim({s("a"), s("b"), s("c")}, true);
    EXPECT_EQ(claim.resume, s("a"));
    EXPECT_EQ(claim.resumeMore, (QStringList{s("b"), s("c")}));
    claim = fv::resumeClaim({s("a"), s("b"), s("c")}, false);
    EXPECT_EQ(claim.resume, s("a"));
    EXPECT_FALSE(claim.resumeMore);
}

TEST(ResumeRules, AnswerLookup)
{
    // The 7 in the array is no answer object; the search has to step over it to reach the entry
    // for "c".
    const Json message = {{"type", "authenticated"},
                          {"resume", {{"resumed", true}, {"sessionId", "a"}}},
                          {"resumeMore", Json::array({7, {{"sessionId", "c"}, {"resumed", false}}})}};
    const QStringList claimed{s("a"), s("b"), s("c")};
    EXPECT_EQ(fv::resumeAnswerFor(message, claimed, s("a")), message["resume"]);
    EXPECT_EQ(fv::resumeAnswerFor(message, claimed, s("c")), message["resumeMore"][1]);
    // "b" was claimed but the message holds no answer for it, while "z" below was not claimed.
    // Both give nothing.
    EXPECT_EQ(fv::resumeAnswerFor(message, claimed, s("b")), std::nullopt);
    EXPECT_EQ(fv::resumeAnswerFor(message, claimed, s("z")), std::nullopt);
    EXPECT_EQ(fv::resumeAnswerFor(message, claimed, std::nullopt), std::nullopt);
    // Without "session.multi" only the first was claimed: the others get no answer.
    EXPECT_EQ(fv::resumeAnswerFor(message, {s("a")}, s("c")), std::nullopt);
    // A resumeMore that is not an array counts as holding no answers.
    EXPECT_EQ(fv::resumeAnswerFor(Json{{"resumeMore", "c"}}, claimed, s("c")), std::nullopt);
}

// A positive answer is accepted only when it describes the session that is held. A different id,
// mode or device id, or a session that is not an object, gives the tampered outcome, which is
// distinct from a session that is merely over.
TEST(ResumeRules, ResumedAnswerMustFitTheHeldSession)
{
    const Json good = held();
    const auto outcome = fv::resumeOutcome(resumedAnswer(good), held(), s("controller"));
    EXPECT_TRUE(outcome.resumed);
    EXPECT_FALSE(outcome.tampered);
    EXPECT_EQ(outcome.session, good);
    EXPECT_FALSE(outcome.peerGraceSeconds);
    EXPECT_EQ(outcome.toString(), s("ResumeOutcome(resumed, peerAway: false, peerGraceSeconds: null)"));

    // The held session is a parameter so that a case can change both sides together; by default
    // just the answer differs.
    const auto tampered = [](Json answer, const char* role = "controller", Json heldSession = held()) {
        return fv::resumeOutcome(answer, heldSession, s(role)) == fv::ResumeOutcome::tamperedOutcome();
    };
    Json changed = held("unattended");
    // The counter-check: both sides are unattended, so the answer fits. The next case has the same
    // held session but an attended answer, and only that mismatch makes it fail.
    EXPECT_TRUE(tampered(resumedAnswer(changed), "controller", held("unattended")) == false);
    EXPECT_TRUE(tampered(resumedAnswer(held("attended")), "host", held("unattended")));
    // Starts again from a clean session before each change, so that a single difference explains
    // each result.
    changed = held();
    changed["controllerDeviceId"] = "c-2";
    EXPECT_TRUE(tampered(resumedAnswer(changed)));
    // The controller's id is compared for the host too, not just for the side it belongs to.
    EXPECT_TRUE(tampered(resumedAnswer(changed), "host"));
    changed = held();
    changed["hostDeviceId"] = Json();
    EXPECT_TRUE(tampered(resumedAnswer(changed)));
    changed = held();
    changed["id"] = "s-2";
    EXPECT_TRUE(tampered(resumedAnswer(changed)));
    // Both session ids become the text "1" below, so the number in the outer sessionId is all that
    // differs: 1 and "1" are not treated as equal.
    Json numericId = resumedAnswer(held());
    numericId["sessionId"] = 1;
    Json heldNumeric = held();
    heldNumeric["id"] = "1";
    numericId["session"]["id"] = "1";
    EXPECT_TRUE(tampered(numericId, "controller", heldNumeric));
    Json sessionNotMap = resumedAnswer(held());
    sessionNotMap["session"] = "s-1";
    EXPECT_TRUE(tampered(sessionNotMap));
    EXPECT_EQ(fv::ResumeOutcome::tamperedOutcome().toString(), s("ResumeOutcome(tampered)"));
}

TEST(ResumeRules, PartnerAwayAndOver)
{
    Json answer = resumedAnswer(held());
    answer["peerAway"] = true;
    // Rounded up, so 12.2 seconds become 13.
    answer["peerGraceSeconds"] = 12.2;
    auto outcome = fv::resumeOutcome(answer, held(), s("host"));
    EXPECT_TRUE(outcome.peerAway);
    EXPECT_EQ(outcome.peerGraceSeconds, 13);
    EXPECT_EQ(outcome.toString(), s("ResumeOutcome(resumed, peerAway: true, peerGraceSeconds: 13)"));
    // Only a JSON true marks the partner as away; other values, even a text meaning yes, do not.
    answer["peerAway"] = "yes";
    EXPECT_FALSE(fv::resumeOutcome(answer, held(), s("host")).peerAway);

    const Json over = {{"resumed", false}, {"reason", "host_stopped"}, {"endedBy", "host"}};
    outcome = fv::resumeOutcome(over, held(), s("controller"));
    EXPECT_FALSE(outcome.resumed);
    EXPECT_FALSE(outcome.tampered);
    EXPECT_EQ(outcome.reason, s("host_stopped"));
    EXPECT_EQ(outcome.endedBy, s("host"));
    EXPECT_EQ(outcome.toString(), s("ResumeOutcome(over, host_stopped, host)"));

    // Without a reason the answer says too little to be used: endedBy is dropped and the outcome
    // equals a lost connection, as it does with no answer at all or with a resumed of 1, which is
    // not true.
    outcome = fv::resumeOutcome(Json{{"resumed", false}, {"endedBy", "host"}}, held(), s("controller"));
    EXPECT_EQ(outcome, fv::ResumeOutcome::connectionLost());
    EXPECT_EQ(fv::resumeOutcome(std::nullopt, held(), s("host")), fv::ResumeOutcome::connectionLost());
    EXPECT_EQ(fv::resumeOutcome(Json{{"resumed", 1}}, held(), s("host")), fv::ResumeOutcome::connectionLost());
    // A reason from the wire is made one line.
    outcome = fv::resumeOutcome(Json{{"resumed", "no"}, {"reason", " a\nb "}}, held(), s("host"));
    EXPECT_EQ(outcome.reason, s("a b"));
    EXPECT_EQ(outcome.endedBy, std::nullopt);
}

TEST(ResumeRules, GraceLeftAndDeadline)
{
    // The value is rounded up and kept within 0 to 30, so 95 gives 30 and "2.5" gives 3. Text is
    // trimmed and read as a number. What cannot be read gives 0, and so does infinity, which is
    // not clamped to 30.
    const struct {
        Json value;
        int left;
    } cases[] = {{12.2, 13},
                 {" 7 ", 7},
                 {-4, 0},
                 {95, 30},
                 {"abc", 0},
                 {true, 1},
                 {false, 0},
                 {Json(), 0},
                 {"", 0},
                 {std::numeric_limits<double>::infinity(), 0},
                 {Json::array({5}), 0},
                 {"2.5", 3}};
    for (const auto& c : cases)
        EXPECT_EQ(fv::graceLeft(c.value), c.left) << c.value.dump();

    // Times are in milliseconds. The deadline is the second argument plus the grace, but at most
    // 15 seconds from now: -2000 + 20000 = 18000 is cut to 15000, while -12000 + 20000 = 8000
    // stands. A grace that validGrace refuses gives 0.
    const std::int64_t now = 1'000'000'000;
    EXPECT_EQ(fv::holdDeadline(now, now - 2000, 20), now + 15000);
    EXPECT_EQ(fv::holdDeadline(now, now - 12000, 20), now + 8000);
    EXPECT_EQ(fv::holdDeadline(now, now - 2000, 9), 0);
    EXPECT_EQ(fv::holdDeadline(now, now - 2000, 20.5), 0);
    EXPECT_EQ(fv::holdDeadline(now, now - 2000, "20"), 0);
    EXPECT_EQ(fv::resumeModeOf(Json{{"mode", "unattended"}}), s("unattended"));
    // A session without a mode counts as attended.
    EXPECT_EQ(fv::resumeModeOf(Json::object()), s("attended"));
}

TEST(WebOrigin, SafeWebUrl)
{
    // Unlike an endpoint, a web address may carry a query and a fragment, and blanks around it are
    // trimmed. The prefix in the last two rows has 27 characters, so they come to 2048, the
    // longest allowed, and 2049.
    const struct {
        std::string value;
        bool safe;
    } cases[] = {
        {"https://farolivent.example/news?id=3#top", true},
        {"  https://farolivent.example  ", true},
        {"http://127.0.0.1:3187/downloads", true},
        {"http://localhost/x", true},
        {"http://[::1]:3187", true},
        {"http://farolivent.example/downloads", false},
        {"https://user@farolivent.example", false},
        {"https://user:pw@farolivent.example", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://farolivent.example", false},
        {"https:///path", false},
        {"", false},
        {"https://farolivent.example/" + std::string(2048 - 27, 'a'), true},
        {"https://farolivent.example/" + std::string(2049 - 27, 'a'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fv::safeWebUrl(Json(c.value)).has_value(), c.safe) << c.value;
    EXPECT_FALSE(fv::safeWebUrl(Json(42)));
    EXPECT_EQ(fv::safeWebUrl(s("https://farolivent.example/a?b=c#d"))->toString(),
              s("https://farolivent.example/a?b=c#d"));
}

// An origin keeps scheme, host and port but no path. A host starting with "api." becomes "app.", a
// loopback port of 8787 becomes 3187, other ports stay, and the default 443 is left out. A usable
// setting wins over the endpoint; one with plain http to another host is ignored, and the endpoint
// decides.
TEST(WebOrigin, OriginForEndpointAndSetting)
{
    const struct {
        const char* endpoint;
        const char* setting;
        const char* origin;
    } cases[] = {
        {"https://api.farolivent.example", "", "https://app.farolivent.example"},
        {"https://api.farolivent.example:8443/v", "", "https://app.farolivent.example:8443"},
        {"http://127.0.0.1:8787", "", "http://127.0.0.1:3187"},
        {"http://localhost:8787", "", "http://localhost:3187"},
        {"http://[::1]:8787", "", "http://[::1]:3187"},
        {"http://127.0.0.1:9000", "", "http://127.0.0.1:9000"},
        {"https://desk.example/service/", "", "https://desk.example"},
        {"https://desk.example:443", "", "https://desk.example"},
        {"https://desk.example", " https://console.example/app/ ", "https://console.example"},
        {"https://desk.example", "http://console.example", "https://desk.example"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fv::webOriginFor(s(c.endpoint), s(c.setting)), s(c.origin)) << c.endpoint << " " << c.setting;
    // Endpoints without a web host get the built-in console.
    for (const char* endpoint : {"", "not a url", "ftp://files.example", "https://"})
        EXPECT_EQ(fv::webOriginFor(s(endpoint), QString()), fv::builtInWebOrigin()) << endpoint;
    // The fallback has to pass the same check as other web addresses.
    EXPECT_TRUE(fv::safeWebUrl(fv::builtInWebOrigin()));
    EXPECT_EQ(fv::derivedWebOrigin(s("https://api.x.example")), s("https://app.x.example"));
}

} // namespace
