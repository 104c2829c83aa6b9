/*
 * Stores files by writing to a temporary name and renaming once the content is verified. A Folder
 * holds an open descriptor, and a TempFile creates, renames and removes its entry relative to it,
 * so both keep working on the same folder even if its path changes. The required order is
 * construct, write, then publish once; reading back has to happen before publishing, which closes
 * the file. Errors surface as exceptions, and a TempFile that goes unpublished removes its entry
 * on destruction. The two helpers at the end run this whole sequence for bytes already in memory.
 */
#include "session/files/file_store.h"

#include "platform/random.h"
#include "session/files/file_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fv::files {

namespace {

// These must agree with the pattern in temporaryName, or leftovers would not be recognised at
// clean-up.
const QString tempPrefix = QStringLiteral(".farolivent-");
const QString tempSuffix = QStringLiteral(".part");
constexpr int lastNumber = 999;

QString errnoText(int errorNumber)
{
    char buffer[256];
    // This form of strerror_r returns the text, which need not be in the buffer, so the return
    // value is what counts.
    return QString::fromLocal8Bit(strerror_r(errorNumber, buffer, sizeof buffer));
}

QByteArray encoded(const QString& name)
{
    return QFile::encodeName(name);
}

FileSystemError notAFolder(const QString& path)
{
    return FileSystemError(QStringLiteral("Not a folder"), path, ENOTDIR);
}

void closeQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

std::shared_ptr<int> owned(int fd)
{
    // The deleter closes the descriptor when the last Folder copy sharing it goes.
    return std::shared_ptr<int>(new int(fd), [](int* p) {
        closeQuietly(*p);
        delete p;
    });
}

// Returns 0 or an error number. EEXIST means the target is taken, on the rename path and the link
// path alike, and placeAt relies on that.
int renameNoReplace(int dirFd, const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(dirFd, from.constData(), dirFd, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the no-replace flag: a hard link cannot replace either.
    if (::linkat(dirFd, from.constData(), dirFd, to.constData(), 0) != 0)
        return errno;
    ::unlinkat(dirFd, from.constData(), 0);
    return 0;
}

} // namespace

FileSystemError::FileSystemError(QString text, QString path, int errorNumber)
    : ClientError(std::move(text)), m_path(std::move(path)), m_errorNumber(errorNumber)
{
}

FileSystemError FileSystemError::fromErrno(int errorNumber, QString path)
{
    return FileSystemError(errnoText(errorNumber), std::move(path), errorNumber);
}

Folder Folder::open(const QString& path, bool create)
{
    if (path.isEmpty())
        throw FileSystemError::fromErrno(ENOENT, path);
    // A failed mkpath is accepted when a folder is there after all.
    if (create && !QDir().mkpath(path) && !QFileInfo(path).isDir())
        throw FileSystemError(QStringLiteral("Could not make the folder"), path, EACCES);
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw errno == ENOTDIR ? notAFolder(path) : FileSystemError::fromErrno(errno, path);
    return Folder(owned(fd), path);
}

Folder Folder::openPrivate(const QString& path)
{
    const int slash = int(path.lastIndexOf(u'/'));
    // Only the parents are made with default permissions. A slash at 0 means the parent is the
    // root, and -1 means there is no parent part.
    if (slash > 0 && !QDir().mkpath(path.left(slash)))
        throw FileSystemError(QStringLiteral("Could not make the folder"), path.left(slash), EACCES);
    // An existing entry is accepted for now; the open and the checks below decide whether it will
    // do.
    if (::mkdir(encoded(path).constData(), 0700) != 0 && errno != EEXIST)
        throw FileSystemError::fromErrno(errno, path);
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw errno == ENOTDIR || errno == ELOOP ? notAFolder(path) : FileSystemError::fromErrno(errno, path);
    // The descriptor gets its owner before the checks, so a throw from here on closes it.
    Folder folder(owned(fd), path);
    struct stat st {};
    // The checks use the descriptor rather than the path, so they concern the very folder that was
    // opened.
    if (::fstat(fd, &st) != 0)
        throw FileSystemError::fromErrno(errno, path);
    if (st.st_uid != ::geteuid())
        throw FileSystemError(QStringLiteral("Not a private folder"), path, EPERM);
    // The mask includes the set-id and sticky bits, so a folder with mode 02700 is also brought to
    // 0700.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)
        throw FileSystemError::fromErrno(errno, path);
    return folder;
}

Folder Folder::subfolder(const QString& name, bool create) const
{
    const QString path = pathOf(name);
    // Without this test ".." would open the parent and a name with "/" could reach further down or
    // elsewhere.
    if (!plainEntryName(name))
        throw notAFolder(path);
    const QByteArray entry = encoded(name);
    if (create && ::mkdirat(fd(), entry.constData(), 0777) != 0 && errno != EEXIST)
        throw FileSystemError::fromErrno(errno, path);
    const int sub = ::openat(fd(), entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0)
        throw errno == ENOTDIR || errno == ELOOP ? notAFolder(path) : FileSystemError::fromErrno(errno, path);
    return Folder(owned(sub), path);
}

QString Folder::pathOf(const QString& name) const
{
    // A path of "/" gives "/a", not "//a".
    return m_path.endsWith(u'/') ? QString(m_path + name) : QString(m_path + u'/' + name);
}

bool Folder::has(const QString& name) const
{
    struct stat st {};
    if (::fstatat(fd(), encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    return errno != ENOENT; // what cannot be looked at counts as taken
}

bool Folder::sameAs(const Folder& other) const
{
    struct stat a {
    }, b{};
    // Device and inode together identify a folder, whatever path led to it. If either cannot be
    // examined, the answer is false.
    return ::fstat(fd(), &a) == 0 && ::fstat(other.fd(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// It cannot tell a leftover from a temporary file still being written, so it has to run before
// transfers into this folder start. A folder that cannot be listed counts as 0 removed.
int Folder::removeTemporaries() const
{
    // A fresh descriptor is needed because closedir closes the one it was given, while fd() is
    // shared by the Folder's copies.
    const int listing = ::openat(fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return 0;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
        ::close(listing);
        return 0;
    }
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        struct stat st {};
        // Only regular files go; a folder or link with a matching name stays.
        if (temporaryName(name) && ::fstatat(fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
            && ::unlinkat(fd(), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

bool temporaryName(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\.farolivent-[0-9a-f]{16}\\.part$"));
    return pattern.match(name).hasMatch();
}

TempFile::TempFile(Folder folder) : m_folder(std::move(folder))
{
    // Eight random bytes give 16 hexadecimal digits. O_EXCL makes a taken name fail with EEXIST,
    // which leads to another try; other errors end the loop at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString name = tempPrefix + QString::fromLatin1(secureRandomBytes(8).toHex()) + tempSuffix;
        const int fd = ::openat(m_folder.fd(), encoded(name).constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_name = name;
            return;
        }
        if (errno != EEXIST)
            throw FileSystemError::fromErrno(errno, m_folder.pathOf(name));
    }
    throw FileSystemError::fromErrno(EEXIST, m_folder.path());
}

TempFile::~TempFile()
{
    discard();
}

void TempFile::discard()
{
    // The descriptor and name are cleared as they are used, so a repeated call, such as the
    // destructor's after fail(), does nothing.
    closeQuietly(std::exchange(m_fd, -1));
    if (!m_published && !m_name.isEmpty())
        ::unlinkat(m_folder.fd(), encoded(m_name).constData(), 0);
    m_name.clear();
}

void TempFile::fail()
{
    discard();
}

void TempFile::write(const char* data, qint64 size)
{
    if (m_fd < 0)
        throw FileSystemError::fromErrno(EBADF, m_folder.path());
    qint64 done = 0;
    while (done < size) {
        // The system may take fewer bytes than asked: of 10 bytes it may take 6, and the next
        // round writes the other 4.
        const ssize_t n = ::write(m_fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            // Built before fail(), which clears the name.
            const QString path = m_folder.pathOf(m_name);
            fail();
            throw FileSystemError::fromErrno(error, path);
        }
        done += n;
    }
    // Hashed only once the whole block is written, so digest and size do not count a block that
    // failed.
    m_hash.addData(QByteArrayView(data, size));
    m_size += size;
}

QString TempFile::sha256() const
{
    return QString::fromLatin1(m_hash.result().toHex());
}

QByteArray TempFile::read(qint64 offset, qint64 size) const
{
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        // pread leaves the file position alone, so later writes still append. Asking for 100 bytes
        // at offset 950 of a 1000-byte file returns 50.
        const ssize_t n = ::pread(m_fd, bytes.data() + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FileSystemError::fromErrno(errno, m_folder.pathOf(m_name));
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

bool TempFile::placeAt(const QString& candidate, bool replace, OnFailure onFailure)
{
    const QByteArray from = encoded(m_name);
    const QByteArray to = encoded(candidate);
    int error = 0;
    if (replace)
        error = ::renameat(m_folder.fd(), from.constData(), m_folder.fd(), to.constData()) == 0 ? 0 : errno;
    else
        error = renameNoReplace(m_folder.fd(), from, to);
    // A taken name is the one failure reported as false, which lets publish try the next number.
    if (error == EEXIST && !replace)
        return false;
    if (error != 0) {
        if (onFailure == OnFailure::Remove)
            fail();
        throw FileSystemError::fromErrno(error, m_folder.pathOf(candidate));
    }
    return true;
}

QString TempFile::publish(const QString& name, Naming naming, const QString& expectedSha256, OnFailure onFailure)
{
    if (m_fd < 0)
        throw FileSystemError::fromErrno(EBADF, m_folder.pathOf(name));
    if (!plainEntryName(name)) {
        if (onFailure == OnFailure::Remove)
            fail();
        throw FileSystemError(QStringLiteral("Not a valid file name"), m_folder.pathOf(name), EINVAL);
    }
    // Flushed before the rename, so the final name does not appear ahead of the content after a
    // crash. A failure here or in the digest check removes the file even with Keep.
    if (::fsync(m_fd) != 0) {
        const int error = errno;
        fail();
        throw FileSystemError::fromErrno(error, m_folder.pathOf(name));
    }
    // The texts are compared exactly, so the expected digest must be in lower case.
    if (sha256() != expectedSha256) {
        fail();
        throw StateError(QStringLiteral("Integrity mismatch"));
    }
    QString placed;
    if (naming == Naming::Replace) {
        placeAt(name, true, onFailure);
        placed = name;
    } else {
        if (naming != Naming::Numbered && placeAt(name, false, onFailure))
            placed = name;
        // With FromTwo, if "a.txt" and "a (2).txt" exist, the file becomes "a (3).txt". Numbered
        // skips the plain name and starts at 1.
        for (int i = naming == Naming::FromTwo ? 2 : 1; placed.isEmpty() && i <= lastNumber; ++i) {
            const QString candidate = numberedName(name, i);
            if (placeAt(candidate, false, onFailure))
                placed = candidate;
        }
    }
    if (placed.isEmpty()) {
        // With Keep the descriptor and temporary name remain, so publish can be called again with
        // another name.
        if (onFailure == OnFailure::Remove)
            fail();
        if (naming == Naming::Numbered)
            throw StateError(QStringLiteral("No free file name next to ") + name);
        throw FileSystemError(naming == Naming::FromTwo ? QStringLiteral("Too many files with that name")
                                                        : QStringLiteral("No free file name"),
                              m_folder.pathOf(name), EEXIST);
    }
    // From here the file belongs to the folder; the flag and the cleared name keep the destructor
    // from removing it.
    m_published = true;
    m_name.clear();
    closeQuietly(std::exchange(m_fd, -1));
    ::fsync(m_folder.fd());
    return m_folder.pathOf(placed);
}

QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString writeNewFile(const QString& folderPath, const QString& name, const QByteArray& bytes)
{
    // The folder must already exist here, whereas writeUnique makes it.
    TempFile file(Folder::open(folderPath));
    file.write(bytes);
    return file.publish(name, Naming::FreeName, sha256Hex(bytes));
}

QString writeUnique(const QString& folderPath, const QString& name, const QByteArray& bytes)
{
    TempFile file(Folder::open(folderPath, true));
    // If this or publish throws, the destructor of `file` clears the temporary entry.
    file.write(bytes);
    return file.publish(name, Naming::FromTwo, sha256Hex(bytes));
}

} // namespace fv::files
