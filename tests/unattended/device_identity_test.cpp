// The device identity: RFC 8032's first test vector, the strict base64url decoder, the
// fingerprint form, and loading or creating the key from a secure store in memory.
#include "service/device_identity.h"
#include "platform/errors.h"
#include "support/async_test.h"
#include "support/memory_secure_store.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <sodium.h>

using namespace fv;

namespace {

const QByteArray rfcSeed = QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const QByteArray rfcPublic = QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const QByteArray rfcSignature = QByteArray::fromHex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555f"
                                                    "b8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");

QString repeated(QChar c, int n)
{
    return QString(n, c);
}

} // namespace

TEST(DeviceIdentity, FollowsTheFirstTestVectorOfRfc8032)
{
    const auto identity = DeviceIdentity::fromSeed(rfcSeed);
    EXPECT_EQ(identity->publicKey().toHex(), rfcPublic.toHex());
    // The vector's message is empty.
    EXPECT_EQ(identity->signBytes({}).toHex(), rfcSignature.toHex());
    // A null QString has no UTF-8 bytes, so sign gives the text form of the signature that
    // signBytes gave for the empty message.
    EXPECT_EQ(identity->sign(QString()), encodeBase64Url(rfcSignature));
    EXPECT_EQ(identity->publicKeyBase64(), encodeBase64Url(rfcPublic));
    // 32 bytes are 256 bits, and at 6 bits a character that needs 43 characters, written without
    // the closing '='.
    EXPECT_EQ(identity->publicKeyBase64().size(), 43);
}

TEST(DeviceIdentity, SignsTheUtf8TextTheSameWayEveryTimeAndTheSignatureVerifies)
{
    const auto identity = DeviceIdentity::generate();
    // The line breaks, ŝ (two bytes) and ✓ (three bytes) make the UTF-8 form differ from a Latin-1
    // or UTF-16 one, so signing another encoding would fail the verification below.
    const QString text = QStringLiteral("farolivent-auth-v1\nunattended\nŝ ✓");
    const QString first = identity->sign(text);
    EXPECT_EQ(first.size(), 86);
    // Ed25519 draws no random number while signing, so one key and one text give one signature.
    EXPECT_EQ(identity->sign(text), first);
    const auto signature = decodeBase64Url(first, 64);
    ASSERT_TRUE(signature);
    const QByteArray message = text.toUtf8();
    // libsodium itself checks the signature over the UTF-8 bytes and needs only the public key for
    // it; zero means that it holds.
    EXPECT_EQ(crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->constData()),
                                          reinterpret_cast<const unsigned char*>(message.constData()),
                                          quint64(message.size()),
                                          reinterpret_cast<const unsigned char*>(identity->publicKey().constData())),
              0);
    // Two new identities never share a key.
    EXPECT_NE(DeviceIdentity::generate()->publicKey(), identity->publicKey());
}

TEST(DeviceIdentity, RefusesASeedOfAnyOtherLength)
{
    // 31 and 33 are the neighbours of the right length; 64 is the length of libsodium's Ed25519
    // secret key, which must not pass for a seed.
    for (int size : {0, 31, 33, 64}) {
        try {
            DeviceIdentity::fromSeed(QByteArray(size, 'x'));
            // Reached only if nothing was thrown. The failure is not fatal, so the remaining sizes
            // are still tried; an exception of another type is not caught here and fails the test.
            ADD_FAILURE() << size << " bytes were taken";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("Ed25519 seed must be 32 bytes"));
        }
    }
}

TEST(DeviceIdentity, FingerprintIsEightGroupsOfFourUpperCaseHexDigits)
{
    const QRegularExpression form(QStringLiteral("^[0-9A-F]{4}(?:-[0-9A-F]{4}){7}$"));
    for (int i = 0; i < 20; ++i) {
        const QString fingerprint = DeviceIdentity::generate()->fingerprint();
        // Eight groups of 4 and seven dashes make 32 + 7 = 39. The size also rules out a line
        // break at the end, which '$' in the pattern would let through.
        EXPECT_EQ(fingerprint.size(), 39);
        EXPECT_TRUE(form.match(fingerprint).hasMatch()) << fingerprint.toStdString();
    }
    // SHA-256("abc") begins ba7816bf 8f01cfea 414140de 5dae2223.
    EXPECT_EQ(keyFingerprint("abc"), QStringLiteral("BA78-16BF-8F01-CFEA-4141-40DE-5DAE-2223"));
}

