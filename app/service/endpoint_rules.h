#pragma once
// Rules for what the desk sends and accepts on the signaling link: the service endpoint, the
// client information limits, the service's feature list and the recognised close reasons.
#include "text/web_rules.h"

#include <nlohmann/json_fwd.hpp>

#include <QString>
#include <QStringList>
#include <optional>

namespace fv {

// Whether `text` may be the service endpoint: an https address, or http on 127.0.0.1,
// localhost or ::1; with a host, and without user information, query or fragment. A path is
// allowed.
bool validEndpoint(const QString& text);
// The endpoint a typed text names: trimmed, every trailing "/" removed; none when
// `validEndpoint` refuses the result.
std::optional<QString> endpointChoice(const QString& text);
// "Use HTTPS, or HTTP on localhost for development": a refused endpoint or web origin.
QString endpointRefusedText();

// White-space runs made single blanks, trimmed, then cut to at most `maxBytes` UTF-8 bytes
// without splitting a code point, and trimmed again.
QString fitBytes(const QString& text, int maxBytes);

// The service's feature names: a list of at most 16 texts of at most 32 UTF-8 bytes each, in
// list order without repeats. Anything else, or one bad element, gives the empty list.
QStringList featureList(const nlohmann::ordered_json& value);

// Close code 1008 with the reason "Signed out" (trimmed, any letter case).
bool signedOutClose(int code, const QString& reason);
// Close code 1008 with the reason "Desk blocked" (trimmed, any letter case).
bool deskBlockedClose(int code, const QString& reason);

} // namespace fv
