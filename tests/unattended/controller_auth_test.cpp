// The controller's unattended sign-in against a host scripted by the test over an in-memory
// control channel: the device-key answer checked the way a host checks it, the password and
// code steps, and every edge case of the host's messages as one table.
#include "../client/fakes.h"
#include "scripted_host.h"

#include "platform/errors.h"
#include "service/device_identity.h"
#include "session/auth_transcript.h"
#include "session/control_channel.h"
#include "session/controller_auth.h"
#include "session/request_waits.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/memory_rtc.h"
#include "support/session_builder.h"

#include <gtest/gtest.h>
#include <sodium.h>

using namespace fv;
using namespace fvtest;

namespace {

// A controller desk with the scripted host at the other end.
struct Controller {
    ClientFixture f{false, nullptr, false};
    // Declared after f, so it is destroyed first, while the desk it was built on still exists. It
    // is made in the constructor body because the desk must be registered, and its identity
    // loaded, before the host is set up.
    std::unique_ptr<ScriptedHost> h;

    // The order is fixed: register, load the key if one is wanted, then bring up the host. When
    // this returns with an identity, the hello is already in sent(). With identity false the desk
    // has no key, so a challenge offering both methods falls to the password.
    explicit Controller(const HostSetup& setup = {}, bool identity = true)
    {
        // The name must equal the controller id in hostTranscript(). If the two differ, the signed
        // text and the rebuilt text no longer match and verifies() returns false.
        registeredAs(f.c(), QStringLiteral("ctl-dev"));
        if (identity)
            fvtest::await(f.c().loadDeviceIdentity());
        h = std::make_unique<ScriptedHost>(f.c(), setup);
    }
    Desk& desk() { return f.c(); }
    // Reads the session anew on each call and dereferences it unchecked, so it may be used only
    // while the desk has a session. After end() has finished, session() is null and the state has
    // to be read from desk().
    ControllerAuth& auth() { return f.c().session()->auth(); }
    void host(Json message) { h->send(std::move(message)); }
    void challenge(const QString& nonce, Json methods = Json::array({"device-key", "password"}),
                   const char* purpose = "unattended")
    {
        h->challenge(nonce, std::move(methods), purpose);
    }
    // Both numbers are Json rather than int so that a case can send what a well-behaved host would
    // not, such as a wait of 2.5 seconds.
    void code(Json digits = 6, Json expires = 60, const QString& nonce = nonce1) { h->code(digits, expires, nonce); }
    void result(Json fields, const QString& nonce = nonce1) { h->result(std::move(fields), nonce); }
    // Returns a list by value, so front() and back() on the result refer into a temporary. Compare
    // within the same expression or copy the element, as the tests do.
    QList<Json> sent() const { return h->sent(); }
    QStringList summary() const { return h->summary(); }
    int featuresSent() const { return h->featuresSent(); }
};

// The transcript as the host builds it from its own end of the connection.
QString hostTranscript(const QString& nonce)
{
    // The fields run from the purpose through the session id, the host's id, the controller's id
    // and the nonce to the two certificates, host first. Both ends must agree on all seven, since
    // the signature covers the text made from them.
    return authTranscript(TranscriptFields{QStringLiteral("unattended"), QStringLiteral("s1"),
                                           QStringLiteral("host-dev"), QStringLiteral("ctl-dev"), nonce,
                                           hostCertificate, controllerCertificate});
}

// Checks the signature against the key carried in the response itself. That shows the two belong
// together, not whose key it is, so the test also compares publicKey with the desk's own identity.
bool verifies(const Json& response, const QString& transcript)
{
    // A missing field reads as an empty string instead of throwing. The sizes matter because
    // crypto_sign_verify_detached takes no length for the key or the signature and reads 32 and 64
    // bytes from the pointers.
    const auto key = decodeBase64Url(QString::fromStdString(response.value("publicKey", "")), 32);
    const auto signature = decodeBase64Url(QString::fromStdString(response.value("signature", "")), 64);
    if (!key || !signature)
        return false;
    // Kept in a named variable so that the bytes outlive the pointer handed to libsodium. The
    // length passed below is therefore in UTF-8 bytes, not in QString characters.
    const QByteArray message = transcript.toUtf8();
    // libsodium returns 0 for a valid signature and -1 otherwise, hence the comparison with 0.
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->constData()),
                                       reinterpret_cast<const unsigned char*>(message.constData()),
                                       quint64(message.size()),
                                       reinterpret_cast<const unsigned char*>(key->constData()))
        == 0;
}

} // namespace

