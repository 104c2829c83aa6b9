#pragma once
// The host banner's notice lines of a desk: the facts read from the desk and its session.
#include "session/host_banner.h"

#include <QCoroTask>
#include <optional>

namespace fv {

class Desk;

HostNoticeFacts hostNoticeFacts(const Desk& client);
// `hostBannerNotices` of what `client` shows now.
QStringList hostBannerNotices(const Desk& client);

// The host turns one right on or off for the session `sessionId`; nothing when the desk's
// session is another one by now (or none). Refusals fail with the sentence to show.
QCoro::Task<void> setPermission(Desk& client, QString capability, bool on, std::optional<QString> sessionId);

} // namespace fv
