#pragma once
// Reading the ISO 8601 times the service sends ("2025-03-05T14:07:09.123Z", with or without a
// zone offset, "T" or a blank between date and time). A time without a zone is local time.
#include <QDateTime>
#include <QString>
#include <optional>

namespace fv {

// The instant, to whole milliseconds, or none when the text is not such a time.
std::optional<QDateTime> parseIsoTime(const QString& text);

} // namespace fv