TEST(DecodeBase64Url, TakesOnlyStrictBase64UrlText)
{
    const QString seed43 = encodeBase64Url(rfcSeed);
    struct Case {
        const char* what;
        QString value;
        // No value means that any decoded length will do; a number must equal the count of decoded
        // bytes exactly.
        std::optional<int> length;
        std::optional<QByteArray> expected;
    };
    // For "-_8" the values 62, 63 and 60 give the bits 111110 111111 111100: the bytes fb and ff,
    // with two zero bits over. Padding may be left out or complete, but not wrong. Five characters
    // leave one over a group of four, and its 6 bits cannot fill a byte.
    const Case cases[] = {
        {"43 characters as 32 bytes", seed43, 32, rfcSeed},
        {"43 characters asked as 64 bytes", seed43, 64, std::nullopt},
        {"one '=' of padding", seed43 + QLatin1Char('='), 32, rfcSeed},
        {"two '=' where one belongs", seed43 + QStringLiteral("=="), 32, std::nullopt},
        {"padding supplied", QStringLiteral("-_8"), std::nullopt, QByteArray::fromHex("fbff")},
        {"both padding '='", QStringLiteral("AA=="), std::nullopt, QByteArray(1, '\0')},
        {"three '='", QStringLiteral("A==="), std::nullopt, std::nullopt},
        {"only padding", QStringLiteral("=="), std::nullopt, std::nullopt},
        {"empty", QString(), std::nullopt, std::nullopt},
        {"'+' of the other alphabet", QStringLiteral("ab+c"), std::nullopt, std::nullopt},
        {"'/' of the other alphabet", QStringLiteral("ab/c"), std::nullopt, std::nullopt},
        {"space", QStringLiteral("ab c"), std::nullopt, std::nullopt},
        {"'=' inside", QStringLiteral("ab=c"), std::nullopt, std::nullopt},
        {"non-ASCII letter", QStringLiteral("abcé"), std::nullopt, std::nullopt},
        {"one character over whole groups", QStringLiteral("abcde"), std::nullopt, std::nullopt},
        {"4096 characters", repeated(QLatin1Char('A'), 4096), std::nullopt, QByteArray(3072, '\0')},
        {"4097 characters", repeated(QLatin1Char('A'), 4097), std::nullopt, std::nullopt},
        {"31 bytes asked as 32", encodeBase64Url(QByteArray(31, 'a')), 32, std::nullopt},
        {"33 bytes asked as 32", encodeBase64Url(QByteArray(33, 'a')), 32, std::nullopt},
        {"a signature", encodeBase64Url(rfcSignature), 64, rfcSignature},
    };
    // An empty optional equals only another empty one, so a refusal cannot pass for a decoded
    // array of no bytes.
    for (const auto& c : cases)
        EXPECT_EQ(decodeBase64Url(c.value, c.length), c.expected) << c.what;
}

// ---- Loading or creating the key

namespace {

// A store in memory that counts its writes and can fail reads or writes alone.
class CountingStore : public MemorySecureStore {
public:
    // The parameters are taken by value, so they live in the coroutine frame and stay valid
    // however long the store is awaited. A failing read answers before the records are looked at,
    // and reads are not counted.
    QCoro::Task<SecureResult> read(QString key) override
    {
        if (failReads)
            co_return SecureResult{SecureResult::Status::Failed, {}, QStringLiteral("locked")};
        // The qualified name calls the base version without virtual dispatch; a plain read(key)
        // would come back to this override without end.
        auto reading = MemorySecureStore::read(key);
        co_return co_await std::move(reading);
    }
    QCoro::Task<SecureResult> write(QString key, QString value) override
    {
        // Counted before the failure check, so that a refused write shows up as an attempt.
        ++writes;
        if (failWrites)
            co_return SecureResult{SecureResult::Status::Failed, {}, QStringLiteral("refused")};
        auto writing = MemorySecureStore::write(key, value);
        co_return co_await std::move(writing);
    }
    bool failReads = false;
    bool failWrites = false;
    int writes = 0;
};

} // namespace

