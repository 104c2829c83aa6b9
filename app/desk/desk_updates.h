#pragma once
// The desk's part of the update machinery: the update hint of the service it is linked to,
// the self-updater (made on first use, from the installation this copy detects), and the
// start-up step that cleans the update cache and the previous copy of the app.
#include "updates/self_updater.h"
#include "updates/update_hint.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QString>
#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace fv {

class Preferences;

class DeskUpdates {
public:
    // `preferences` (the application's when null) keep the previous copy between runs;
    // `makeUpdater` makes the updater on first use: without one, the running copy's
    // installation, the cache location and the built-in release key are used.
    explicit DeskUpdates(Preferences* preferences = nullptr,
                         std::function<std::unique_ptr<SelfUpdater>()> makeUpdater = {});
    virtual ~DeskUpdates();

    // The hint of the `update` member of "authenticated" from the service at `endpointKey`;
    // a message without a usable hint clears it. Never raises.
    virtual void setUpdate(const nlohmann::ordered_json& update, const QString& endpointKey, const QString& webOrigin);
    // The hint, only while the desk is linked to the service that gave it.
    std::optional<UpdateHint> update(const QString& endpointKey) const;
    bool updateRequired(const QString& endpointKey) const;
    // When the updater works on an older version than the hint names, its kept download goes.
    void dropSupersededUpdate();

    // The start-up step; `arguments` are the launch arguments.
    virtual QCoro::Task<void> startUpdates(QStringList arguments);
    // Ends the process for an update (QCoreApplication::exit unless set).
    void exitProcess(int code);
    void setExit(std::function<void(int)> exit) { m_exit = std::move(exit); }

    // Made on first use, with the installer below and the look-up given to setFetchManifest;
    // each of its notifications reaches the listener given to setListener.
    SelfUpdater& updater();
    bool hasUpdater() const { return m_updater != nullptr; }
    void setFetchManifest(SelfUpdater::FetchManifest fetch) { m_fetchManifest = std::move(fetch); }
    void setListener(std::function<void()> listener) { m_listener = std::move(listener); }
    // The installer, made on first use: `quit` is the desk's exit for an update, the previous
    // copy is remembered in the preferences. `processes` (the real ones when null) run commands.
    SystemUpdateInstaller& installer();
    void setInstallerParts(std::function<void()> quit, std::shared_ptr<SystemUpdateProcesses> processes = {});

    // What the automatic rule remembers for this app run: the versions (or "required") already
    // run automatically or put off with Later, and whether the last run was automatic.
    bool autoTried(const QString& version) const { return m_autoTried.contains(version); }
    // Adds `version`; gives whether it was new.
    bool markAutoTried(const QString& version);
    bool autoUpdateRun() const { return m_autoUpdateRun; }
    // Before a run: remembers whether it is automatic, and has the successor start in the
    // background only after an automatic run in an app that was started in the background (a
    // manual update always relaunches in the foreground).
    void prepareRun(bool automatic, bool startedInBackground);
    // The app was started after an installer failed ("--update-failed…").
    bool afterFailedInstall() const { return m_afterFailedInstall; }

private:
    Preferences& m_preferences;
    std::function<std::unique_ptr<SelfUpdater>()> m_makeUpdater;
    std::unique_ptr<SelfUpdater> m_updater;
    std::shared_ptr<SystemUpdateInstaller> m_installer;
    std::function<void()> m_quit;
    std::shared_ptr<SystemUpdateProcesses> m_processes;
    SelfUpdater::FetchManifest m_fetchManifest;
    std::function<void()> m_listener;
    QSet<QString> m_autoTried;
    bool m_autoUpdateRun = false;
    std::function<void(int)> m_exit;
    std::optional<UpdateHint> m_hint;
    QString m_hintEndpoint;
    bool m_afterFailedInstall = false;
};

// The running copy's updater: its detected installation, the update cache folder in the cache
// location, a downloader on the real clock and the built-in release key.
std::unique_ptr<SelfUpdater> makeSelfUpdater();

} // namespace fv
