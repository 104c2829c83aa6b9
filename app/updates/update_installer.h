#pragma once
// Turning a verified artifact into the running new version.
//
// A folder install (.tar.gz) is replaced in place: the archive is copied into a private
// folder ".farolivent-update-XXXXXX" beside the app folder, hashed again there, checked and
// unpacked with libarchive; the one folder it holds must carry the executable and a valid
// bundle list. The swap is two renames inside one parent: the app folder becomes
// ".farolivent-old-<ms>-<random>", the new folder takes its name (the first rename is undone
// when the second fails, so the app path always holds a complete copy). The unpack folder
// never outlives the call; the old copy stays until the new version starts and deletes it.
// Then a /bin/sh wrapper started detached waits for this process to end and executes the
// successor, and the app quits.
//
// A Debian package is never installed with root rights by this app: it is handed to the
// desktop's own package installer (xdg-open), which asks for the password itself; the user
// finishes there.
#include "updates/installation.h"
#include "updates/release_manifest.h"
#include "updates/update_types.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace fv {

struct UpdateCommand {
    QString executable;
    QStringList arguments;
    // Empty: the child inherits the app's environment unchanged; otherwise these are added to it.
    QMap<QString, QString> environment;

    // The executable, a blank and the arguments joined by blanks.
    QString toString() const;
    bool operator==(const UpdateCommand&) const = default;
};

enum class InstallOutcome {
    restarting,     // the app is quitting and its successor will start
    handedOver,     // a platform installer took over; the user finishes
    held,           // nothing done because something blocks
    restartPending, // installed; the restart waits until nothing blocks
};

// A command that could not be started at all; `what` is the system's message.
class ProcessStartError : public std::runtime_error {
public:
    explicit ProcessStartError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class SystemUpdateProcesses {
public:
    virtual ~SystemUpdateProcesses() = default;
    // Starts the command and waits for it to end; gives its exit code (-1 after a crash).
    // Throws ProcessStartError when it cannot start.
    virtual QCoro::Task<int> run(UpdateCommand command);
    // Starts the command detached, so that it outlives the app. Throws ProcessStartError.
    virtual void startDetached(const UpdateCommand& command);
};

// "/bin/sh" "-c" <constant script> "farolivent-update" <pid> <target…>: waits while `pid` is
// alive (a signal-0 probe, at most 600 passes of 0.1 s), then executes the target. The pid
// and the target reach the shell only as arguments, never as script text.
UpdateCommand relaunchCommand(qint64 pid, const QStringList& target);
// The desktop's opener for a file: "xdg-open" <path>.
UpdateCommand openCommand(const QString& path);

// Renames `from` to `to`; on failure gives false and the system's message in `error`.
using RenameEntry = std::function<bool(const QString& from, const QString& to, QString* error)>;
bool renameEntry(const QString& from, const QString& to, QString* error);

class SystemUpdateInstaller {
public:
    using BlockedReason = std::function<std::optional<QString>()>;
    using Quitting = std::function<void(bool)>;

    struct Parts {
        std::shared_ptr<SystemUpdateProcesses> processes;
        // Ends the sessions and exits the process (the desk's exit for an update).
        std::function<void()> quit;
        // Records the previous copy for deletion at the next start.
        std::function<void(const QString&)> rememberLeftover;
        // This process's id, for the relaunch wrapper.
        qint64 pid = 0;
        // The renames of the swap (the file system's own unless a test puts one in).
        RenameEntry rename;
    };

    explicit SystemUpdateInstaller(Parts parts);

    // The arguments the relaunched app gets: empty or exactly "--background".
    void setRelaunchArgs(QStringList arguments) { m_relaunchArgs = std::move(arguments); }
    const QStringList& relaunchArgs() const { return m_relaunchArgs; }
    const std::optional<UpdateCommand>& pendingRestart() const { return m_pendingRestart; }

    // Installs the verified `file` of `manifest` for `installation` as `package`. Throws
    // UpdateError.
    QCoro::Task<InstallOutcome> install(Installation installation, UpdatePackage package, QString file,
                                        ReleaseManifest manifest, BlockedReason blockedReason, Quitting quitting);
    // Runs the pending restart, if any. Throws UpdateError when the wrapper cannot start.
    void restart(const Quitting& quitting);

    // The folder swap alone, for a folder install at `folder` whose executable is named
    // `executableName`: gives the path of the previous copy. Runs on the calling thread.
    // Throws UpdateError.
    static QString replaceFolder(const QString& folder, const QString& executableName, const QString& file,
                                 const QString& sha256, const RenameEntry& rename);

private:
    InstallOutcome restartWith(const UpdateCommand& command, const BlockedReason& blockedReason,
                               const Quitting& quitting);
    void quitWith(const UpdateCommand& command, const Quitting& quitting);
    QCoro::Task<int> runCommand(UpdateCommand command);
    void startCommand(const UpdateCommand& command);

    Parts m_parts;
    QStringList m_relaunchArgs;
    std::optional<UpdateCommand> m_pendingRestart;
};

// The texts of a folder install that is not only the app's, and of a file-system failure.
QString updateByHandText();
QString fileSystemFailureText(const QString& systemMessage);

} // namespace fv
