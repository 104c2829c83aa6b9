#pragma once
// Limits on the identifiers and credentials this desk takes from the service and keeps (in the
// secure store, in preferences, in every later request): an answer outside them is refused
// before anything is stored.
#include <QString>

namespace fv {

// The service's own ids (a desk's device id): a UUID or similar opaque word.
inline constexpr qsizetype maxServiceIdLength = 128;
// Device and account tokens: opaque, sent back in an Authorization header. Room for a signed
// token of a few kilobytes; anything longer is no credential this service issues.
inline constexpr qsizetype maxServiceTokenLength = 4096;

// 1 to maxServiceIdLength visible ASCII characters (no blanks, no control characters).
bool validServiceId(const QString& text);
// 1 to maxServiceTokenLength visible ASCII characters, so that it fits a header as it is.
bool validServiceToken(const QString& text);
// A desk ID as the service issues it: exactly nine ASCII digits.
bool validIssuedDeskId(const QString& text);

} // namespace fv
