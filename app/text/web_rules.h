#pragma once
// Rules for texts that name a version or a web address, shared by the service link and the
// updater: which versions are well formed, which web addresses the desk may open.
#include <nlohmann/json_fwd.hpp>

#include <QString>
#include <QUrl>
#include <optional>

namespace fv {

// At most 32 characters of the form 1.2.3 with an optional "-suffix" of letters, digits, dots
// and hyphens. Anything that is not text is invalid.
bool validVersion(const QString& text);
bool validVersion(const nlohmann::ordered_json& value);

// A text of 1 to 2048 characters that, trimmed, is an https address, or http on the local
// computer (127.0.0.1, localhost, ::1), with a host and without user information. The address
// keeps its path, query and fragment.
std::optional<QUrl> safeWebUrl(const QString& value);
std::optional<QUrl> safeWebUrl(const nlohmann::ordered_json& value);

// Whether `host` (as QUrl gives it) names this computer: 127.0.0.1, localhost or ::1.
bool isLocalWebHost(const QString& host);

// scheme "://" host, with ":" port only when it is not the scheme's default.
QString originOf(const QUrl& url);

} // namespace fv
