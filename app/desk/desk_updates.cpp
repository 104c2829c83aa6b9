/*
 * Keeps the update hint together with the service it came from, and builds the self-updater and
 * its installer on first use. A hint is handed out only for the endpoint key it was stored under,
 * and a newer one can discard the updater's kept download. The release look-up and the command
 * processes are taken when the updater and installer are made, so they must be set before that;
 * the listener and the quit and exit hooks are read at each call and can be set later.
 */
#include "desk/desk_updates.h"

#include "platform/clock.h"
#include "platform/preferences.h"
#include "service/service_api.h"
#include "text/web_rules.h"
#include "updates/update_cache.h"

#include <QCoreApplication>

namespace fv {

DeskUpdates::DeskUpdates(Preferences* preferences, std::function<std::unique_ptr<SelfUpdater>()> makeUpdater)
    : m_preferences(preferences ? *preferences : appPreferences()),
      m_makeUpdater(makeUpdater ? std::move(makeUpdater) : makeSelfUpdater)
{
}

DeskUpdates::~DeskUpdates() = default;

void DeskUpdates::setUpdate(const nlohmann::ordered_json& update, const QString& endpointKey, const QString& webOrigin)
{
    try {
        m_hint = UpdateHint::fromJson(update, webOrigin);
    } catch (...) {
        m_hint.reset();
    }
    m_hintEndpoint = endpointKeyOf(endpointKey);
    dropSupersededUpdate();
}

std::optional<UpdateHint> DeskUpdates::update(const QString& endpointKey) const
{
    if (!m_hint || m_hintEndpoint != endpointKeyOf(endpointKey))
        return std::nullopt;
    return m_hint;
}

bool DeskUpdates::updateRequired(const QString& endpointKey) const
{
    const auto hint = update(endpointKey);
    return hint && hint->required;
}

void DeskUpdates::dropSupersededUpdate()
{
    // The member is tested directly, because updater() would create an updater just to find
    // nothing kept.
    if (!m_updater || !m_hint)
        return;
    const QString working = m_updater->version();
    const QString latest = m_hint->latestVersion;
    // A kept 2.1.0 goes when the hint names 2.2.0; an equal, lower or unreadable version leaves it
    // alone.
    if (validVersion(working) && validVersion(latest) && compareVersions(latest, working) > 0)
        m_updater->discardKept();
}

SelfUpdater& DeskUpdates::updater()
{
    if (!m_updater) {
        m_updater = m_makeUpdater();
        // The empty deleter leaves ownership with m_installer; the updater's pointer never deletes
        // the installer.
        if (!m_updater->installer())
            m_updater->setInstaller(
                std::shared_ptr<SystemUpdateInstaller>(&installer(), [](SystemUpdateInstaller*) {}));
        if (m_fetchManifest)
            m_updater->setFetchManifest(m_fetchManifest);
        QObject::connect(m_updater.get(), &SelfUpdater::changed, m_updater.get(), [this] {
            if (m_listener)
                m_listener();
        });
    }
    return *m_updater;
}

SystemUpdateInstaller& DeskUpdates::installer()
{
    if (!m_installer) {
        SystemUpdateInstaller::Parts parts;
        parts.processes = m_processes;
        parts.quit = [this] {
            if (m_quit)
                m_quit();
        };
        parts.rememberLeftover = [this](const QString& path) {
            try {
                fv::rememberLeftover(m_preferences, path);
            } catch (...) {
            }
        };
        parts.pid = QCoreApplication::applicationPid();
        m_installer = std::make_shared<SystemUpdateInstaller>(std::move(parts));
    }
    return *m_installer;
}

void DeskUpdates::setInstallerParts(std::function<void()> quit, std::shared_ptr<SystemUpdateProcesses> processes)
{
    m_quit = std::move(quit);
    // Null keeps the processes set earlier, so the quit hook can be replaced alone.
    if (processes)
        m_processes = std::move(processes);
}

void DeskUpdates::exitProcess(int code)
{
    if (m_exit)
        m_exit(code);
    else
        QCoreApplication::exit(code);
}

void DeskUpdates::prepareRun(bool automatic, bool startedInBackground)
{
    m_autoUpdateRun = automatic;
    // The arguments are set anew for each run, so a manual run clears the background flag an
    // earlier automatic one left.
    installer().setRelaunchArgs(automatic && startedInBackground ? QStringList{QStringLiteral("--background")}
                                                                 : QStringList());
}

bool DeskUpdates::markAutoTried(const QString& version)
{
    if (m_autoTried.contains(version))
        return false;
    m_autoTried.insert(version);
    return true;
}

QCoro::Task<void> DeskUpdates::startUpdates(QStringList arguments)
{
    auto starting = fv::startUpdates(updater(), m_preferences, std::move(arguments));
    // The flag stays false until this step finishes; from then on a true value keeps the automatic
    // rule from starting runs.
    m_afterFailedInstall = co_await std::move(starting);
}

std::unique_ptr<SelfUpdater> makeSelfUpdater()
{
    HostFacts facts = HostFacts::current();
    return std::make_unique<SelfUpdater>(detectInstallation(facts), defaultUpdateCacheFolder(),
                                         std::make_unique<HttpUpdateDownloader>(RealClock::instance()),
                                         releasePublicKey());
}

} // namespace fv
