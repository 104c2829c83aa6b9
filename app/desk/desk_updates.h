#pragma once
// The desk's part of the update machinery: the update hint of the service it is linked to,
// the self-updater (made on first use, from the installation this copy detects), and the
// start-up step that cleans the update cache and the previous copy of the app.
#include "updates/self_updater.h"
#include "updates/update_hint.h"

#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QString>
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
    // Called after every notification of the desk.
    virtual void maybeAutoUpdate() {}

    SelfUpdater& updater();
    bool hasUpdater() const { return m_updater != nullptr; }
    // The app was started after an installer failed ("--update-failed…").
    bool afterFailedInstall() const { return m_afterFailedInstall; }

private:
    Preferences& m_preferences;
    std::function<std::unique_ptr<SelfUpdater>()> m_makeUpdater;
    std::unique_ptr<SelfUpdater> m_updater;
    std::optional<UpdateHint> m_hint;
    QString m_hintEndpoint;
    bool m_afterFailedInstall = false;
};

// The running copy's updater: its detected installation, the update cache folder in the cache
// location, a downloader on the real clock and the built-in release key.
std::unique_ptr<SelfUpdater> makeSelfUpdater();

} // namespace fv
