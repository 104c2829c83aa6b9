// Desk registration, the identity kept per endpoint and the keyring wrapper.
#include "fakes.h"

#include "support/async_test.h"
#include "service/api_error.h"
#include "platform/async.h"
#include "support/memory_secure_store.h"

#include <gtest/gtest.h>
#include "support/desk_state.h"

using namespace fv;
using namespace fvtest;

namespace {

// Records every write of the store, so that a test sees the order of writes.
class LoggingStore : public MemorySecureStore {
public:
    // The attempt is logged before the failure switch is read, so writes also holds refused writes
    // while records holds just those that succeeded. A failing write never reaches the base class.
    QCoro::Task<SecureResult> write(QString key, QString value) override
    {
        writes << key + QLatin1Char('=') + value;
        if (failWrites)
            co_return SecureResult{SecureResult::Status::Failed, {}, QStringLiteral("locked")};
        auto written = MemorySecureStore::write(key, value);
        co_return co_await std::move(written);
    }
    QStringList writes;
    bool failWrites = false;
};

// The store exists before the desk that keeps its identity in it.
struct LoggingStoreHolder {
    LoggingStore logging;
};

// Bases are built from left to right and destroyed in reverse, so logging is ready when
// ClientFixture receives its address and is still alive when the desk goes. As an ordinary member
// of this struct it would be built after ClientFixture.
struct RegistrationFixture : LoggingStoreHolder, ClientFixture {
    RegistrationFixture() : ClientFixture(true, &logging) {}
    QString key() const { return QStringLiteral("identity:http://127.0.0.1:8787"); }
    // Plays one full connect: the first settle carries it to the open socket, then the service's
    // authenticated frame is pushed and handled. An attempt that failed earlier may leave no
    // socket, hence the null check.
    void connectOnce()
    {
        startDetached(client->connect());
        settle();
        if (service.socket())
            service.socket()->push(Json{{"type", "authenticated"}});
        settle();
    }
};

} // namespace

TEST(Registration, FirstRunWritesTheProbeThenTheIdentityAndAnUnchangedAnswerWritesNothing)
{
    RegistrationFixture f;
    f.connectOnce();
    ASSERT_TRUE(f.c().link().isOnline()) << f.c().noticeText().toStdString();
    // One request goes ahead of the registration, so the registration is at index 1.
    const auto& reg = f.service.http->requests[1];
    EXPECT_EQ(reg.path, QStringLiteral("/v1/devices/register"));
    EXPECT_FALSE(reg.body.contains("deviceId"));
    EXPECT_FALSE(reg.body.contains("token"));
    EXPECT_EQ(reg.body["platform"], "linux");
    EXPECT_EQ(reg.body["capabilities"], Json::array({"screen.view"}));
    // The empty object is a trial write to the same key, made before the service is asked to
    // create a device. The issued identity then overwrites it. The order matters: a keyring that
    // refuses writes must be noticed before an identity exists that could be lost.
    EXPECT_EQ(f.logging.writes,
              QStringList({f.key() + QStringLiteral("={}"),
                           f.key() + QStringLiteral(R"(={"deviceId":"dev-1","token":"tok-1"})")}));
    EXPECT_EQ(f.c().identity().publicId(), QStringLiteral("100000001"));
    EXPECT_EQ(f.prefs.getString(QStringLiteral("publicId")), QStringLiteral("100000001"));

    fvtest::await(f.c().disconnect(QStringLiteral("Offline"), false));
    // Cleared between the two connects, so that a write found below belongs to the second one. Its
    // registration returns the identity already stored, and neither the probe nor the record is
    // written again.
    f.logging.writes.clear();
    f.connectOnce();
    EXPECT_TRUE(f.logging.writes.isEmpty()) << f.logging.writes.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(f.service.http->requests.back().path, QStringLiteral("/v1/sessions"));
}

TEST(Registration, AStoredIdentityIsSentAgainAndKeepsTheDeskId)
{
    RegistrationFixture f;
    // Filling records directly goes around write(), so the log starts empty. It has to stay empty,
    // which means that a desk with a stored identity skips the probe as well.
    f.logging.records[f.key()] = QStringLiteral(R"({"deviceId":"dev-7","token":"tok-7"})");
    f.connectOnce();
    const auto& reg = f.service.http->requests[1];
    EXPECT_EQ(reg.body["deviceId"], "dev-7");
    EXPECT_EQ(reg.body["token"], "tok-7");
    EXPECT_EQ(f.c().identity().deviceId(), QStringLiteral("dev-7"));
    EXPECT_TRUE(f.logging.writes.isEmpty());
}

