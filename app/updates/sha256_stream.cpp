/*
 * Wraps libsodium's incremental SHA-256 so that one object yields one digest: construct, add any
 * number of times, finish once, which is the sequence sha256OfFile runs over a file's blocks.
 */
#include "updates/sha256_stream.h"

#include "platform/errors.h"

#include <QFile>
#include <sodium.h>

namespace fv {

struct Sha256Stream::State {
    crypto_hash_sha256_state hash;
};

Sha256Stream::Sha256Stream() : d(std::make_unique<State>())
{
    // A repeated sodium_init gives 1, not an error, so every stream may call it.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not start");
    crypto_hash_sha256_init(&d->hash);
}

// Defaulted here because unique_ptr can delete State only where the type is complete.
Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::add(QByteArrayView chunk)
{
    if (m_finished)
        throw StateError(QStringLiteral("The hash is already finished."));
    crypto_hash_sha256_update(&d->hash, reinterpret_cast<const unsigned char*>(chunk.data()), quint64(chunk.size()));
}

QString Sha256Stream::finish()
{
    if (m_finished)
        throw StateError(QStringLiteral("The hash is already finished."));
    // Set before the digest is taken, so a later add or finish throws instead of touching a
    // finalized state.
    m_finished = true;
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&d->hash, digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

QString sha256OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FormatError(u"Could not read " + path + u": " + file.errorString());
    Sha256Stream hash;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0)
            throw FormatError(u"Could not read " + path + u": " + file.errorString());
        if (got == 0)
            break;
        // Only the `got` bytes just read count, since the rest of the buffer is uninitialized or
        // left from an earlier block: 600 KiB can arrive as 256, 256 and 88.
        hash.add(QByteArrayView(buffer.constData(), got));
    }
    return hash.finish();
}

} // namespace fv
