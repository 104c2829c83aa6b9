/*
 * Installs a downloaded package and restarts the app. For a tarball, install() has replaceFolder
 * unpack the new copy beside the old one in the background and swap the two by renaming; a small
 * shell then waits for this process to end and starts the new copy. When the restart is blocked,
 * its command waits in m_pendingRestart until restart() is called. A Debian package is handed to
 * the desktop's opener instead. Processes and renames go through m_parts, where a caller can
 * supply its own.
 */
#include "updates/update_installer.h"

#include "platform/async.h"
#include "platform/random.h"
#include "platform/signal_await.h"
#include "updates/file_walk.h"
#include "updates/sha256_stream.h"
#include "updates/update_archive.h"

#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fv {

namespace {

// Waits while the process named by $1 is alive, at most 600 passes of 0.1 s, then becomes the
// rest of its arguments. Nothing of the pid or the target is ever part of this text.
const QString relaunchScript = QStringLiteral(
    "pid=\"$1\"; shift; n=0; "
    "while kill -0 \"$pid\" 2>/dev/null && [ \"$n\" -lt 600 ]; do sleep 0.1; n=$((n + 1)); done; "
    "exec \"$@\"");

UpdateError installError(const QString& text)
{
    return UpdateError(UpdateFailure::install, text);
}

UpdateError notHeldText()
{
    return installError(QStringLiteral("The update was not installed: the archive does not hold Farolivent."));
}

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A path beside the app that nothing occupies: ".farolivent-old-<ms>-<random>".
QString freshOldName(const QString& parent)
{
    // Tries again until the name is free. The remainder keeps the number below 2^30. The beginning
    // of the name must stay the same as leftoverPrefix in update_cache.cpp, or clearLeftovers
    // would refuse to remove the old copy.
    for (;;) {
        const QByteArray random = RandomSource::system().bytes(4);
        const quint32 number = qFromLittleEndian<quint32>(random.constData()) % 1073741824u;
        const QString candidate = parent + u"/.farolivent-old-" + QString::number(QDateTime::currentMSecsSinceEpoch())
            + u'-' + QString::number(number);
        if (entryKind(candidate) == EntryKind::missing)
            return candidate;
    }
}

// A new private folder in `parent` whose name begins ".farolivent-update-".
QString makeUnpackFolder(const QString& parent)
{
    // mkdtemp writes the chosen name over the six X in this buffer, which is why it is a writable
    // copy and is decoded only afterwards. The folder it creates is open to its owner alone.
    QByteArray pattern = QFile::encodeName(parent + u"/.farolivent-update-XXXXXX");
    if (!::mkdtemp(pattern.data()))
        throw installError(fileSystemFailureText(systemMessage(errno)));
    return QFile::decodeName(pattern);
}

// Copies `from` into the new file `to` (never following a link at `to`).
void copyInto(const QString& from, const QString& to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        throw installError(fileSystemFailureText(source.errorString()));
    // O_EXCL makes the call fail when anything already lies at `to`, so an existing file is not
    // overwritten.
    const int fd = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (fd < 0)
        throw installError(fileSystemFailureText(systemMessage(errno)));
    QFile target;
    // Until this open succeeds the descriptor belongs to this function, which must close it.
    // Afterwards AutoCloseHandle lets `target` close it on each way out, a throw included.
    if (!target.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw installError(fileSystemFailureText(target.errorString()));
    }
    QByteArray chunk;
    // Reads 1 MiB at a time. An empty chunk means the end of the file or a read error alike, so
    // the error is checked after the loop; without that check a broken read would pass as a
    // complete copy.
    while (!(chunk = source.read(1 << 20)).isEmpty())
        if (target.write(chunk) != chunk.size())
            throw installError(fileSystemFailureText(target.errorString()));
    if (source.error() != QFileDevice::NoError)
        throw installError(fileSystemFailureText(source.errorString()));
    // Buffered bytes may fail to reach the disk only now, so the copy counts as written after this
    // succeeds.
    if (!target.flush())
        throw installError(fileSystemFailureText(target.errorString()));
}

} // namespace

QString UpdateCommand::toString() const
{
    // Nothing is quoted, so an argument with a space looks like two. Processes are started from
    // the argument list, not from this text.
    return (QStringList{executable} + arguments).join(u' ');
}

