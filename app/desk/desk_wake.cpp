// The desk's side of wake-on-LAN: the state's service calls, clock and preferences, and waking
// another desk of the account with the follow-up once it is online.
#include "desk/desk.h"

#include "platform/async.h"

#include <QPointer>

namespace fv {

void Desk::attachWakeOnLan()
{
    m_wol->attach(
        [this](QString method, QString path, std::optional<Json> body, bool account) {
            return serviceApi().call(std::move(method), std::move(path), std::move(body),
                                     account ? ApiAuth::account : ApiAuth::device);
        },
        clock, preferences);
    QObject::connect(m_wol.get(), &WakeOnLan::changed, this, &Desk::notifyListeners);
}

bool Desk::connectIdle() const
{
    return !m_own->m_session && !m_own->m_requesting && !m_own->m_ownRequestId;
}

QCoro::Task<void> Desk::wakeDesk(AccountDevice device, std::function<void()> connectAction)
{
    QPointer<Desk> self(this);
    auto onOnline = [self, connectAction]() -> QCoro::Task<void> {
        return [](QPointer<Desk> desk, std::function<void()> action) -> QCoro::Task<void> {
            if (!desk)
                co_return;
            if (desk->accountState().accountsOn() && desk->accountState().signedIn()) {
                try {
                    auto refreshing = desk->accountState().refreshAccount();
                    co_await std::move(refreshing);
                } catch (...) {
                    // The desk is online all the same; the list catches up with the next read.
                }
            }
            if (desk && action && desk->link().isOnline() && desk->connectIdle())
                action();
        }(self, connectAction);
    };
    auto waking = wakeOnLan().wake(std::move(device), std::move(onOnline));
    co_await std::move(waking);
}

} // namespace fv
