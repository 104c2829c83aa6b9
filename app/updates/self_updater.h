#pragma once
// The updater's state as the screens read it, and the steps of an update that this library
// runs: getting the verified artifact into the update cache, and the cache and leftover
// clean-up. The whole attempt (look-up, download, install, restart) is driven from here by
// the owner; a newer run, a cancel or a discard takes a new generation number, and work of
// an older number writes nothing.
#include "updates/installation.h"
#include "updates/release_manifest.h"
#include "updates/update_downloader.h"
#include "updates/update_installer.h"
#include "updates/update_types.h"

#include <nlohmann/json_fwd.hpp>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace fv {

class Preferences;

// The tests' builder of updater states (tests/support/updater_state.h); the product has none.
struct SelfUpdaterStateAccess;

class SelfUpdater : public QObject {
    Q_OBJECT
    friend struct SelfUpdaterStateAccess;

public:
    // `cacheFolder`: the update cache folder (defaultUpdateCacheFolder() in the product).
    SelfUpdater(std::optional<Installation> installation, QString cacheFolder,
                std::unique_ptr<HttpUpdateDownloader> downloader, std::optional<QByteArray> releaseKey,
                QString appVersion = fv::appVersion(), QObject* parent = nullptr);
    ~SelfUpdater() override;

    // Looks up the manifest of a package (the desk's release look-up); throws UpdateError.
    using FetchManifest = std::function<QCoro::Task<nlohmann::ordered_json>(UpdatePackage)>;
    using BlockedReason = SystemUpdateInstaller::BlockedReason;
    using Quitting = SystemUpdateInstaller::Quitting;
    void setFetchManifest(FetchManifest fetch) { m_fetchManifest = std::move(fetch); }
    void setInstaller(std::shared_ptr<SystemUpdateInstaller> installer) { m_installer = std::move(installer); }
    SystemUpdateInstaller* installer() const { return m_installer.get(); }

    const std::optional<Installation>& installation() const { return m_installation; }
    const QString& cacheFolder() const { return m_cacheFolder; }
    const std::optional<QByteArray>& releaseKey() const { return m_releaseKey; }
    const QString& appVersion() const { return m_appVersion; }
    UpdateStage stage() const { return m_stage; }
    const QString& version() const { return m_version; }
    qint64 received() const { return m_received; }
    std::optional<qint64> total() const { return m_total; }
    const QString& message() const { return m_message; }
    std::optional<UpdateFailure> failure() const { return m_failure; }
    // An install waits because something blocks it.
    bool held() const { return m_held; }
    // An install call runs.
    bool installing() const { return m_installing; }
    // The package in work, and the verified artifact kept for installing.
    std::optional<UpdatePackage> package() const { return m_package; }
    const std::optional<QString>& file() const { return m_file; }
    quint64 generation() const { return m_generation; }
    // An installation exists and the app has a valid version.
    bool supported() const;
    bool running() const { return runningStage(m_stage); }
    // While downloading with a known size: received / total within 0..1; none otherwise.
    std::optional<double> progress() const;

    // One complete attempt: look up and verify the release (the fallback package when the
    // installation's own is not published), get the artifact, then install it, unless an
    // automatic run reaches a package that needs the user. `blockedReason` gives the text
    // that blocks updating; `quitting` marks the owner as quitting for the update.
    QCoro::Task<void> run(bool automatic, BlockedReason blockedReason, Quitting quitting);
    // Installs the kept verified file, hashed again first.
    QCoro::Task<void> install(BlockedReason blockedReason, Quitting quitting);
    // In installed: the waiting restart runs.
    void restartNow(const Quitting& quitting);

    // Starts a new run and gives its number; work of older numbers writes nothing from now on.
    quint64 beginRun();
    // The version a run works on ("" when none): set by the run once its manifest is accepted.
    void setVersion(const QString& version) { m_version = version; }
    // The verified artifact of `manifest` in the version's cache folder: a kept file whose hash
    // matches is reused, otherwise the file is downloaded to "<artifact>.part<generation>" and
    // takes its final name only after the hash of the bytes received and the hash of the file
    // on disk both match the manifest. None when `generation` went stale; throws UpdateError.
    QCoro::Task<std::optional<QString>> download(ReleaseManifest manifest, quint64 generation);
    // In checking or downloading: a new generation, the download stopped, back to idle.
    void cancel();
    // Unless a run or an install is under way or an update is installed: a new generation,
    // no version in work, idle, and the cache emptied.
    void discardKept();
    // Empties the cache folder but for the entry named `except`.
    void dropDownloads(const std::optional<QString>& except = std::nullopt);
    // The start-up clean-up (update_cache.h); the file work runs off the event loop.
    QCoro::Task<void> clearLeftovers(std::optional<QString> leftover);
    // The app was started after an installer failed.
    void startedAfterFailedInstall();

Q_SIGNALS:
    void changed();

private:
    void setStage(UpdateStage stage, const QString& message = {}, bool held = false);
    QCoro::Task<ReleaseManifest> verified(UpdatePackage package);
    QString handedOverText() const;
    void fail(const UpdateError& error);
    void downloadProgress(quint64 generation, qint64 received, std::optional<qint64> total);

    std::optional<Installation> m_installation;
    QString m_cacheFolder;
    std::unique_ptr<HttpUpdateDownloader> m_downloader;
    std::optional<QByteArray> m_releaseKey;
    QString m_appVersion;
    UpdateStage m_stage = UpdateStage::idle;
    QString m_version;
    qint64 m_received = 0;
    std::optional<qint64> m_total;
    QString m_message;
    std::optional<UpdateFailure> m_failure;
    quint64 m_generation = 0;
    qint64 m_lastNotified = 0;
    bool m_held = false;
    bool m_installing = false;
    std::optional<UpdatePackage> m_package;
    std::optional<QString> m_file;
    std::optional<ReleaseManifest> m_manifest;
    FetchManifest m_fetchManifest;
    std::shared_ptr<SystemUpdateInstaller> m_installer;
};

// "Farolivent <v> is installed. It restarts by itself once the session or request is over."
QString updateInstalledText(const QString& version);
// The hand-over text of a Debian package at `path`.
QString debHandedOverText(const QString& version, const QString& path);

// The start-up step of the update machinery: takes (and removes) the stored previous copy
// `updateLeftover`, marks a start after a failed install ("--update-failed…" among `arguments`)
// and, when the updater has an installation and the app a valid version, cleans the cache and
// the previous copy. Gives whether the app was started after a failed install.
QCoro::Task<bool> startUpdates(SelfUpdater& updater, Preferences& preferences, QStringList arguments);
// Stores the previous copy for deletion at the next start; storage errors are ignored.
void rememberLeftover(Preferences& preferences, const QString& path);

} // namespace fv
