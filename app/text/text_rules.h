#pragma once
// Small text rules shared by the protocol helpers: white space as the rules define it (the
// JavaScript \s class, which includes NBSP and U+FEFF), ASCII digits, and cutting a text by
// UTF-16 code units, code points or UTF-8 bytes without ever splitting a character.
#include <nlohmann/json_fwd.hpp>

#include <QString>

namespace fv {

// The JavaScript \s class: tab, line feed, vertical tab, form feed, carriage return, space,
// NBSP, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+FEFF.
bool isJsSpace(char32_t c);
// Removes white space (as above) from both ends.
QString trimJs(const QString& text);
// Removes every white-space character.
QString removeJsSpace(const QString& text);
// Replaces every run of white space by one blank and trims.
QString collapseJsSpace(const QString& text);
// True when `text` is exactly `count` ASCII digits.
bool isAsciiDigits(const QString& text, qsizetype count);

// Control and layout characters that must never reach a shown name or reason: U+0000..U+001F,
// U+007F..U+009F, the line and paragraph separators, and the bidirectional embedding, override
// and isolate marks (U+202A..U+202E, U+2066..U+2069), which could make a name read as
// something else.
bool isHiddenControl(char32_t c);
// `text` without any of those characters (nothing is put in their place).
QString removeHiddenControls(const QString& text);

// Number of code points (a lone surrogate counts as one).
qsizetype codePointCount(const QString& text);
// The first `count` code points.
QString leftCodePoints(const QString& text, qsizetype count);
// At most `limit` code points: the text itself, or its first limit-1 code points and "…".
QString cutCodePoints(const QString& text, qsizetype limit);
// At most `limit` UTF-16 code units: the text itself, or its first limit-1 units and "…". A
// surrogate pair that would be split at the cut is dropped whole.
QString cutCodeUnits(const QString& text, qsizetype limit);
// The longest prefix whose UTF-8 encoding has at most `maxBytes` bytes, copied one code point
// at a time.
QString leftUtf8Bytes(const QString& text, qsizetype maxBytes);
// UTF-8 length of `text`.
qsizetype utf8Length(const QString& text);

// Text form of a JSON value, as the protocol rules read it: a string as it is, a whole number
// in decimal digits, other numbers in their shortest form, true/false, "" for null, and the
// JSON text of arrays and objects.
QString jsonText(const nlohmann::ordered_json& value);
// The JSON value of a text.
nlohmann::ordered_json jsonString(const QString& text);
// A JSON string's text; "" for any other value.
QString jsonStringOr(const nlohmann::ordered_json& value, const QString& fallback = {});

} // namespace fv
