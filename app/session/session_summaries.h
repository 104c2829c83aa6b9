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

} // namespace fv