TEST(DeviceIdentityStore, KeepsAGoodRecordAndReplacesOnlyAnAbsentOrDamagedOne)
{
    const QString good = encodeBase64Url(rfcSeed);
    struct Case {
        const char* what;
        std::optional<QString> record;
        bool kept;
    };
    // Replacing the first character keeps the length at 43, so the alphabet alone decides those
    // two cases. 31 bytes become 42 characters and 33 bytes 44, both well formed but of the wrong
    // decoded length.
    const Case cases[] = {
        {"no record", std::nullopt, false},
        {"43 characters", good, true},
        {"44 characters ending in '='", good + QLatin1Char('='), true},
        {"31 bytes", encodeBase64Url(rfcSeed.left(31)), false},
        {"33 bytes", encodeBase64Url(rfcSeed + "x"), false},
        {"'+' in it", QString(good).replace(0, 1, QLatin1Char('+')), false},
        {"'/' in it", QString(good).replace(0, 1, QLatin1Char('/')), false},
        {"longer than 4096", repeated(QLatin1Char('A'), 4100), false},
        {"empty", QString(), false},
    };
    for (const auto& c : cases) {
        CountingStore store;
        if (c.record)
            store.records[deviceIdentityRecord] = *c.record;
        const auto identity = fvtest::await(DeviceIdentity::loadOrCreate(store));
        ASSERT_TRUE(identity) << c.what;
        EXPECT_EQ(identity->publicKey() == rfcPublic, c.kept) << c.what;
        EXPECT_EQ(store.writes, c.kept ? 0 : 1) << c.what;
        const QString stored = store.records[deviceIdentityRecord];
        if (!c.kept) {
            EXPECT_EQ(stored.size(), 43) << c.what;
            // The record written is the key now in use.
            const auto seed = decodeBase64Url(stored, 32);
            ASSERT_TRUE(seed) << c.what;
            EXPECT_EQ(DeviceIdentity::fromSeed(*seed)->publicKey(), identity->publicKey()) << c.what;
        }
        // The next start finds the same key.
        const auto again = fvtest::await(DeviceIdentity::loadOrCreate(store));
        EXPECT_EQ(again->fingerprint(), identity->fingerprint()) << c.what;
    }
}

TEST(DeviceIdentityStore, AFailedStoreNeverLeadsToANewKey)
{
    struct Case {
        const char* what;
        bool failReads;
        bool failWrites;
        bool hadRecord;
        // Write attempts expected: a failed read must stop before any write, and a failed write is
        // tried once and not repeated.
        int writes;
    };
    const Case cases[] = {
        {"locked: the read fails", true, false, true, 0},
        {"locked before the first start", true, false, false, 0},
        {"the write of a new key fails", false, true, false, 1},
    };
    for (const auto& c : cases) {
        CountingStore store;
        store.failReads = c.failReads;
        store.failWrites = c.failWrites;
        if (c.hadRecord)
            store.records[deviceIdentityRecord] = encodeBase64Url(rfcSeed);
        // A failed read cannot tell a locked store from an empty one, so it throws even where no
        // record exists; a new key made then could overwrite the old one.
        EXPECT_THROW(fvtest::await(DeviceIdentity::loadOrCreate(store)), KeyringUnavailable) << c.what;
        EXPECT_EQ(store.writes, c.writes) << c.what;
        // count is used for the absent record because operator[] would itself insert an entry.
        if (c.hadRecord)
            EXPECT_EQ(store.records[deviceIdentityRecord], encodeBase64Url(rfcSeed)) << c.what;
        else
            EXPECT_FALSE(store.records.count(deviceIdentityRecord)) << c.what;
    }
}