// Follows the key path from end to end: hello, challenge, signed answer, result. Each stage is
// checked before the next message is sent, because control must not come with the signature but
// only with the host's ok.
TEST(ControllerAuth, TheDeviceKeyAnswerVerifiesOverTheHostsOwnTranscript)
{
    Controller c;
    // The controller says at once that it can answer with its key.
    ASSERT_FALSE(c.sent().isEmpty());
    EXPECT_EQ(c.sent().front(), (Json{{"v", 1}, {"type", "hello"}, {"methods", Json::array({"device-key"})}}));

    c.challenge(nonce1);
    // summary() leaves the hello out: it was already sent above, yet the answer is the single
    // entry here. This is why the expected lists in these tests never name it.
    ASSERT_EQ(c.summary(), QStringList{QStringLiteral("auth.response:device-key")});
    const Json response = c.sent().back();
    EXPECT_EQ(response["nonce"], nonce1.toStdString());
    EXPECT_EQ(response["publicKey"], c.desk().deviceIdentity()->publicKeyBase64().toStdString());
    // The answer also names totp as a further factor; the password answer in the next test carries
    // the same list.
    EXPECT_EQ(response["factors"], Json::array({"totp"}));
    EXPECT_TRUE(verifies(response, hostTranscript(nonce1)));
    // A host whose view of the certificates differs cannot verify it.
    EXPECT_FALSE(verifies(response,
                          authTranscript(TranscriptFields{QStringLiteral("unattended"), QStringLiteral("s1"),
                                                          QStringLiteral("host-dev"), QStringLiteral("ctl-dev"), nonce1,
                                                          fingerprintOf('B'), controllerCertificate})));
    // Having answered is not having signed in: the state stays at authenticating, without control,
    // until a result arrives.
    EXPECT_EQ(c.desk().controllerAuthState(), ControllerAuthState::authenticating);
    EXPECT_EQ(c.desk().statusText(), QStringLiteral("Proving this device's identity to the host…"));
    EXPECT_FALSE(c.desk().canControl());

    // Features may have been sent before sign-in, so the check below counts the increase and not a
    // total.
    const int featuresBefore = c.featuresSent();
    c.result(Json{{"ok", true}});
    EXPECT_EQ(c.desk().controllerAuthState(), ControllerAuthState::authenticated);
    EXPECT_EQ(c.desk().statusText(), QStringLiteral("Connected (unattended)"));
    // Signed in, the controller tells its features again.
    EXPECT_EQ(c.featuresSent(), featuresBefore + 1);
    EXPECT_EQ(c.desk().controllerAuthMessage(), QString());
    EXPECT_TRUE(c.desk().canControl());
    EXPECT_TRUE(c.desk().session()->hadControl());
}

