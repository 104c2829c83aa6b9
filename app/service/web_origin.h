#pragma once
// Web addresses the desk opens in the browser: which ones are safe, and where the service's
// web console lives for a given endpoint.
#include "text/web_rules.h"

#include <nlohmann/json_fwd.hpp>

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>

namespace fv {

class BrowserOpener;

// The web console origin used when the endpoint names no host (a build setting).
QString builtInWebOrigin();

// The web console origin: the user's setting when it is a safe address (path dropped),
// otherwise derived from the endpoint ("api." hosts become "app.", the local development
// service on port 8787 has its console on 3187, any other endpoint is its own origin).
QString webOriginFor(const QString& endpoint, const QString& setting);
// The origin the desk would use without a setting.
QString derivedWebOrigin(const QString& endpoint);

// Opens `text` in the browser when `safeWebUrl` accepts it. Throws StateError "Could not open
// <address> in your browser." when it is refused or the browser could not be started.
QCoro::Task<void> openInBrowser(BrowserOpener& opener, QString text);

} // namespace fv
