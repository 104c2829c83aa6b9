#pragma once
// Small helpers shared by the development service: JSON reading without exceptions, time texts,
// random identifiers and constant-time secret comparison.
#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>

namespace fv::dev {

using Json = nlohmann::ordered_json;

// ISO 8601 in UTC with milliseconds, e.g. "2024-05-01T12:00:00.000Z".
QString isoTime(const QDateTime& time);

// Compact JSON text; invalid UTF-8 inside strings is replaced rather than thrown on.
QByteArray dumpJson(const Json& value);
// Parses any JSON value; none when the text is not JSON or nests deeper than the wire allows.
std::optional<Json> parseJson(QByteArrayView text);

Json jsonString(const QString& text);
QString qstring(const Json& value); // the text of a JSON string, "" for anything else
Json jsonList(const QStringList& list);
Json jsonArray(const QList<Json>& list);

// A member that is present and a string.
std::optional<QString> stringMember(const Json& object, const char* key);
// A list of strings of at most maxItems elements, each at most maxLength UTF-16 units; none otherwise.
std::optional<QStringList> stringList(const Json& value, int maxItems, int maxLength);

QString randomToken(); // 32 random bytes as base64url without padding
QString randomDigits(int count);
QString newUuid(); // UUID version 4, lower case, without braces
quint32 randomBelow(quint32 bound);

// Digest under which secrets are kept, so that no token is stored in the clear.
QByteArray secretDigest(const QString& secret);
// Constant-time comparison of two digests of equal length.
bool sameDigest(const QByteArray& a, const QByteArray& b);
// Constant-time comparison of two short secrets (compared through their digests).
bool sameSecret(const QString& a, const QString& b);

// Lower-case snake_case codes of at least two words, at most 64 characters.
bool isSnakeCode(const QString& text);
bool isNineDigits(const QString& text);

} // namespace fv::dev
