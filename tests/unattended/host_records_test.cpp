// The host's unattended records and checks: the policy's JSON and its read-back, the lockout
// timeline, RFC 6238 codes, base32 secrets and Argon2id verifiers made by another tool.
#include "desk/lockout_state.h"
#include "desk/unattended_hosting.h"
#include "desk/unattended_policy.h"
#include "desk/unattended_secrets.h"
#include "platform/errors.h"
#include "platform/random.h"
#include "service/device_identity.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace fv;

namespace {

const QString keyA = encodeBase64Url(QByteArray(32, 'a'));
const QString keyB = encodeBase64Url(QByteArray(32, 'b'));

TrustedDevice grant(const QString& id, const QString& key, QStringList caps = {QStringLiteral("screen.view")})
{
    TrustedDevice d;
    d.deviceId = id;
    d.publicId = QStringLiteral("123456789");
    d.name = QStringLiteral("Laptop ") + id;
    d.publicKey = key;
    d.capabilities = caps;
    d.createdAt = QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    return d;
}

// An encoded verifier of the reference `argon2` command line tool, read into a PasswordHash.
PasswordHash fromEncoded(const QString& encoded)
{
    // The text starts with '$', so part 0 is empty: 1 is the algorithm, 2 the version, 3 the
    // costs, 4 the salt and 5 the hash.
    const QStringList parts = encoded.split(QLatin1Char('$'));
    PasswordHash out;
    for (const QString& kv : parts.at(3).split(QLatin1Char(','))) {
        // Drops the two characters of the name: "m=65536" gives 65536. The conditional below is an
        // lvalue, so the assignment goes to whichever of m, t and p it selects.
        const quint32 v = kv.mid(2).toUInt();
        (kv.startsWith(QLatin1String("m=")) ? out.m : kv.startsWith(QLatin1String("t=")) ? out.t : out.p) = v;
    }
    out.salt = QByteArray::fromBase64(parts.at(4).toLatin1(), QByteArray::OmitTrailingEquals);
    out.hash = QByteArray::fromBase64(parts.at(5).toLatin1(), QByteArray::OmitTrailingEquals);
    // A verifier with an empty id is dropped when a record is read, so the round trip needs one.
    out.id = QStringLiteral("ref");
    return out;
}

std::string dumped(const Json& j)
{
    return j.dump();
}

} // namespace

// ---- The policy record

TEST(UnattendedPolicyRecord, DefaultPolicyHasTheDocumentedMembersInOrder)
{
    const Json j = UnattendedPolicy{}.toJson();
    EXPECT_EQ(dumped(j),
              R"({"v":1,"enabled":false,"grants":[],"password":null,"passwordCapabilities":["screen.view"],)"
              R"("monitor":null,"startAtLogin":true,"endpoint":null,"paused":false,"consentAt":null,)"
              R"("consentVersion":null,"totp":null})");
}

TEST(UnattendedPolicyRecord, MembersFollowWhatThePolicyHolds)
{
    UnattendedPolicy p;
    p.grants = {grant(QStringLiteral("d1"), keyA), grant(QStringLiteral("d1"), keyB)};
    p.grants[0].filesWithoutAsking = true;
    EXPECT_EQ(p.grantFor(QStringLiteral("d1"))->publicKey, keyA); // the earlier of two grants
    EXPECT_EQ(p.grantFor(QStringLiteral("d9")), nullptr);

    p.totp = std::make_shared<TotpConfig>(
        TotpConfig{QStringLiteral("JBFHX9CSUMMI2IFV"), QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC), 7});
    p.passwordFilesWithoutAsking = true;
    // Two salt bytes would need "==" padding, one would need "=": neither is written.
    for (const QByteArray& salt : {QByteArray("0123456789abcdef"), QByteArray("0123456789abcde")}) {
        p.password = std::make_shared<PasswordHash>(
            PasswordHash{65536, 3, 4, salt, QByteArray(32, 'h'), QStringLiteral("pw1")});
        const Json j = p.toJson();
        // A policy with a code secret is written as version 2; the last lines of the test take the
        // secret away and get version 1 again, although the file flags are still set.
        EXPECT_EQ(j["v"], 2);
        EXPECT_EQ(QString::fromStdString(j["password"]["salt"].get<std::string>()).contains(QLatin1Char('=')), false);
        // The v here is the version of Argon2, 19, and not that of the record; the comparison
        // stops before the salt because that changes with each turn of the loop.
        const std::string head = R"({"alg":"argon2id","v":19,"m":65536,"t":3,"p":4,"salt":")";
        EXPECT_EQ(dumped(j["password"]).substr(0, head.size()), head);
        EXPECT_EQ(j["passwordFilesWithoutAsking"], true);
        EXPECT_EQ(j["grants"][0]["filesWithoutAsking"], true);
        // The flag is written only when it is set, so a grant without it has no such member.
        EXPECT_FALSE(j["grants"][1].contains("filesWithoutAsking"));
        EXPECT_EQ(dumped(j["totp"]),
                  R"({"secret":"JBSWY3DPEHPK3PXP","createdAt":"2026-03-01T08:00:00.000Z","lastStep":7})");
    }
    p.totp.reset();
    EXPECT_EQ(p.toJson()["v"], 1);
}

