// The running waits before a desk may be asked again, as sentences for the connect card.
#include "sessions/request_waits.h"

#include "link/desk_client.h"
#include "link/desk_ids.h"
#include "link/protocol_texts.h"
#include "platform/clock.h"

namespace fv {

bool waitIsLockout(const DeskClient& client, const QString& deskId, bool unattended)
{
    if (!unattended)
        return false;
    const QString desk = normalizeDeskId(deskId);
    const auto lock = client.lockedUntil.find(desk);
    if (lock == client.lockedUntil.end() || lock->second <= client.clock->nowMs())
        return false;
    for (const auto* map : {&client.waits, &client.unattendedWaits}) {
        const auto it = map->find(desk);
        if (it != map->end() && it->second.until > lock->second)
            return false;
    }
    return true;
}

std::optional<QString> waitText(const DeskClient& client, const QString& deskId, qint64 remainingMs, bool unattended)
{
    if (!client.waitFor(deskId, unattended))
        return std::nullopt;
    const auto wait = std::chrono::milliseconds(std::max<qint64>(remainingMs, 1000));
    if (waitIsLockout(client, deskId, unattended))
        return lockoutCountdown(wait);
    const QString desk = normalizeDeskId(deskId);
    std::optional<DeskClient::Wait> longest;
    bool pairLimit = false;
    auto take = [&](const std::map<QString, DeskClient::Wait>& map, bool pair) {
        const auto it = map.find(desk);
        if (it != map.end() && (!longest || it->second.until > longest->until)) {
            longest = it->second;
            pairLimit = pair;
        }
    };
    take(client.waits, false);
    if (unattended)
        take(client.unattendedWaits, true);
    if (!longest)
        return std::nullopt;
    return cooldownMessage(longest->kind, wait, client.deskName(desk), pairLimit);
}

} // namespace fv
