#pragma once
// The running waits before a desk may be asked again, as sentences for the connect card.
#include <QString>
#include <optional>

namespace fv {

class DeskClient;

// The sentence for the running wait before `deskId` may be asked again, or none: the lockout
// after failed unattended sign-ins, else the cool-down naming the desk.
std::optional<QString> waitText(const DeskClient& client, const QString& deskId, qint64 remainingMs, bool unattended = false);
// Whether the longest running wait of that request is the unattended lockout.
bool waitIsLockout(const DeskClient& client, const QString& deskId, bool unattended = false);

} // namespace fv