TEST(UnattendedPolicyRecord, ReadsBackWhatItWrote)
{
    UnattendedPolicy p;
    p.enabled = true;
    p.paused = true;
    p.monitor = QStringLiteral("DP-1");
    p.endpoint = QStringLiteral("http://127.0.0.1:1");
    p.consentAt = QDateTime(QDate(2026, 2, 2), QTime(1, 2, 3), Qt::UTC);
    p.consentVersion = Json{{"text", 3}};
    p.grants = {grant(QStringLiteral("d1"), keyA, {QStringLiteral("screen.view"), QStringLiteral("files.send")})};
    p.password = std::make_shared<PasswordHash>(
        PasswordHash{1024, 2, 4, QByteArray("saltsalt"), QByteArray(32, 'x'), QStringLiteral("pw")});
    p.totp = std::make_shared<TotpConfig>(TotpConfig{QStringLiteral("JBFHX9CSUMMI2IFV"),
                                                     QDateTime(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC), std::nullopt});
    p.passwordCapabilities = {QStringLiteral("screen.view"), QStringLiteral("chat")};
    const auto back = UnattendedPolicy::fromJson(Json::parse(p.toJson().dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJson(), p.toJson());
}

TEST(UnattendedPolicyRecord, DamagedPartsAreDroppedAndCostsBeyondTheBoundsRefused)
{
    struct Case {
        const char* what;
        Json password;
        bool kept;
    };
    const auto good =
        PasswordHash{1024, 2, 4, QByteArray("saltsalt"), QByteArray(32, 'x'), QStringLiteral("pw")}.toJson();
    auto with = [&](const char* key, Json value) {
        Json j = good;
        j[key] = value;
        return j;
    };
    // m counts KiB, so 1024 × 1024 is 1 GiB, the highest value taken. With four lanes at 8 KiB
    // each the lowest is 32, and 31 is one short. The hash of 31 bytes is still read, but no
    // password matches it.
    const Case cases[] = {
        {"as written", good, true},
        {"1 GiB", with("m", 1024 * 1024), true},
        {"more than 1 GiB", with("m", 1024 * 1024 + 1), false},
        {"memory below 8 KiB a lane", with("m", 31), false},
        {"zero passes", with("t", 0), false},
        {"text cost", with("t", "3"), false},
        {"other version", with("v", 16), false},
        {"other algorithm", with("alg", "argon2i"), false},
        {"salt not base64url", with("salt", "a+b/"), false},
        {"no id", with("id", ""), false},
        {"a hash of 31 bytes (kept, never matches)", with("hash", encodeBase64Url(QByteArray(31, 'x')).toStdString()),
         true},
    };
    for (const Case& c : cases) {
        Json policy = UnattendedPolicy{}.toJson();
        policy["password"] = c.password;
        const auto back = UnattendedPolicy::fromJson(policy);
        // A refused password costs the policy only that part; the rest is still read.
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(bool(back->password), c.kept) << c.what;
    }
    EXPECT_FALSE(UnattendedPolicy::fromJson(Json::array()));
    // One grant has a bad key and one is a number: each is dropped alone and d2 stays. A text for
    // enabled counts as false, so a damaged member cannot switch access on.
    Json odd = UnattendedPolicy{}.toJson();
    odd["grants"] = Json::array(
        {Json{{"deviceId", "d"}, {"publicKey", "short"}}, 5, grant(QStringLiteral("d2"), keyB).toJson()});
    odd["enabled"] = "yes";
    odd["totp"] = Json{{"secret", "not base32 1890"}};
    const auto back = UnattendedPolicy::fromJson(odd);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->grants.size(), 1u);
    EXPECT_EQ(back->grants[0].deviceId, QStringLiteral("d2"));
    EXPECT_FALSE(back->enabled);
    EXPECT_FALSE(back->totp);
}

