#include "ui/home/connect_to.h"

#include "service/api_error.h"
#include "desk/desk.h"
#include "text/desk_ids.h"
#include "ui/home/home_shell.h"

#include <QPointer>

namespace fv {

namespace {
const QString relayMissing = QStringLiteral(
    "Relay-only is selected on this device, but this service offers no TURN relay.");

QCoro::Task<void> requestSession(QPointer<Desk> hub, QString deskId, bool unattended)
{
    if (!hub)
        co_return;
    try {
        auto request = hub->request(deskId, unattended);
        co_await std::move(request);
    } catch (const ApiError&) {
        // The refusal's sentence is already the status line.
    } catch (const StateError& e) {
        if (e.text() != relayMissing)
            throw;
    } catch (...) {
        // A failed connection: the status line carries its text.
    }
}
} // namespace

QCoro::Task<void> connectTo(Desk& hub, HomeShell& shell, QString deskId, std::optional<bool> unattended)
{
    shell.requestStarting();
    ConnectCard& card = shell.connectCard();
    const bool mode = unattended.value_or(card.unattended());
    const std::optional<QString> error = deskIdError(deskId, hub.identity().publicId());
    if (shell.page() != ShellPage::home) {
        card.set(formatDeskId(deskId), error, mode);
        shell.selectPage(ShellPage::home);
    } else {
        card.setError(error);
    }
    if (error)
        co_return;
    // A running wait shows as a countdown in the status row.
    if (hub.waitFor(deskId, mode))
        co_return;
    QPointer<Desk> target(&hub);
    auto run = shell.run([target, deskId, mode] { return requestSession(target, deskId, mode); });
    co_await std::move(run);
}

} // namespace fv
