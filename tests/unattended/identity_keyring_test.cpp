// The device identity in the session's real Secret Service (scripts/test starts an unlocked
// gnome-keyring inside dbus-run-session). With FV_EXPECT_NO_KEYRING set, no Secret Service is
// reachable: the desk then holds no identity, says why, and still signs in by password.
#include "../client/fakes.h"
#include "scripted_host.h"

#include "platform/errors.h"
#include "platform/secure_store.h"
#include "service/device_identity.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

bool noKeyring()
{
    return qEnvironmentVariableIsSet("FV_EXPECT_NO_KEYRING");
}

} // namespace

TEST(DeviceIdentityKeyring, TheFirstStartWritesTheKeyAndTheNextFindsIt)
{
    if (noKeyring())
        GTEST_SKIP() << "no Secret Service in this run";
    KeychainSecureStore store(QStringLiteral("Farolivent identity tests"));
    ASSERT_TRUE(fvtest::await(store.remove(deviceIdentityRecord)).ok());

    const auto first = fvtest::await(DeviceIdentity::loadOrCreate(store));
    const SecureResult record = fvtest::await(store.read(deviceIdentityRecord));
    ASSERT_TRUE(record.ok()) << record.error.toStdString();
    EXPECT_EQ(record.value.size(), 43);
    EXPECT_EQ(decodeBase64Url(record.value, 32).has_value(), true);
    const auto second = fvtest::await(DeviceIdentity::loadOrCreate(store));
    EXPECT_EQ(second->fingerprint(), first->fingerprint());

    // A record of another length is replaced by a new key.
    for (int bytes : {31, 33}) {
        const QString damaged = encodeBase64Url(QByteArray(bytes, '\x07'));
        ASSERT_TRUE(fvtest::await(store.write(deviceIdentityRecord, damaged)).ok());
        const auto replaced = fvtest::await(DeviceIdentity::loadOrCreate(store));
        const SecureResult now = fvtest::await(store.read(deviceIdentityRecord));
        ASSERT_TRUE(now.ok());
        EXPECT_EQ(now.value.size(), 43) << bytes;
        EXPECT_NE(now.value, damaged) << bytes;
        EXPECT_EQ(fvtest::await(DeviceIdentity::loadOrCreate(store))->fingerprint(), replaced->fingerprint()) << bytes;
    }
    EXPECT_TRUE(fvtest::await(store.remove(deviceIdentityRecord)).ok());
}

TEST(DeviceIdentityKeyring, TheDeskLoadsItsIdentityOnceAndSaysHelloWithIt)
{
    if (noKeyring())
        GTEST_SKIP() << "no Secret Service in this run";
    KeychainSecureStore store(QStringLiteral("Farolivent identity tests"));
    ClientFixture f(false, &store, false);
    registeredAs(f.c(), QStringLiteral("ctl-dev"));
    fvtest::await(f.c().loadDeviceIdentity());
    ASSERT_TRUE(f.c().deviceIdentity());
    EXPECT_EQ(f.c().identityError(), QString());
    ScriptedHost host(f.c());
    ASSERT_FALSE(host.sent().isEmpty());
    EXPECT_EQ(host.sent().front()["type"], "hello");
    host.challenge(nonce1);
    EXPECT_EQ(host.summary(), QStringList{QStringLiteral("auth.response:device-key")});
    EXPECT_EQ(host.sent().back()["publicKey"], f.c().deviceIdentity()->publicKeyBase64().toStdString());
    EXPECT_TRUE(fvtest::await(store.remove(deviceIdentityRecord)).ok());
}

TEST(DeviceIdentityKeyring, WithoutTheKeychainNoKeyIsMadeAndThePasswordStillWorks)
{
    if (!noKeyring())
        GTEST_SKIP() << "runs in the no-keyring variant";
    KeychainSecureStore store(QStringLiteral("Farolivent identity tests"));
    ClientFixture f(false, &store, false);
    registeredAs(f.c(), QStringLiteral("ctl-dev"));
    fvtest::await(f.c().loadDeviceIdentity());
    EXPECT_FALSE(f.c().deviceIdentity());
    EXPECT_EQ(f.c().identityError(), QStringLiteral("Device identity key unavailable: ") + KeyringUnavailable::defaultText());

    ScriptedHost host(f.c());
    EXPECT_TRUE(host.sent().isEmpty()); // no hello
    host.challenge(nonce1);
    EXPECT_TRUE(host.summary().isEmpty());
    EXPECT_TRUE(f.c().passwordRequested());
    f.c().submitPassword(QStringLiteral("by hand"));
    ScriptedHost::settle();
    EXPECT_EQ(host.summary(), QStringList{QStringLiteral("auth.response:password")});
}
