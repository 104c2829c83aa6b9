/*
 * Answers what lies at a path, lists a directory and deletes trees, with POSIX calls that look at
 * a link itself instead of its target. entryKind decides which way removeTree goes: a directory is
 * opened and emptied by removeInside, anything else is unlinked. Emptying works through directory
 * descriptors, so a path renamed midway does not redirect it. No state is kept between calls.
 */
#include "updates/file_walk.h"

#include <QFile>
#include <QList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fv {

EntryKind entryKind(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return EntryKind::missing;
    if (S_ISLNK(info.st_mode))
        return EntryKind::link;
    if (S_ISDIR(info.st_mode))
        return EntryKind::directory;
    if (S_ISREG(info.st_mode))
        return EntryKind::file;
    return EntryKind::other;
}

std::optional<QStringList> listDirectory(const QString& path)
{
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    bool failed = false;
    for (;;) {
        // readdir gives null both at the end and on an error; errno tells them apart, so it is
        // cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            failed = errno != 0;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    if (failed)
        return std::nullopt;
    return names;
}

namespace {

// Empties the directory open at `dirFd`, opening sub-directories relative to it with
// O_NOFOLLOW, so that a link swapped in along the way is removed as a link, never entered.
void removeInside(int dirFd, int depth)
{
    // Bounds the recursion and the descriptors held open, one per level.
    if (depth > 256)
        return;
    // fdopendir takes over the descriptor and closedir closes it, so a duplicate is handed in and
    // dirFd stays open for the calls below.
    const int listFd = ::dup(dirFd);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    // Names are gathered first, so that deleting does not disturb a listing in progress.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(dir);
    for (const QByteArray& name : names) {
        struct stat info {};
        if (::fstatat(dirFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode)) {
            const int sub = ::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                removeInside(sub, depth + 1);
                ::close(sub);
            }
            ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR);
        } else {
            ::unlinkat(dirFd, name.constData(), 0);
        }
    }
}

} // namespace

bool removeTree(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (entryKind(path) != EntryKind::directory)
        return ::unlink(native.constData()) == 0 || errno == ENOENT;
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        removeInside(fd, 0);
        ::close(fd);
    }
    // rmdir succeeds on an empty directory only, so whatever removeInside had to leave shows up
    // here as false.
    return ::rmdir(native.constData()) == 0;
}

} // namespace fv
