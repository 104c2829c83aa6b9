/*
 * Reads a picked file for sending through one descriptor that stays open for the object's
 * lifetime. open() fixes the name and size, sha256() hashes the content in the background, and
 * chunk() delivers the pieces. Reads give their own offset and share no file position, so hashing
 * and chunk reading don't disturb each other. Failures surface as StateErrors with a text for the
 * user.
 */
#include "session/files/outgoing_file.h"

#include "platform/async.h"
#include "platform/errors.h"
#include "session/files/file_names.h"
#include "session/files/file_texts.h"

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fv::files {

namespace {

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
qint64 readAt(int fd, char* data, qint64 size, qint64 offset)
{
    qint64 done = 0;
    while (done < size) {
        // pread may deliver less than asked: if 10000 of 16384 bytes come, the next round asks for
        // 6384 at `offset` + 10000. Errors return as a negative errno, apart from any byte count.
        const ssize_t n = ::pread(fd, data + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

} // namespace

qint64 OutgoingFile::chunkSize()
{
    return chunkBytes;
}

std::shared_ptr<OutgoingFile> OutgoingFile::open(const QString& path, qint64 limit)
{
    const QString name = safeFileName(path.mid(path.lastIndexOf(u'/') + 1));
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw StateError(fileReadMessage(errno, name));
    struct stat st {};
    // The open descriptor is examined, not the path, so the answer holds for the file that will be
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        throw StateError(fileReadMessage(S_ISREG(st.st_mode) ? error : EISDIR, name));
    }
    if (st.st_size > limit) {
        ::close(fd);
        throw StateError(QStringLiteral("Maximum file size is 100 MiB"));
    }
    // The constructor is private, which rules out std::make_shared. From here the object closes
    // the descriptor.
    return std::shared_ptr<OutgoingFile>(new OutgoingFile(fd, name, st.st_size));
}

OutgoingFile::~OutgoingFile()
{
    ::close(m_fd);
}

QString OutgoingFile::digest() const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 offset = 0; offset < m_size; offset += block.size()) {
        const qint64 n = readAt(m_fd, block.data(), qMin<qint64>(block.size(), m_size - offset), offset);
        if (n < 0)
            throw StateError(fileReadMessage(int(-n), m_name));
        hash.addData(QByteArrayView(block.constData(), n));
        // Fewer bytes than the size noted at opening means the file has shrunk. Bytes appended
        // since then are not read.
        if (n < qMin<qint64>(block.size(), m_size - offset))
            throw StateError(fileReadMessage(EIO, m_name));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QCoro::Task<QString> OutgoingFile::sha256(std::shared_ptr<OutgoingFile> file)
{
    // The captured shared_ptr keeps the descriptor open until hashing ends. A StateError crosses
    // back as text and is thrown again after the wait.
    auto hashing = runInBackground([file]() -> std::pair<QString, QString> {
        try {
            return {file->digest(), QString()};
        } catch (const StateError& error) {
            return {QString(), error.text()};
        }
    });
    const auto [digest, failure] = co_await std::move(hashing);
    if (!failure.isEmpty())
        throw StateError(failure);
    co_return digest;
}

QByteArray OutgoingFile::chunk(int index) const
{
    const qint64 offset = qint64(index) * chunkBytes;
    // For 40000 bytes, index 2 starts at 32768 and gets 7232; index 3 lies past the end and gives
    // an empty array.
    const qint64 size = qBound<qint64>(0, m_size - offset, chunkBytes);
    QByteArray bytes(size, Qt::Uninitialized);
    const qint64 n = readAt(m_fd, bytes.data(), size, offset);
    if (n < 0)
        throw StateError(fileReadMessage(int(-n), m_name));
    if (n < size)
        throw StateError(fileReadMessage(EIO, m_name));
    return bytes;
}

} // namespace fv::files
