// The running waits before a desk may be asked again, as sentences for the connect card.
#include "sessions/request_waits.h"

#include "link/desk_client.h"
#include "text/desk_ids.h"
#include "text/protocol_texts.h"
#include "platform/clock.h"

namespace fv {

bool waitIsLockout(const DeskClient& client, const QString& deskId, bool unattended)
{
    return client.waitIsLockout(deskId, unattended);
}

std::optional<QString> waitText(const DeskClient& client, const QString& deskId, qint64 remainingMs, bool unattended)
{
    if (!client.waitFor(deskId, unattended))
        return std::nullopt;
    return client.waitText(deskId, std::max<qint64>(remainingMs, 1000), unattended);
}

} // namespace fv