TEST(UnattendedHostingStore, SavesStampTheFirstEndpointAndAFailedSaveKeepsThePolicy)
{
    MemorySecureStore store;
    ManualClock clock;
    QString endpoint = QStringLiteral("http://127.0.0.1:18660");
    // endpoint is captured by reference, so the host sees the later change of address; the first
    // save has already stamped 18660 and the second must keep it.
    UnattendedHosting hosting({&store, &clock, &RandomSource::system(), [] { return true; }, [&] { return endpoint; }});
    fvtest::await(hosting.load());
    ASSERT_TRUE(hosting.policyLoaded());
    fvtest::await(hosting.setEnabled(true));
    endpoint = QStringLiteral("http://127.0.0.1:18661");
    fvtest::await(hosting.setMonitor(QStringLiteral("DP-2")));
    const Json saved = Json::parse(store.records.at(unattendedPolicyRecord).toStdString());
    EXPECT_EQ(saved["endpoint"], "http://127.0.0.1:18660");
    EXPECT_EQ(saved["monitor"], "DP-2");

    store.failing = true;
    EXPECT_THROW(fvtest::await(hosting.setPaused(true)), StateError);
    // The new value may take effect only once it is saved; otherwise the running host and the
    // stored record would disagree.
    EXPECT_FALSE(hosting.policy().paused);
    EXPECT_TRUE(hosting.notice().startsWith(QStringLiteral("Could not save the change: ")));

    // A store that cannot be read leaves nothing to overwrite the record with.
    UnattendedHosting unread({&store, &clock, &RandomSource::system(), [] { return true; }, [&] { return endpoint; }});
    // The store still fails. load does not throw here, it leaves policyReadFailed set; from then
    // on the change is refused and decide permits nothing.
    fvtest::await(unread.load());
    EXPECT_TRUE(unread.policyReadFailed());
    EXPECT_THROW(fvtest::await(unread.setEnabled(false)), StateError);
    EXPECT_FALSE(
        unread.decide(QStringLiteral("d"), {QStringLiteral("screen.view")}, {QStringLiteral("screen.view")}).permitted);
}

// ---- The lockout timeline

