// The device identity in the session's real Secret Service (scripts/test starts an unlocked
// gnome-keyring inside dbus-run-session). With FV_EXPECT_NO_KEYRING set, no Secret Service is
// reachable: the desk then holds no identity, says why, and still signs in by password.
#include "../client/fakes.h"
#include "scripted_host.h"

#include "platform/errors.h"
#include "platform/secure_store.h"
#include "service/device_identity.h"
#include "support/async_test.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// True when the variable is present at all, whatever it holds. Two tests below skip when it is
// true and one skips when it is false, so a single run never covers both cases.
bool noKeyring()
{
    return qEnvironmentVariableIsSet("FV_EXPECT_NO_KEYRING");
}

// A secure store that counts the writes asked of the store behind it.
class WatchedStore : public SecureStore {
public:
    explicit WatchedStore(SecureStore& inner) : m_inner(inner) {}
    QCoro::Task<SecureResult> read(QString key) override { return m_inner.read(std::move(key)); }
    QCoro::Task<SecureResult> write(QString key, QString value) override
    {
        // Counted before the inner store is asked, so a write that fails counts too. A count of
        // zero therefore shows that no write was even tried.
        ++writes;
        return m_inner.write(std::move(key), std::move(value));
    }
    QCoro::Task<SecureResult> remove(QString key) override { return m_inner.remove(std::move(key)); }
    int writes = 0;

private:
    // Held by reference, so the wrapped store must outlive this one.
    SecureStore& m_inner;
};

// The Secret Service's login collection, locked and unlocked over its D-Bus interfaces.
const QString secretsName = QStringLiteral("org.freedesktop.secrets");
const QString secretsPath = QStringLiteral("/org/freedesktop/secrets");
const QDBusObjectPath loginCollection(QStringLiteral("/org/freedesktop/secrets/collection/login"));

// Asks the service for the collection's Locked property on each call, so the answer is the state
// at that moment. A call that fails gives false.
bool loginLocked()
{
    QDBusInterface properties(secretsName, loginCollection.path(), QStringLiteral("org.freedesktop.DBus.Properties"));
    const QDBusReply<QDBusVariant> locked = properties.call(
        QStringLiteral("Get"), QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked"));
    return locked.isValid() && locked.value().variant().toBool();
}

// The reply to Lock is not looked at; the Locked property read afterwards decides. A Lock that has
// no effect thus comes back as false, and the caller's ASSERT stops the test before it relies on a
// locked keyring.
bool lockLogin()
{
    QDBusInterface service(secretsName, secretsPath, QStringLiteral("org.freedesktop.Secret.Service"));
    // Lock takes an array of object paths, so the one collection travels in a list.
    service.call(QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath>{loginCollection}));
    return loginLocked();
}

} // namespace

// A secret as the Secret Service carries it: (session, parameters, value, content type).
struct ServiceSecret {
    // The path that OpenSession returned; the service ties the secret to that session.
    QDBusObjectPath session;
    // Stays empty in a plain session, which has no cipher parameters to pass.
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};
// The macro has to stand at global scope, so the type and its operators sit between the two
// unnamed namespaces. QVariant::fromValue and the D-Bus registration both depend on it.
Q_DECLARE_METATYPE(ServiceSecret)

QDBusArgument& operator<<(QDBusArgument& out, const ServiceSecret& secret)
{
    // The structure makes the four fields one argument of signature (oayays). Without it they
    // would go out as four separate arguments. The order here is the wire order, and operator>>
    // has to read in the same order.
    out.beginStructure();
    out << secret.session << secret.parameters << secret.value << secret.contentType;
    out.endStructure();
    return out;
}

// No test reads a secret back, but qDBusRegisterMetaType needs both stream operators to compile.
const QDBusArgument& operator>>(const QDBusArgument& in, ServiceSecret& secret)
{
    in.beginStructure();
    in >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    in.endStructure();
    return in;
}

