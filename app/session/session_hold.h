#pragma once
// The texts of a session held through an outage of the service link, and of a partner whose
// own link is away: the status lines the screens show and their countdowns.
#include <QString>
#include <QtGlobal>
#include <optional>

namespace fv {

// The line while this desk holds its session: why, what the host may still do, and in the last
// 10 s how long is left.
inline constexpr qint64 holdCountdownFromMs = 10'000;
// The partner's outage is shown once it has lasted this long.
inline constexpr qint64 partnerAwayShownAfterMs = 3'000;
// "Reconnected to the service." shows this long after a resume.
inline constexpr qint64 reconnectedShownMs = 3'000;
// The status ticker's period.
inline constexpr qint64 holdTickMs = 250;

// Whole seconds of `remainingMs`, rounded up; 0 when it is not positive.
int countdownSeconds(qint64 remainingMs);
QString holdCountdown(int seconds);
QString partnerAwayCountdown(int seconds);
// `name` is the partner's cleaned name; empty gives "The other device".
QString partnerAwayText(const QString& name);
// The first part of the hold line: a restart of the service or a lost link.
QString holdReasonText(bool restarting);
QString reconnectedText();
QString holdEndedText();

// The hold line: none without a deadline; with `remainingMs` above 0 and at most 10 s, its
// countdown.
std::optional<QString> holdLineOf(bool restarting, bool host, std::optional<qint64> remainingMs);
// The partner line: none without a start or before it lies 3 s in the past; the countdown only
// with an end (`untilMs`) above 0 and at most 10 s ahead.
std::optional<QString> partnerAwayLineOf(const QString& name, std::optional<qint64> sinceMs,
                                         std::optional<qint64> untilMs, qint64 nowMs);

} // namespace fv
