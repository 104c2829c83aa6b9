/*
 * Works out how the running copy was installed and whether it may replace itself.
 * HostFacts::current gathers the facts, and detectInstallation turns them into an Installation or
 * none; for a folder install it calls ownBundleFolder, which reads the bundle list and walks the
 * folder against it. Write probes come after that check, since they create files. The resulting
 * Installation then decides, through installsUnattended, whether an update goes in without a
 * question and how autoUpdateWords describes that. The path helpers work on text alone and do not
 * touch the disk.
 */
#include "updates/installation.h"

#include "platform/random.h"
#include "text/text_rules.h"
#include "updates/file_walk.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QSysInfo>
#include <QtEndian>

#include <fcntl.h>
#include <unistd.h>

namespace fv {

namespace {

// Bundle lists are a few lines; a larger file is not one.
constexpr qint64 maxBundleListBytes = 1024 * 1024;

const QString debExecutable = QStringLiteral("/opt/farolivent/Farolivent");
const QString debPackageList = QStringLiteral("/var/lib/dpkg/info/farolivent.list");
// The files a folder install must list: the app and the input helper beside it.
const QStringList ownExecutables{QStringLiteral("Farolivent"), QStringLiteral("farolivent-input")};

QString optionalText(const std::optional<QString>& value)
{
    return value ? *value : QStringLiteral("none");
}

// The slash keeps neighbours apart: /opt/tools is under /opt, /optional is not.
bool under(const QString& folder, const QString& root)
{
    return folder == root || folder.startsWith(root + u'/');
}

QString architectureWord()
{
    const QString arch = QSysInfo::currentCpuArchitecture();
    // Qt's x86_64 becomes x64, which makes the abi linux_x64, the value detectInstallation asks
    // for.
    if (arch == u"x86_64")
        return QStringLiteral("x64");
    return arch;
}

} // namespace

QString Installation::folder() const
{
    return pathParent(appPath);
}

bool Installation::autoInstalls() const
{
    return installsUnattended(*this, package);
}

QString Installation::toString() const
{
    return u"Installation(" + packageName(package) + u", " + appPath + u", fallback: "
        + (fallback ? packageName(*fallback) : QStringLiteral("none")) + u", scope: " + optionalText(scope) + u')';
}

HostFacts HostFacts::current()
{
    HostFacts facts;
#if defined(Q_OS_LINUX)
    facts.os = QStringLiteral("linux");
#elif defined(Q_OS_MACOS)
    facts.os = QStringLiteral("macos");
#elif defined(Q_OS_WIN)
    facts.os = QStringLiteral("windows");
#else
    facts.os = QSysInfo::kernelType();
#endif
    const QString own = QCoreApplication::applicationFilePath();
    // canonicalFilePath resolves links and is empty when the file no longer exists; the path as Qt
    // gave it is used then.
    const QString resolved = QFileInfo(own).canonicalFilePath();
    facts.executable = resolved.isEmpty() ? own : resolved;
    facts.environment = QProcessEnvironment::systemEnvironment();
    facts.abi = facts.os + u'_' + architectureWord();
    facts.exists = [](const QString& path) { return QFileInfo::exists(path); };
    facts.writable = folderWritable;
    return facts;
}

bool HostFacts::ownBundleFolder(const QString& folder)
{
    // Detection can ask repeatedly without walking the folder again; a folder that changes later
    // keeps its first answer in this object.
    const auto known = m_owned.constFind(folder);
    if (known != m_owned.constEnd())
        return *known;
    const bool owned = fv::ownBundleFolder(folder);
    m_owned.insert(folder, owned);
    return owned;
}

std::optional<Installation> detectInstallation(HostFacts& facts)
{
    if (facts.os != u"linux" || facts.abi != u"linux_x64")
        return std::nullopt;
    using Probe = std::function<bool(const QString&)>;
    const Probe exists = facts.exists ? facts.exists
                                      : Probe([](const QString& path) { return QFileInfo::exists(path); });
    const Probe writable = facts.writable ? facts.writable : Probe(folderWritable);
    // Must come before the /opt test below, which would turn the package install away. Without the
    // dpkg list, a copy at this path counts as unknown.
    if (facts.executable == debExecutable) {
        if (!exists(debPackageList))
            return std::nullopt;
        return Installation{UpdatePackage::linuxDeb, std::nullopt, facts.executable, std::nullopt};
    }
    // pathParent gives a bare name back unchanged, so a path without a leading slash has no usable
    // folder.
    if (!facts.executable.startsWith(u'/'))
        return std::nullopt;
    const QString folder = pathParent(facts.executable);
    if (under(folder, QStringLiteral("/opt")) || under(folder, QStringLiteral("/usr")))
        return std::nullopt;
    // The folder must be the app's before a probe file is written into it or its parent.
    if (!facts.ownBundleFolder(folder) || !writable(folder) || !writable(pathParent(folder)))
        return std::nullopt;
    return Installation{UpdatePackage::linuxTarball, std::nullopt, facts.executable, std::nullopt};
}

bool folderWritable(const QString& folder)
{
    if (QFileInfo(folder).isDir() == false)
        return false;
    const QByteArray random = RandomSource::system().bytes(4);
    const quint32 number = qFromLittleEndian<quint32>(random.constData()) % 1073741824u;
    const QString probe = folder + u"/.farolivent-write-" + QString::number(QCoreApplication::applicationPid()) + u'_'
        + QString::number(number);
    const QByteArray native = QFile::encodeName(probe);
    // O_EXCL makes an existing file of that name a failure, so a probe never opens or empties a
    // file that was there before; the answer is then false.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(native.constData());
    return true;
}

// The package is passed apart from the installation because the fallback kind may be the one being
// installed, with other rules than installation.package.
bool installsUnattended(const Installation& installation, UpdatePackage package)
{
    switch (package) {
    case UpdatePackage::linuxTarball:
    case UpdatePackage::macosZip:
        return true;
    case UpdatePackage::windowsSetup:
        // An absent scope compares unequal to the text, so a setup of unknown scope asks first.
        return installation.scope == QStringLiteral("/CURRENTUSER");
    default:
        return false;
    }
}

AutoUpdateWords autoUpdateWords(const Installation& installation)
{
    const QString install = QStringLiteral("Install updates automatically");
    const QString download = QStringLiteral("Download updates automatically");
    const QString installs = QStringLiteral(
        "Off: Farolivent asks first. On: a new version is downloaded, verified and installed while no session is "
        "live, and Farolivent restarts.");
    const QString downloads = QStringLiteral(
        "Off: Farolivent asks first. On: a new version is downloaded and verified while no session is live; ");
    switch (installation.package) {
    case UpdatePackage::linuxTarball:
        return {install, installs};
    case UpdatePackage::windowsSetup:
        if (installation.autoInstalls())
            return {install, installs};
        return {download,
                downloads
                    + u"installing it needs Windows' administrator confirmation, so Farolivent asks "
                      u"before installing it."};
    case UpdatePackage::macosZip:
        return {install,
                installs
                    + u" Where only a disk image is published, it is downloaded and verified, and "
                      u"Farolivent asks before opening it."};
    case UpdatePackage::linuxDeb:
        return {download, downloads + u"installing it needs your password, so Farolivent asks before installing it."};
    case UpdatePackage::macosDmg:
        return {download,
                downloads
                    + u"installing it means dragging Farolivent into Applications, so Farolivent asks "
                      u"before installing it."};
    case UpdatePackage::androidApk:
        return {download,
                downloads
                    + u"Android asks you to confirm every install, so Farolivent asks before "
                      u"installing it."};
    }
    return {download, downloads};
}

std::optional<QSet<QString>> parseBundleList(const QByteArray& content)
{
    if (content.isEmpty())
        return std::nullopt;
    // Stateless makes a character cut off at the end an error instead of input still to come. The
    // decoding itself happens in the conversion to QString, so hasError is asked after it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(content);
    if (decoder.hasError())
        return std::nullopt;
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        line = trimJs(line);
    if (lines.isEmpty() || lines.first() != QStringView(bundleListHeader))
        return std::nullopt;
    QSet<QString> list;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.isEmpty())
            continue;
        // One bad line voids the whole list. /etc/x, lib\a, lib//a and ../a are refused, so a name
        // joined to the folder stays inside it; repeated lines merge in the set.
        if (line.startsWith(u'/') || line.contains(u'\\'))
            return std::nullopt;
        for (const QString& part : line.split(u'/'))
            if (part.isEmpty() || part == u"." || part == u"..")
                return std::nullopt;
        list.insert(line);
    }
    return list;
}

