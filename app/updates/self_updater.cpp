/*
 * Carries an update from lookup to installation as a coroutine state machine on m_stage. run
 * fetches and verifies the manifest, downloads the file into a folder per version, and passes on
 * to install, which hashes the file again and hands it to m_installer. m_generation ties a
 * suspended run to its start: cancel, discardKept and a new run raise it, and a run that wakes
 * with an old number stops without changing the stage. Stage changes are announced by changed.
 * startUpdates belongs at program start, where it takes up what a previous update left behind.
 */
#include "updates/self_updater.h"

#include "platform/async.h"
#include "platform/preferences.h"
#include "text/web_rules.h"
#include "updates/update_cache.h"
#include "updates/file_walk.h"
#include "updates/sha256_stream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace fv {

namespace {

const QString leftoverKey = QStringLiteral("updateLeftover");

// Step of the progress notifications: about 200 per download, or one per 256 KiB when the
// size is not announced.
qint64 progressStep(std::optional<qint64> total)
{
    // A download of 1000000 bytes notifies about every 5000; below 200 bytes the division gives 0
    // and no report is held back.
    return total && *total >= 1 ? *total / 200 : 262144;
}

void removeFile(const QString& path)
{
    std::remove(QFile::encodeName(path).constData());
}

UpdateError hashMismatch()
{
    return UpdateError(UpdateFailure::hash,
                       QStringLiteral("The downloaded file does not match the signed release. Nothing was installed."));
}

// The hash of a file, computed off the event loop; none when it cannot be read.
QCoro::Task<std::optional<QString>> hashOf(QString path)
{
    // Exceptions are caught inside the job, so a file that cannot be read arrives as an empty
    // result, which compares unequal to any hash.
    auto hashing = runInBackground([path]() -> std::optional<QString> {
        try {
            return sha256OfFile(path);
        } catch (...) {
            return std::nullopt;
        }
    });
    co_return co_await std::move(hashing);
}

} // namespace

SelfUpdater::SelfUpdater(std::optional<Installation> installation, QString cacheFolder,
                         std::unique_ptr<HttpUpdateDownloader> downloader, std::optional<QByteArray> releaseKey,
                         QString appVersion, QObject* parent)
    : QObject(parent), m_installation(std::move(installation)), m_cacheFolder(std::move(cacheFolder)),
      m_downloader(std::move(downloader)), m_releaseKey(std::move(releaseKey)), m_appVersion(std::move(appVersion))
{
}

SelfUpdater::~SelfUpdater() = default;

bool SelfUpdater::supported() const
{
    return m_installation.has_value() && validVersion(m_appVersion);
}

std::optional<double> SelfUpdater::progress() const
{
    // An unknown or zero size has no fraction. The bound below holds the value at 1 when more
    // arrives than was announced.
    if (m_stage != UpdateStage::downloading || !m_total || *m_total <= 0)
        return std::nullopt;
    return qBound(0.0, double(m_received) / double(*m_total), 1.0);
}

quint64 SelfUpdater::beginRun()
{
    return ++m_generation;
}

void SelfUpdater::setStage(UpdateStage stage, const QString& message, bool held)
{
    m_stage = stage;
    m_message = message;
    m_held = held;
    // A reason belongs to the failed stage, so moving to another one here clears it. The signal
    // comes last, when listeners can read the whole new state.
    if (stage != UpdateStage::failed)
        m_failure.reset();
    Q_EMIT changed();
}

void SelfUpdater::fail(const UpdateError& error)
{
    // Set first, because setStage emits changed and listeners may then read the reason.
    m_failure = error.failure;
    setStage(UpdateStage::failed, error.message);
}

void SelfUpdater::downloadProgress(quint64 generation, qint64 received, std::optional<qint64> total)
{
    if (generation != m_generation)
        return;
    m_received = received;
    m_total = total;
    if (received - m_lastNotified >= progressStep(total) || (total && received == *total)) {
        m_lastNotified = received;
        Q_EMIT changed();
    }
}

