/*
 * Clears what updates leave on disk, in two separate places. clearLeftovers prunes the cache to
 * one version folder newer than the running app, then passes the app's previous copy to
 * removeOwnBundle, which works from that copy's own bundle list. Both, like dropDownloads, first
 * call unlinkUnlessDirectory on their root, so a link or file standing there is itself removed and
 * the work goes on just for a real directory.
 */
#include "updates/update_cache.h"

#include "text/web_rules.h"
#include "updates/file_walk.h"
#include "updates/installation.h"
#include "updates/release_manifest.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <unistd.h>

namespace fv {

namespace {

const QString leftoverPrefix = QStringLiteral(".farolivent-old-");

void unlinkPath(const QString& path)
{
    ::unlink(QFile::encodeName(path).constData());
}

void removeEmptyDirectory(const QString& path)
{
    ::rmdir(QFile::encodeName(path).constData());
}

} // namespace

QString defaultUpdateCacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + u"/farolivent-update";
}

bool unlinkUnlessDirectory(const QString& path)
{
    switch (entryKind(path)) {
    case EntryKind::directory:
        return false;
    case EntryKind::missing:
        return true;
    default:
        unlinkPath(path);
        return true;
    }
}

void dropDownloads(const QString& cacheFolder, const std::optional<QString>& except)
{
    if (unlinkUnlessDirectory(cacheFolder))
        return;
    const auto names = listDirectory(cacheFolder);
    if (!names)
        return;
    // `except` must be a bare entry name; a full path would match nothing, and its folder would go
    // with the rest.
    for (const QString& name : *names)
        if (!except || pathName(name) != *except)
            removeTree(cacheFolder + u'/' + name);
}

void clearLeftovers(const QString& cacheFolder, const std::optional<QString>& leftover, const QString& runningVersion)
{
    try {
        if (!unlinkUnlessDirectory(cacheFolder)) {
            const QStringList names = listDirectory(cacheFolder).value_or(QStringList());
            std::optional<QString> newest;
            // With an invalid running version nothing can count as newer, so `newest` stays empty
            // and the whole cache goes.
            if (validVersion(runningVersion)) {
                for (const QString& name : names) {
                    if (name.size() > 32 || !validVersion(name) || !realDirectory(cacheFolder + u'/' + name))
                        continue;
                    // With 1.2.0 running and folders 1.1.0, 1.3.0 and 1.4.0, `newest` becomes
                    // 1.3.0, then 1.4.0. A folder of the running version itself is dropped as
                    // well.
                    if (compareVersions(name, runningVersion) > 0 && (!newest || compareVersions(name, *newest) > 0))
                        newest = name;
                }
            }
            for (const QString& name : names)
                if (name != newest)
                    removeTree(cacheFolder + u'/' + name);
            if (newest) {
                const QString kept = cacheFolder + u'/' + *newest;
                for (const QString& name : listDirectory(kept).value_or(QStringList())) {
                    const QString path = kept + u'/' + name;
                    const bool finished = entryKind(path) == EntryKind::file && !name.contains(u".part")
                        && name != u"install.log";
                    if (!finished)
                        removeTree(path);
                }
            } else {
                removeTree(cacheFolder);
            }
        }
    } catch (...) {
        // Cleaning never stops the start.
    }
    // Stands outside the first try block, so a failure in the cache does not skip the previous
    // copy.
    if (leftover && pathName(*leftover).startsWith(leftoverPrefix)) {
        try {
            removeOwnBundle(*leftover);
        } catch (...) {
        }
    }
}

void removeOwnBundle(const QString& path)
{
    if (unlinkUnlessDirectory(path))
        return;
    const auto list = readBundleList(path);
    if (!list)
        return;
    for (const QString& listed : *list) {
        if (!noLinkAlong(path, listed))
            continue;
        const QString target = path + u'/' + listed;
        const EntryKind kind = entryKind(target);
        if (kind == EntryKind::file || kind == EntryKind::link)
            unlinkPath(target);
    }
    QStringList folders = listedFolders(*list).values();
    // rmdir takes empty folders only, so children must come first: "a/b/c" (two slashes), then
    // "a/b", then "a". A folder that still holds an unlisted file stays.
    std::sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) {
        const auto depthA = a.count(u'/');
        const auto depthB = b.count(u'/');
        return depthA != depthB ? depthA > depthB : a < b;
    });
    for (const QString& folder : folders)
        if (noLinkAlong(path, folder) && realDirectory(path + u'/' + folder))
            removeEmptyDirectory(path + u'/' + folder);
    // The list goes after the entries it names, so a run cut short before this point can start
    // again from it.
    unlinkPath(path + u'/' + QStringView(bundleListName));
    removeEmptyDirectory(path);
}

bool noLinkAlong(const QString& root, const QString& relative)
{
    const QStringList parts = relative.split(u'/');
    QString walked = root;
    // For "lib/x/y" this checks root/lib and root/lib/x. The last part is left to the caller, and
    // a single-part path gives true.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        walked += u'/' + parts[i];
        if (!realDirectory(walked))
            return false;
    }
    return true;
}

} // namespace fv
