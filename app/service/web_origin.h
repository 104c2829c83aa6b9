#pragma once
// Web addresses the desk opens in the browser: which ones are safe, and where the service's
// web console lives for a given endpoint.
#include <nlohmann/json_fwd.hpp>

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>

namespace fv {

class BrowserOpener;

// The web console origin used when the endpoint names no host (a build setting).
QString builtInWebOrigin();

// A text of 1 to 2048 characters that, trimmed, is an https address, or http on the local
// computer (127.0.0.1, localhost, ::1), with a host and without user information. The address
// keeps its path, query and fragment.
std::optional<QUrl> safeWebUrl(const QString& value);
std::optional<QUrl> safeWebUrl(const nlohmann::ordered_json& value);

// scheme "://" host, with ":" port only when it is not the scheme's default.
QString originOf(const QUrl& url);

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