// Gives the path of a file whose hash matches, or none when the run was overtaken; failures are
// thrown. Until the final rename the bytes lie under a separate .part name.
QCoro::Task<std::optional<QString>> SelfUpdater::download(ReleaseManifest manifest, quint64 generation)
{
    const QString versionFolder = m_cacheFolder + u'/' + manifest.version;
    QDir().mkpath(versionFolder);
    if (generation != m_generation)
        co_return std::nullopt;

    const QString target = versionFolder + u'/' + manifest.artifact;
    // A file kept from an earlier run is used again if its content still matches; its name alone
    // proves nothing. An unreadable one counts as a mismatch and is deleted.
    if (QFileInfo::exists(target)) {
        setStage(UpdateStage::verifying);
        auto hashing = hashOf(target);
        const std::optional<QString> kept = co_await std::move(hashing);
        if (generation != m_generation)
            co_return std::nullopt;
        if (kept == manifest.sha256)
            co_return target;
        removeTree(target);
    }

    // The generation keeps runs apart: run 3 writes x.deb.part3, so the clean-up of a cancelled
    // run 2 cannot delete the file of its successor.
    const QString part = target + u".part" + QString::number(generation);
    m_lastNotified = 0;
    m_received = 0;
    m_total.reset();
    setStage(UpdateStage::downloading);
    QString received;
    try {
        auto fetching = m_downloader->download(
            QUrl(manifest.downloadUrl), part,
            [this, generation](qint64 got, std::optional<qint64> total) { downloadProgress(generation, got, total); });
        received = co_await std::move(fetching);
    } catch (...) {
        removeFile(part);
        throw;
    }
    if (generation != m_generation) {
        removeFile(part);
        co_return std::nullopt;
    }

    setStage(UpdateStage::verifying);
    std::optional<QString> onDisk;
    // A match for the received bytes is not enough: the file is read back, since a write may have
    // gone wrong. After a mismatch in the transfer the second hash is not needed.
    if (received == manifest.sha256) {
        auto hashing = hashOf(part);
        onDisk = co_await std::move(hashing);
    }
    if (generation != m_generation) {
        removeFile(part);
        co_return std::nullopt;
    }
    if (received != manifest.sha256 || onDisk != manifest.sha256
        || std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        removeFile(part);
        throw hashMismatch();
    }
    co_return target;
}

QCoro::Task<ReleaseManifest> SelfUpdater::verified(UpdatePackage package)
{
    if (!m_fetchManifest)
        throw UpdateError(UpdateFailure::download,
                          QStringLiteral("The update could not be looked up: the service could not be reached."));
    auto fetching = m_fetchManifest(package);
    const nlohmann::ordered_json json = co_await std::move(fetching);
    co_return verifyManifest(json, package, m_releaseKey, m_appVersion);
}

QString SelfUpdater::handedOverText() const
{
    return debHandedOverText(m_version, m_file.value_or(QString()));
}

