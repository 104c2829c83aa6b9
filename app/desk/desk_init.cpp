// Bringing the hub from its construction defaults to a working state at start-up.
#include "service/api_error.h"
#include "desk/desk.h"
#include "media/input_helper_client.h"
#include "platform/async.h"
#include "platform/method_channel.h"
#include "platform/preferences.h"
#include "service/device_identity.h"

namespace fv {

QCoro::Task<void> Desk::initialize(QStringList launchArguments)
{
    QPointer<Desk> self(this);
    // Stage 1: the first failure stops the stage and shows as the notice.
    try {
        Preferences& prefs = *preferences;
        if (const auto saved = prefs.getString(QStringLiteral("endpoint")))
            endpoint = *saved;
        if (const auto saved = prefs.getString(QStringLiteral("name")))
            m_name = *saved;
        identity().loadSavedDeskId(endpoint);
        relayOnly = prefs.getBool(QStringLiteral("relayOnly")).value_or(false);
        const QString quality = prefs.getString(QStringLiteral("qualityMode")).value_or(QStringLiteral("auto"));
        qualityPreference = quality == QLatin1String("quality") || quality == QLatin1String("speed")
            ? quality
            : QStringLiteral("auto");
        m_own->m_qualityMode = qualityPreference;
        m_wol->load(prefs);
        accountState().loadWebOrigin();
        link().loadOfflineChoice();
        if (live) {
            try {
                m_deskFiles->removeLeftovers();
            } catch (...) {
                // A folder that cannot be read keeps its leftovers; the start goes on.
            }
        }
        if (live && !link().offlineChosen()) {
            link().setStartupConnect(true);
            m_own->m_statusText = QStringLiteral("Connecting");
            notifyListeners();
        }
        loadDismissals();
        m_autoInstallUpdates = prefs.getBool(QStringLiteral("autoInstallUpdates")).value_or(false);
        loadInactivitySetting();
        {
            auto probing = nativeInput->probe();
            co_await std::move(probing);
        }
        if (!self)
            co_return;
        inputAvailable = nativeInput->supported;
        m_inputStatus = nativeInput->reason;
        {
            auto closing = nativeInput->close();
            co_await std::move(closing);
        }
        if (!self)
            co_return;
        {
            auto probing = audioGuard->probe();
            co_await std::move(probing);
        }
    } catch (...) {
        if (!self)
            co_return;
        m_own->m_notice = userMessage(std::current_exception());
    }

    // Stage 2: the unattended state is loaded by its own part; then the account and updates.
    identity().loadAdvertised();
    {
        auto loading = loadDeviceIdentity();
        co_await std::move(loading);
        if (!self)
            co_return;
        auto reading = loadUnattended();
        co_await std::move(reading);
        if (!self)
            co_return;
    }
    if (live) {
        {
            auto loading = accountState().loadAccount();
            co_await std::move(loading);
        }
        if (!self)
            co_return;
        startAnnouncementPoll();
        {
            auto updating = updates->startUpdates(launchArguments);
            co_await std::move(updating);
        }
        if (!self)
            co_return;
    }
    m_initializing = false;
    notifyListeners();
    link().setStartupConnect(false);
    if (live && !link().offlineChosen()) {
        // The attempt marks itself as connecting before it first waits; one put off (for
        // sign-in, say) leaves the desk offline.
        startDetached(connect(true));
        if (!link().isConnecting() && !link().isOnline() && m_own->m_statusText == QLatin1String("Connecting")) {
            m_own->m_statusText = QStringLiteral("Offline");
            notifyListeners();
        }
    }
}

QCoro::Task<void> Desk::loadDeviceIdentity()
{
    QPointer<Desk> self(this);
    try {
        auto loading = DeviceIdentity::loadOrCreate(*secrets, [self](std::function<QCoro::Task<SecureResult>()> call) {
            if (!self)
                return call();
            return self->identity().keyring(std::move(call));
        });
        auto loaded = co_await std::move(loading);
        if (!self)
            co_return;
        m_deviceIdentity = std::move(loaded);
        m_identityError.clear();
    } catch (...) {
        if (!self)
            co_return;
        // Without a key the controller still signs in by password and says no "hello".
        m_deviceIdentity.reset();
        m_identityError = QStringLiteral("Device identity key unavailable: ") + userMessage(std::current_exception());
    }
}

} // namespace fv
