#include "platform/failure_log.h"
#include "platform/async.h"

#include <QRegularExpression>

namespace fv {

Q_LOGGING_CATEGORY(lcFailures, "farolivent.failures")

namespace {
const QString kMask = QStringLiteral("***");

QString describeFailure(std::exception_ptr error)
{
    const QString text = describe(error);
    return text.isEmpty() ? QStringLiteral("unknown failure") : text;
}

// A run of letters, digits and the characters of base64url, at least 20 long and holding both
// letters and digits: the shape of a token, key or digest. Hyphens are part of such a run, so
// a UUID is let through on its own here. A slash ends a run, so that a path stays readable.
bool opaqueSecret(QStringView run)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    bool letter = false;
    bool digit = false;
    for (QChar c : run) {
        letter = letter || c.isLetter();
        digit = digit || c.isDigit();
    }
    return letter && digit && !uuid.match(run).hasMatch();
}
} // namespace

QString maskSecrets(QString text)
{
    // user:password@ in an address.
    static const QRegularExpression userInfo(QStringLiteral("(\\b[a-zA-Z][a-zA-Z0-9+.-]*://)[^\\s/@]+@"));
    // The values of an address's query and fragment.
    static const QRegularExpression query(QStringLiteral("([?&#;][^\\s=&#;?]+=)[^\\s&#;\"']+"));
    // A named secret: token=..., "password": "...", code: ..., Authorization: Bearer ...
    static const QRegularExpression named(QStringLiteral(
        "(?i)(\\b[a-z_-]*(?:token|password|passwd|passphrase|secret|code|credential|key|otp|pin|auth\\w*)"
        "[\"']?\\s*[:=]\\s*(?:(?:bearer|basic)\\s+)?[\"']?)[^\\s\"',;&}]+"));
    static const QRegularExpression bearer(QStringLiteral("(?i)(\\b(?:bearer|basic)\\s+)[^\\s\"',;]+"));
    static const QRegularExpression runs(QStringLiteral("[A-Za-z0-9+_=-]{20,}"));

    text.replace(userInfo, QStringLiteral("\\1") + kMask + QStringLiteral("@"));
    text.replace(query, QStringLiteral("\\1") + kMask);
    text.replace(named, QStringLiteral("\\1") + kMask);
    text.replace(bearer, QStringLiteral("\\1") + kMask);
    QString masked;
    qsizetype from = 0;
    for (auto it = runs.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        if (!opaqueSecret(match.capturedView()))
            continue;
        masked += QStringView(text).mid(from, match.capturedStart() - from);
        masked += kMask;
        from = match.capturedEnd();
    }
    masked += QStringView(text).mid(from);
    return masked;
}

void logFailure(const QString& context, std::exception_ptr error)
{
    qCWarning(lcFailures).noquote() << context + QStringLiteral(" failed: ") + maskSecrets(describeFailure(error));
}

ErrorReporter reportDetachedFailure(QString context)
{
    return [context = std::move(context)](std::exception_ptr error) { logFailure(context, error); };
}

} // namespace fv
