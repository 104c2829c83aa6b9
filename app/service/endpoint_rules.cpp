/*
 * Decides which service address is acceptable, turns typed text into such an address, and checks
 * feature lists and close reasons. endpointChoice tidies the text and leaves the verdict to
 * validEndpoint, so the address rules live in one place. Nothing here keeps state; a refusal shows
 * as false, no value or an empty list.
 */
#include "service/endpoint_rules.h"

#include "text/text_rules.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>
#include <QUrl>

namespace fv {

namespace {

bool isLoopbackHost(const QString& host)
{
    return host == u"127.0.0.1" || host == u"localhost" || host == u"::1";
}

bool closeWithReason(int code, const QString& reason, QStringView expected)
{
    return code == 1008 && trimJs(reason).compare(expected, Qt::CaseInsensitive) == 0;
}

} // namespace

bool validEndpoint(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    // An "@" in the authority marks user information even when it is empty.
    if (!url.userInfo().isEmpty() || url.authority(QUrl::FullyEncoded).contains(u'@'))
        return false;
    // Both calls are also true for a bare "?" or "#" with nothing behind it, so those are refused
    // as well.
    if (url.hasQuery() || url.hasFragment())
        return false;
    const QString scheme = url.scheme();
    if (scheme == u"https")
        return true;
    return scheme == u"http" && isLoopbackHost(url.host());
}

QString fitBytes(const QString& text, int maxBytes)
{
    // The trim comes last because the cut can end right behind a blank: "ab cd" at 3 bytes becomes
    // "ab " and then "ab".
    return trimJs(leftUtf8Bytes(collapseJsSpace(text), maxBytes));
}

QStringList featureList(const nlohmann::ordered_json& value)
{
    if (!value.is_array() || value.size() > 16)
        return {};
    QStringList features;
    for (const auto& element : value) {
        // The strings of the JSON library hold UTF-8, so size() counts bytes: 17 letters of two
        // bytes each make 34 and empty the whole list.
        if (!element.is_string() || element.get_ref<const std::string&>().size() > 32)
            return {};
        const QString name = jsonText(element);
        if (!features.contains(name))
            features.append(name);
    }
    return features;
}

bool signedOutClose(int code, const QString& reason)
{
    return closeWithReason(code, reason, u"Signed out");
}

bool deskBlockedClose(int code, const QString& reason)
{
    return closeWithReason(code, reason, u"Desk blocked");
}

std::optional<QString> endpointChoice(const QString& text)
{
    QString value = text.trimmed();
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    if (!validEndpoint(value))
        return std::nullopt;
    return value;
}

QString endpointRefusedText()
{
    return QStringLiteral("Use HTTPS, or HTTP on localhost for development");
}

} // namespace fv
