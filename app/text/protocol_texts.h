#pragma once
// Sentences and short strings the screens show for protocol values: permission changes,
// refused input and minimize, refused session requests and waits, unread counts, capture
// sources, durations and times, the kind of refusal met at another desk, the inactivity
// countdown, and the mapping of a pointer in the controller's view onto the host's screen.
// None of these texts is translated.
#include <nlohmann/json_fwd.hpp>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <optional>

namespace fv {

// The kind of refusal this desk met at another desk.
enum class OwnRefusal { none, request, signIn };

// What the host changed between two capability sets, as one or two sentences; none when
// nothing with a sentence changed.
std::optional<QString> permissionChangeNotice(const QString& hostName, const QStringList& before,
                                              const QStringList& after);
// The text for an "input.blocked" reason, none for an unknown one.
std::optional<QString> inputBlockedText(const nlohmann::ordered_json& reason);
// "The host did not minimize Farolivent: " and the ending for the "window.result" reason.
QString minimizeRefusedText(const nlohmann::ordered_json& reason);
// "Minimised at <name>'s request".
QString minimizedForText(const QString& partner);

// The text for a refused session request, none for a code without one.
std::optional<QString> sessionRequestMessage(const QString& code, const std::optional<QString>& deskName,
                                             OwnRefusal refusal, bool pairLimit,
                                             const std::optional<qint64>& retryAfterSeconds, bool unattended);
// How long to wait before asking a desk again.
QString cooldownMessage(OwnRefusal refusal, std::chrono::microseconds wait, const std::optional<QString>& desk = {},
                        bool pairLimit = false);
// The lockout countdown after too many failed sign-ins.
QString lockoutCountdown(std::chrono::microseconds wait);

// "3 new messages · File offer waiting"; "" when there is nothing.
QString unreadText(int count, bool fileOfferWaits);
// The name, followed by ", " and `unreadText` when that is not empty.
QString unreadName(const QString& name, int count, bool fileOfferWaits);
// "Screen 2", "Entire screen", a window's name or "Untitled window".
QString captureSourceLabel(const QString& name, bool isScreen, int screenCount, int index);

// "0 s", "1 min 1 s", "1 h 1 min"; "" for a negative duration.
QString formatDuration(std::chrono::microseconds duration);
// An ISO 8601 time as "3/5/2025, 2:07:09 PM" in the chosen zone; "—" for anything else.
QString formatSessionTime(const nlohmann::ordered_json& value);
// The clock alone for a time on the same day as `now`, else the date and the clock.
QString noteTime(const QDateTime& time, const QDateTime& now);
// The length of a history entry's session, "" when it has none.
QString historyDuration(const nlohmann::ordered_json& entry);
// `formatDuration` of end minus start (two ISO 8601 times); "" when either is not a time.
QString sessionDuration(const nlohmann::ordered_json& start, const nlohmann::ordered_json& end);

// Which kind of refusal an ended session was for this desk as controller.
OwnRefusal refusalOf(bool authenticated, const std::optional<QString>& ender,
                     const std::optional<std::chrono::microseconds>& requestWaited, const QString& reason,
                     bool unattended, const std::optional<std::chrono::microseconds>& afterAccept = {});

// "Ending in 12 s — no activity".
QString inactivityWarningText(int secondsLeft);

// A pointer position in the controller's view as a point of the host's screen (each 0..1),
// for a picture shown whole and centred; none over the bars, outside, or for a size that is
// not a finite number above 0.
std::optional<std::array<double, 2>> videoPoint(double x, double y, double viewWidth, double viewHeight,
                                                double videoWidth, double videoHeight);

} // namespace fv
