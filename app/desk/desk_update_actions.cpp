// The desk's side of updating itself: what blocks an update, which update is offered, the
// user's actions, the automatic rule (a listener of the desk's own change signal), and the
// exit for an update: declines, ends the sessions with "app_closed", exits with code 0.
#include "desk/desk.h"

#include "desk/release_lookup.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "text/web_rules.h"

#include <QCoreApplication>
#include <QPointer>

namespace fv {

// Each hook holds a QPointer, so a call that arrives after the desk is gone does nothing, or for
// the look-up fails as a download error.
void Desk::setUpUpdates()
{
    QPointer<Desk> self(this);
    updates->setListener([self] {
        if (self)
            self->notifyListeners();
    });
    updates->setFetchManifest([self](UpdatePackage package) -> QCoro::Task<Json> {
        if (!self)
            throw UpdateError(UpdateFailure::download,
                              QStringLiteral("The update could not be looked up: the service could not be reached."));
        auto fetching = fetchRelease(self->serviceApi(), package);
        co_return co_await std::move(fetching);
    });
    updates->setInstallerParts([self] {
        if (self)
            startDetached(self->exitForUpdate());
    });
    // An update held back by a session gets another look at each later change of the desk.
    QObject::connect(this, &Desk::changed, this, &Desk::maybeAutoUpdate);
}

std::optional<UpdateHint> Desk::update() const
{
    return updates->update(endpointKey());
}

QString Desk::updateDownloadLink() const
{
    const auto hint = update();
    return hint ? hint->downloadUrl.toString() : webOrigin() + u"/downloads";
}

std::optional<QString> Desk::updateBlockedReason() const
{
    // The own tab first, then the received file's save panel, then the other tabs.
    const auto blockedBy = [](const SessionTab& tab) -> std::optional<QString> {
        if (tab.m_session)
            return tab.m_session->pending() ? QStringLiteral("Update now is available once the request is answered.")
                                            : QStringLiteral("Update now is available once this session ends.");
        // A request blocks even while no session object exists for it yet.
        if (tab.m_requesting || tab.m_ownRequestId)
            return QStringLiteral("Update now is available once the request is answered.");
        return std::nullopt;
    };
    if (auto reason = blockedBy(*m_own))
        return reason;
    if (m_deskFiles->savingFile())
        return QStringLiteral("Update now is available once the received file is saved.");
    for (const SessionTab* tab : tabs())
        if (auto reason = blockedBy(*tab))
            return reason;
    return std::nullopt;
}

bool Desk::canUpdateInApp()
{
    return updates->updater().supported();
}

std::optional<UpdateHint> Desk::updateOffered() const
{
    const auto hint = updates->update(endpointKey());
    // Required updates are not offered here. A dismissal hides one version only: with 2.1.0
    // dismissed, 2.2.0 is still offered.
    if (!hint || hint->required || hint->latestVersion == m_dismissedUpdate.value_or(QString()))
        return std::nullopt;
    const QString running = m_clientInfo.version;
    // A valid running version needs a valid, strictly higher one: 2.0.0 against 2.0.0 compares as
    // 0 and is not offered. A running version that cannot be compared lets the hint through.
    if (validVersion(running)
        && !(validVersion(hint->latestVersion) && compareVersions(hint->latestVersion, running) > 0))
        return std::nullopt;
    return hint;
}

QCoro::Task<void> Desk::runUpdate(bool automatic)
{
    if (!canUpdateInApp())
        co_return;
    // This must come before the run, which relaunches with the arguments set here.
    updates->prepareRun(automatic, m_background);
    QPointer<Desk> self(this);
    auto running = updates->updater().run(
        automatic, [self]() -> std::optional<QString> { return self ? self->updateBlockedReason() : std::nullopt; },
        [self](bool flag) {
            if (self)
                self->updateQuitting(flag);
        });
    co_await std::move(running);
}

QCoro::Task<void> Desk::updateNow()
{
    auto running = runUpdate(false);
    co_await std::move(running);
}

void Desk::cancelUpdate()
{
    updates->updater().cancel();
}

void Desk::dismissUpdate()
{
    const auto hint = updates->update(endpointKey());
    if (!hint || hint->latestVersion.isEmpty())
        return;
    // The dismissal is held in memory first, so a failed preference write loses it only for later
    // runs.
    m_dismissedUpdate = hint->latestVersion;
    notifyListeners();
    try {
        preferences->setString(QStringLiteral("updateDismissed"), hint->latestVersion);
    } catch (...) {
    }
}

QCoro::Task<void> Desk::laterUpdate()
{
    const auto hint = updates->update(endpointKey());
    // A dismissal alone does not stop maybeAutoUpdate from starting a required update; marking the
    // version as tried does, for this app run.
    if (hint && !hint->latestVersion.isEmpty())
        updates->markAutoTried(hint->latestVersion);
    // The kept download goes before dismissUpdate notifies: that notification runs
    // maybeAutoUpdate, which would resume a ready download held from an automatic run.
    updates->updater().discardKept();
    dismissUpdate();
    co_return;
}

void Desk::setAutoInstallUpdates(bool on)
{
    m_autoInstallUpdates = on;
    // The notification runs maybeAutoUpdate, so switching this on can start an update at once; the
    // flag must already be set.
    notifyListeners();
    try {
        preferences->setBool(QStringLiteral("autoInstallUpdates"), on);
    } catch (...) {
    }
}

void Desk::updateQuitting(bool flag)
{
    if (flag)
        beginExitForUpdate();
    else
        m_quittingForUpdate = false;
}

void Desk::maybeAutoUpdate()
{
    // It runs inside notifications, so it only starts work.
    if (m_maybeAutoUpdating)
        return;
    // The updater calls below can signal a change that leads back here through notifyListeners.
    // The flag makes such a nested call return at once, and Reset clears it on each way out.
    m_maybeAutoUpdating = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_maybeAutoUpdating};