TEST(Registration, ResetRulesDropTheIdentityWithTheirNotices)
{
    // reset tells whether the old identity is dropped and the desk registered anew. notice is
    // compared in that case only.
    struct Case {
        const char* name;
        int status;
        QString code;
        bool reset;
        QString notice;
    };
    // A 401 does not settle the matter by itself: without a code or with DEVICE_UNKNOWN it drops
    // the identity, with SIGN_IN_REQUIRED it keeps it. The row with an empty code is answered with
    // an empty object instead of an error body.
    const QList<Case> cases{
        {"other account", 409, QStringLiteral("DEVICE_OTHER_ACCOUNT"), true,
         QStringLiteral("This device belongs to another account. This device was registered again, so its Farolivent "
                        "ID changed.")},
        {"unknown device", 401, QStringLiteral("DEVICE_UNKNOWN"), true,
         QStringLiteral("This device was registered again, so its Farolivent ID changed.")},
        {"401 without code", 401, QString(), true,
         QStringLiteral("This device was registered again, so its Farolivent ID changed.")},
        {"sign-in required", 401, QStringLiteral("SIGN_IN_REQUIRED"), false, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegistrationFixture f;
        f.logging.records[f.key()] = QStringLiteral(R"({"deviceId":"old","token":"old-token"})");
        f.service.override = [&c, &f](const Recorded& r) -> std::optional<HttpAnswer> {
            // Accounts are optional until the service asks for a sign-in, then required.
            if (r.path == QLatin1String("/v1/auth/config"))
                return jsonAnswer(200,
                                  Json{{"accounts", f.c().accountState().signInRequired() ? "required" : "optional"}});
            // Just a registration that names a device is refused. The second try, sent without a
            // deviceId, falls through to the fake's normal answer and receives dev-1. If that were
            // refused too, the desk could never come online in the reset cases.
            if (r.path == QLatin1String("/v1/devices/register") && r.body.contains("deviceId"))
                return c.code.isEmpty() ? jsonAnswer(c.status, Json::object()) : errorAnswer(c.status, c.code);
            return std::nullopt;
        };
        f.connectOnce();
        const QStringList paths = f.service.http->paths();
        EXPECT_EQ(paths.contains(QStringLiteral("DELETE /v1/devices/me/wol")),
                  c.code == QLatin1String("DEVICE_OTHER_ACCOUNT"));
        if (c.code == QLatin1String("DEVICE_OTHER_ACCOUNT")) {
            // The wake entry belongs to the old device, so its removal has to carry the old token
            // even though the desk is about to get a new identity.
            const auto wol = std::find_if(f.service.http->requests.begin(), f.service.http->requests.end(),
                                          [](const Recorded& r) { return r.method == QLatin1String("DELETE"); });
            EXPECT_EQ(wol->authorization, "Bearer old-token");
        }
        if (c.reset) {
            EXPECT_TRUE(f.c().link().isOnline());
            EXPECT_EQ(f.c().noticeText(), c.notice);
            EXPECT_EQ(f.c().identity().deviceId(), QStringLiteral("dev-1"));
            // The first write replaces the old record with the empty object. value(0) gives an
            // empty string when nothing was written, so the comparison fails instead of reading
            // past the end.
            EXPECT_EQ(f.logging.writes.value(0), f.key() + QStringLiteral("={}"));
        } else {
            EXPECT_FALSE(f.c().link().isOnline());
            // A missing sign-in says nothing against the device, so its record stays untouched and
            // the desk remembers to resume once the user has signed in.
            EXPECT_EQ(f.logging.records[f.key()], QStringLiteral(R"({"deviceId":"old","token":"old-token"})"));
            EXPECT_TRUE(f.c().accountState().signInRequired());
            EXPECT_TRUE(f.c().accountState().resumeAfterSignIn());
        }
    }
}

TEST(Registration, AMalformedAnswerNeverReplacesTheStoredIdentity)
{
    RegistrationFixture f;
    const QString stored = QStringLiteral(R"({"deviceId":"dev-7","token":"tok-7"})");
    f.logging.records[f.key()] = stored;
    f.service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
        // The status is 200, yet the deviceId is a number and the token is empty. Success of the
        // request alone must not let such an answer overwrite the good record.
        if (r.path == QLatin1String("/v1/devices/register"))
            return jsonAnswer(200, Json{{"deviceId", 12}, {"publicId", "1"}, {"token", ""}});
        return std::nullopt;
    };
    f.connectOnce();
    EXPECT_FALSE(f.c().link().isOnline());
    EXPECT_EQ(f.logging.records[f.key()], stored);
    EXPECT_FALSE(f.c().noticeText().isEmpty());
    EXPECT_FALSE(f.c().link().reconnectScheduled()) << "a bad answer is not retried by itself";
}

