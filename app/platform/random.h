#pragma once
// Cryptographically secure random bytes, injectable for tests.
#include <QByteArray>

namespace fv {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual QByteArray bytes(int count) = 0;
    static RandomSource& system(); // libsodium's generator
};

QByteArray secureRandomBytes(int count);

// Repeats a fixed byte pattern; for tests that need predictable nonces and keys.
class FixedRandom : public RandomSource {
public:
    explicit FixedRandom(QByteArray pattern) : m_pattern(std::move(pattern)) {}
    QByteArray bytes(int count) override;

private:
    QByteArray m_pattern;
    int m_pos = 0;
};

} // namespace fv
