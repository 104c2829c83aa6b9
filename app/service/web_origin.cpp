#include "service/web_origin.h"

#include "platform/browser_opener.h"
#include "platform/errors.h"

#include "text/text_rules.h"

#include <nlohmann/json.hpp>

#ifndef FV_WEB_ORIGIN
// The web console of the local development service; a release build passes its own.
#define FV_WEB_ORIGIN "http://127.0.0.1:3187"
#endif

namespace fv {

QString builtInWebOrigin()
{
    return QStringLiteral(FV_WEB_ORIGIN);
}

QString webOriginFor(const QString& endpoint, const QString& setting)
{
    if (const auto chosen = safeWebUrl(trimJs(setting)))
        return originOf(*chosen);
    QUrl url(trimJs(endpoint), QUrl::StrictMode);
    // Only web addresses have an origin; anything else (also while the user is still typing
    // the endpoint) gets the built-in console.
    if (!url.isValid() || url.host().isEmpty() || (url.scheme() != u"https" && url.scheme() != u"http"))
        return builtInWebOrigin();
    const QString host = url.host();
    if (host.startsWith(u"api.")) {
        url.setHost(u"app." + host.mid(4));
        return originOf(url);
    }
    if ((host == u"127.0.0.1" || host == u"localhost" || host == u"::1") && url.port() == 8787) {
        url.setPort(3187);
        return originOf(url);
    }
    return originOf(url);
}

QString derivedWebOrigin(const QString& endpoint)
{
    return webOriginFor(endpoint, QString());
}

QCoro::Task<void> openInBrowser(BrowserOpener& opener, QString text)
{
    const QString refused = QStringLiteral("Could not open ") + text + QStringLiteral(" in your browser.");
    const std::optional<QUrl> url = safeWebUrl(text);
    if (!url)
        throw StateError(refused);
    bool opened = false;
    try {
        auto opening = opener.openUrl(*url);
        opened = co_await std::move(opening);
    } catch (...) {
        opened = false;
    }
    if (!opened)
        throw StateError(refused);
}

} // namespace fv