TEST(Registration, IdsAndTokensOutsideTheirLimitsAreRefusedBeforeAnythingIsStored)
{
    // The longest token that is still accepted. The table adds one character to reach 4097, and 1
    // << 20 gives 1048576 characters for the huge one.
    const std::string longest(4096, 't');
    struct Case {
        const char* name;
        Json answer;
        bool accepted;
    };
    // Each refused row spoils one field and leaves the other two acceptable, so the refusal can be
    // traced to that field. The desk ID, for instance, has nine digits where it is fine and ten
    // where it is too long.
    const QList<Case> cases{
        {"a token of 4096 characters", Json{{"deviceId", "dev-9"}, {"publicId", "123456789"}, {"token", longest}},
         true},
        {"a token of 1 MB",
         Json{{"deviceId", "dev-9"}, {"publicId", "123456789"}, {"token", std::string(1 << 20, 't')}}, false},
        {"a token of 4097 characters", Json{{"deviceId", "dev-9"}, {"publicId", "123456789"}, {"token", longest + "t"}},
         false},
        {"a token with a line break",
         Json{{"deviceId", "dev-9"}, {"publicId", "123456789"}, {"token", "tok\r\nX-Other: 1"}}, false},
        {"a device id of 129 characters",
         Json{{"deviceId", std::string(129, 'd')}, {"publicId", "123456789"}, {"token", "tok"}}, false},
        {"a device id with a blank", Json{{"deviceId", "dev 9"}, {"publicId", "123456789"}, {"token", "tok"}}, false},
        {"a desk ID of 10 digits", Json{{"deviceId", "dev-9"}, {"publicId", "1234567890"}, {"token", "tok"}}, false},
        {"a desk ID that is not digits", Json{{"deviceId", "dev-9"}, {"publicId", "12345678x"}, {"token", "tok"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegistrationFixture f;
        f.service.override = [&c](const Recorded& r) -> std::optional<HttpAnswer> {
            if (r.path == QLatin1String("/v1/devices/register"))
                return jsonAnswer(200, c.answer);
            return std::nullopt;
        };
        f.connectOnce();
        EXPECT_EQ(f.c().link().isOnline(), c.accepted);
        // The accepted row ends here, because the checks below describe a refusal. The full 4096
        // characters must arrive uncut.
        if (c.accepted) {
            EXPECT_EQ(f.c().identity().token(), QString::fromStdString(longest));
            continue;
        }
        EXPECT_EQ(f.c().noticeText(), QStringLiteral("The service returned an unreadable registration"));
        EXPECT_EQ(f.logging.writes, QStringList({f.key() + QStringLiteral("={}")})) << "only the probe is written";
        EXPECT_TRUE(f.c().identity().token().isEmpty());
        EXPECT_TRUE(f.c().identity().publicId().isEmpty());
        EXPECT_FALSE(f.c().link().reconnectScheduled());
    }

    // A token issued by a later registration is held to the same limit; the one in use stays.
    RegistrationFixture f;
    f.connectOnce();
    ASSERT_TRUE(f.c().link().isOnline());
    const QString inUse = f.c().identity().token();
    // The device and desk IDs repeat those already in use, so the oversized token is the one thing
    // wrong with this answer.
    f.service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
        if (r.path == QLatin1String("/v1/devices/register"))
            return jsonAnswer(
                200, Json{{"deviceId", "dev-1"}, {"publicId", "100000001"}, {"token", std::string(1 << 20, 't')}});
        return std::nullopt;
    };
    fvtest::named(f.c(), QStringLiteral("Renamed"));
    startDetached(f.c().identity().reRegister());
    f.settle();
    EXPECT_EQ(f.c().identity().token(), inUse);
}

TEST(Registration, AFailedIdentityWriteIsKeptAndSentAgain)
{
    RegistrationFixture f;
    // In the first round each write fails, so the desk stops at the probe and no device is created
    // that it could not remember.
    f.logging.failWrites = true;
    f.connectOnce();
    EXPECT_FALSE(f.c().link().isOnline());
    EXPECT_EQ(f.c().noticeText(), KeyringUnavailable::defaultText());
    EXPECT_EQ(f.service.registrations, 0) << "the probe fails before the service creates a device";

    // The probe succeeds, the identity write fails: the issued identity is kept in memory.
    f.logging.failWrites = false;
    // The switch flips while the registration is being answered, after the probe and before the
    // identity is written. So the probe passes and the second write fails, while nullopt lets the
    // fake issue its normal identity.
    f.service.override = [&f](const Recorded& r) -> std::optional<HttpAnswer> {
        if (r.path == QLatin1String("/v1/devices/register"))
            f.logging.failWrites = true;
        return std::nullopt;
    };
    fvtest::await(f.c().connect());
    f.settle();
    // The service now knows dev-1 but the store does not. Without the copy in memory the next
    // connect would register another device and change the desk's ID.
    ASSERT_TRUE(f.c().identity().identityToKeep().has_value());
    EXPECT_EQ(f.c().identity().identityToKeep()->deviceId, QStringLiteral("dev-1"));
    // With the record erased, the deviceId and token in the next registration can only come from
    // the copy in memory.
    f.logging.records.erase(f.key());
    f.logging.failWrites = false;
    f.service.override = {};
    f.connectOnce();
    EXPECT_EQ(f.service.http->requests.back().path, QStringLiteral("/v1/sessions"));
    const auto reg = std::find_if(f.service.http->requests.rbegin(), f.service.http->requests.rend(),
                                  [](const Recorded& r) { return r.path == QLatin1String("/v1/devices/register"); });
    EXPECT_EQ(reg->body["deviceId"], "dev-1");
    EXPECT_EQ(reg->body["token"], "tok-1");
}

TEST(Registration, ASlowKeychainRaisesAndLowersTheWaitingCounter)
{
    struct SlowStore : MemorySecureStore {
        // Null until the fixture is built, because the clock lives inside it. No read may happen
        // before the assignment below. The store is declared ahead of the fixture so that it
        // outlives the desk using it.
        Clock* clock = nullptr;
        qint64 delay = 0;
        QCoro::Task<SecureResult> read(QString key) override
        {
            co_await clock->sleep(delay);
            auto stored = MemorySecureStore::read(key);
            co_return co_await std::move(stored);
        }
    } slow;
    ClientFixture f(true, &slow);
    slow.clock = &f.clock;
    int notifications = 0;
    QObject::connect(&f.c(), &Desk::changed, [&] { ++notifications; });
    // The two delays lie on either side of 1000 ms. With 1500 the counter is 1 at 1000 ms and 0
    // again by 2000, which makes two change signals. With 500 the read ends before the threshold,
    // and no signal is sent.
    for (qint64 delay : {1500, 500}) {
        notifications = 0;
        slow.delay = delay;
        bool done = false;
        startDetached([](DeskIdentity& identity, SecureStore& store, bool& done) -> QCoro::Task<void> {
            {
                // The inner block destroys the finished task before done is set, so done means
                // that the whole keyring call is over.
                auto reading = identity.keyring([&store] { return store.read(QStringLiteral("k")); });
                co_await std::move(reading);
            }
            done = true;
        }(f.c().identity(), slow, done));
        f.clock.advance(1000);
        EXPECT_EQ(f.c().identity().keychainWaits(), delay > 1000 ? 1 : 0);
        f.clock.advance(1000);
        EXPECT_TRUE(done);
        EXPECT_EQ(f.c().identity().keychainWaits(), 0);
        EXPECT_EQ(notifications, delay > 1000 ? 2 : 0);
    }
}

TEST(Registration, CapabilitiesAndAdvertising)
{
    ClientFixture f;
    // Only what this build has: the screen, control while the helper works, sound while the
    // audio guard allows it.
    const QString view = QStringLiteral("screen.view");
    const QString control = QStringLiteral("input.control");
    // A reference, so that each call below sees the desk's current state.
    const DeskIdentity& identity = f.c().identity();
    EXPECT_EQ(identity.localCapabilities(), QStringList{view});
    f.goOnline();
    // Coming online has registered the current details, so nothing differs yet. Gaining input
    // control makes them differ from what the service was told.
    EXPECT_FALSE(identity.detailsChanged());
    fvtest::withLocalInput(f.c(), true);
    EXPECT_TRUE(identity.detailsChanged());
    EXPECT_EQ(identity.localCapabilities(), (QStringList{view, control}));
    fvtest::withSound(f.c(), true);
    EXPECT_EQ(identity.localCapabilities(), (QStringList{view, control, QStringLiteral("audio.listen")}));
    fvtest::withSound(f.c(), false);

    // A desk that offered unattended access once withdraws it with one explicit false.
    RegistrationFixture g;
    g.prefs.setBool(QStringLiteral("unattendedAdvertised"), true);
    // The desk was built before the preference was set, so the identity has to load it explicitly.
    g.c().identity().loadAdvertised();
    g.connectOnce();
    // The explicit false is sent once. The preference is cleared with it, and the registration of
    // the second connect leaves the field out altogether.
    EXPECT_EQ(g.service.http->requests[1].body["unattended"], false);
    EXPECT_EQ(g.prefs.getBool(QStringLiteral("unattendedAdvertised")), false);
    fvtest::await(g.c().disconnect(QStringLiteral("Offline"), false));
    g.connectOnce();
    const auto reg = std::find_if(g.service.http->requests.rbegin(), g.service.http->requests.rend(),
                                  [](const Recorded& r) { return r.path == QLatin1String("/v1/devices/register"); });
    EXPECT_FALSE(reg->body.contains("unattended"));
    EXPECT_FALSE(g.c().unattendedSupported());
}
