// The host's verifier of unattended answers on a manual clock: device keys, passwords with
// their lockouts, authenticator codes and their replay rule; the decision at the request, the
// screen choice and the kinds admitted before sign-in.
#include "desk/unattended_hosting.h"
#include "desk/unattended_secrets.h"
#include "platform/random.h"
#include "service/device_identity.h"
#include "session/host_auth.h"
#include "platform/async.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"

#include <gtest/gtest.h>

using namespace fv;

namespace {

// Signatures in these tests are made over exactly this text, and answer() hands the same text to
// the host unless a case says otherwise.
const QString transcript = QStringLiteral("farolivent-auth-v1\npurpose=unattended\n...");
const QString secret = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"); // "12345678901234567890"

// One host with everything it depends on. hosting is given the addresses of store, clock and
// random, so those are declared before it: they are built earlier and destroyed later.
struct Host {
    MemorySecureStore store;
    // 1234567890 s is 41152263 × 30 s, the first instant of a code step; the tests move on from
    // there with advance.
    ManualClock clock{QDateTime::fromSecsSinceEpoch(1'234'567'890, Qt::UTC)};
    FixedRandom random{QByteArray("0123456789abcdef")};
    UnattendedHosting hosting{
        {&store, &clock, &random, [] { return true; }, [] { return QStringLiteral("http://127.0.0.1:1"); }}};
    std::shared_ptr<const DeviceIdentity> key = DeviceIdentity::fromSeed(QByteArray(32, 'k'));

    // Loads first, so that the later changes build on a policy that was read, then trusts one
    // device with view and control. The two flags decide whether the policy also gets a password
    // and a secret for codes, each set through a lambda that edits the policy.
    Host(bool withPassword = true, bool withCode = false)
    {
        fvtest::await(hosting.load());
        fvtest::await(hosting.setEnabled(true));
        fvtest::await(hosting.trustDevice(QStringLiteral("trusted"), QStringLiteral("111222333"),
                                          QStringLiteral("Laptop"), key->publicKeyBase64(),
                                          {QStringLiteral("screen.view"), QStringLiteral("input.control")}));
        if (withPassword)
            fvtest::await(hosting.applyPolicy([](UnattendedPolicy& p) {
                // 256 KiB, one pass and one lane are a very cheap setting, which keeps the tests
                // with many password checks quick.
                PasswordHash h;
                h.m = 256, h.t = 1, h.p = 1;
                h.salt = QByteArray("saltsaltsalt");
                // The lambda is not a coroutine, so it waits for the digest with await instead of
                // co_await.
                h.hash = fvtest::await(argon2idDigest(QStringLiteral("hunter2"), h.salt, h.m, h.t, h.p));
                h.id = QStringLiteral("pw1");
                p.password = std::make_shared<const PasswordHash>(h);
            }));
        if (withCode)
            fvtest::await(hosting.applyPolicy([](UnattendedPolicy& p) {
                p.totp = std::make_shared<TotpConfig>(TotpConfig{secret, QDateTime(), std::nullopt});
            }));
    }

    std::shared_ptr<HostAuthSession>
    exchange(const QString& device, QStringList methods = {QStringLiteral("device-key"), QStringLiteral("password")})
    {
        return std::make_shared<HostAuthSession>(device, methods, QStringLiteral("unattended"), QStringLiteral("s1"),
                                                 clock.nowMs(), QStringLiteral("nonce"), QStringLiteral("Ctl"));
    }
    std::optional<AuthOutcome> answer(const std::shared_ptr<HostAuthSession>& e, Json message,
                                      std::optional<QString> t = transcript)
    {
        message["nonce"] = e->nonce.toStdString();
        return fvtest::await(hosting.verify(e, message, t));
    }
    std::optional<AuthOutcome> password(const QString& device, const QString& text)
    {
        // A new exchange for each attempt, since one exchange takes one answer; failures still add
        // up because they are counted by device.
        return answer(exchange(device), Json{{"method", "password"}, {"password", text.toStdString()}});
    }
};

Json outcomeJson(const std::optional<AuthOutcome>& o)
{
    // No outcome becomes JSON null, so a missing answer shows as a failed comparison instead of
    // reading an empty optional.
    return o ? o->message(QStringLiteral("n")) : Json();
}

} // namespace

TEST(HostVerifier, DeviceKeysAreCheckedAgainstTheGrantAndTheTranscript)
{
    Host host;
    const auto other = DeviceIdentity::fromSeed(QByteArray(32, 'o'));
    struct Case {
        const char* what;
        QString device;
        std::shared_ptr<const DeviceIdentity> signer;
        QString signed_;
        std::optional<QString> hostTranscript;
        const char* reason; // none: ok
    };
    // A key other than the granted one is not_trusted even with a valid signature, while the
    // granted key over another text is bad_credentials. Without a transcript of its own the host
    // has nothing to check the signature against and answers unsupported.
    const Case cases[] = {
        {"trusted key", QStringLiteral("trusted"), host.key, transcript, transcript, nullptr},
        {"no grant", QStringLiteral("stranger"), host.key, transcript, transcript, "not_trusted"},
        {"another key", QStringLiteral("trusted"), other, transcript, transcript, "not_trusted"},
        {"other transcript", QStringLiteral("trusted"), host.key, transcript + QLatin1Char('x'), transcript,
         "bad_credentials"},
        {"host has no transcript", QStringLiteral("trusted"), host.key, transcript, std::nullopt, "unsupported"},
    };
    for (const Case& c : cases) {
        const auto outcome = host.answer(host.exchange(c.device),
                                         Json{{"method", "device-key"},
                                              {"publicKey", c.signer->publicKeyBase64().toStdString()},
                                              {"signature", c.signer->sign(c.signed_).toStdString()}},
                                         c.hostTranscript);
        ASSERT_TRUE(outcome) << c.what;
        EXPECT_EQ(outcome->reason, c.reason ? std::optional<QString>(QString::fromLatin1(c.reason)) : std::nullopt)
            << c.what;
        EXPECT_FALSE(outcome->remaining) << c.what;
    }
    const auto ok = host.answer(host.exchange(QStringLiteral("trusted")),
                                Json{{"method", "device-key"},
                                     {"publicKey", host.key->publicKeyBase64().toStdString()},
                                     {"signature", host.key->sign(transcript).toStdString()}});
    EXPECT_EQ(ok->principal, QStringLiteral("device:trusted"));
    EXPECT_EQ(ok->allowed, (QStringList{QStringLiteral("screen.view"), QStringLiteral("input.control")}));
    EXPECT_EQ(outcomeJson(ok).dump(), R"({"v":1,"type":"auth.result","nonce":"n","ok":true})");
    // Nothing about keys is recorded as a failure.
    EXPECT_EQ(host.hosting.lockout().toJson()["global"], Json::array());
}

TEST(HostVerifier, OneAnswerPerExchangeWithItsNonceInTime)
{
    Host host;
    auto e = host.exchange(QStringLiteral("c"));
    // A wrong nonce gets no outcome and leaves the exchange open, so a stray message cannot use up
    // its one answer.
    EXPECT_FALSE(fvtest::await(host.hosting.verify(e, Json{{"nonce", "other"}, {"method", "password"}}, transcript)));
    EXPECT_FALSE(e->responded);
    // Exactly 30 s is already late. The password sent is the right one, so time alone decides.
    host.clock.advance(30'000);
    EXPECT_EQ(host.answer(e, Json{{"method", "password"}, {"password", "hunter2"}})->reason, QStringLiteral("timeout"));
    EXPECT_FALSE(host.answer(e, Json{{"method", "password"}, {"password", "hunter2"}}));
    // The policy has a password, but this exchange offered only the device key: a method must be
    // among those offered.
    auto only = host.exchange(QStringLiteral("c"), {QStringLiteral("device-key")});
    EXPECT_EQ(host.answer(only, Json{{"method", "password"}, {"password", "hunter2"}})->reason,
              QStringLiteral("unsupported"));
}

TEST(HostVerifier, WrongPasswordsCountDownThenLockForFifteenMinutes)
{
    Host host;
    const QString dev = QStringLiteral("c");
    // The fifth failure locks, so the first four report 5 - 1 = 4 down to 1, and the fifth below
    // reports the lock instead of a count.
    for (int remaining : {4, 3, 2, 1})
        EXPECT_EQ(outcomeJson(host.password(dev, QStringLiteral("wrong"))).dump(),
                  Json({{"v", 1},
                        {"type", "auth.result"},
                        {"nonce", "n"},
                        {"ok", false},
                        {"reason", "bad_credentials"},
                        {"remaining", remaining}})
                      .dump());
    EXPECT_EQ(outcomeJson(host.password(dev, QStringLiteral("wrong"))).dump(),
              R"({"v":1,"type":"auth.result","nonce":"n","ok":false,"reason":"locked_out","retryAfterSeconds":900})");
    // The record is written before the answer goes.
    EXPECT_TRUE(Json::parse(host.store.records.at(unattendedLockoutRecord).toStdString())["lockedUntil"].contains("c"));
    EXPECT_EQ(host.hosting.methodsFor(dev, {QStringLiteral("device-key"), QStringLiteral("password")}), QStringList{});
    EXPECT_EQ(host.hosting.lockFor(dev), 900);
    // The right password is refused while the lock runs, so the answer does not tell whether it
    // was right.
    EXPECT_EQ(host.password(dev, QStringLiteral("hunter2"))->reason, QStringLiteral("locked_out"));
    // Exactly 900 s later the lock is over; the password is then taken in a new exchange, whose 30
    // s have only begun.
    host.clock.advance(900'000);
    const auto ok = host.password(dev, QStringLiteral("hunter2"));
    ASSERT_TRUE(ok->ok);
    EXPECT_EQ(ok->principal, QStringLiteral("password:pw1"));
    EXPECT_EQ(ok->allowed, QStringList{QStringLiteral("screen.view")});
}

TEST(HostVerifier, TheGlobalLockStopsPasswordsButNotKeys)
{
    Host host;
    // Twenty failures over d0 to d4 are four for each device, one short of a device lock, so what
    // follows comes from the global lock alone.
    for (int i = 0; i < 20; ++i)
        host.password(QStringLiteral("d%1").arg(i % 5), QStringLiteral("wrong"));
    EXPECT_EQ(
        host.hosting.methodsFor(QStringLiteral("trusted"), {QStringLiteral("device-key"), QStringLiteral("password")}),
        QStringList{QStringLiteral("device-key")});
    EXPECT_EQ(host.password(QStringLiteral("new"), QStringLiteral("hunter2"))->reason, QStringLiteral("locked_out"));
    const auto key = host.answer(host.exchange(QStringLiteral("trusted")),
                                 Json{{"method", "device-key"},
                                      {"publicKey", host.key->publicKeyBase64().toStdString()},
                                      {"signature", host.key->sign(transcript).toStdString()}});
    EXPECT_TRUE(key->ok);
}

TEST(HostVerifier, APasswordReplacedDuringTheCheckDoesNotSignIn)
{
    Host host;
    // A verifier that costs 64 MiB: the check surely waits for its worker.
    fvtest::await(host.hosting.setPassword(QStringLiteral("hunter2")));
    auto e = host.exchange(QStringLiteral("c"));
    // A QCoro task runs at once up to its first suspension, so the check is under way before the
    // password is removed; its result is collected only afterwards.
    auto checking = host.hosting.verify(e, Json{{"nonce", "nonce"}, {"method", "password"}, {"password", "hunter2"}},
                                        transcript);
    // The check waits for its worker: the password changes meanwhile.
    fv::startDetached(host.hosting.removePassword());
    // The password was right when it was sent, but a verifier that has left the policy by the time
    // the hashing ends must not sign anyone in.
    EXPECT_EQ(fvtest::await(std::move(checking))->reason, QStringLiteral("bad_credentials"));
}

TEST(HostVerifier, CodesAreDueOnceInTimeAndNeverReplayed)
{
    Host host(true, true);
    const QByteArray key("12345678901234567890");
    const qint64 step = Totp::stepAt(host.clock.nowMs());
    // Puts an exchange in the state after a good first factor: the answer is used, its successful
    // outcome waits in pendingOutcome, and a code is due within 60 s.
    auto asked = [&] {
        auto e = host.exchange(QStringLiteral("trusted"));
        e->responded = true;
        AuthOutcome first;
        first.ok = true;
        first.principal = QStringLiteral("device:trusted");
        e->pendingOutcome = first;
        e->codeAsked = true;
        e->codeExpiresAt = host.clock.nowMs() + 60'000;
        return e;
    };
    auto e = asked();
    EXPECT_FALSE(fvtest::await(host.hosting.verifyCode(host.exchange(QStringLiteral("trusted")), Json("000000"))));
    const auto ok = fvtest::await(host.hosting.verifyCode(e, Json(Totp::code(key, step).toStdString())));
    EXPECT_EQ(ok->principal, QStringLiteral("device:trusted"));
    // The used step is saved with the policy, so that a restart does not make the same code good
    // again.
    EXPECT_EQ(Json::parse(host.store.records.at(unattendedPolicyRecord).toStdString())["totp"]["lastStep"], step);
    EXPECT_FALSE(
        fvtest::await(host.hosting.verifyCode(e, Json(Totp::code(key, step).toStdString())))); // one code per exchange
    EXPECT_EQ(fvtest::await(host.hosting.verifyCode(asked(), Json(Totp::code(key, step).toStdString())))->reason,
              QStringLiteral("bad_credentials")); // the step is used
    // The code of the next step is accepted early, within the one step allowed either side,
    // because it lies above the used step.
    EXPECT_TRUE(fvtest::await(host.hosting.verifyCode(asked(), Json(Totp::code(key, step + 1).toStdString())))->ok);
    auto late = asked();
    // 60 s later is exactly the expiry and two steps on. The code is made for the new step and is
    // unused, so only the time makes it fail.
    host.clock.advance(60'000);
    EXPECT_EQ(fvtest::await(
                  host.hosting.verifyCode(late, Json(Totp::code(key, Totp::stepAt(host.clock.nowMs())).toStdString())))
                  ->reason,
              QStringLiteral("timeout"));
    // The first wrong code leaves 4, a full count less one, so nothing sent before, the late code
    // included, still counts against the device.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(fvtest::await(host.hosting.verifyCode(asked(), Json("000000")))->remaining, 4 - i);
    EXPECT_EQ(fvtest::await(host.hosting.verifyCode(asked(), Json("000000")))->retryAfterSeconds, 900);
    EXPECT_EQ(host.hosting.codeLockFor(QStringLiteral("trusted")), 900);
    EXPECT_FALSE(host.hosting.lockFor(QStringLiteral("trusted"))); // the password lockout is apart
}

TEST(HostVerifier, EnrollmentChecksTheKeyOnlyAndRecordsNothing)
{
    Host host;
    const auto stranger = DeviceIdentity::fromSeed(QByteArray(32, 's'));
    // The purpose enroll changes the check: the device has no grant and the policy does not hold
    // the key, so the signature only has to prove that the sender owns the key it sent.
    auto e = std::make_shared<HostAuthSession>(QStringLiteral("new"), QStringList{QStringLiteral("device-key")},
                                               QStringLiteral("enroll"), QStringLiteral("s1"), host.clock.nowMs(),
                                               QStringLiteral("nonce"));
    const auto ok = host.answer(e,
                                Json{{"method", "device-key"},
                                     {"publicKey", stranger->publicKeyBase64().toStdString()},
                                     {"signature", stranger->sign(transcript).toStdString()}});
    EXPECT_EQ(ok->principal, QStringLiteral("enroll:new"));
    EXPECT_EQ(ok->publicKey, stranger->publicKeyBase64());
}

TEST(UnattendedDecision, OffersWhatThePolicyHoldsForTheDevice)
{
    UnattendedPolicy p;
    p.enabled = true;
    TrustedDevice g;
    g.deviceId = QStringLiteral("trusted");
    g.capabilities = {QStringLiteral("screen.view"), QStringLiteral("input.control"), QStringLiteral("audio.listen")};
    p.grants = {g};
    p.password = std::make_shared<PasswordHash>();
    p.passwordCapabilities = {QStringLiteral("screen.view"), QStringLiteral("chat")};
    const QStringList all = {QStringLiteral("screen.view"),    QStringLiteral("input.control"),
                             QStringLiteral("chat"),           QStringLiteral("files.send"),
                             QStringLiteral("files.receive"),  QStringLiteral("clipboard.write"),
                             QStringLiteral("clipboard.read"), QStringLiteral("audio.listen")};
    auto d = decideUnattended(p, QStringLiteral("trusted"), all, all, true);
    EXPECT_TRUE(d.permitted);
    EXPECT_EQ(d.methods, (QStringList{QStringLiteral("device-key"), QStringLiteral("password")}));
    // The result joins the grant with the password capabilities, in the order of the list passed
    // in. audio.listen is granted and stands in both lists, yet it is not offered.
    EXPECT_EQ(d.capabilities,
              (QStringList{QStringLiteral("screen.view"), QStringLiteral("input.control"), QStringLiteral("chat")}));
    EXPECT_EQ(decideUnattended(p, QStringLiteral("other"), all, all, true).methods,
              QStringList{QStringLiteral("password")});
    EXPECT_FALSE(decideUnattended(p, QStringLiteral("trusted"), all, all, false).permitted);
    p.paused = true;
    EXPECT_FALSE(decideUnattended(p, QStringLiteral("trusted"), all, all, true).permitted);
    p.paused = false;
    // Without a password and without a grant no method is left, and a decision with no method does
    // not permit.
    p.password.reset();
    EXPECT_FALSE(decideUnattended(p, QStringLiteral("other"), all, all, true).permitted);
}

TEST(UnattendedScreenChoice, PrefersThePolicyDisplayThenTheOnlySourceThenTheFirstWithoutControl)
{
    const std::vector<HelperDisplay> displays = {{QStringLiteral("1"), QStringLiteral("DP-1"), false},
                                                 {QStringLiteral("2"), QStringLiteral("HDMI-1"), true}};
    struct Case {
        QStringList sources;
        std::optional<QString> monitor;
        // Holds the display's id if the source is a known display, whether the choice is eligible,
        // and the source chosen.
        UnattendedScreen screen;
    };
    // DP-1 is display 1. The unknown name falls to display 2, whose last member is true. HDMI-1 is
    // display 2, which is not among the sources, so the only source, 1, is taken. 7 and 8 are
    // unknown displays and neither is the only source: the first is named but not eligible.
    const Case cases[] = {
        {{QStringLiteral("1"), QStringLiteral("2")},
         QStringLiteral("DP-1"),
         {QStringLiteral("1"), true, QStringLiteral("1")}},
        {{QStringLiteral("1"), QStringLiteral("2")},
         QStringLiteral("gone"),
         {QStringLiteral("2"), true, QStringLiteral("2")}},
        {{QStringLiteral("9")}, std::nullopt, {std::nullopt, true, QStringLiteral("9")}},
        {{QStringLiteral("1")}, QStringLiteral("HDMI-1"), {QStringLiteral("1"), true, QStringLiteral("1")}},
        {{QStringLiteral("7"), QStringLiteral("8")}, std::nullopt, {std::nullopt, false, QStringLiteral("7")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseUnattendedSource(c.sources, displays, c.monitor), c.screen)
            << c.sources.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(chooseUnattendedSource({QStringLiteral("7"), QStringLiteral("8")}, {}, std::nullopt).eligible, false);
}

TEST(HostAuthTexts, AdmissionAndReasons)
{
    for (const char* kind : {"auth.response", "auth.code.response", "stop", "heartbeat"})
        EXPECT_TRUE(preAuthAdmits(QString::fromLatin1(kind))) << kind;
    for (const char* kind : {"auth.unsupported", "chat", "input", "features", "permission", "hello", ""})
        EXPECT_FALSE(preAuthAdmits(QString::fromLatin1(kind))) << kind;
    // Codes share the sign-in's text for not_trusted, but locked_out gets its own wording; an
    // unknown reason falls back to a general text.
    EXPECT_EQ(hostCodeReason(QStringLiteral("not_trusted")), hostAuthReason(QStringLiteral("not_trusted")));
    EXPECT_EQ(hostCodeReason(QStringLiteral("locked_out")),
              QStringLiteral("locked out after too many wrong authenticator codes"));
    EXPECT_EQ(hostAuthReason(QStringLiteral("odd")), QStringLiteral("the sign-in failed"));
    EXPECT_TRUE(offersCodeFactor(Json{{"factors", {"totp"}}}));
    EXPECT_FALSE(offersCodeFactor(Json{{"factors", "totp"}}));
    EXPECT_EQ(newNonce(RandomSource::system()).size(), 43);
}
