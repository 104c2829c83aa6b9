// What the desk does around its registration and account: binding the registration to the
// signed-in account, going on with a connect that waited for a sign-in, and what the account's
// sign-out and deletion ask of the link and the session.
#include "desk/desk.h"

#include "platform/async.h"
#include "platform/errors.h"
#include "platform/preferences.h"
#include "service/endpoint_rules.h"

#include <QTimeZone>

namespace fv {

bool Desk::registersWithAccount() const
{
    return accountState().accountsOn() && accountState().signedIn();
}

void Desk::registrationRenamed(const QString& name)
{
    m_name = name;
    notifyListeners();
}

void Desk::resumeAfterSignIn()
{
    AccountState& account = accountState();
    if (!account.resumeAfterSignIn() || account.signInBlocking() || link().isOnline() || link().isConnecting()
        || link().socket())
        return;
    account.setResumeAfterSignIn(false);
    startDetached(connect(true));
}

QCoro::Task<void> Desk::bindAccount()
{
    auto binding = identity().bindAccount();
    const AccountBinding bound = co_await std::move(binding);
    if (bound.result == AccountBinding::Result::failed) {
        m_own->m_notice = bound.notice;
        notifyListeners();
        co_return;
    }
    if (bound.result != AccountBinding::Result::otherAccount)
        co_return;
    // The device belongs to another account: it goes offline, forgets its identity and
    // registers anew.
    QPointer<Desk> self(this);
    startDetached([](QPointer<Desk> self) -> QCoro::Task<void> {
        if (!self)
            co_return;
        DeskIdentity& identity = self->identity();
        if (!identity.token().isEmpty()) {
            auto deleting = identity.deleteWolOf(identity.token(), identity.deviceId());
            co_await std::move(deleting);
        }
        if (!self)
            co_return;
        {
            auto going = self->disconnect(QStringLiteral("Offline"), false);
            co_await std::move(going);
        }
        if (!self)
            co_return;
        {
            auto forgetting = self->identity().forgetIdentity();
            co_await std::move(forgetting);
        }
        if (!self)
            co_return;
        self->identity().markOtherAccountReset();
        startDetached(self->connect(true));
    }(self));
}

QCoro::Task<void> Desk::useEndpoint(QString text)
{
    if (link().isOnline() || link().isConnecting())
        co_return;
    const std::optional<QString> chosen = endpointChoice(text);
    if (!chosen)
        throw StateError(endpointRefusedText());
    accountState().endpointChanged();
    setEndpoint(*chosen);
    try {
        preferences->setString(QStringLiteral("endpoint"), *chosen);
    } catch (...) {
    }
    QPointer<Desk> self(this);
    {
        auto loading = accountState().loadAccount();
        co_await std::move(loading);
    }
    if (self)
        resumeAfterSignIn();
}

void Desk::setEndpoint(const QString& text)
{
    endpoint = text;
    if (!link().isOnline() && identity().showSavedDeskIdFor(text))
        notifyListeners();
}

bool Desk::accountLinked() const
{
    const ServiceLink& line = link();
    return line.isOnline() || line.isConnecting() || line.reconnectScheduled() || anyHeld();
}

QCoro::Task<void> Desk::endSessionForAccount()
{
    if (!m_own->m_session || m_own->m_session->ending())
        co_return;
    auto stopping = end(ownStopCode());
    co_await std::move(stopping);
}

QCoro::Task<void> Desk::goOfflineForAccount()
{
    if (!link().isOnline() && !link().socket())
        co_return;
    auto going = disconnect(QStringLiteral("Offline"), false);
    co_await std::move(going);
}

void Desk::setAccountNotice(const QString& text)
{
    m_own->m_notice = text;
    notifyListeners();
}

void Desk::wolSignedOut()
{
    m_wol->onSignedOut();
}

void Desk::accountDevicesRead(const QList<AccountDevice>& devices, qint64 sinceMs)
{
    // A desk woken before this read began that is offline again gets its wake button back.
    if (m_wol->forgetEndedWakes(devices, QDateTime::fromMSecsSinceEpoch(sinceMs, QTimeZone::utc())))
        notifyListeners();
}

} // namespace fv