std::optional<QSet<QString>> readBundleList(const QString& folder)
{
    const QString path = folder + u'/' + QStringView(bundleListName);
    if (entryKind(path) != EntryKind::file)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxBundleListBytes)
        return std::nullopt;
    // Asks for one byte over the limit: a file that grew after the size check shows itself by that
    // byte.
    const QByteArray content = file.read(maxBundleListBytes + 1);
    if (file.error() != QFileDevice::NoError || content.size() > maxBundleListBytes)
        return std::nullopt;
    return parseBundleList(content);
}

QSet<QString> listedFolders(const QSet<QString>& list)
{
    QSet<QString> folders;
    // For lib/qt/x.so the slashes at 3 and 6 give lib and lib/qt; a top-level file gives nothing,
    // as indexOf returns -1.
    for (const QString& path : list)
        for (qsizetype slash = path.indexOf(u'/'); slash > 0; slash = path.indexOf(u'/', slash + 1))
            folders.insert(path.left(slash));
    return folders;
}

bool realDirectory(const QString& path)
{
    return entryKind(path) == EntryKind::directory;
}

bool ownBundleFolder(const QString& folder)
{
    if (!realDirectory(folder))
        return false;
    const auto list = readBundleList(folder);
    if (!list)
        return false;
    for (const QString& executable : ownExecutables)
        if (!list->contains(executable))
            return false;
    const QSet<QString> folders = listedFolders(*list);
    QStringList pending{QString()}; // relative paths of directories still to list, "" is the top
    // Breadth-first over relative paths, the form the list uses. A directory that cannot be listed
    // ends the walk with false, because an unlisted entry could be hidden there.
    while (!pending.isEmpty()) {
        const QString relative = pending.takeFirst();
        const auto names = listDirectory(relative.isEmpty() ? folder : folder + u'/' + relative);
        if (!names)
            return false;
        for (const QString& name : *names) {
            const QString entry = relative.isEmpty() ? name : relative + u'/' + name;
            // Directories are judged by the listed files below them, so an empty unlisted folder
            // is enough to refuse. A link to a directory has the kind link, is not entered and
            // must be listed itself.
            if (entryKind(folder + u'/' + entry) == EntryKind::directory) {
                if (!folders.contains(entry))
                    return false;
                pending.append(entry);
                continue;
            }
            // The exceptions hold at the top only; the same names in a sub-folder count as foreign
            // unless listed.
            const bool top = relative.isEmpty();
            if (list->contains(entry) || (top && name == QStringView(bundleListName))
                || (top && name.startsWith(u".farolivent-write-")))
                continue;
            return false;
        }
    }
    return true;
}

QChar pathSeparator(const QString& path)
{
    // C:\a\b is cut at backslashes, while C:/a\b is cut at slashes and keeps its backslash as part
    // of a name.
    return path.contains(u'\\') && !path.contains(u'/') ? u'\\' : u'/';
}

QString pathName(const QString& path)
{
    // A path ending in its separator gives an empty name.
    const qsizetype at = path.lastIndexOf(pathSeparator(path));
    return at < 0 ? path : path.mid(at + 1);
}

QString pathParent(const QString& path)
{
    const QChar separator = pathSeparator(path);
    QString trimmed = path;
    // Keeps at least one character, so / stays / and is its own parent. /opt/app/ becomes
    // /opt/app, its last slash is at 4 and the result is /opt; /app has it at 0 and gives /.
    while (trimmed.size() >= 2 && trimmed.endsWith(separator))
        trimmed.chop(1);
    const qsizetype at = trimmed.lastIndexOf(separator);
    if (at < 0)
        return path;
    if (at == 0)
        return QString(separator);
    return trimmed.left(at);
}

} // namespace fv
