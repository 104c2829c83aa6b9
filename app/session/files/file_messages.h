#pragma once
// The files channel's messages. A text frame is one JSON object: `v` 1, `type`, `transferId`
// and the fields of its kind, in that order; a binary frame is up to 16384 bytes of the file
// under way, with no header.
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>

namespace fv::files {

using Json = nlohmann::ordered_json;

inline constexpr qsizetype maxTextFrame = 20000; // UTF-16 code units

Json offerMessage(const QString& transferId, const QString& name, qint64 size, const QString& sha256);
Json acceptMessage(const QString& transferId);
Json rejectMessage(const QString& transferId, const QString& reason);
Json completeMessage(const QString& transferId);
// `error` only with ok false; `next` only when true.
Json resultMessage(const QString& transferId, bool ok, bool next = false, const QString& error = {});
Json savedMessage(const QString& transferId);
Json notSavedMessage(const QString& transferId);
Json cancelMessage(const QString& transferId);
QString frameText(const Json& message);

// A received text frame: none when it is to be ignored (over 20000 code units, or `v` not 1);
// a FormatError when it is not a JSON object.
std::optional<Json> readFileFrame(const QString& text);
// The `type`, "" when it is not a string.
QString messageType(const Json& message);
// The string member `key`, none when it is missing or not a string.
std::optional<QString> stringField(const Json& message, const char* key);
// Whether `value` is a non-empty string equal to `id`.
bool ours(const Json& value, const std::optional<QString>& id);

} // namespace fv::files
