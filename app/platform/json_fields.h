#pragma once
// Reading members of JSON objects that come from the service or the other desk, without
// trusting their types (a member of another type reads as missing), and writing text lists.
#include <nlohmann/json_fwd.hpp>

#include <QString>
#include <QStringList>
#include <optional>

namespace fv {

// The text member `key` of `object`; none when `object` is not an object, the member is
// missing or it is not a string.
std::optional<QString> textAt(const nlohmann::ordered_json& object, const char* key);
// The strings of a list, other items skipped; empty for anything but a list.
QStringList textsIn(const nlohmann::ordered_json& list);
// The strings of the list member `key` of `object`.
QStringList textsAt(const nlohmann::ordered_json& object, const char* key);
// A JSON list of the texts, in order.
nlohmann::ordered_json jsonTexts(const QStringList& texts);

} // namespace fv