QCoro::Task<int> SystemUpdateProcesses::run(UpdateCommand command)
{
    // Guarded, because the object could be deleted while the coroutine waits.
    QPointer<QProcess> process = new QProcess();
    process->setProgram(command.executable);
    process->setArguments(command.arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    if (!command.environment.isEmpty()) {
        // The command's variables are added to the inherited ones and replace those of the same
        // name.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = command.environment.cbegin(); it != command.environment.cend(); ++it)
            environment.insert(it.key(), it.value());
        process->setProcessEnvironment(environment);
    }
    process->start();
    // Waits without a limit for the start itself. A program that cannot start is reported by an
    // exception, apart from any exit code.
    if (!process->waitForStarted(-1)) {
        const QString message = process->errorString();
        process->deleteLater();
        throw ProcessStartError(message);
    }
    // A short program may already have ended during waitForStarted. Its finished signal would then
    // be past, and waiting for it would never end.
    if (process->state() != QProcess::NotRunning)
        co_await nextSignal(process.data(), &QProcess::finished);
    if (!process)
        co_return -1;
    // A crash gives -1, which a normal exit on Linux cannot give, as its codes run from 0 to 255.
    const int code = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    process->deleteLater();
    co_return code;
}

void SystemUpdateProcesses::startDetached(const UpdateCommand& command)
{
    QProcess process;
    process.setProgram(command.executable);
    process.setArguments(command.arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (!command.environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = command.environment.cbegin(); it != command.environment.cend(); ++it)
            environment.insert(it.key(), it.value());
        process.setProcessEnvironment(environment);
    }
    // The child is independent of this object, so it lives on when `process` goes out of scope and
    // when the app quits.
    if (!process.startDetached())
        throw ProcessStartError(process.errorString());
}

UpdateCommand relaunchCommand(qint64 pid, const QStringList& target)
{
    // After "-c" and the script, sh takes the next argument as $0 and the one after it as $1. For
    // pid 4242 and the target {"/opt/app/run", "--x"}, $1 is 4242, and after the shift "$@" is the
    // target, which the script then becomes.
    return UpdateCommand{
        QStringLiteral("/bin/sh"),
        QStringList{QStringLiteral("-c"), relaunchScript, QStringLiteral("farolivent-update"), QString::number(pid)}
            + target,
        {}};
}

UpdateCommand openCommand(const QString& path)
{
    return UpdateCommand{QStringLiteral("xdg-open"), QStringList{path}, {}};
}

// Gives `error` a text on failure only; it may be null when the caller does not need one.
bool renameEntry(const QString& from, const QString& to, QString* error)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (error)
        *error = systemMessage(errno);
    return false;
}

QString updateByHandText()
{
    return QStringLiteral(
        "Update this copy by hand: its folder holds files that are not Farolivent's, so Farolivent does not replace "
        "it. Download the new version from the download page.");
}

QString fileSystemFailureText(const QString& systemMessage)
{
    return u"The update was not installed: " + systemMessage + u'.';
}

SystemUpdateInstaller::SystemUpdateInstaller(Parts parts) : m_parts(std::move(parts))
{
    if (!m_parts.processes)
        m_parts.processes = std::make_shared<SystemUpdateProcesses>();
    if (!m_parts.rename)
        m_parts.rename = renameEntry;
}

// Gives the path under which the old copy now lies. It runs in the background and works on its
// arguments alone, without the installer's members. Up to the first rename the installed folder is
// untouched, so a failure before that costs no more than the unpack folder.
QString SystemUpdateInstaller::replaceFolder(const QString& folder, const QString& executableName, const QString& file,
                                             const QString& sha256, const RenameEntry& rename)
{
    // Asked before anything is written, so a folder that is refused leaves no trace beside it.
    if (!ownBundleFolder(folder))
        throw installError(updateByHandText());
    const QString parent = pathParent(folder);
    // Lies in the same parent as the app because rename cannot move a folder from one file system
    // to another.
    const QString unpack = makeUnpackFolder(parent);
    try {
        // Only the bytes proven here are unpacked: a private copy, hashed again.
        const QString archive = unpack + u"/package.tar.gz";
        copyInto(file, archive);
        QString copied;
        try {
            copied = sha256OfFile(archive);
        } catch (...) {
        }
        if (copied != sha256)
            throw UpdateError(
                UpdateFailure::hash,
                QStringLiteral("The downloaded file does not match the signed release. Nothing was installed."));
        const QString unpacked = unpack + u"/unpacked";
        if (::mkdir(QFile::encodeName(unpacked).constData(), 0700) != 0)
            throw installError(fileSystemFailureText(systemMessage(errno)));
        extractUpdateArchive(archive, unpacked);

        const std::optional<QStringList> entries = listDirectory(unpacked);
        // The archive must hold exactly one top-level entry. Its name does not matter, since the
        // folder takes the installed folder's name in the swap.
        if (!entries || entries->size() != 1)
            throw notHeldText();
        const QString fresh = unpacked + u'/' + entries->first();
        // The program must have the same name as the running one, because the relaunch uses the
        // old path of the app unchanged.
        if (entryKind(fresh) != EntryKind::directory || entryKind(fresh + u'/' + executableName) != EntryKind::file
            || !ownBundleFolder(fresh))
            throw notHeldText();
        // The old folder may have changed while the archive was unpacked.
        if (!ownBundleFolder(folder))
            throw installError(updateByHandText());

        const QString old = freshOldName(parent);
        QString error;
        if (!rename(folder, old, &error))
            throw installError(fileSystemFailureText(error));
        // Between the two renames nothing lies at the app's path. If the second one fails, the old
        // folder is moved back, and `ignored` keeps the result of that move from replacing the
        // error that is reported.
        if (!rename(fresh, folder, &error)) {
            QString ignored;
            rename(old, folder, &ignored);
            throw installError(fileSystemFailureText(error));
        }
        // The new copy has already moved out, so this removes the archive and the emptied folder.
        // The old copy stays, and clearLeftovers can remove it later.
        removeTree(unpack);
        return old;
    } catch (const UpdateError&) {
        // Each handler removes the unpack folder before it throws on. An UpdateError keeps its
        // kind, while other standard exceptions become install errors.
        removeTree(unpack);
        throw;
    } catch (const std::exception& error) {
        removeTree(unpack);
        throw installError(fileSystemFailureText(QString::fromLocal8Bit(error.what())));
    } catch (...) {
        removeTree(unpack);
        throw;
    }
}

