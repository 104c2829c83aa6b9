/*
 * Builds the English sentences and labels for sessions: permission changes, refusals, waits,
 * unread counts, times and durations. It also classifies how a request ended and maps a point in
 * the view to a point in the video. The functions hold no changing state; the caller passes in
 * everything they depend on, including the current time. Wire values are read through `timeOf` and
 * `member`, which turn missing or mistyped data into none or null, and the waits and durations
 * share `formatDuration`.
 */
#include "text/protocol_texts.h"
#include "text/capability.h"

#include "text/desk_ids.h"
#include "text/iso_time.h"
#include "text/text_rules.h"
#include "text/zone.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace fv {

using Json = nlohmann::ordered_json;
using std::chrono::microseconds;

namespace {

// Gives none for an unknown name and also for screen view and input control. Input control has its
// own sentences in `permissionChangeNotice`; a change of screen view alone therefore yields no
// notice.
std::optional<QString> capabilityPhrase(const QString& name)
{
    const auto capability = parseCapability(name);
    if (!capability)
        return std::nullopt;
    switch (*capability) {
    case Capability::chat:
        return QStringLiteral("chat");
    case Capability::filesSend:
        return QStringLiteral("sending files to this desk");
    case Capability::filesReceive:
        return QStringLiteral("receiving files from this desk");
    case Capability::clipboardWrite:
        return QStringLiteral("sending clipboard text");
    case Capability::clipboardRead:
        return QStringLiteral("getting clipboard text");
    case Capability::audioListen:
        return QStringLiteral("computer audio");
    case Capability::screenView:
    case Capability::inputControl:
        break;
    }
    return std::nullopt;
}

// Joins the phrases in the order of `set`, with "and" before the last. Chat plus both file
// directions gives "chat and file transfer", while one direction alone keeps its own wording. An
// empty result means there is nothing to say, and the caller tests for that.
QString phraseList(const QStringList& set)
{
    const QString filesSend = wireName(Capability::filesSend);
    const QString filesReceive = wireName(Capability::filesReceive);
    const bool bothFiles = set.contains(filesSend) && set.contains(filesReceive);
    QStringList phrases;
    for (const QString& name : set) {
        auto phrase = capabilityPhrase(name);
        if (!phrase)
            continue;
        if (bothFiles && (name == filesSend || name == filesReceive))
            phrase = QStringLiteral("file transfer");
        // With both file directions present, the second one yields "file transfer" again and is
        // dropped here.
        if (!phrases.contains(*phrase))
            phrases.append(*phrase);
    }
    if (phrases.size() <= 1)
        return phrases.value(0);
    const QString last = phrases.takeLast();
    return phrases.join(QStringLiteral(", ")) + u" and " + last;
}

// Set difference that keeps the order of `from`, so the phrases built from it follow the order of
// the caller's list.
QStringList without(const QStringList& from, const QStringList& remove)
{
    QStringList out;
    for (const QString& name : from) {
        if (!remove.contains(name))
            out.append(name);
    }
    return out;
}

// Whole seconds of a wait, rounded up, at least 1.
qint64 waitSeconds(microseconds wait)
{
    // Parts of a millisecond are dropped before rounding up: 2001 ms gives (2001 + 999) / 1000 = 3
    // s, and 2000 ms gives 2 s. Zero and negative waits end up as 1 s.
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count();
    const qint64 seconds = ms > 0 ? (ms + 999) / 1000 : 0;
    return seconds < 1 ? 1 : seconds;
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// Midnight and noon both leave remainder 0 and must read 12; 13 becomes 1.
int hour12(int hour)
{
    return hour % 12 == 0 ? 12 : hour % 12;
}

QString dateText(const QDate& date)
{
    return QString::number(date.month()) + u'/' + QString::number(date.day()) + u'/' + QString::number(date.year());
}

std::optional<QDateTime> timeOf(const Json& value)
{
    if (!value.is_string())
        return std::nullopt;
    const QString text = jsonText(value);
    if (text.isEmpty())
        return std::nullopt;
    return parseIsoTime(text);
}

// Returns a reference into `map`, or to a shared static null if the key is missing or `map` is no
// object. The caller must keep `map` alive and unchanged while using the result.
const Json& member(const Json& map, const char* key)
{
    static const Json null;
    if (!map.is_object())
        return null;
    const auto it = map.find(key);
    return it == map.end() ? null : *it;
}

} // namespace

// Compares the two lists in both directions. Input control comes first in its own sentences, then
// one sentence for everything else removed and one for everything else added. Going from input
// control and chat to chat and audio listening, host "Ann" gives "Ann turned off keyboard and
// mouse control. You can still view the screen. Ann allowed computer audio."
std::optional<QString> permissionChangeNotice(const QString& hostName, const QStringList& before,
                                              const QStringList& after)
{
    QString host = trimJs(hostName);
    if (host.isEmpty())
        host = QStringLiteral("The host");
    const QStringList removed = without(before, after);
    const QStringList added = without(after, before);
    QStringList sentences;
    if (removed.contains(wireName(Capability::inputControl)))
        sentences << host + u" turned off keyboard and mouse control. You can still view the screen.";
    if (added.contains(wireName(Capability::inputControl)))
        sentences << host + u" allowed keyboard and mouse control.";
    if (const QString list = phraseList(removed); !list.isEmpty())
        sentences << host + u" turned off " + list + u'.';
    if (const QString list = phraseList(added); !list.isEmpty())
        sentences << host + u" allowed " + list + u'.';
    if (sentences.isEmpty())
        return std::nullopt;
    return sentences.join(u' ');
}

// Codes must match exactly; any other text or a non-string gives none, so the caller has to handle
// a reason without a sentence.
std::optional<QString> inputBlockedText(const Json& reason)
{
    if (!reason.is_string())
        return std::nullopt;
    const QString r = jsonText(reason);
    if (r == u"host_app_window")
        return QStringLiteral("The host's Farolivent window can't be controlled remotely.");
    if (r == u"host_confirming")
        return QStringLiteral("The host is answering a question on their screen; remote input is paused.");
    if (r == u"host_busy")
        return QStringLiteral("The host couldn't keep up, so the rest of your typing was dropped.");
    if (r == u"host_secure_desktop")
        return QStringLiteral(
            "The host's screen is locked or showing a security prompt, which can't be controlled remotely.");
    if (r == u"host_elevated_window")
        return QStringLiteral("That window on the host runs as administrator, so it can't be controlled remotely.");
    if (r == u"host_secure_input")
        return QStringLiteral("The host is typing in a password field, which can't be typed into remotely. "
                              "Click somewhere else on the host to continue.");
    return std::nullopt;
}

QString minimizeRefusedText(const Json& reason)
{
    // Unlike `inputBlockedText`, this gives a sentence for any input: a non-string or unknown
    // reason keeps the general ending set below.
    const QString r = reason.is_string() ? jsonText(reason) : QString();
    QString ending = QStringLiteral("that desk cannot minimize its window");
    if (r == u"not_allowed")
        ending = QStringLiteral("keyboard and mouse are not allowed now");
    else if (r == u"host_confirming")
        ending = QStringLiteral("the person there is answering a question");
    else if (r == u"too_soon")
        ending = QStringLiteral("try again in a moment");
    return u"The host did not minimize Farolivent: " + ending;
}

QString minimizedForText(const QString& partner)
{
    return u"Minimised at " + partner + u"'s request";
}

std::optional<QString> sessionRequestMessage(const QString& code, const std::optional<QString>& deskName,
                                             OwnRefusal refusal, bool pairLimit,
                                             const std::optional<qint64>& retryAfterSeconds, bool unattended)
{
    if (code == u"TARGET_UNAVAILABLE") {
        if (unattended)
            return QStringLiteral("This desk is not available for unattended access. It may be offline, the ID may "
                                  "be wrong, or its owner has not turned on unattended access.");
        return QStringLiteral("This desk is not available. It may be offline, busy or the ID may be wrong.");
    }
    if (code == u"CAPABILITY_UNAVAILABLE")
        return QStringLiteral("That desk cannot share its screen.");
    if (code == u"RATE_LIMITED") {
        // A positive retry time gives the exact wait through `cooldownMessage`, the one place here
        // where `refusal`, `deskName` and `pairLimit` matter. A missing, zero or negative time
        // falls through to the texts that say "a few minutes".
        if (retryAfterSeconds && *retryAfterSeconds > 0)
            return cooldownMessage(refusal, std::chrono::seconds(*retryAfterSeconds), deskName, pairLimit);
        if (unattended)
            return QStringLiteral(
                "Too many unattended connection attempts to this desk. Wait a few minutes before trying again.");
        return QStringLiteral("Too many connection requests. Wait a few minutes before trying again.");
    }
    return std::nullopt;
}

// A sign-in refusal is decided first, whatever `pairLimit` says. The desk is named just for a pair
// limit, with "this desk" standing in when there is no name to show. A wait of 89.2 s is rounded
// up to 90 s and reads "1 min 30 s".
QString cooldownMessage(OwnRefusal refusal, microseconds wait, const std::optional<QString>& desk, bool pairLimit)
{
    const QString t = formatDuration(std::chrono::seconds(waitSeconds(wait)));
    if (refusal == OwnRefusal::signIn)
        return u"Wait " + t + u" before signing in to this desk again.";
    if (!pairLimit) {
        if (refusal == OwnRefusal::request)
            return u"This desk isn't taking another request from you yet. Try again in " + t + u'.';
        return u"This desk isn't taking new requests right now. Try again in " + t + u'.';
    }
    QString name = desk ? displayName(*desk) : QString();
    if (name.isEmpty())
        name = QStringLiteral("this desk");
    return u"Too many requests to " + name + u". Wait " + t + u" before trying again.";
}

// Uses the same rounding as the cooldown texts, so the countdown reads "1 s" at the end and not "0
// s".
QString lockoutCountdown(microseconds wait)
{
    return u"Locked out after too many failed attempts. Try again in "
        + formatDuration(std::chrono::seconds(waitSeconds(wait))) + u'.';
}

// Either part may be absent, and with neither the result is empty, which `unreadName` relies on to
// leave the name as it is. A count of zero or less adds no message part.
QString unreadText(int count, bool fileOfferWaits)
{
    QStringList parts;
    if (count > 0)
        parts << QString::number(count) + u" new " + (count == 1 ? u"message" : u"messages");
    if (fileOfferWaits)
        parts << QStringLiteral("File offer waiting");
    return parts.join(QStringLiteral(" · "));
}

QString unreadName(const QString& name, int count, bool fileOfferWaits)
{
    const QString unread = unreadText(count, fileOfferWaits);
    return unread.isEmpty() ? name : QString(name + u", " + unread);
}

QString captureSourceLabel(const QString& name, bool isScreen, int screenCount, int index)
{
    // Screens are labelled by position, not by `name`; `index` counts from 0, so index 1 of two
    // screens is "Screen 2".
    if (isScreen)
        return screenCount > 1 ? QString(u"Screen " + QString::number(index + 1)) : QStringLiteral("Entire screen");
    const QString trimmed = trimJs(name);
    return trimmed.isEmpty() ? QStringLiteral("Untitled window") : trimmed;
}

// Cuts to whole seconds and shows at most two units. From one hour on the seconds are left out:
// 3725 s gives "1 h 2 min" and 3659 s gives "1 h", while 60 s gives "1 min". A negative duration
// gives an empty text, which `sessionDuration` passes on when the end lies before the start.
QString formatDuration(microseconds duration)
{
    if (duration.count() < 0)
        return {};
    const qint64 total = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    const qint64 h = total / 3600;
    const qint64 m = (total / 60) % 60;
    const qint64 s = total % 60;
    if (h > 0)
        return m == 0 ? QString(QString::number(h) + u" h")
                      : QString(QString::number(h) + u" h " + QString::number(m) + u" min");
    if (total < 60)
        return QString::number(s) + u" s";
    return s == 0 ? QString(QString::number(m) + u" min")
                  : QString(QString::number(m) + u" min " + QString::number(s) + u" s");
}

QString formatSessionTime(const Json& value)
{
    const auto time = timeOf(value);
    if (!time)
        return QStringLiteral("—");
    const QDateTime local = inZone(*time);
    const QTime t = local.time();
    return dateText(local.date()) + u", " + QString::number(hour12(t.hour())) + u':' + twoDigits(t.minute()) + u':'
        + twoDigits(t.second()) + (t.hour() >= 12 ? u" PM" : u" AM");
}

QString noteTime(const QDateTime& time, const QDateTime& now)
{
    // Both times go through the same zone conversion before their dates are compared; otherwise a
    // note near midnight could be put on the wrong day.
    const QDateTime local = inZone(time);
    const QDateTime today = inZone(now);
    const QTime t = local.time();
    const QString clock = QString::number(hour12(t.hour())) + u':' + twoDigits(t.minute())
        + (t.hour() >= 12 ? u" PM" : u" AM");
    if (local.date() == today.date())
        return clock;
    return dateText(local.date()) + u", " + clock;
}

QString sessionDuration(const Json& start, const Json& end)
{
    const auto from = timeOf(start);
    const auto to = timeOf(end);
    if (!from || !to)
        return {};
    // The difference is taken between epoch milliseconds, so start and end may carry different
    // zones.
    return formatDuration(std::chrono::milliseconds(to->toMSecsSinceEpoch() - from->toMSecsSinceEpoch()));
}

QString historyDuration(const Json& entry)
{
    const Json& reason = member(entry, "reason");
    // These two endings show no duration, even if the entry has both times.
    if (reason == "authentication_failed" || reason == "authentication_cancelled")
        return {};
    // A pointer is used because the choice may move to "acceptedAt", and a reference can't be
    // rebound. The fallback applies to a missing or null "connectedAt"; one that is present but
    // unreadable gives an empty duration. A missing "endedAt" does too.
    const Json* start = &member(entry, "connectedAt");
    if (start->is_null())
        start = &member(entry, "acceptedAt");
    if (start->is_null())
        return {};
    return sessionDuration(*start, member(entry, "endedAt"));
}

// Decides which kind of refusal, if any, an ended attempt counts as; `cooldownMessage` words its
// text by this value. The order matters: the four reasons below decide first, whoever ended the
// session, and the timings are looked at just for an end by the controller.
OwnRefusal refusalOf(bool authenticated, const std::optional<QString>& ender,
                     const std::optional<microseconds>& requestWaited, const QString& reason, bool unattended,
                     const std::optional<microseconds>& afterAccept)
{
    using namespace std::chrono_literals;
    const QString r = trimJs(reason);
    if (r == u"authentication_failed" || r == u"authentication_cancelled")
        return OwnRefusal::signIn;
    if (r == u"host_rejected" || r == u"request_timeout")
        return OwnRefusal::request;
    // An absent `ender` also differs from "controller", so an unknown ender gives none.
    if (ender != QStringLiteral("controller"))
        return OwnRefusal::none;
    // For an attended or already authenticated session the length of the wait decides: ended after
    // 9 s gives none, after 12 s a request refusal. An unknown wait gives none.
    if (!unattended || authenticated)
        return requestWaited && *requestWaited >= 10s ? OwnRefusal::request : OwnRefusal::none;
    // What remains is an unattended session that was not authenticated. Here an unknown time
    // counts as a sign-in refusal, the reverse of the case above, and so does anything below 35 s.
    return !afterAccept || *afterAccept < 35s ? OwnRefusal::signIn : OwnRefusal::none;
}

QString inactivityWarningText(int secondsLeft)
{
    return u"Ending in " + QString::number(secondsLeft) + u" s — no activity";
}

// Maps a view position to fractions of the video, which is scaled to fit and centred. For an 800
// by 800 view and a 1600 by 800 video the scale is 0.5, so the picture is 800 by 400 with bars of
// 200 above and below. The point (400, 300) gives 0.5 and (300 - 200) / 400 = 0.25, while y = 100
// lies in the bar and gives none.
std::optional<std::array<double, 2>> videoPoint(double x, double y, double viewWidth, double viewHeight,
                                                double videoWidth, double videoHeight)
{
    // The sizes are divisors further down, so zero, negative and non-finite ones are turned away
    // first.
    for (double size : {viewWidth, viewHeight, videoWidth, videoHeight}) {
        if (!std::isfinite(size) || size <= 0)
            return std::nullopt;
    }
    const double scale = std::min(viewWidth / videoWidth, viewHeight / videoHeight);
    const double shownWidth = videoWidth * scale;
    const double shownHeight = videoHeight * scale;
    const double nx = (x - (viewWidth - shownWidth) / 2) / shownWidth;
    const double ny = (y - (viewHeight - shownHeight) / 2) / shownHeight;
    // The edges 0 and 1 count as inside. NaN would pass every range comparison, hence the separate
    // finite checks.
    if (!std::isfinite(nx) || !std::isfinite(ny) || nx < 0 || nx > 1 || ny < 0 || ny > 1)
        return std::nullopt;
    return std::array<double, 2>{nx, ny};
}

} // namespace fv
