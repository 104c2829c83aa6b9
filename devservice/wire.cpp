/*
 * Converts between Qt values and JSON, draws random identifiers, compares secrets and checks the
 * form of short codes. Text crosses between QString and JSON as UTF-8 through jsonString and
 * qstring, which the list and member helpers reuse. The readers test a value's type before taking
 * it, so a wrong type gives an empty result instead of an exception. Randomness and hashing come
 * from libsodium, and no function keeps changing state between calls.
 */
#include "wire.h"

#include "wire/bounded_json.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <sodium.h>

namespace fv::dev {

QString isoTime(const QDateTime& time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QByteArray dumpJson(const Json& value)
{
    const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::optional<Json> parseJson(QByteArrayView text)
{
    return wire::parseBoundedJson<Json>(std::string_view(text.data(), size_t(text.size())));
}

Json jsonString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return Json(std::string(utf8.constData(), size_t(utf8.size())));
}

QString qstring(const Json& value)
{
    if (!value.is_string())
        return {};
    // get_ref throws on a type mismatch, so the check above has to come first; the reference
    // avoids copying the string.
    const auto& text = value.get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

Json jsonList(const QStringList& list)
{
    Json out = Json::array();
    for (const QString& item : list)
        out.push_back(jsonString(item));
    return out;
}

Json jsonArray(const QList<Json>& list)
{
    Json out = Json::array();
    for (const Json& item : list)
        out.push_back(item);
    return out;
}

std::optional<QString> stringMember(const Json& object, const char* key)
{
    if (!object.is_object())
        return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return qstring(*it);
}

std::optional<QStringList> stringList(const Json& value, int maxItems, int maxLength)
{
    if (!value.is_array() || int(value.size()) > maxItems)
        return std::nullopt;
    QStringList out;
    // One unsuitable element refuses the whole list, while an empty array gives an empty list, not
    // none.
    for (const Json& item : value) {
        if (!item.is_string())
            return std::nullopt;
        const QString text = qstring(item);
        if (text.size() > maxLength)
            return std::nullopt;
        out << text;
    }
    return out;
}

QString randomToken()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomDigits(int count)
{
    QString out;
    out.reserve(count);
    // randombytes_uniform gives each digit the same chance, which a byte modulo 10 would not.
    // Leading zeros stay because the result is text.
    for (int i = 0; i < count; ++i)
        out.append(QChar(u'0' + char16_t(randombytes_uniform(10))));
    return out;
}

QString newUuid()
{
    unsigned char b[16];
    randombytes_buf(b, sizeof b);
    // The high four bits hold the version and the top two bits of byte 8 the variant: 0xff becomes
    // 0x4f here and 0xbf below.
    b[6] = (b[6] & 0x0f) | 0x40;
    b[8] = (b[8] & 0x3f) | 0x80;
    const QByteArray hex = QByteArray(reinterpret_cast<const char*>(b), sizeof b).toHex();
    return QString::fromLatin1(hex.left(8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-'
                               + hex.mid(20));
}

quint32 randomBelow(quint32 bound)
{
    // A bound of 0 or 1 gives 0.
    return randombytes_uniform(bound);
}

QByteArray secretDigest(const QString& secret)
{
    const QByteArray utf8 = secret.toUtf8();
    QByteArray digest(crypto_generichash_BYTES, Qt::Uninitialized);
    crypto_generichash(reinterpret_cast<unsigned char*>(digest.data()), size_t(digest.size()),
                       reinterpret_cast<const unsigned char*>(utf8.constData()), size_t(utf8.size()), nullptr, 0);
    return digest;
}

bool sameDigest(const QByteArray& a, const QByteArray& b)
{
    // sodium_memcmp reads the same number of bytes from both sides, so the lengths must agree
    // first. Empty digests never match, not even each other.
    if (a.size() != b.size() || a.isEmpty())
        return false;
    return sodium_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

bool sameSecret(const QString& a, const QString& b)
{
    return sameDigest(secretDigest(a), secretDigest(b));
}

bool isSnakeCode(const QString& text)
{
    // At least one underscore is required: "not_found" matches, "found" and "a__b" do not.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9]+(?:_[a-z0-9]+)+$"));
    return text.size() <= 64 && pattern.match(text).hasMatch();
}

bool isNineDigits(const QString& text)
{
    if (text.size() != 9)
        return false;
    // QChar::isDigit would also accept digits of other scripts, hence the plain range.
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

} // namespace fv::dev
