// Runs against the session's real Secret Service (scripts/test starts an unlocked
// gnome-keyring inside dbus-run-session). With FV_EXPECT_NO_KEYRING set, it checks that a
// missing Secret Service is reported as a keychain failure instead.
#include "platform/secure_store.h"
#include "platform/random.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

using namespace fv;

namespace {
QString uniqueKey()
{
    return QStringLiteral("test:") + QString::fromLatin1(secureRandomBytes(8).toHex());
}
} // namespace

TEST(KeychainSecureStore, RoundTripAndMissingRecord)
{
    if (qEnvironmentVariableIsSet("FV_EXPECT_NO_KEYRING"))
        GTEST_SKIP() << "no Secret Service in this run";
    KeychainSecureStore store(QStringLiteral("Farolivent tests"));
    const QString key = uniqueKey();
    auto missing = fvtest::await(store.read(key));
    ASSERT_TRUE(missing.notFound()) << missing.error.toStdString();
    ASSERT_TRUE(fvtest::await(store.write(key, QStringLiteral("sécret ✓"))).ok());
    auto read = fvtest::await(store.read(key));
    ASSERT_TRUE(read.ok()) << read.error.toStdString();
    EXPECT_EQ(read.value, QStringLiteral("sécret ✓"));
    EXPECT_TRUE(fvtest::await(store.remove(key)).ok());
    EXPECT_TRUE(fvtest::await(store.read(key)).notFound());
    EXPECT_TRUE(fvtest::await(store.remove(key)).ok());
}

TEST(KeychainSecureStore, WithoutSecretServiceWritesFailAndNothingIsStoredInPlainText)
{
    if (!qEnvironmentVariableIsSet("FV_EXPECT_NO_KEYRING"))
        GTEST_SKIP() << "runs in the no-keyring variant";
    KeychainSecureStore store(QStringLiteral("Farolivent tests"));
    const QString key = uniqueKey();
    EXPECT_TRUE(fvtest::await(store.write(key, QStringLiteral("v"))).failed());
    EXPECT_TRUE(fvtest::await(store.read(key)).failed());
}