TEST(ControllerAuth, WithoutAnIdentityNoHelloGoesOutAndThePasswordIsAsked)
{
    // Default host, no identity. The challenge below still offers device-key first, so it is the
    // missing key alone that turns the sign-in to the password.
    Controller c({}, false);
    EXPECT_TRUE(c.sent().isEmpty());
    c.challenge(nonce1);
    // Asking the person sends nothing to the host. The first message goes out when the password is
    // submitted.
    EXPECT_TRUE(c.sent().isEmpty());
    EXPECT_EQ(c.desk().controllerAuthState(), ControllerAuthState::passwordRequired);
    EXPECT_TRUE(c.desk().passwordRequested());
    // The fixture's clock moves only when a test advances it, so deadlines can be compared exactly
    // instead of within a tolerance.
    EXPECT_EQ(c.auth().passwordDeadline(), c.f.clock.nowMs() + 30'000);
    EXPECT_EQ(c.desk().statusText(), QStringLiteral("The host asks for its unattended access password"));

    // Sent exactly as typed, blanks included.
    c.auth().submitPassword(QStringLiteral(" pa ss "));
    c.f.settle();
    ASSERT_EQ(c.summary(), QStringList{QStringLiteral("auth.response:password")});
    // The whole message is compared, so an extra field, such as a public key beside the password,
    // would fail here too.
    EXPECT_EQ(c.sent().back(),
              (Json{{"v", 1},
                    {"type", "auth.response"},
                    {"nonce", nonce1.toStdString()},
                    {"method", "password"},
                    {"password", " pa ss "},
                    {"factors", Json::array({"totp"})}}));
    EXPECT_EQ(c.desk().controllerAuthState(), ControllerAuthState::authenticating);
    EXPECT_FALSE(c.desk().passwordRequested());
    // An answered request must drop its deadline along with the prompt, or a countdown would go on
    // for something already sent.
    EXPECT_FALSE(c.auth().passwordDeadline());
    EXPECT_EQ(c.desk().statusText(), QStringLiteral("Checking the password…"));

    // The host follows the password with a code step.
    c.code(6, 120);
    // A code step is accepted here because an answer for the same nonce has gone out. Its wait of
    // 120 seconds is within the accepted range, so it is used as given and becomes 120'000 ms.
    EXPECT_TRUE(c.desk().codeRequested());
    EXPECT_EQ(c.auth().codeDeadline(), c.f.clock.nowMs() + 120'000);
    // Blanks are dropped from a code, unlike from a password: the outer spaces, the inner space
    // and the no-break space U+00A0 all go, leaving 123456.
    c.auth().submitCode(QStringLiteral(" 12 34\u00A056 "));
    c.f.settle();
    EXPECT_EQ(c.summary().back(), QStringLiteral("auth.code.response:123456"));
    // The code answer carries the nonce of the challenge that began the sign-in; the code step
    // does not start a new one.
    EXPECT_EQ(c.sent().back()["nonce"], nonce1.toStdString());
    EXPECT_EQ(c.desk().statusText(), QStringLiteral("Checking the code…"));
    EXPECT_TRUE(c.auth().codeSent());
    c.result(Json{{"ok", true}});
    EXPECT_EQ(c.desk().controllerAuthState(), ControllerAuthState::authenticated);
}

// Each row brings a fresh controller to the password or the code prompt, then calls one of the two
// submit methods. Crossing the prompt with the method gives the rows where nothing of that kind
// was asked.
TEST(ControllerAuth, SubmissionsRefusedWithTheirSentences)
{
    struct Case {
        const char* what;
        bool askPassword; // else the code is asked
        bool password;    // which verb is called
        QString input;
        QString error; // "" = accepted
    };
    // The rows sit on the edges: 1024 characters pass and 1025 do not, and 5 or 7 digits fail
    // where 6 are wanted. The non-ASCII row has six characters that Unicode counts as digits, so a
    // check by QChar::isDigit alone would let it through.
    const Case cases[] = {
        {"empty password", true, true, QString(), QStringLiteral("Enter the password")},
        {"1024 characters", true, true, QString(1024, QLatin1Char('p')), QString()},
        {"1025 characters", true, true, QString(1025, QLatin1Char('p')),
         QStringLiteral("That password is longer than any host accepts")},
        {"password while a code is asked", false, true, QStringLiteral("x"),
         QStringLiteral("No password has been requested by the host")},
        {"five digits", false, false, QStringLiteral("12345"), QStringLiteral("Enter the 6 digits of the code")},
        {"seven digits", false, false, QStringLiteral("1234567"), QStringLiteral("Enter the 6 digits of the code")},
        {"non-ASCII digits", false, false, QStringLiteral("١٢٣٤٥٦"), QStringLiteral("Enter the 6 digits of the code")},
        {"code while the password is asked", true, false, QStringLiteral("123456"),
         QStringLiteral("No code has been requested by the host")},
    };
    for (const auto& c : cases) {
        // Without an identity the challenge leads to the password prompt, the starting point for
        // both kinds of row.
        Controller ctl({}, false);
        ctl.challenge(nonce1);
        // The code prompt can be reached only after an answer, so a password goes first. A code
        // arriving before any answer is ignored, as a row in EdgeCases shows.
        if (!c.askPassword) {
            ctl.auth().submitPassword(QStringLiteral("right"));
            ctl.code();
        }
        // Taken after the set-up, so that the messages and state changes of reaching the prompt
        // are not counted against the submission.
        const ControllerAuthState before = ctl.desk().controllerAuthState();
        const qsizetype sentBefore = ctl.sent().size();
        // Stays empty when nothing is thrown, so one comparison covers both outcomes: an accepted
        // row also fails if an error appears.
        QString error;
        try {
            if (c.password)
                ctl.auth().submitPassword(c.input);
            else
                ctl.auth().submitCode(c.input);
        } catch (const StateError& e) {
            error = e.text();
        }
        ctl.f.settle();
        EXPECT_EQ(error, c.error) << c.what;
        // A refusal must leave no trace: no message to the host and the same state, so the prompt
        // stays open for another try. An accepted input sends exactly one message.
        if (!c.error.isEmpty()) {
            EXPECT_EQ(ctl.sent().size(), sentBefore) << c.what;
            EXPECT_EQ(ctl.desk().controllerAuthState(), before) << c.what;
        } else {
            EXPECT_EQ(ctl.sent().size(), sentBefore + 1) << c.what;
        }
    }
}

namespace {

using Step = std::function<void(Controller&)>;

// Steps are stored in the table and run later, after these parameters are gone, so they are
// captured by value. For purpose only the pointer is copied, so it must point to something
// lasting, such as a string literal.
Step challenge(const QString& nonce, Json methods = Json::array({"device-key", "password"}),
               const char* purpose = "unattended")
{
    return [=](Controller& c) { c.challenge(nonce, methods, purpose); };
}
// Sends for nonce1 without a choice; the row that needs another nonce writes its own lambda.
Step code(Json digits = 6, Json expires = 60)
{
    return [=](Controller& c) { c.code(digits, expires); };
}
Step result(Json fields, QString nonce = nonce1)
{
    return [=](Controller& c) { c.result(fields, nonce); };
}
Step password(QString text = QStringLiteral("right"))
{
    return [=](Controller& c) { c.auth().submitPassword(text); };
}
// Goes through the same submitCode() as a person's input, so it throws StateError if the steps
// before it have not brought up the code prompt.
Step typeCode(QString text = QStringLiteral("123456"))
{
    return [=](Controller& c) { c.auth().submitCode(text); };
}

const Json passwordOnly = Json::array({"password"});

} // namespace

// Every row gets its own controller and host, runs its steps in order and is then judged by what
// was sent and by the state reached. To add a case, add a row; the loop below needs no change.
TEST(ControllerAuth, EdgeCases)
{
    using S = ControllerAuthState;
    // Two kinds of unwelcome challenge are kept apart. A malformed one, with a 31-byte nonce,
    // methods that are no list or an unknown purpose, gets no reply and leaves the state pending.
    // A well-formed one that cannot be served is answered with auth.unsupported and a reason:
    // not_requested when the session is not an unattended one that was asked for, unavailable when
    // no method fits.
    struct Case {
        const char* what;
        bool identity;
        // Rows set single fields by designated initializers, as in {.certificates = false}, so
        // HostSetup must stay an aggregate; {} takes its defaults.
        HostSetup setup;
        std::vector<Step> steps;
        // The full summary in order. An empty list is a real expectation: the controller must have
        // answered nothing.
        std::vector<std::string> sent;
        S state;
        // The same reason reads differently by the step reached: a timeout names the password and
        // 30 seconds, the code and 60 seconds, or neither when only the key was used. Likewise
        // bad_credentials speaks of a wrong password or a wrong code. Empty means the text is not
        // checked, not that it must be empty.
        QString text; // the sign-in line, when the case names one
        // Milliseconds from now to the code deadline, unchecked when unset. A wait of 300 seconds
        // is kept as 300'000, while 0, 301, 500 and 2.5 fall back to 60'000: an unusable value is
        // replaced by the default, not clamped to the nearest limit.
        std::optional<qint64> codeWaitMs = std::nullopt;
        // Unlike codeWaitMs, unset is checked too: no wait may remain. A missing retry time counts
        // as 900 seconds, 0.2 is rounded up to a full second, and 1e300 is cut to a year of 365
        // days. That product, 31'536'000'000 ms, does not fit in 32 bits, hence the qint64 in its
        // row.
        std::optional<qint64> lockoutMs = std::nullopt;
    };
    // The common start of the lockout texts; rows add the minutes, rounded up. So 61 seconds reads
    // as 2 minutes and 30 seconds as 1 minute, never promising an earlier retry than the wait
    // allows.
    const QString lockedText = QStringLiteral("Locked out after too many failed attempts. Try again in ");
    // The nonce ties the messages together. Repeating the same challenge brings no second answer,
    // and a different one after the answer is refused while the first sign-in goes on. Codes and
    // results for another nonce, or a result with none, change nothing. An ok counts only once
    // something was answered, and only as the boolean true: "yes" ends in failure.
    const Case cases[] = {
        {"the same challenge twice",
         true,
         {},
         {challenge(nonce1), challenge(nonce1)},
         {"auth.response:device-key"},
         S::authenticating},
        {"a nonce of 31 bytes", true, {}, {challenge(nonceOf('\x01', 31))}, {}, S::pending},
        {"a nonce that is not base64url", true, {}, {challenge(QStringLiteral("not a nonce"))}, {}, S::pending},
        {"methods not a list", true, {}, {challenge(nonce1, "password")}, {}, S::pending},
        {"purpose login", true, {}, {challenge(nonce1, Json::array({"password"}), "login")}, {}, S::pending},
        {"no identity: the password",
         false,
         {},
         {challenge(nonce1)},
         {},
         S::passwordRequired,
         QStringLiteral("The host asks for its unattended access password")},
        {"no transcript: the password", true, {.certificates = false}, {challenge(nonce1)}, {}, S::passwordRequired},
        {"device key only without a transcript",
         true,
         {.certificates = false},
         {challenge(nonce1, Json::array({"device-key"}))},
         {"auth.unsupported:unavailable"},
         S::unsupported,
         QStringLiteral("The host offered no method this device can use")},
        {"no method known",
         true,
         {},
         {challenge(nonce1, Json::array({"smartcard"}))},
         {"auth.unsupported:unavailable"},
         S::unsupported,
         QStringLiteral("The host offered no method this device can use")},
        {"an attended session",
         true,
         {.mode = "attended"},
         {challenge(nonce1)},
         {"auth.unsupported:not_requested"},
         S::pending},
        {"not asked for unattended access",
         true,
         {.requestedUnattended = false},
         {challenge(nonce1)},
         {"auth.unsupported:not_requested"},
         S::pending},
        {"a second challenge after the answer",
         true,
         {},
         {challenge(nonce1), challenge(nonce2)},
         {"auth.response:device-key", "auth.unsupported:unavailable"},
         S::authenticating},
        {"enrollment in an unattended session",
         true,
         {},
         {challenge(nonce1, Json::array({"device-key"}), "enroll")},
         {"auth.unsupported:unavailable"},
         S::pending},
        {"enrollment in an attended session waits for the person",
         true,
         {.mode = "attended"},
         {challenge(nonce1, Json::array({"device-key"}), "enroll")},
         {},
         S::pending},
        {"enrollment without an identity",
         false,
         {.mode = "attended"},
         {challenge(nonce1, Json::array({"device-key"}), "enroll")},
         {"auth.unsupported:unavailable"},
         S::pending},
        {"enrollment without the key method",
         true,
         {.mode = "attended"},
         {challenge(nonce1, Json::array({"password"}), "enroll")},
         {"auth.unsupported:unavailable"},
         S::pending},
        {"a code of 8 digits", true, {}, {challenge(nonce1), code(8)}, {"auth.response:device-key"}, S::authenticating},
        {"a code for another nonce",
         true,
         {},
         {challenge(nonce1), [](Controller& c) { c.code(6, 60, nonce2); }},
         {"auth.response:device-key"},
         S::authenticating},
        {"a code before any answer", false, {}, {challenge(nonce1), code()}, {}, S::passwordRequired},
        {"a code after a code was sent",
         true,
         {},
         {challenge(nonce1), code(), typeCode(), code()},
         {"auth.response:device-key", "auth.code.response:123456"},
         S::authenticating},
        {"a code waiting 0 s",
         true,
         {},
         {challenge(nonce1), code(6, 0)},
         {"auth.response:device-key"},
         S::codeRequired,
         QStringLiteral("Enter the 6-digit code from the authenticator app for this desk."),
         60'000},
        {"a code waiting 301 s",
         true,
         {},
         {challenge(nonce1), code(6, 301)},
         {"auth.response:device-key"},
         S::codeRequired,
         {},
         60'000},
        {"a code waiting 500 s",
         true,
         {},
         {challenge(nonce1), code(6, 500)},
         {"auth.response:device-key"},
         S::codeRequired,
         {},
         60'000},
        {"a code waiting 2.5 s",
         true,
         {},
         {challenge(nonce1), code(6, 2.5)},
         {"auth.response:device-key"},
         S::codeRequired,
         {},
         60'000},
        {"a code waiting 300 s",
         true,
         {},
         {challenge(nonce1), code(6, 300)},
         {"auth.response:device-key"},
         S::codeRequired,
         {},
         300'000},
        {"locked out without a retry time",
         true,
         {},
         {challenge(nonce1), result({{"ok", false}, {"reason", "locked_out"}})},
         {"auth.response:device-key"},
         S::lockedOut,
         lockedText + QStringLiteral("15 minutes."),
         std::nullopt,
         900'000},
        {"locked out for 61 s",
         true,
         {},
         {challenge(nonce1), result({{"ok", false}, {"reason", "locked_out"}, {"retryAfterSeconds", 61}})},
         {"auth.response:device-key"},
         S::lockedOut,
         lockedText + QStringLiteral("2 minutes."),
         std::nullopt,
         61'000},
        {"locked out for 30 s",
         true,
         {},
         {challenge(nonce1), result({{"ok", false}, {"reason", "locked_out"}, {"retryAfterSeconds", 30}})},
         {"auth.response:device-key"},
         S::lockedOut,
         lockedText + QStringLiteral("1 minute."),
         std::nullopt,
         30'000},
        {"locked out for 0.2 s",
         true,
         {},
         {challenge(nonce1), result({{"ok", false}, {"reason", "locked_out"}, {"retryAfterSeconds", 0.2}})},
         {"auth.response:device-key"},
         S::lockedOut,
         lockedText + QStringLiteral("1 minute."),
         std::nullopt,
         1'000},
        {"locked out for a negative time",
         true,
         {},
         {challenge(nonce1), result({{"ok", false}, {"reason", "locked_out"}, {"retryAfterSeconds", -1e300}})},
         {"auth.response:device-key"},
         S::lockedOut,
         lockedText + QStringLiteral("1 minute."),
         std::nullopt,
         900'000},
        {"locked out for longer than a year",
         true,
         {},
         {challenge(nonce1), result({{"ok", false}, {"reason", "locked_out"}, {"retryAfterSeconds", 1e300}})},
         {"auth.response:device-key"},
         S::lockedOut,
         lockedText + QStringLiteral("525600 minutes."),
         std::nullopt,
         qint64(365) * 24 * 3600 * 1000},
        {"a wrong password, 1 left",
         false,
         {},
         {challenge(nonce1), password(), result({{"ok", false}, {"reason", "bad_credentials"}, {"remaining", 1}})},
         {"auth.response:password"},
         S::failed,
         QStringLiteral(
             "Wrong password. 1 attempt left before a 15-minute lockout. Failed attempts count for 5 minutes.")},
        {"a wrong password, 0 left",
         false,
         {},
         {challenge(nonce1), password(), result({{"ok", false}, {"reason", "bad_credentials"}, {"remaining", 0}})},
         {"auth.response:password"},
         S::failed,
         QStringLiteral(
             "Wrong password. 0 attempts left before a 15-minute lockout. Failed attempts count for 5 minutes.")},
        {"bad credentials without a count",
         true,
         {},
         {challenge(nonce1), result({{"ok", false}, {"reason", "bad_credentials"}})},
         {"auth.response:device-key"},
         S::failed,
         QStringLiteral("Authentication failed: wrong password or invalid device signature.")},
        {"a wrong code, 2 left",
         true,
         {},
         {challenge(nonce1), code(), typeCode(),
          result({{"ok", false}, {"reason", "bad_credentials"}, {"remaining", 2}})},
         {"auth.response:device-key", "auth.code.response:123456"},
         S::failed,
         QStringLiteral("Wrong code. 2 attempts left before a 15-minute lockout.")},
        {"a wrong code without a count",
         true,
         {},
         {challenge(nonce1), code(), typeCode(), result({{"ok", false}, {"reason", "bad_credentials"}})},
         {"auth.response:device-key", "auth.code.response:123456"},
         S::failed,
         QStringLiteral("Authentication failed: the code was not accepted.")},
        {"ok while the password is asked",
         false,
         {},
         {challenge(nonce1), result({{"ok", true}})},
         {},
         S::passwordRequired},
        {"ok for another nonce",
         true,
         {},
         {challenge(nonce1), result({{"ok", true}}, nonce2)},
         {"auth.response:device-key"},
         S::authenticating},
        {"ok that is not true",
         true,
         {},
         {challenge(nonce1), result({{"ok", "yes"}, {"reason", "mystery"}})},
         {"auth.response:device-key"},
         S::failed,
         QStringLiteral("Unattended authentication failed.")},
        {"the password timed out",
         false,
         {},
         {challenge(nonce1, passwordOnly), result({{"ok", false}, {"reason", "timeout"}})},
         {},
         S::failed,
         QStringLiteral("Sign-in timed out: no password reached the host within 30 seconds.")},
        {"the code timed out",
         true,
         {},
         {challenge(nonce1), code(), result({{"ok", false}, {"reason", "timeout"}})},
         {"auth.response:device-key"},
         S::failed,
         QStringLiteral("Sign-in timed out: no code reached the host within 60 seconds.")},
        {"the key timed out",
         true,
         {},
         {challenge(nonce1), result({{"ok", false}, {"reason", "timeout"}})},
         {"auth.response:device-key"},
         S::failed,
         QStringLiteral("Authentication timed out.")},
        {"not trusted",
         true,
         {},
         {challenge(nonce1), result({{"ok", false}, {"reason", "not_trusted"}})},
         {"auth.response:device-key"},
         S::failed,
         QStringLiteral("This device is not trusted by the host, or its key has changed.")},
        {"unsupported",
         true,
         {},
         {challenge(nonce1), result({{"ok", false}, {"reason", "unsupported"}})},
         {"auth.response:device-key"},
         S::failed,
         QStringLiteral("The host could not complete the sign-in. It may not accept this method, or it could not start "
                        "the session.")},
        {"a result without a nonce",
         true,
         {},
         {challenge(nonce1),
          [](Controller& c) { c.host(Json{{"type", "auth.result"}, {"ok", false}, {"reason", "timeout"}}); }},
         {"auth.response:device-key"},
         S::authenticating},
    };
    for (const auto& c : cases) {
        Controller ctl(c.setup, c.identity);
        for (const auto& step : c.steps)
            step(ctl);
        std::vector<std::string> sent;
        for (const QString& line : ctl.summary())
            sent.push_back(line.toStdString());
        EXPECT_EQ(sent, c.sent) << c.what;
        EXPECT_EQ(ctl.desk().controllerAuthState(), c.state) << c.what;
        // The sentence must appear both as the sign-in message and as the desk's status line, so
        // that the two cannot drift apart.
        if (!c.text.isEmpty()) {
            EXPECT_EQ(ctl.desk().controllerAuthMessage(), c.text) << c.what;
            EXPECT_EQ(ctl.desk().statusText(), c.text) << c.what;
        }
        // No step advances the clock, so now is still the moment the code step arrived.
        if (c.codeWaitMs) {
            EXPECT_EQ(ctl.auth().codeDeadline(), ctl.f.clock.nowMs() + *c.codeWaitMs) << c.what;
        }
        if (c.lockoutMs) {
            EXPECT_EQ(ctl.desk().waitFor(hostDeskId, true), *c.lockoutMs) << c.what;
            EXPECT_TRUE(ctl.desk().waitIsLockout(hostDeskId, true)) << c.what;
        } else {
            // This holds for failed sign-ins as well. Even a wrong password with 0 attempts left
            // starts no wait here; only a result of locked_out does.
            EXPECT_FALSE(ctl.desk().waitFor(hostDeskId, true)) << c.what;
        }
        // Once the sign-in is over, neither prompt may keep a deadline, whichever step it ended
        // in.
        if (c.state == S::failed || c.state == S::lockedOut) {
            EXPECT_FALSE(ctl.auth().passwordDeadline()) << c.what;
            EXPECT_FALSE(ctl.auth().codeDeadline()) << c.what;
        }
    }
}

// The wait has to outlive the session that caused it: the session is ended first, and only then is
// the clock moved through the 120 seconds.
TEST(ControllerAuth, ALockoutCountsDownOnTheClockAndThenEnds)
{
    Controller c;
    c.challenge(nonce1);
    c.result(Json{{"ok", false}, {"reason", "locked_out"}, {"retryAfterSeconds", 120}});
    EXPECT_EQ(c.desk().waitFor(hostDeskId, true), 120'000);
    fvtest::await(c.desk().end(QStringLiteral("authentication_failed")));
    c.f.settle();
    // From here on c.auth() would dereference a null session, so the rest reads the desk only.
    ASSERT_FALSE(c.desk().session());
    EXPECT_EQ(c.desk().controllerAuthState(), ControllerAuthState::lockedOut);
    c.f.advance(60'000);
    // Half of the wait is used up: 120'000 less 60'000 leaves 60'000. The remaining time follows
    // the clock and is not a stored figure.
    EXPECT_EQ(c.desk().waitFor(hostDeskId, true), 60'000);
    // An attended request waits for nothing.
    EXPECT_FALSE(c.desk().waitFor(hostDeskId, false));
    // With the first advance this passes the full 120'000 ms by expiryMarginMs, so the test relies
    // on nothing about the exact instant at which the wait runs out.
    c.f.advance(60'000 + RequestWaits::expiryMarginMs);
    EXPECT_FALSE(c.desk().waitFor(hostDeskId, true));
    // The wait's end clears the lockout and its text.
    EXPECT_EQ(c.desk().controllerAuthState(), ControllerAuthState::none);
    EXPECT_EQ(c.desk().controllerAuthMessage(), QString());
}

// Calls the two free functions directly, without a session, to reach values the table cannot
// easily send.
TEST(ControllerAuth, TextsAndTheUnsupportedMessage)
{
    // The count is in seconds: 900 / 60 gives exactly 15, so a whole number of minutes is not
    // rounded up further.
    EXPECT_EQ(describeAuthFailure(QStringLiteral("locked_out"), 900),
              QStringLiteral("Locked out after too many failed attempts. Try again in 15 minutes."));
    // Guards the rounding against overflow. Adding 59 before dividing would wrap at the largest
    // qint64. That number leaves a remainder of 7 when divided by 60, so the right result is the
    // quotient plus 1.
    EXPECT_EQ(describeAuthFailure(QStringLiteral("locked_out"), std::numeric_limits<qint64>::max()),
              QStringLiteral("Locked out after too many failed attempts. Try again in ")
                  + QString::number(std::numeric_limits<qint64>::max() / 60 + 1) + QStringLiteral(" minutes."));
    // Zero still reads as 1 minute, in the singular, so the text never tells anyone to try again
    // in 0 minutes.
    EXPECT_EQ(describeAuthFailure(QStringLiteral("locked_out"), 0),
              QStringLiteral("Locked out after too many failed attempts. Try again in 1 minute."));
    EXPECT_EQ(authUnsupported(QStringLiteral("n"), QStringLiteral("declined")),
              (Json{{"v", 1}, {"type", "auth.unsupported"}, {"nonce", "n"}, {"reason", "declined"}}));
    // The full set of reasons these tests know to be accepted. A new one has to be allowed in
    // authUnsupported() before a caller can send it, since other words throw.
    for (const char* reason : {"browser", "declined", "unavailable", "not_requested"})
        EXPECT_NO_THROW(authUnsupported(QStringLiteral("n"), QString::fromLatin1(reason)));
    try {
        // Reaching the next line means nothing was thrown, which would otherwise pass unnoticed.
        // An exception of another type is not caught here and fails the test as well.
        authUnsupported(QStringLiteral("n"), QStringLiteral("busy"));
        ADD_FAILURE() << "an unknown reason was taken";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("Unknown reason"));
    }
}
