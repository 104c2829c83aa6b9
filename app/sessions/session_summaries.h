#pragma once
// The one-line summaries of a running session that the session banner shows.
#include <QString>
#include <QStringList>
#include <optional>

namespace fv {

// The host's banner line: who sees the screen, whether control is allowed, and `extra` (the
// connection route) when given, joined with " · ".
QString hostBannerSummary(bool authorized, bool controlAllowed, const QString& peerName,
                          const std::optional<QString>& extra, bool unattended);

// Why a controller has view only: control was taken back, the desk offers none, or the host
// (or its unattended permissions) did not allow it.
QString viewOnlyReason(bool hadControl, const std::optional<QStringList>& offeredCapabilities, bool unattended);

} // namespace fv
