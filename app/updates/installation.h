#pragma once
// How this copy was installed, decided once from facts about the running process: which
// package kind it updates from, where the app lives, whether it may replace its own folder.
// Also the bundle list that a folder install carries at its top, and the path helpers the
// update code shares.
//
// On Linux two forms are known:
//   linuxTarball  the executable's folder holds the bundle list ".farolivent-files" listing
//                 "Farolivent" and "farolivent-input" and nothing unlisted, lies outside /opt
//                 and /usr, and it and its parent are writable: the folder is replaced in place.
//   linuxDeb      the executable is /opt/farolivent/Farolivent and the package system knows
//                 the package (/var/lib/dpkg/info/farolivent.list): the system's package tool
//                 installs the update.
#include "updates/update_types.h"

#include <QHash>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

namespace fv {

struct Installation {
    UpdatePackage package = UpdatePackage::linuxTarball;
    std::optional<UpdatePackage> fallback; // tried when the service has no release for `package`
    QString appPath;                       // the executable (a bundle folder on macOS)
    std::optional<QString> scope;          // Windows only: "/ALLUSERS" or "/CURRENTUSER"

    QString folder() const;
    bool autoInstalls() const;
    QString toString() const;
    bool operator==(const Installation&) const = default;
};

// The facts detection reads. HostFacts::current() gives the running copy's; tests give others.
class HostFacts {
public:
    QString os;         // "linux", "macos", "windows", "android"
    QString executable; // the resolved path of the running executable
    QProcessEnvironment environment;
    QString abi;                                  // os + "_" + architecture, "linux_x64" on this build's target
    std::function<bool(const QString&)> exists;   // something is there (links followed)
    std::function<bool(const QString&)> writable; // folderWritable

    static HostFacts current();
    // ownBundleFolder, remembered per path for the life of this object.
    bool ownBundleFolder(const QString& folder);

private:
    QHash<QString, bool> m_owned;
};

std::optional<Installation> detectInstallation(HostFacts& facts);

// Whether a file can be made in `folder`: creates and deletes an empty probe file
// ".farolivent-write-<pid>_<random>". False for anything that is not an existing directory.
bool folderWritable(const QString& folder);

// Whether an update of `package` installs without asking the user.
bool installsUnattended(const Installation& installation, UpdatePackage package);

struct AutoUpdateWords {
    QString title;
    QString explanation;
};
// How the settings page words its automatic-update switch for this installation.
AutoUpdateWords autoUpdateWords(const Installation& installation);

// The bundle list's file name and its first line.
inline constexpr char16_t bundleListName[] = u".farolivent-files";
inline constexpr char16_t bundleListHeader[] = u"# Farolivent bundle files v1";

// The relative paths the bundle list of `folder` names; none when the list is missing, not a
// plain file (a link is not), empty, unreadable or invalid in any line.
std::optional<QSet<QString>> readBundleList(const QString& folder);
// The same rules over the list's bytes.
std::optional<QSet<QString>> parseBundleList(const QByteArray& content);
// The folders on the paths of the listed files ("a/b/c" gives "a" and "a/b").
QSet<QString> listedFolders(const QSet<QString>& list);
// Whether `folder` holds the app's files and nothing else: a real directory with a valid list
// naming the executables, every entry listed (or a listed folder, walked without following
// links), besides the list itself and leftover write probes at the top.
bool ownBundleFolder(const QString& folder);
// A directory that is not a link.
bool realDirectory(const QString& path);

// Path helpers. The separator is "\" when the path holds "\" and no "/", else "/".
QChar pathSeparator(const QString& path);
// The text after the last separator (the whole path when it has none).
QString pathName(const QString& path);
// Trailing separators dropped (while two or more characters remain), then the text before the
// last separator; the separator itself when that is the first character; the path unchanged
// when it holds none.
QString pathParent(const QString& path);

} // namespace fv
