// The host's banner line of a running session.
#include "session/session_summaries.h"

namespace fv {

QString hostBannerSummary(bool authorized, bool controlAllowed, const QString& peerName,
                          const std::optional<QString>& extra, bool unattended)
{
    // This returns before `controlAllowed` and `extra` are looked at. An attended session never
    // takes this branch, whatever `authorized` says.
    if (unattended && !authorized)
        return QStringLiteral("Unattended request from ") + peerName
            + QStringLiteral(" · verifying, nothing is shared yet");
    // An attended peer "Desk A" with control and the extra "Relay" gives "Sharing your screen with
    // Desk A · Control allowed · Relay".
    QStringList parts{
        (unattended ? QStringLiteral("Unattended session with ") : QStringLiteral("Sharing your screen with "))
            + peerName,
        controlAllowed ? QStringLiteral("Control allowed") : QStringLiteral("View only")};
    if (extra)
        parts << *extra;
    return parts.join(QStringLiteral(" · "));
}

} // namespace fv
