/*
 * Finds folders for received files through Qt's standard paths, measures free space and marks
 * saved files with an extended attribute. Failures come back as nullopt or false. stagingDirectory
 * only builds a path, without checking that it exists.
 */
#include "platform/file_places.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <sys/statvfs.h>
#include <sys/xattr.h>

namespace fv {

QByteArray quarantineValue(qint64 secondsSinceEpoch)
{
    // The time is written in base 16: 255 seconds give "0081;ff;Farolivent;".
    return QByteArrayLiteral("0081;") + QByteArray::number(secondsSinceEpoch, 16) + QByteArrayLiteral(";Farolivent;");
}

std::optional<QString> LinuxFilePlaces::downloadsDirectory()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return std::nullopt;
    return path;
}

QString LinuxFilePlaces::stagingDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)
        + QStringLiteral("/farolivent/incoming");
}

std::optional<qint64> LinuxFilePlaces::freeBytesOf(const QString& path)
{
    struct statvfs info {};
    if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    // Both factors are widened before multiplying: 1000 available blocks of 4096 bytes give
    // 4096000.
    return qint64(info.f_bavail) * qint64(info.f_frsize);
}

bool LinuxFilePlaces::markDownloaded(const QString& path)
{
    // With flags 0 the call creates or replaces the attribute, so marking again renews the time.
    const QByteArray value = quarantineValue(QDateTime::currentSecsSinceEpoch());
    // lsetxattr: a link put in the file's place is not followed.
    return ::lsetxattr(QFile::encodeName(path).constData(), quarantineAttribute, value.constData(),
                       size_t(value.size()), 0)
        == 0;
}

} // namespace fv