QCoro::Task<InstallOutcome> SystemUpdateInstaller::install(Installation installation, UpdatePackage package,
                                                           QString file, ReleaseManifest manifest,
                                                           BlockedReason blockedReason, Quitting quitting)
{
    switch (package) {
    case UpdatePackage::linuxTarball: {
        const QString folder = installation.folder();
        const QString executableName = pathName(installation.appPath);
        // The lambda holds its own copies, so the background work does not depend on this object.
        // An error comes back as a value and is thrown again after the wait.
        auto swapping = runInBackground([folder, executableName, file, sha256 = manifest.sha256,
                                         rename = m_parts.rename]() -> std::variant<QString, UpdateError> {
            try {
                return replaceFolder(folder, executableName, file, sha256, rename);
            } catch (const UpdateError& error) {
                return error;
            } catch (...) {
                return installError(fileSystemFailureText(QStringLiteral("unknown error")));
            }
        });
        const std::variant<QString, UpdateError> swapped = co_await std::move(swapping);
        if (const auto* error = std::get_if<UpdateError>(&swapped))
            throw *error;
        // Must come before the restart, which may quit the app: the path of the old copy would
        // then be lost.
        if (m_parts.rememberLeftover)
            m_parts.rememberLeftover(std::get<QString>(swapped));
        // The new copy took over the old folder's path, so appPath now names the new program.
        const UpdateCommand command = relaunchCommand(m_parts.pid, QStringList{installation.appPath} + m_relaunchArgs);
        co_return restartWith(command, blockedReason, quitting);
    }
    case UpdatePackage::linuxDeb: {
        // The system's own installer asks for the password; a failing opener still leaves the
        // user the command of the hand-over text.
        try {
            auto opening = runCommand(openCommand(file));
            co_await std::move(opening);
        } catch (const UpdateError&) {
        }
        co_return InstallOutcome::handedOver;
    }
    default:
        throw UpdateError(UpdateFailure::unsupported,
                          QStringLiteral("This copy of Farolivent cannot update itself. Download the new version from "
                                         "the download page."));
    }
}

InstallOutcome SystemUpdateInstaller::restartWith(const UpdateCommand& command, const BlockedReason& blockedReason,
                                                  const Quitting& quitting)
{
    // Without a `blockedReason` function the restart counts as free to go. When it is blocked, the
    // new copy is already in place and just the restart waits.
    if (!blockedReason || !blockedReason()) {
        quitWith(command, quitting);
        return InstallOutcome::restarting;
    }
    m_pendingRestart = command;
    return InstallOutcome::restartPending;
}

void SystemUpdateInstaller::restart(const Quitting& quitting)
{
    if (!m_pendingRestart)
        return;
    const UpdateCommand command = *m_pendingRestart;
    // Copied and cleared before quitting, so a second call finds nothing to do.
    m_pendingRestart.reset();
    quitWith(command, quitting);
}

void SystemUpdateInstaller::quitWith(const UpdateCommand& command, const Quitting& quitting)
{
    // Announced before the start and taken back if the start fails, so that the app can carry on
    // as usual.
    if (quitting)
        quitting(true);
    try {
        startCommand(command);
    } catch (...) {
        if (quitting)
            quitting(false);
        throw;
    }
    // Quits last: the shell started above is by then waiting for this process, for about 60 s at
    // most (600 passes of 0.1 s).
    if (m_parts.quit)
        m_parts.quit();
}

QCoro::Task<int> SystemUpdateInstaller::runCommand(UpdateCommand command)
{
    // Copied because the command is moved away below, while the error text still needs the name.
    const QString executable = command.executable;
    try {
        auto running = m_parts.processes->run(std::move(command));
        // An exit code other than 0 is passed on as a result; only a program that could not start
        // becomes an UpdateError.
        co_return co_await std::move(running);
    } catch (const ProcessStartError& error) {
        throw installError(u"The update was not installed: " + executable + u" could not run ("
                           + QString::fromLocal8Bit(error.what()) + u").");
    }
}

// Turns a failed start into an UpdateError naming the program; quitWith withdraws its announcement
// and passes the error on.
void SystemUpdateInstaller::startCommand(const UpdateCommand& command)
{
    try {
        m_parts.processes->startDetached(command);
    } catch (const ProcessStartError& error) {
        throw installError(u"The update was not installed: " + command.executable + u" could not start ("
                           + QString::fromLocal8Bit(error.what()) + u").");
    }
}

} // namespace fv