namespace {

// Unlocks the login collection with its password, as the person's session login does.
bool unlockLogin(const QByteArray& password)
{
    // Has to run before the secret is put into a call: QtDBus can marshal a custom type only once
    // its stream operators are registered.
    qDBusRegisterMetaType<ServiceSecret>();
    QDBusInterface service(secretsName, secretsPath, QStringLiteral("org.freedesktop.Secret.Service"));
    // The "plain" algorithm agrees on no encryption, so the password later travels as its own
    // bytes in the value field. The reply carries two values, the algorithm's output and the
    // session path, hence the check for two arguments and the use of the second.
    const QDBusMessage opened = service.call(QStringLiteral("OpenSession"), QStringLiteral("plain"),
                                             QVariant::fromValue(QDBusVariant(QString())));
    if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
        return false;
    const auto session = qvariant_cast<QDBusObjectPath>(opened.arguments().at(1));
    QDBusInterface keyring(secretsName, secretsPath,
                           QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"));
    keyring.call(QStringLiteral("UnlockWithMasterPassword"), QVariant::fromValue(loginCollection),
                 QVariant::fromValue(ServiceSecret{session, {}, password, QStringLiteral("text/plain")}));
    return !loginLocked();
}

} // namespace

// Two loads in a row with one store object: the first finds no record and has to make the key, the
// second has to find it. Equal fingerprints show that the second load did not make another key.
TEST(DeviceIdentityKeyring, TheFirstStartWritesTheKeyAndTheNextFindsIt)
{
    if (noKeyring())
        GTEST_SKIP() << "no Secret Service in this run";
    KeychainSecureStore store(QStringLiteral("Farolivent identity tests"));
    // Records in the keychain outlast the process. One left by a run that stopped halfway would be
    // found by the first load, and nothing would be created.
    ASSERT_TRUE(fvtest::await(store.remove(deviceIdentityRecord)).ok());

    const auto first = fvtest::await(DeviceIdentity::loadOrCreate(store));
    const SecureResult record = fvtest::await(store.read(deviceIdentityRecord));
    ASSERT_TRUE(record.ok()) << record.error.toStdString();
    // A key of 32 bytes is 256 bits; at 6 bits a character that is 42.67, so 43 characters of
    // base64url without padding.
    EXPECT_EQ(record.value.size(), 43);
    EXPECT_EQ(decodeBase64Url(record.value, 32).has_value(), true);
    const auto second = fvtest::await(DeviceIdentity::loadOrCreate(store));
    EXPECT_EQ(second->fingerprint(), first->fingerprint());

    // A record of another length is replaced by a new key.
    for (int bytes : {31, 33}) {
        // One byte too few and one too many. Both records are well-formed base64url, of 42 and 44
        // characters, so their length is the only thing that rules them out.
        const QString damaged = encodeBase64Url(QByteArray(bytes, '\x07'));
        ASSERT_TRUE(fvtest::await(store.write(deviceIdentityRecord, damaged)).ok());
        const auto replaced = fvtest::await(DeviceIdentity::loadOrCreate(store));
        const SecureResult now = fvtest::await(store.read(deviceIdentityRecord));
        ASSERT_TRUE(now.ok());
        EXPECT_EQ(now.value.size(), 43) << bytes;
        EXPECT_NE(now.value, damaged) << bytes;
        // One more load gives the same fingerprint, so the replacement was saved and not just
        // handed out.
        EXPECT_EQ(fvtest::await(DeviceIdentity::loadOrCreate(store))->fingerprint(), replaced->fingerprint()) << bytes;
    }
    // The tests here share one keychain service name, so a record left behind would be seen by the
    // next of them.
    EXPECT_TRUE(fvtest::await(store.remove(deviceIdentityRecord)).ok());
}

TEST(DeviceIdentityKeyring, TheDeskLoadsItsIdentityOnceAndSaysHelloWithIt)
{
    if (noKeyring())
        GTEST_SKIP() << "no Secret Service in this run";
    KeychainSecureStore store(QStringLiteral("Farolivent identity tests"));
    ClientFixture f(false, &store, false);
    // The same id that ScriptedHost names as controllerDeviceId, which makes this desk the
    // controller of the session.
    registeredAs(f.c(), QStringLiteral("ctl-dev"));
    // Loaded before the ScriptedHost is built: its constructor joins the control channel, and the
    // hello is expected as soon as that is done.
    fvtest::await(f.c().loadDeviceIdentity());
    ASSERT_TRUE(f.c().deviceIdentity());
    EXPECT_EQ(f.c().identityError(), QString());
    ScriptedHost host(f.c());
    ASSERT_FALSE(host.sent().isEmpty());
    EXPECT_EQ(host.sent().front()["type"], "hello");
    host.challenge(nonce1);
    // The challenge offers the key and the password, and the key is chosen without asking anyone.
    // The hello is missing here because summary() leaves it out.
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
    EXPECT_EQ(f.c().identityError(),
              QStringLiteral("Device identity key unavailable: ") + KeyringUnavailable::defaultText());

    ScriptedHost host(f.c());
    EXPECT_TRUE(host.sent().isEmpty()); // no hello
    host.challenge(nonce1);
    EXPECT_TRUE(host.summary().isEmpty());
    // The same challenge offers both methods, but without a key only the password is left. Nothing
    // is sent until submitPassword supplies it.
    EXPECT_TRUE(f.c().passwordRequested());
    f.c().submitPassword(QStringLiteral("by hand"));
    // submitPassword comes from the desk's side and not through the host's send(), so the event
    // loop has to be run here before the answer can be read.
    ScriptedHost::settle();
    EXPECT_EQ(host.summary(), QStringList{QStringLiteral("auth.response:password")});
}

TEST(DeviceIdentityKeyring, ALockedKeyringKeepsTheKeyAndThePasswordStillWorks)
{
    const QByteArray password = qgetenv("FV_KEYRING_PASSWORD");
    // An unset variable reads as empty, so a run that provides no keyring password skips this
    // test.
    if (password.isEmpty())
        GTEST_SKIP() << "runs on a keyring of its own (tests/support/own-keyring)";
    KeychainSecureStore keychain(QStringLiteral("Farolivent identity tests"));
    // The key is made and read while the keyring is still open, which gives a value to compare
    // with after unlocking.
    fvtest::await(DeviceIdentity::loadOrCreate(keychain));
    const SecureResult before = fvtest::await(keychain.read(deviceIdentityRecord));
    ASSERT_TRUE(before.ok()) << before.error.toStdString();
    ASSERT_TRUE(lockLogin());

    // Wrapped only now, so that the write which may have saved the key above is not counted.
    WatchedStore store(keychain);
    ClientFixture f(false, &store, false);
    registeredAs(f.c(), QStringLiteral("ctl-dev"));
    fvtest::await(f.c().loadDeviceIdentity());
    EXPECT_FALSE(f.c().deviceIdentity());
    EXPECT_EQ(f.c().identityError(),
              QStringLiteral("Device identity key unavailable: ") + KeyringUnavailable::defaultText());
    // A locked keyring is no reason for a new key: nothing is written.
    EXPECT_EQ(store.writes, 0);

    ScriptedHost host(f.c());
    EXPECT_TRUE(host.sent().isEmpty()); // no hello
    host.challenge(nonce1);
    EXPECT_TRUE(f.c().passwordRequested());
    f.c().submitPassword(QStringLiteral("by hand"));
    ScriptedHost::settle();
    EXPECT_EQ(host.summary(), QStringList{QStringLiteral("auth.response:password")});

    // Unlocked again, the keyring holds the key it held before.
    ASSERT_TRUE(unlockLogin(password));
    const SecureResult after = fvtest::await(keychain.read(deviceIdentityRecord));
    ASSERT_TRUE(after.ok()) << after.error.toStdString();
    EXPECT_EQ(after.value, before.value);
    // Comes last because the record can be removed only while the keyring is unlocked.
    EXPECT_TRUE(fvtest::await(keychain.remove(deviceIdentityRecord)).ok());
}