    // An installed update only waits for its restart, so this comes before the check of the
    // automatic setting. hasUpdater is asked first because updater() would create one.
    if (updates->hasUpdater() && updates->updater().stage() == UpdateStage::installed && !updateBlockedReason()) {
        QPointer<Desk> self(this);
        updates->updater().restartNow([self](bool flag) {
            if (self)
                self->updateQuitting(flag);
        });
        return;
    }
    if (!m_autoInstallUpdates || updates->afterFailedInstall() || m_quittingForUpdate)
        return;
    if (updateBlockedReason() || !canUpdateInApp())
        return;
    const auto hint = updates->update(endpointKey());
    if (!hint)
        return;
    SelfUpdater& updater = updates->updater();
    // A download held by an automatic run resumes once nothing blocks it; one from a manual run is
    // left to the user. markAutoTried is not asked, since it answers false for a version already
    // tried.
    if (updater.stage() == UpdateStage::ready && updates->autoUpdateRun() && updater.held() && !updater.failure()) {
        startDetached(runUpdate(true));
        return;
    }
    if (updater.stage() != UpdateStage::idle)
        return;
    const QString latest = hint->latestVersion;
    if (!hint->required && !latest.isEmpty() && latest == m_dismissedUpdate.value_or(QString()))
        return;
    const bool newer = !latest.isEmpty() && validVersion(latest) && validVersion(m_clientInfo.version)
        && compareVersions(latest, m_clientInfo.version) > 0;
    // A required update runs even when its version is missing or not newer. The mark limits each
    // version to one fresh start per app run, with "required" as the key when there is no version.
    if (hint->required || newer) {
        if (updates->markAutoTried(latest.isEmpty() ? QStringLiteral("required") : latest))
            startDetached(runUpdate(true));
    }
}

QCoro::Task<void> Desk::exitForUpdate()
{
    QPointer<Desk> self(this);
    {
        auto declining = quitForUpdate();
        co_await std::move(declining);
    }
    if (!self)
        co_return;
    {
        auto closing = closeForExit();
        co_await std::move(closing);
    }
    if (!self)
        co_return;
    updates->exitProcess(0);
}

QCoro::Task<void> Desk::closeForExit()
{
    QPointer<Desk> self(this);
    std::vector<std::shared_ptr<detail::RaceState<void>>> ends;
    // The other tabs' ends, then the own tab's.
    QList<SessionTab*> closing = tabs();
    closing << m_own;
    for (SessionTab* tab : closing) {
        // A tab whose session is already gone still counts while its end is running.
        if (!tab->m_session && !tab->ending())
            continue;
        if (!tab->ending())
            startDetached(end(*tab, QStringLiteral("app_closed"), EndOptions{}));
        auto end = std::make_shared<detail::RaceState<void>>();
        // The desk and tab are passed as parameters, not captured: parameters are copied into the
        // coroutine's frame, while captures would die with the temporary lambda at the first
        // suspension.
        startDetached(detail::feed<void>(
            [](QPointer<Desk> desk, SessionTab* ended) -> QCoro::Task<void> {
                if (!desk || !desk->hasTab(*ended))
                    co_return;
                auto reported = desk->endReported(*ended);
                co_await std::move(reported);
            }(self, tab),
            end));
        ends.push_back(end);
    }
    // All ends run side by side; each is given at most 1.4 s from now.
    const qint64 deadline = clock->nowMs() + 1400;
    for (const auto& end : ends) {
        // The deadline is shared: if the first end takes 900 ms, the next has 500 ms left, so more
        // tabs do not lengthen the exit.
        const qint64 left = deadline - clock->nowMs();
        if (end->finished)
            continue;
        if (left <= 0)
            break;
        try {
            auto finished = withTimeout(
                [](std::shared_ptr<detail::RaceState<void>> d) -> QCoro::Task<void> {
                    // A signal that has already fired would not come again, so the flag is checked
                    // before waiting.
                    if (!d->finished)
                        co_await nextSignal(&d->signal, &detail::Completion::done);
                }(end),
                left, *clock);
            co_await std::move(finished);
        } catch (const TimeoutError&) {
            // The wait used up all the shared time, so the remaining ends get none.
            break;
        }
        if (!self)
            co_return;
    }
}

} // namespace fv