TEST(LockoutState, FollowsTheTimelineOfDeviceAndGlobalLocks)
{
    LockoutState s;
    const QString dev = QStringLiteral("dev");
    const qint64 t0 = 1'800'000'000'000;
    // Failures at 0, 1, 2 and 3 s leave 5 - 4 = 1. The fifth at 4 s starts a lock that runs to 4 +
    // 900 = 904 s.
    for (int i = 0; i < 4; ++i)
        s.recordFailure(dev, t0 + i * 1000, QStringLiteral("Ctl"));
    EXPECT_EQ(s.remaining(dev, t0 + 4000), 1);
    s.recordFailure(dev, t0 + 4000, QStringLiteral("Ctl"));
    EXPECT_EQ(s.check(dev, t0 + 4000), (LockStatus{true, 900}));
    EXPECT_EQ(s.check(dev, t0 + 4000, false), (LockStatus{true, 900})); // a device lock stops keys too
    EXPECT_EQ(s.check(dev, t0 + 903'800), (LockStatus{true, 1}));       // 0.2 s left rounds up
    EXPECT_EQ(s.check(dev, t0 + 904'000), LockStatus{});                // exactly at the end
    // The lock emptied the list; the five failures still count globally for 900 s.
    EXPECT_EQ(s.remaining(dev, t0 + 904'000), 5);
    EXPECT_EQ(s.remaining(dev, t0 + 899'999), 5); // prune is what `remaining` reads; the lock is separate
    // A correct password clears the list only; the lock stays.
    LockoutState r;
    for (int i = 0; i < 5; ++i)
        r.recordFailure(dev, t0, {});
    r.recordSuccess(dev, t0 + 1);
    EXPECT_TRUE(r.check(dev, t0 + 1).locked);
}

TEST(LockoutState, OldFailuresStopCountingForTheDeviceBeforeTheyStopCountingGlobally)
{
    LockoutState s;
    const qint64 t0 = 1'800'000'000'000;
    s.recordFailure(QStringLiteral("a"), t0, {});
    // A failure counts for the device while it is less than 300 s old: at 299999 ms it still takes
    // one of five, at 300000 ms it no longer does.
    EXPECT_EQ(s.remaining(QStringLiteral("a"), t0 + 299'999), 4);
    EXPECT_EQ(s.remaining(QStringLiteral("a"), t0 + 300'000), 5);
    // Global: 19 of 20 used by others, so one attempt is left for anyone.
    for (int i = 0; i < 18; ++i)
        s.recordFailure(QStringLiteral("d%1").arg(i / 4), t0 + 1000 + i, {});
    // A fresh device has 5 of its own left but gets the smaller number: 20 - 19 = 1 from the
    // global limit. The 18 failures are spread at most four to a device, so no device lock mixes
    // in. At 900 s the failure at t0 drops out and 20 - 18 = 2.
    EXPECT_EQ(s.remaining(QStringLiteral("z"), t0 + 300'000), 1);
    EXPECT_EQ(s.remaining(QStringLiteral("z"), t0 + 900'000), 2); // the first failure left the window
}

TEST(LockoutState, TheTwentiethFailureLocksPasswordsOnly)
{
    LockoutState s;
    const qint64 t0 = 1'800'000'000'000;
    for (int i = 0; i < 20; ++i)
        s.recordFailure(QStringLiteral("dev%1").arg(i % 10), t0 + i, {});
    // This is 1 ms after the twentieth failure at t0 + 19, so 899.999 s are left, which rounds up
    // to 900. Each device has failed twice and is not locked itself.
    const qint64 now = t0 + 20;
    EXPECT_EQ(s.check(QStringLiteral("other"), now), (LockStatus{true, 900}));
    // false asks about a method other than the password, which the global lock leaves alone.
    EXPECT_FALSE(s.check(QStringLiteral("other"), now, false).locked);
    EXPECT_EQ(s.toJson()["global"], Json::array());
    EXPECT_FALSE(s.check(QStringLiteral("other"), t0 + 19 + 900'000).locked);
}

TEST(LockoutState, KeepsAtMost512DevicesAndShortNames)
{
    LockoutState s;
    const qint64 t0 = 1'800'000'000'000;
    // The fifth failure locks this device and empties its list, so it is not among the devices
    // with failures below; only the lock keeps its name. The name is 81 long and is cut to 80.
    for (int i = 0; i < 5; ++i)
        s.recordFailure(QStringLiteral("locked"), t0, QString(81, QLatin1Char('n')));
    for (int i = 0; i < 512; ++i)
        s.recordFailure(QStringLiteral("d%1").arg(i), t0, QStringLiteral("n%1").arg(i));
    s.recordFailure(QStringLiteral("quiet"), t0, QString());
    // 512 numbered devices and quiet make 513: recording a failure does not apply the limit.
    ASSERT_EQ(s.devicesWithFailures().size(), 513u);
    EXPECT_EQ(s.nameOf(QStringLiteral("locked")), QString(80, QLatin1Char('n')));
    EXPECT_FALSE(s.nameOf(QStringLiteral("quiet")));
    // Called for its side effect: it prunes the state. The device that came first, d0, is dropped
    // with its name.
    s.remaining(QStringLiteral("d1"), t0);
    ASSERT_EQ(s.devicesWithFailures().size(), 512u);
    EXPECT_EQ(s.devicesWithFailures().front(), QStringLiteral("d1"));
    EXPECT_FALSE(s.nameOf(QStringLiteral("d0")));
    EXPECT_EQ(s.nameOf(QStringLiteral("d1")), QStringLiteral("n1"));
    EXPECT_EQ(s.nameOf(QStringLiteral("locked")), QString(80, QLatin1Char('n'))); // locked: kept
}

TEST(LockoutState, RecordRoundTripsAndDamagedEntriesAreDropped)
{
    LockoutState s;
    const qint64 t0 = 1'800'000'000'000;
    for (int i = 0; i < 5; ++i)
        s.recordFailure(QStringLiteral("a"), t0 + i, QStringLiteral("A"));
    s.recordFailure(QStringLiteral("b"), t0 + 10, QStringLiteral("B"));
    const Json j = s.toJson();
    // The start t0 is 08:00:00. a is locked from its fifth failure 4 ms later, hence 08:15:00.004,
    // and has no entry under failures; b failed once, 10 ms after the start.
    const std::string head =
        R"({"v":1,"failures":{"b":["2027-01-15T08:00:00.010Z"]},"lockedUntil":{"a":"2027-01-15T08:15:00.004Z"},"global":[)";
    EXPECT_EQ(dumped(j).substr(0, head.size()), head);
    const auto back = LockoutState::fromJson(Json::parse(j.dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJson(), j);
    Json bad = j;
    // An entry with no readable time must vanish altogether, not stay as an empty list, or the
    // comparison with j would fail.
    bad["failures"]["c"] = Json::array({"not a time", 5});
    bad["lockedUntil"]["d"] = 3;
    EXPECT_EQ(LockoutState::fromJson(bad)->toJson(), j);
    EXPECT_FALSE(LockoutState::fromJson(Json{{"v", 2}}));
}

// ---- Authenticator codes and secrets

TEST(Totp, MatchesTheSha1VectorsOfRfc6238)
{
    const QByteArray key("12345678901234567890");
    // 1111111109 and 1111111111 lie on either side of a step border, 37037037 × 30 = 1111111110,
    // so their codes differ. Leading zeros belong to the code, and the last time does not fit in
    // 32 bits.
    const std::pair<qint64, const char*> vectors[] = {{59, "287082"},         {1111111109, "081804"},
                                                      {1111111111, "050471"}, {1234567890, "005924"},
                                                      {2000000000, "279037"}, {20000000000, "353130"}};
    for (const auto& [seconds, code] : vectors)
        EXPECT_EQ(Totp::code(key, Totp::stepAt(seconds * 1000)), QString::fromLatin1(code)) << seconds;
}

TEST(Totp, AcceptsOneStepEitherSideOnceAndNothingElse)
{
    const QByteArray key("12345678901234567890");
    const qint64 now = 1'234'567'890'000;
    const qint64 s = Totp::stepAt(now);
    struct Case {
        // The code arrives as JSON, so it may be something other than text: the number 5924 is
        // refused although it has the digits of 005924.
        Json offered;
        std::optional<qint64> after;
        std::optional<qint64> step;
    };
    // A step lasts 30 s; s, one before and one after are accepted. Once s is the used step, the
    // code of s fails and that of s + 1 passes. The right digits in another script or with a sign,
    // which number parsing might take, are refused as text.
    const Case cases[] = {
        {Totp::code(key, s).toStdString(), std::nullopt, s},
        {Totp::code(key, s - 1).toStdString(), std::nullopt, s - 1},
        {Totp::code(key, s + 1).toStdString(), std::nullopt, s + 1},
        {Totp::code(key, s - 2).toStdString(), std::nullopt, std::nullopt},
        {Totp::code(key, s + 2).toStdString(), std::nullopt, std::nullopt},
        {Totp::code(key, s).toStdString(), s, std::nullopt}, // used step
        {Totp::code(key, s + 1).toStdString(), s, s + 1},    // the next one still works
        {Totp::code(key, s - 1).toStdString(), s - 1, std::nullopt},
        {"12345", std::nullopt, std::nullopt},
        {"1234567", std::nullopt, std::nullopt},
        {" 005924", std::nullopt, std::nullopt},
        {"+05924", std::nullopt, std::nullopt},
        {"٠٠٥٩٢٤", std::nullopt, std::nullopt},
        {5924, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Totp::matchStep(key, c.offered, now, c.after), c.step) << c.offered.dump();
}

TEST(Base32, DecodesLooselyWrittenSecretsAndRefusesOtherCharacters)
{
    const auto plain = base32Decode(QStringLiteral("JBFHX9CSUMMI2IFV"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, QByteArray("Hello!\xde\xad\xbe\xef"));
    EXPECT_EQ(base32Decode(QStringLiteral("jbsw y3dp\nehpk3pxp====")), plain);
    // A no-break space and a byte order mark, as copied text may contain, are skipped like plain
    // spaces.
    EXPECT_EQ(base32Decode(QStringLiteral("JBSWY3DP\u00a0EHPK3PXP\ufeff")), plain);
    // 0, 1 and 8 are not in the base32 alphabet. The 1025 letters would each be valid, so there
    // the length decides.
    for (const QString& bad : {QStringLiteral("JBSWY3DP1"), QStringLiteral("JBSWY3DP8"), QStringLiteral("0"), QString(),
                               QStringLiteral("  ="), QString(1025, QLatin1Char('A'))})
        EXPECT_FALSE(base32Decode(bad)) << bad.toStdString();
    // One character carries 5 bits and fills no byte: the result is empty but not a refusal,
    // unlike that for empty text.
    EXPECT_EQ(base32Decode(QStringLiteral("A")), QByteArray());
    EXPECT_FALSE(base32Decode(Json(12)));
    // 9 bytes are 72 bits and need 15 characters, which carry 75, so three spare bits must be
    // dropped on the way back.
    const QByteArray bytes = QByteArray::fromHex("00ff10203040506070");
    EXPECT_EQ(base32Decode(base32Encode(bytes)), bytes);
}

TEST(Base32, TheKeyGuardFindsTheSecretHoweverItIsSpacedOrCased)
{
    const QString secret = QStringLiteral("JBFHX9CSUMMI2IFV");
    EXPECT_TRUE(textHoldsSecret(QStringLiteral("key: jbsw y3dp\nehpk 3pxp!"), secret));
    EXPECT_FALSE(textHoldsSecret(QStringLiteral("JBSWY3DPEHPK"), secret));
    // Each text contains the empty string, so an empty secret needs its own answer.
    EXPECT_FALSE(textHoldsSecret(QStringLiteral("anything"), QString()));
}

// ---- Argon2id verifiers

TEST(PasswordHash, VerifiersOfTheReferenceToolMatch)
{
    // Made with `echo -n <password> | argon2 <salt> -id ... -l 32 -e` (Debian's argon2 package).
    struct Case {
        const char* encoded;
        QString password;
    };
    const Case cases[] = {
        {"$argon2id$v=19$m=65536,t=3,p=4$c2FsdHlzYWx0eXNhbHQhIQ$puo+TTLz7RbUvXpk6Pz3HJP8xJT0y/7CAuh/HEKIPr4",
         QStringLiteral("correct horse")},
        {"$argon2id$v=19$m=1024,t=2,p=4$c2hvcnRzYWw$7SFybZv0UwgJYiydbJf4/VIkFV3xkm7q3Q+6Cfjw/WM",
         QStringLiteral("Zürich 🌍 pass")},
        {"$argon2id$v=19$m=256,t=1,p=1$YSBzYWx0IG9mIHRoaXJ0eS10d28gYnl0ZXMgbG9uZy4$"
         "1jsWdkGB8fFAZrYcEyEBpsqCJCTMaS4zZTbAhHbEr3E",
         QStringLiteral("longsalt")},
    };
    for (const Case& c : cases) {
        const PasswordHash verifier = fromEncoded(QString::fromLatin1(c.encoded));
        EXPECT_TRUE(fvtest::await(verifyPassword(verifier, c.password))) << c.encoded;
        EXPECT_FALSE(fvtest::await(verifyPassword(verifier, c.password + QLatin1Char(' ')))) << c.encoded;
        // Read back through the record, the verifier still matches.
        const auto back = PasswordHash::fromJson(verifier.toJson());
        ASSERT_TRUE(back);
        EXPECT_TRUE(fvtest::await(verifyPassword(*back, c.password)));
    }
}

TEST(PasswordHash, LengthsDecideBeforeAnyHashing)
{
    PasswordHash verifier = fromEncoded(
        QStringLiteral("$argon2id$v=19$m=256,t=1,p=1$YSBzYWx0IG9mIHRoaXJ0eS10d28gYnl0ZXMgbG9uZy4$"
                       "1jsWdkGB8fFAZrYcEyEBpsqCJCTMaS4zZTbAhHbEr3E"));
    EXPECT_FALSE(fvtest::await(verifyPassword(verifier, QString())));
    const QString longest(1024, QLatin1Char('p'));
    verifier.hash = fvtest::await(argon2idDigest(longest, verifier.salt, verifier.m, verifier.t, verifier.p));
    EXPECT_TRUE(fvtest::await(verifyPassword(verifier, longest)));
    // One more unit is refused without hashing, even though its digest is what is stored.
    const QString tooLong(1025, QLatin1Char('p'));
    // The verifier is given the true digest of the long password, so the refusal can come only
    // from the length check: 1024 units pass and 1025 do not.
    verifier.hash = fvtest::await(argon2idDigest(tooLong, verifier.salt, verifier.m, verifier.t, verifier.p));
    EXPECT_FALSE(fvtest::await(verifyPassword(verifier, tooLong)));
    verifier.hash.chop(1);
    EXPECT_FALSE(fvtest::await(verifyPassword(verifier, longest)));
}

TEST(PasswordHash, TheEventLoopKeepsTickingThroughA64MiBVerification)
{
    PasswordHash verifier = fromEncoded(QStringLiteral(
        "$argon2id$v=19$m=65536,t=3,p=4$c2FsdHlzYWx0eXNhbHQhIQ$puo+TTLz7RbUvXpk6Pz3HJP8xJT0y/7CAuh/HEKIPr4"));
    // Counts turns of this thread's event loop. It is declared before the timer, so it outlives
    // the lambda that refers to it.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    QElapsedTimer took;
    took.start();
    EXPECT_TRUE(fvtest::await(verifyPassword(verifier, QStringLiteral("correct horse")), 60000));
    // The loop ran while the worker hashed: at least one tick per 20 ms of the wait.
    EXPECT_GE(ticks, int(took.elapsed() / 20));
    // A wait of 200 ms asks for 10 ticks above; one under 20 ms would ask for 0, which this line
    // rules out.
    EXPECT_GT(ticks, 0);
}

// Files come in without asking only for a principal whose own grant says so and may send files.
TEST(UnattendedPolicyRecord, FilesWithoutAskingFollowTheSignedInPrincipal)
{
    UnattendedPolicy policy;
    const QStringList sends{QStringLiteral("screen.view"), QStringLiteral("files.send")};
    // The three grants show that both conditions are needed: d1 has the flag and files.send, d2
    // the flag without files.send, d3 files.send without the flag.
    TrustedDevice yes = grant(QStringLiteral("d1"), keyA, sends);
    yes.filesWithoutAsking = true;
    TrustedDevice viewOnly = grant(QStringLiteral("d2"), keyB);
    viewOnly.filesWithoutAsking = true;
    TrustedDevice asks = grant(QStringLiteral("d3"), keyA, sends);
    policy.grants = {yes, viewOnly, asks};
    auto verifier = std::make_shared<PasswordHash>();
    verifier->id = QStringLiteral("pw1");
    policy.password = verifier;
    policy.passwordCapabilities = sends;
    policy.passwordFilesWithoutAsking = true;

    // password:old names a password that is not the policy's and device:gone a grant that is not
    // there; d1 lacks the prefix that says how the sign-in was made. None of them may borrow a
    // flag.
    const struct {
        const char* principal;
        bool takes;
    } cases[] = {
        {"device:d1", true},    {"device:d2", false},    {"device:d3", false}, {"device:gone", false},
        {"password:pw1", true}, {"password:old", false}, {"d1", false},        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(policy.takesFilesFrom(QString::fromUtf8(c.principal)), c.takes) << c.principal;
    policy.passwordCapabilities = {QStringLiteral("screen.view")};
    EXPECT_FALSE(policy.takesFilesFrom(QStringLiteral("password:pw1")));
    // Restored before the flag is cleared, so that the flag alone causes the second refusal.
    policy.passwordCapabilities = sends;
    policy.passwordFilesWithoutAsking = false;
    EXPECT_FALSE(policy.takesFilesFrom(QStringLiteral("password:pw1")));
}
