/*
 * Sorts failures held in an exception_ptr by rethrowing them and catching by type, and turns them
 * into user texts. connectionLevelError is the base test: retryableConnectError adds the API
 * statuses worth another try, and connectErrorMessage uses it to choose between a "cannot reach"
 * sentence and userMessage. A null pointer is accepted throughout; it is neither connection-level
 * nor retryable and reads as "Unknown error".
 */
#include "service/api_error.h"

#include "text/i18n.h"
#include "platform/async.h"

#include <QUrl>

namespace fv {

bool connectionLevelError(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError&) {
        return true;
    } catch (const TimeoutError&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool retryableConnectError(std::exception_ptr error)
{
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return e.status >= 500 || e.status == 429 || e.status == 408;
    } catch (...) {
        // Anything but an ApiError is judged by its type alone, by rethrowing the same pointer
        // again.
        return connectionLevelError(error);
    }
}

QString serviceText(const ApiError& error, const QString& fallback)
{
    const QString text = error.message.trimmed();
    // A message starting with "Request failed" counts as no wording of the service, just like a
    // blank one.
    if (!text.isEmpty() && !text.startsWith(QStringLiteral("Request failed")))
        return text;
    return fallback;
}

QString unreadableAnswerText()
{
    return QStringLiteral("The service returned an unreadable response");
}

QString userMessage(std::exception_ptr error)
{
    QString text;
    try {
        if (error)
            std::rethrow_exception(error);
        text = QStringLiteral("Unknown error");
    } catch (const ClientError& e) {
        text = e.text();
    } catch (const std::exception& e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("Unknown error");
    }
    static const QString prefix = QStringLiteral("Exception: ");
    // Removed before the translation, so trText gets the bare sentence.
    if (text.startsWith(prefix))
        text = text.mid(prefix.size());
    return trText(text);
}

QString connectErrorMessage(std::exception_ptr error, const QString& endpoint)
{
    if (!connectionLevelError(error))
        return userMessage(error);
    QString where;
    const QUrl url(endpoint);
    if (url.isValid() && !url.host().isEmpty()) {
        QString host = url.host();
        // QUrl gives an IPv6 host without brackets; they are put back so that a port added below
        // stays distinguishable.
        if (host.contains(QLatin1Char(':')))
            host = QLatin1Char('[') + host + QLatin1Char(']');
        const int port = url.port(-1);
        const int standard = url.scheme() == QLatin1String("https") ? 443
            : url.scheme() == QLatin1String("http")                 ? 80
                                                                    : -1;
        // Only an unusual port is shown: with https, 8443 is added and 443 is not.
        if (port != -1 && port != standard)
            host += QLatin1Char(':') + QString::number(port);
        where = trText(QStringLiteral(" at {host}"), {{QStringLiteral("host"), host}});
    }
    return trText(QStringLiteral("Cannot reach the Farolivent service{where}. Check the address and your connection."),
                  {{QStringLiteral("where"), where}});
}

QString supportEmail()
{
    return QStringLiteral(FV_SUPPORT_EMAIL);
}

QString blockedFallbackText()
{
    return QStringLiteral("This desk is blocked. Write to ") + supportEmail() + QLatin1Char('.');
}

} // namespace fv