QCoro::Task<void> SelfUpdater::run(bool automatic, BlockedReason blockedReason, Quitting quitting)
{
    // A finished install waiting for its restart also blocks a new run, which would otherwise
    // reset the stage that restartNow depends on.
    if (running() || m_installing || m_stage == UpdateStage::installed)
        co_return;
    if (!m_installation) {
        fail(UpdateError(UpdateFailure::unsupported,
                         QStringLiteral("This copy of Farolivent cannot update itself. Download the new version from "
                                        "the download page.")));
        co_return;
    }
    if (const std::optional<QString> reason = blockedReason ? blockedReason() : std::nullopt) {
        if (m_stage != UpdateStage::ready && m_stage != UpdateStage::handedOver)
            fail(UpdateError(UpdateFailure::busy, *reason));
        co_return;
    }

    QPointer<SelfUpdater> self(this);
    const quint64 generation = ++m_generation;
    m_received = 0;
    m_total.reset();
    // Cleared before the first wait, so install finds no file from the previous run while this one
    // is under way.
    m_version.clear();
    m_file.reset();
    m_manifest.reset();
    setStage(UpdateStage::checking);

    std::exception_ptr failure;
    try {
        UpdatePackage package = m_installation->package;
        std::optional<ReleaseManifest> manifest;
        // co_await is not allowed in a catch block, so the handler just notes the case and the
        // fallback lookup follows after it.
        bool unpublished = false;
        try {
            auto verifying = verified(package);
            manifest = co_await std::move(verifying);
        } catch (const UpdateError& error) {
            if (error.failure != UpdateFailure::unavailable || !m_installation || !m_installation->fallback)
                throw;
            unpublished = true;
        }
        if (!self)
            co_return;
        if (unpublished && generation == m_generation) {
            package = *m_installation->fallback;
            auto verifying = verified(package);
            manifest = co_await std::move(verifying);
            if (!self)
                co_return;
        }
        if (generation != m_generation)
            co_return;
        m_package = package;
        m_version = manifest->version;
        // This version is named as the exception, so that download can still find a finished file
        // in its folder.
        dropDownloads(manifest->version);

        auto getting = download(*manifest, generation);
        const std::optional<QString> file = co_await std::move(getting);
        // self is tested first, since m_generation can be read only while the updater exists.
        if (!self || !file || generation != m_generation)
            co_return;
        m_file = file;
        m_manifest = manifest;
        setStage(UpdateStage::ready);
        // The package found decides, which may be the fallback. An automatic run stops at ready
        // where the user must confirm; a run started by hand goes on.
        if (automatic && !installsUnattended(*m_installation, package))
            co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!self || generation != m_generation)
            co_return;
        try {
            std::rethrow_exception(failure);
        } catch (const UpdateError& error) {
            if (error.failure == UpdateFailure::cancelled) {
                setStage(UpdateStage::idle);
            } else {
                if (error.failure == UpdateFailure::unavailable)
                    dropDownloads();
                fail(error);
            }
        } catch (...) {
            fail(UpdateError(UpdateFailure::download, u"The update stopped: " + describe(failure)));
        }
        co_return;
    }
    // Outside the try, because install turns its failures into stages itself.
    auto installing = install(std::move(blockedReason), std::move(quitting));
    co_await std::move(installing);
}

QCoro::Task<void> SelfUpdater::install(BlockedReason blockedReason, Quitting quitting)
{
    if (m_installing || !m_file || !m_manifest || !m_package || !m_installation)
        co_return;
    if (m_stage != UpdateStage::ready && m_stage != UpdateStage::handedOver)
        co_return;
    if (blockedReason && blockedReason()) {
        // A session may have begun since run asked, so the reason is asked again; held marks a
        // ready update that waits for it to pass.
        setStage(UpdateStage::ready, {}, true);
        co_return;
    }
    QPointer<SelfUpdater> self(this);
    // Set before the first wait: it turns away a second install, a new run and discardKept while
    // the file is in use.
    m_installing = true;
    setStage(UpdateStage::installing);

    std::exception_ptr failure;
    try {
        // The file may have lain in the cache since it was verified, so it is hashed again before
        // the installer gets it.
        auto hashing = hashOf(*m_file);
        const std::optional<QString> hash = co_await std::move(hashing);
        if (!self)
            co_return;
        if (hash != m_manifest->sha256) {
            // Forgetting the file makes later install calls return at once until a run fetches it
            // again.
            m_file.reset();
            throw hashMismatch();
        }
        if (!m_installer)
            throw UpdateError(UpdateFailure::unsupported,
                              QStringLiteral("This copy of Farolivent cannot update itself. Download the new version "
                                             "from the download page."));
        auto installing = m_installer->install(*m_installation, *m_package, *m_file, *m_manifest, blockedReason,
                                               quitting);
        const InstallOutcome outcome = co_await std::move(installing);
        if (!self)
            co_return;
        switch (outcome) {
        case InstallOutcome::restarting:
            setStage(UpdateStage::restarting);
            break;
        case InstallOutcome::handedOver:
            setStage(UpdateStage::handedOver, handedOverText());
            break;
        case InstallOutcome::held:
            setStage(UpdateStage::ready, {}, true);
            break;
        // The new version is in place while this process still runs; restartNow acts from this
        // stage only.
        case InstallOutcome::restartPending:
            setStage(UpdateStage::installed, updateInstalledText(m_version));
            break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_installing = false;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const UpdateError& error) {
            // Missing permission keeps the file and the ready stage, so the user can try again.
            // The fields are set by hand because setStage would clear m_failure for a stage other
            // than failed.
            if (error.failure == UpdateFailure::permission) {
                m_failure = UpdateFailure::permission;
                m_stage = UpdateStage::ready;
                m_message = error.message;
                m_held = false;
                Q_EMIT changed();
            } else {
                fail(error);
            }
        } catch (...) {
            fail(UpdateError(UpdateFailure::install, u"The update failed: " + describe(failure)));
        }
    }
}

