/*
 * Cleans, measures and cuts QString text and converts between text and JSON values, without
 * keeping any state between calls. Counting and cutting by code point or UTF-8 byte step through
 * the UTF-16 text with unitsAt, so both halves of a surrogate pair move together. The white-space
 * and control filters look at single code units instead, which is enough because every character
 * they test for lies below U+10000.
 */
#include "text/text_rules.h"

#include <nlohmann/json.hpp>

#include <QLocale>

#include <cmath>

namespace fv {

namespace {

// Length in UTF-16 units of the code point starting at `i`.
qsizetype unitsAt(const QString& text, qsizetype i)
{
    // The bounds test has to come before the read of text[i + 1]. A high surrogate at the very
    // end, or one without its low half, therefore counts as one unit.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return 2;
    return 1;
}

char32_t codePointAt(const QString& text, qsizetype i)
{
    if (unitsAt(text, i) == 2)
        return QChar::surrogateToUcs4(text[i], text[i + 1]);
    return text[i].unicode();
}

qsizetype utf8Units(char32_t c)
{
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c < 0x10000)
        return 3; // a lone surrogate is encoded as U+FFFD, also three bytes
    return 4;
}

} // namespace

bool isJsSpace(char32_t c)
{
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

QString trimJs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isJsSpace(text[start].unicode()))
        ++start;
    while (end > start && isJsSpace(text[end - 1].unicode()))
        --end;
    // Text of nothing but white space moves start up to end and gives an empty string.
    return (start == 0 && end == text.size()) ? text : text.mid(start, end - start);
}

QString removeJsSpace(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (!isJsSpace(c.unicode()))
            out += c;
    }
    return out;
}

QString collapseJsSpace(const QString& text)
{
    QString out;
    out.reserve(text.size());
    bool pending = false;
    for (QChar c : text) {
        if (isJsSpace(c.unicode())) {
            pending = true;
            continue;
        }
        // The blank is held back until another character follows, and dropped while nothing has
        // been written, so runs at either end vanish: "  a \t b " becomes "a b".
        if (pending && !out.isEmpty())
            out += u' ';
        pending = false;
        out += c;
    }
    return out;
}

bool isAsciiDigits(const QString& text, qsizetype count)
{
    if (text.size() != count)
        return false;
    for (QChar c : text) {
        // The range test accepts ASCII only; QChar::isDigit would also let through digits of other
        // scripts.
        if (c.unicode() < u'0' || c.unicode() > u'9')
            return false;
    }
    return true;
}

bool isHiddenControl(char32_t c)
{
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069);
}

QString removeHiddenControls(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (!isHiddenControl(c.unicode()))
            out += c;
    }
    return out;
}

qsizetype codePointCount(const QString& text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); i += unitsAt(text, i))
        ++count;
    return count;
}

QString leftCodePoints(const QString& text, qsizetype count)
{
    qsizetype i = 0;
    // Either bound ends the loop: a count past the end gives the whole text, and zero or less
    // gives an empty one.
    for (qsizetype taken = 0; i < text.size() && taken < count; ++taken)
        i += unitsAt(text, i);
    return text.left(i);
}

QString cutCodePoints(const QString& text, qsizetype limit)
{
    if (codePointCount(text) <= limit)
        return text;
    // The ellipsis takes one of the allowed places, so "abcdef" with a limit of 5 becomes "abcd…".
    return leftCodePoints(text, limit - 1) + u'…';
}

QString cutCodeUnits(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype keep = limit - 1;
    // The text is longer than limit here, so text[keep] exists. For "a", a surrogate pair and "b"
    // with a limit of 3, keep is 2 and falls inside the pair; it drops to 1 and the result is
    // "a…".
    if (keep > 0 && text[keep - 1].isHighSurrogate() && text[keep].isLowSurrogate())
        --keep;
    return text.left(keep) + u'…';
}

QString leftUtf8Bytes(const QString& text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype size = utf8Units(codePointAt(text, i));
        // Stops at the first code point that does not fit, even if a later one would, so the
        // result stays a prefix: "aéb" with 2 bytes gives "a", since "é" would bring the total to
        // 3.
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        i += unitsAt(text, i);
    }
    return text.left(i);
}

qsizetype utf8Length(const QString& text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); i += unitsAt(text, i))
        bytes += utf8Units(codePointAt(text, i));
    return bytes;
}

QString jsonText(const nlohmann::ordered_json& value)
{
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
    case Type::null:
    case Type::discarded:
        return {};
    case Type::string:
        return QString::fromStdString(value.get_ref<const std::string&>());
    case Type::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case Type::number_integer:
        return QString::number(value.get<std::int64_t>());
    case Type::number_unsigned:
        // Read as unsigned because values above the signed 64-bit maximum would not survive the
        // branch above.
        return QString::number(value.get<std::uint64_t>());
    case Type::number_float: {
        const double d = value.get<double>();
        if (std::isnan(d))
            return QStringLiteral("NaN");
        if (std::isinf(d))
            return d > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
        // The bound is 2^53 - 1, up to which a double holds every whole number exactly; it also
        // keeps the cast within range. So 3.0 reads "3", while 1.5 goes on to the shortest form.
        if (std::trunc(d) == d && std::fabs(d) <= 9007199254740991.0)
            return QString::number(static_cast<std::int64_t>(d));
        return QString::number(d, 'g', QLocale::FloatingPointShortest);
    }
    default:
        // An indent of -1 keeps the text on one line. With the replace handler, invalid UTF-8
        // becomes U+FFFD; the default handler would throw.
        return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
}

nlohmann::ordered_json jsonString(const QString& text)
{
    return nlohmann::ordered_json(text.toStdString());
}

QString jsonStringOr(const nlohmann::ordered_json& value, const QString& fallback)
{
    // The type test must come first, because get_ref throws when the value is not a string.
    if (!value.is_string())
        return fallback;
    return QString::fromStdString(value.get_ref<const std::string&>());
}

} // namespace fv
