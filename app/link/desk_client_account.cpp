// What the desk does around its registration and account: binding the registration to the
// signed-in account, and going on with a connect that waited for a sign-in.
#include "link/desk_client.h"

#include "platform/async.h"

namespace fv {

bool DeskClient::registersWithAccount() const
{
    return accountState().accountsOn() && accountState().signedIn();
}

void DeskClient::resumeAfterSignIn()
{
    AccountState& account = accountState();
    if (!account.resumeAfterSignIn() || account.signInBlocking() || link().isOnline() || link().isConnecting()
        || link().socket())
        return;
    account.setResumeAfterSignIn(false);
    startDetached(connect(true));
}

QCoro::Task<void> DeskClient::bindAccount()
{
    auto binding = identity().bindAccount();
    const AccountBinding bound = co_await std::move(binding);
    if (bound.result == AccountBinding::Result::failed) {
        notice = bound.notice;
        notifyListeners();
        co_return;
    }
    if (bound.result != AccountBinding::Result::otherAccount)
        co_return;
    // The device belongs to another account: it goes offline, forgets its identity and
    // registers anew.
    QPointer<DeskClient> self(this);
    startDetached([](QPointer<DeskClient> self) -> QCoro::Task<void> {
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

} // namespace fv