void SelfUpdater::restartNow(const Quitting& quitting)
{
    if (m_stage != UpdateStage::installed)
        return;
    // Announced before the call, so the stage is right if quitting starts at once; an exception
    // turns it into failed.
    setStage(UpdateStage::restarting);
    try {
        if (!m_installer)
            throw std::runtime_error("no installer");
        m_installer->restart(quitting);
    } catch (...) {
        fail(UpdateError(UpdateFailure::install,
                         QStringLiteral("The update is installed, but Farolivent could not restart by itself. Quit "
                                        "Farolivent and start it again.")));
    }
}

void SelfUpdater::cancel()
{
    if (m_stage != UpdateStage::checking && m_stage != UpdateStage::downloading)
        return;
    // Raised before the downloader is stopped, so whatever the stopped transfer still reports or
    // throws is already stale and cannot overwrite idle.
    ++m_generation;
    m_downloader->cancel();
    setStage(UpdateStage::idle);
}

void SelfUpdater::discardKept()
{
    if (running() || m_installing || m_stage == UpdateStage::installed)
        return;
    ++m_generation;
    // The members are emptied before the files go, so a listener woken by changed does not find a
    // path to a deleted file.
    m_file.reset();
    m_manifest.reset();
    m_package.reset();
    m_version.clear();
    setStage(UpdateStage::idle);
    dropDownloads();
}

void SelfUpdater::dropDownloads(const std::optional<QString>& except)
{
    fv::dropDownloads(m_cacheFolder, except);
}

QCoro::Task<void> SelfUpdater::clearLeftovers(std::optional<QString> leftover)
{
    // The job holds copies and not this, so it can finish even if the updater is deleted
    // meanwhile.
    auto cleaning = runInBackground(
        [folder = m_cacheFolder, leftover, version = m_appVersion] { fv::clearLeftovers(folder, leftover, version); });
    co_await std::move(cleaning);
}

void SelfUpdater::startedAfterFailedInstall()
{
    m_failure = UpdateFailure::install;
    m_stage = UpdateStage::failed;
    m_message = QStringLiteral(
        "The update was not installed: the installer was cancelled or failed. This version of Farolivent is still "
        "installed.");
    Q_EMIT changed();
}

QString updateInstalledText(const QString& version)
{
    return u"Farolivent " + version + u" is installed. It restarts by itself once the session or request is over.";
}

QString debHandedOverText(const QString& version, const QString& path)
{
    return u"Farolivent " + version
        + u" is downloaded and verified. Install it with your software installer, or run: "
          u"sudo apt install "
        + path + u". Then start Farolivent again.";
}

// Both references must outlive the returned task; the arguments are copied in. Gives whether this
// start follows a failed install.
QCoro::Task<bool> startUpdates(SelfUpdater& updater, Preferences& preferences, QStringList arguments)
{
    // A store that cannot be read, or a value of another type, counts as no leftover; the
    // stored path is taken once, whether it can be removed or not.
    std::optional<QString> leftover;
    try {
        leftover = preferences.getString(leftoverKey);
        if (preferences.contains(leftoverKey))
            preferences.remove(leftoverKey);
    } catch (...) {
        // If the entry could be read but not removed, the path is dropped as well, so clean-up
        // does not act on an entry that stays stored.
        leftover.reset();
    }
    if (leftover && leftover->isEmpty())
        leftover.reset();
    bool afterFailedInstall = false;
    for (const QString& argument : arguments)
        if (argument.startsWith(u"--update-failed"))
            afterFailedInstall = true;
    if (afterFailedInstall)
        updater.startedAfterFailedInstall();
    if (updater.installation() && validVersion(updater.appVersion())) {
        auto cleaning = updater.clearLeftovers(leftover);
        co_await std::move(cleaning);
    }
    co_return afterFailedInstall;
}

void rememberLeftover(Preferences& preferences, const QString& path)
{
    // One entry is kept: a second call before the next start replaces the first path.
    preferences.setString(leftoverKey, path);
}

} // namespace fv
