/*
 * Builds the status sentences for a held session and for a partner whose service link is away. The
 * functions keep no state: the caller passes in times from its own clock, and the two line
 * builders decide whether a line shows and whether a countdown is appended. Both countdowns share
 * one threshold and one rounding rule.
 */
#include "session/session_hold.h"

namespace fv {

int countdownSeconds(qint64 remainingMs)
{
    if (remainingMs <= 0)
        return 0;
    // Adding 999 before the division rounds up: 9001 ms gives 10 and 1 ms gives 1, so a countdown
    // doesn't read 0 while time is left.
    return int((remainingMs + 999) / 1000);
}

QString holdCountdown(int seconds)
{
    return QStringLiteral("If the service isn't back in %1 s, the session ends.").arg(seconds);
}

QString partnerAwayCountdown(int seconds)
{
    return QStringLiteral("The session ends in %1 s if it isn't back.").arg(seconds);
}

QString partnerAwayText(const QString& name)
{
    return (name.isEmpty() ? QStringLiteral("The other device") : name)
        + QStringLiteral(" lost its connection to the Farolivent service. The session continues while it reconnects.");
}

QString holdReasonText(bool restarting)
{
    return restarting
        ? QStringLiteral("The Farolivent service is restarting. The session continues meanwhile.")
        : QStringLiteral("Lost the connection to the Farolivent service. The session continues while it reconnects.");
}

QString reconnectedText()
{
    return QStringLiteral("Reconnected to the service.");
}

QString holdEndedText()
{
    return QStringLiteral("The connection to the service was lost, so the session ended.");
}

std::optional<QString> holdLineOf(bool restarting, bool host, std::optional<qint64> remainingMs)
{
    if (!remainingMs)
        return std::nullopt;
    QString line = holdReasonText(restarting);
    if (host)
        line += QStringLiteral(" Sharing continues. Stop ends the session now.");
    // 10000 ms left gives "10 s" and 10001 ms gives no countdown. Past the deadline the line
    // stays, without one.
    if (*remainingMs > 0 && *remainingMs <= holdCountdownFromMs)
        line += QLatin1Char(' ') + holdCountdown(countdownSeconds(*remainingMs));
    return line;
}

std::optional<QString> partnerAwayLineOf(const QString& name, std::optional<qint64> sinceMs,
                                         std::optional<qint64> untilMs, qint64 nowMs)
{
    // At 2999 ms there is no line yet, at 3000 ms there is, so short dropouts go unmentioned.
    if (!sinceMs || nowMs - *sinceMs < partnerAwayShownAfterMs)
        return std::nullopt;
    QString line = partnerAwayText(name);
    if (untilMs) {
        const qint64 remaining = *untilMs - nowMs;
        if (remaining > 0 && remaining <= holdCountdownFromMs)
            line += QLatin1Char(' ') + partnerAwayCountdown(countdownSeconds(remaining));
    }
    return line;
}

} // namespace fv
