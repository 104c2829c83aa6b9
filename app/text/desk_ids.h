#pragma once
// Desk IDs, one-time codes and names: accepting what the user typed, and cleaning what the
// service or the other desk sent before it is shown.
#include <nlohmann/json_fwd.hpp>

#include <QString>
#include <optional>

namespace fv {

// The text with every white-space character removed.
QString normalizeDeskId(const QString& text);
// The error text for a typed desk ID (translated), or none when it is nine digits and not
// this desk's own ID (`ownId`, when given).
std::optional<QString> deskIdError(const QString& text, const QString& ownId = {});
// The text with a space after every three digits in a row that another digit follows, so nine
// digits read as three groups of three ("123 456 789"); every character is kept.
QString groupedDeskId(const QString& id);
// Nine digits shown as three groups of three; anything else comes back unchanged.
QString formatDeskId(const nlohmann::ordered_json& value);
QString formatDeskId(const QString& text);
// The six-digit code typed with any white space, or none.
std::optional<QString> normalizeCode(const QString& text);
// The error text for a name this desk gives (its own name or a saved desk's), or none.
std::optional<QString> nameError(const QString& name);
// A name from the service or the other desk made safe to show: no control characters, no
// bidirectional overrides or isolates, trimmed, at most 80 code points (79 and "…").
QString displayName(const nlohmann::ordered_json& value);
QString displayName(const QString& text);

} // namespace fv
