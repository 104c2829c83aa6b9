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

#include <cstdio>

namespace fv {

namespace {

const QString leftoverKey = QStringLiteral("updateLeftover");

// Step of the progress notifications: about 200 per download, or one per 256 KiB when the
// size is not announced.
qint64 progressStep(std::optional<qint64> total)
{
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
    : QObject(parent)
    , m_installation(std::move(installation))
    , m_cacheFolder(std::move(cacheFolder))
    , m_downloader(std::move(downloader))
    , m_releaseKey(std::move(releaseKey))
    , m_appVersion(std::move(appVersion))
{
}

SelfUpdater::~SelfUpdater() = default;

bool SelfUpdater::supported() const
{
    return m_installation.has_value() && validVersion(m_appVersion);
}

std::optional<double> SelfUpdater::progress() const
{
    if (m_stage != UpdateStage::downloading || !m_total || *m_total <= 0)
        return std::nullopt;
    return qBound(0.0, double(m_received) / double(*m_total), 1.0);
}

quint64 SelfUpdater::beginRun()
{
    return ++m_generation;
}

void SelfUpdater::setStage(UpdateStage stage, const QString& message)
{
    m_stage = stage;
    m_message = message;
    if (stage != UpdateStage::failed)
        m_failure.reset();
    Q_EMIT changed();
}

void SelfUpdater::fail(const UpdateError& error)
{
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

QCoro::Task<std::optional<QString>> SelfUpdater::download(ReleaseManifest manifest, quint64 generation)
{
    const QString versionFolder = m_cacheFolder + u'/' + manifest.version;
    QDir().mkpath(versionFolder);
    if (generation != m_generation)
        co_return std::nullopt;

    const QString target = versionFolder + u'/' + manifest.artifact;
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

    const QString part = target + u".part" + QString::number(generation);
    m_lastNotified = 0;
    m_received = 0;
    m_total.reset();
    setStage(UpdateStage::downloading);
    QString received;
    try {
        auto fetching = m_downloader->download(QUrl(manifest.downloadUrl), part,
                                               [this, generation](qint64 got, std::optional<qint64> total) {
                                                   downloadProgress(generation, got, total);
                                               });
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

void SelfUpdater::cancel()
{
    if (m_stage != UpdateStage::checking && m_stage != UpdateStage::downloading)
        return;
    ++m_generation;
    m_downloader->cancel();
    setStage(UpdateStage::idle);
}

void SelfUpdater::discardKept()
{
    if (running() || m_stage == UpdateStage::installed)
        return;
    ++m_generation;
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
    auto cleaning = runInBackground([folder = m_cacheFolder, leftover, version = m_appVersion] {
        fv::clearLeftovers(folder, leftover, version);
    });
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
    preferences.setString(leftoverKey, path);
}

} // namespace fv
