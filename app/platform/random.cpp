/*
 * Supplies random bytes from one process-wide libsodium source, set up on first use, or from a
 * repeating pattern.
 */
#include "platform/random.h"

#include <sodium.h>
#include <stdexcept>

namespace fv {

namespace {
class SodiumRandom : public RandomSource {
public:
    SodiumRandom()
    {
        // A library that is already initialised answers 1, so only a negative result is a failure.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium could not be initialised");
    }
    QByteArray bytes(int count) override
    {
        QByteArray out(count, Qt::Uninitialized);
        randombytes_buf(out.data(), size_t(count));
        return out;
    }
};
} // namespace

RandomSource& RandomSource::system()
{
    static SodiumRandom source;
    return source;
}

QByteArray secureRandomBytes(int count)
{
    return RandomSource::system().bytes(count);
}

// The position carries over between calls: with the pattern 1, 2, 3, bytes(2) gives 1, 2 and then
// 3, 1. An empty pattern gives an empty array, whatever the count.
QByteArray FixedRandom::bytes(int count)
{
    QByteArray out;
    out.reserve(count);
    for (int i = 0; i < count && !m_pattern.isEmpty(); ++i)
        out.append(m_pattern[m_pos++ % m_pattern.size()]);
    return out;
}

} // namespace fv
