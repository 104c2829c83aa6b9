// The unattended records in the Secret Service: what one run of the desk saves, the next run
// reads back (the policy and both lockouts).
#include "desk/unattended_hosting.h"
#include "platform/random.h"
#include "platform/secure_store.h"
#include "service/device_identity.h"
#include "support/async_test.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace fv;

// The first desk and its store live in an inner block and are gone before the second pair is
// built. Only the clock, the endpoint and two Json copies cross over, so what the second desk
// reports can have come only through the keychain.
TEST(UnattendedKeyring, TheRecordsAreReadBackAfterARestart)
{
    if (qEnvironmentVariableIsSet("FV_EXPECT_NO_KEYRING"))
        GTEST_SKIP() << "no Secret Service in this run";
    ManualClock clock;
    const auto endpoint = [] { return QStringLiteral("http://127.0.0.1:18660"); };
    Json written;
    Json lockout;
    {
        KeychainSecureStore store(QStringLiteral("Farolivent unattended test"));
        UnattendedHosting run({&store, &clock, &RandomSource::system(), [] { return true; }, endpoint});
        fvtest::await(run.load());
        ASSERT_TRUE(run.policyLoaded());
        fvtest::await(run.setEnabled(true));
        fvtest::await(run.setPassword(QStringLiteral("hunter2")));
        fvtest::await(run.trustDevice(QStringLiteral("dev-1"), QStringLiteral("123456789"), QStringLiteral("Laptop"),
                                      encodeBase64Url(QByteArray(32, 'k')), {QStringLiteral("screen.view")}));
        // The exchange carries nonce "n" and offers the password method, and the answer below
        // matches both. What is left to refuse is the password itself.
        auto exchange = std::make_shared<HostAuthSession>(
            QStringLiteral("dev-2"), QStringList{QStringLiteral("password")}, QStringLiteral("unattended"),
            QStringLiteral("s"), clock.nowMs(), QStringLiteral("n"), QStringLiteral("Other"));
        const auto wrong = fvtest::await(run.verify(exchange,
                                                    Json{{"nonce", "n"}, {"method", "password"}, {"password", "nope"}},
                                                    QStringLiteral("transcript")),
                                         30000);
        // One failure is counted and four tries remain, so the lockout compared after the restart
        // holds a real count and not a fresh state.
        ASSERT_EQ(wrong->remaining, 4);
        written = run.policy().toJson();
        lockout = run.lockout().toJson();
    }
    KeychainSecureStore store(QStringLiteral("Farolivent unattended test"));
    UnattendedHosting next({&store, &clock, &RandomSource::system(), [] { return true; }, endpoint});
    fvtest::await(next.load());
    EXPECT_FALSE(next.policyReadFailed());
    EXPECT_EQ(next.policy().toJson(), written);
    EXPECT_EQ(next.lockout().toJson(), lockout);
    // The size is 2 only if both records came back in use: the grant of dev-1 for the device key,
    // and the stored password for the other method.
    EXPECT_EQ(
        next.methodsFor(QStringLiteral("dev-1"), {QStringLiteral("device-key"), QStringLiteral("password")}).size(), 2);
    // Clean up the test's records.
    for (const QString& key : {unattendedPolicyRecord, unattendedLockoutRecord, unattendedCodesRecord})
        fvtest::await(store.remove(key));
}
