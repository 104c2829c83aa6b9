// Status lines and choices of a running session: what the host may switch, the host's banner
// line and the controller's status line.
#include "session/session_summaries.h"
#include "platform/json_fields.h"
#include "text/capability.h"
#include "session/view_only_reason.h"

#include "link/desk_client.h"
#include "text/desk_ids.h"
#include "media/local_streams.h"
#include "media/media_stream.h"

namespace fv {

namespace {

} // namespace

QString hostBannerSummary(bool authorized, bool controlAllowed, const QString& peerName,
                          const std::optional<QString>& extra, bool unattended)
{
    if (unattended && !authorized)
        return QStringLiteral("Unattended request from ") + peerName + QStringLiteral(" · verifying, nothing is shared yet");
    QStringList parts{(unattended ? QStringLiteral("Unattended session with ") : QStringLiteral("Sharing your screen with ")) + peerName,
                      controlAllowed ? QStringLiteral("Control allowed") : QStringLiteral("View only")};
    if (extra)
        parts << *extra;
    return parts.join(QStringLiteral(" · "));
}

QStringList DeskClient::hostPermissionChoices() const
{
    if (!currentSession || !host() || pending() || !hostAuthorized())
        return {};
    const QStringList requested = currentSession->requested().wireNames();
    const QStringList local = identity().localCapabilities();
    auto offered = [&](const QString& name) { return requested.contains(name) && local.contains(name); };
    QStringList out;
    if (offered(wireName(Capability::inputControl)) && inputAvailable && controllableShare)
        out << wireName(Capability::inputControl);
    for (Capability capability : {Capability::chat, Capability::filesSend, Capability::filesReceive,
                                  Capability::clipboardWrite, Capability::clipboardRead})
        if (offered(wireName(capability)))
            out << wireName(capability);
    // Sound is offered only while this host sends it; it cannot start sound later.
    bool sendsSound = false;
    if (captureStream)
        if (const auto stream = LocalStreams::instance().stream(*captureStream))
            for (const auto& track : stream->getTracks())
                sendsSound = sendsSound || track->kind() == MediaKind::Audio;
    if (sendsSound)
        out << wireName(Capability::audioListen);
    return out;
}

QString DeskClient::controllerStatusLine() const
{
    const QString routeSuffix = m_route ? QStringLiteral(" · ") + m_route->label() : QString();
    if (!currentSession || host() || awaitingAuth() || !peerConnected || peerInterruptTimer)
        return display + routeSuffix;
    QString line = (sessionUnattended() ? QStringLiteral("Unattended session with") : QStringLiteral("Connected to"))
        + QLatin1Char(' ') + peerName();
    {
        const QString id = formatDeskId(currentSession->peer().deskId);
        if (!id.isEmpty())
            line += QStringLiteral(" (") + id + QLatin1Char(')');
    }
    line += QStringLiteral(" · ");
    line += canControl() ? QStringLiteral("Control allowed")
                         : QStringLiteral("View only · ") + viewOnlyReason(hadControl, offeredCapabilities, sessionUnattended());
    return line + routeSuffix;
}

} // namespace fv
