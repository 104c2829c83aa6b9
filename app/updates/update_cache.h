#pragma once
// Cleaning what updates leave behind: the update cache folder (one folder per version, filled
// by the download step) and the previous copy of the app that a swap left beside the new one.
// Every step looks at paths without following links and ignores every error: cleaning must
// never stop the app from starting or updating. Nothing outside the cache folder is deleted
// but a previous copy named ".farolivent-old-…" that carries a valid bundle list, and of it
// only the listed entries and the listed folders once empty.
#include <QString>
#include <optional>

namespace fv {

// The update cache folder: "farolivent-update" in the application's cache location.
QString defaultUpdateCacheFolder();

// False when `path` is a real directory; otherwise removes what lies there (a link as a link)
// and gives true, also when nothing was there or the removal failed.
bool unlinkUnlessDirectory(const QString& path);

// Empties the cache folder but for the entry named `except`.
void dropDownloads(const QString& cacheFolder, const std::optional<QString>& except = std::nullopt);

// The start-up clean-up: keeps in the cache only the newest version folder that is newer than
// `runningVersion`, and of it only the finished files (no ".part" files, no setup log, no
// sub-folders or links); without one the cache folder goes. Then removes the previous copy
// `leftover` when its name begins with ".farolivent-old-".
void clearLeftovers(const QString& cacheFolder, const std::optional<QString>& leftover, const QString& runningVersion);

// Deletes a previous folder install through its bundle list: the listed files and links that
// are reached without passing a link, then the listed folders when empty, deepest first, then
// the list and the folder when empty. A folder without a valid list is left alone.
void removeOwnBundle(const QString& path);

// Whether every folder on the way to `relative` (all parts but the last) is a real directory
// under `root`.
bool noLinkAlong(const QString& root, const QString& relative);

} // namespace fv
