// Bringing the hub from its construction defaults to a working state at start-up.
#include "service/api_error.h"
#include "link/desk_client.h"
#include "media/input_helper_client.h"
#include "platform/async.h"
#include "platform/method_channel.h"
#include "platform/preferences.h"

namespace fv {

QCoro::Task<void> DeskClient::initialize(QStringList launchArguments)
{
    // The client may be destroyed during a wait, so this pointer is tested after each wait before
    // a member is touched again.
    QPointer<DeskClient> self(this);
    // Stage 1: the first failure stops the stage and shows as the notice.
    try {
        Preferences& prefs = *preferences;
        if (const auto saved = prefs.getString(QStringLiteral("endpoint")))
            endpoint = *saved;
        if (const auto saved = prefs.getString(QStringLiteral("name")))
            name = *saved;
        savedPublicIdEndpoint = prefs.getString(QStringLiteral("publicIdEndpoint"));
        savedPublicId = prefs.getString(QStringLiteral("publicId"));
        // A public id counts only for the endpoint it was saved with. After a change of endpoint
        // the saved pair stays in its own fields, but publicId is not taken from it.
        if (savedPublicId && savedPublicIdEndpoint == std::optional<QString>(endpoint))
            publicId = *savedPublicId;
        relayOnly = prefs.getBool(QStringLiteral("relayOnly")).value_or(false);
        const QString quality = prefs.getString(QStringLiteral("qualityMode")).value_or(QStringLiteral("auto"));
        // Only "quality" and "speed" are accepted as they are; another stored text, such as
        // "best", becomes "auto".
        qualityPreference = quality == QLatin1String("quality") || quality == QLatin1String("speed") ? quality : QStringLiteral("auto");
        qualityMode = qualityPreference;
        wol->load(prefs);
        webOriginSetting = prefs.getString(QStringLiteral("webOrigin")).value_or(QString());
        link().loadOfflineChoice();
        // Shown before the probes below, which may take a while, so listeners see "Connecting"
        // from the start instead of an offline desk. A user who chose to stay offline does not get
        // this state.
        if (live && !link().offlineChosen()) {
            link().setStartupConnect(true);
            display = QStringLiteral("Connecting");
            notifyListeners();
        }
        // The dismissed update and announcements are read by their own parts and never fail here.
        try {
            // The inner try keeps a failure here from ending the stage, so the probes and the
            // capture handler below are still set up.
            dismissedUpdate = prefs.getString(QStringLiteral("updateDismissed"));
            dismissedAnnouncements = prefs.getStringList(QStringLiteral("dismissedAnnouncements")).value_or(QStringList());
        } catch (...) {
        }
        autoInstallUpdates = prefs.getBool(QStringLiteral("autoInstallUpdates")).value_or(false);
        {
            auto call36 = nativeInput->probe();
            co_await std::move(call36);
        }
        if (!self)
            co_return;
        // The outcome of the probe is copied before the helper is closed; localCapabilities()
        // later reads inputAvailable to decide whether input control is offered.
        inputAvailable = nativeInput->supported;
        inputStatus = nativeInput->reason;
        {
            auto call37 = nativeInput->close();
            co_await std::move(call37);
        }
        if (!self)
            co_return;
        {
            auto call38 = audioGuard->probe();
            co_await std::move(call38);
        }
        if (!self)
            co_return;
        // The handler outlives this call, so it holds the guarded pointer and tests it at each
        // use. Methods other than "captureStopped", and a stop without a current session, are
        // answered with success and change nothing.
        MethodChannels::instance().channel(MethodChannels::capture)->setAppHandler(
            [self](QString method, QVariant) -> QCoro::Task<MethodResult> {
                if (method == QLatin1String("captureStopped") && self && self->currentSession) {
                    {
                        auto call39 = self->end(QStringLiteral("host_capture_ended"));
                        co_await std::move(call39);
                    }
                }
                co_return MethodResult::success();
            });
    } catch (...) {
        if (!self)
            co_return;
        // Settings read before the failure keep their values, and the second stage still runs.
        notice = userMessage(std::current_exception());
    }

    // Stage 2: the unattended state is loaded by its own part; then the account and updates.
    unattendedAdvertised = [&] {
        // An unreadable preference counts as not advertised, so the start-up goes on.
        try {
            return preferences->getBool(QStringLiteral("unattendedAdvertised")).value_or(false);
        } catch (...) {
            return false;
        }
    }();
    if (live) {
        {
            auto call40 = loadAccount();
            co_await std::move(call40);
        }
        if (!self)
            co_return;
        {
            auto call41 = updates->startUpdates(launchArguments);
            co_await std::move(call41);
        }
        if (!self)
            co_return;
    }
    // Cleared before the connect below starts, so that the attempt and the listeners already see a
    // client that has finished initializing.
    initializing = false;
    notifyListeners();
    link().setStartupConnect(false);
    if (live && !link().offlineChosen()) {
        // The attempt marks itself as connecting before it first waits; one put off (for
        // sign-in, say) leaves the desk offline.
        startDetached(connect(true));
        if (!link().isConnecting() && !link().isOnline() && display == QLatin1String("Connecting")) {
            display = QStringLiteral("Offline");
            notifyListeners();
        }
    }
}

} // namespace fv
