#pragma once
// The vocabulary of session end reasons: the snake_case codes each side may send, the
// service's own codes, late reports of a partner's end, and the sentences shown for a reason
// to the host, to the controller and to anyone else.
#include <nlohmann/json_fwd.hpp>

#include <QString>
#include <QStringList>
#include <optional>

namespace fv {

// Codes the host may send in "stop".
const QStringList& hostStopReasons();
// Codes the controller may send in "stop".
const QStringList& controllerStopReasons();
// Service reasons a partner may relay in "stop" together with `endedBy`.
const QStringList& forwardedServiceReasons();

// The trimmed reason is "host_rejected" or one of the forwarded service reasons.
bool isServiceOwnedReason(const QString& reason);
// What this desk (of `role`) reports for a partner's end that the partner may not have
// reported: the plain stop of the other role for "app_closed" and "relay_required", else
// `reason` unchanged.
QString lateReportReason(const QString& reason, const QString& role);
// "host" or "controller" when `value` is exactly that text, else none.
std::optional<QString> endedByRole(const nlohmann::ordered_json& value);
// The reason accepted from a partner's "stop": kept when the sender's role may send it or it
// is a forwarded service reason, otherwise the plain stop of the sender's role.
QString peerStopReason(const nlohmann::ordered_json& reason, bool fromHost);
// Who ended the session according to a partner's "stop" message, for a desk of `role`.
QString stopEnder(const nlohmann::ordered_json& message, const QString& role);
// The trimmed reason has a row in the label table.
bool knownEndReason(const QString& reason);
// Whether `text` is at least two lower-case alphanumeric words joined by single underscores.
bool isSnakeCode(const QString& text);

// The sentence for a reason. `viewerRole` "host" or "controller" picks that side's text, any
// other value (also "") the neutral label; `partner` fills the "{peer|default}" placeholders;
// `ender` equal to the viewer role selects the own-device texts.
QString endReasonLabel(const QString& reason, const QString& viewerRole = {}, const QString& partner = {},
                       const QString& ender = {});
// The sentence for a reason that may be free text from the partner or the service. Codes
// give `endReasonLabel`; free text is cleaned, cut to 80 UTF-16 units and quoted.
QString endReasonDisplay(const nlohmann::ordered_json& reason, const QString& viewerRole, const QString& partner,
                         const nlohmann::ordered_json& ender, bool live = false);
// A reason taken from the wire made safe to show and store: one line, at most 160 UTF-8 bytes.
QString endReasonText(const nlohmann::ordered_json& value);

} // namespace fv
