#pragma once
// Asking for a session with a desk, from Home's connect card or from a listed desk on another
// page.
#include <QCoroTask>
#include <QString>
#include <optional>

namespace fv {

class Desk;
class HomeShell;

// Checks the desk ID (shown under the field), brings Home up with the ID when called from
// another page, and requests the session through the shell's runner. Refusals the status line
// already tells are not raised as notices again. Completes when the attempt is over.
QCoro::Task<void> connectTo(Desk& hub, HomeShell& shell, QString deskId, std::optional<bool> unattended = {});

} // namespace fv
