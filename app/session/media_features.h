#pragma once
// What the two desks of a session announce to each other once the control channel is open
// (`features`), and the rules of asking the host for its computer sound (`sound.request`,
// `sound.reply`). Pure rules; the session's media part (SessionMedia) sends and keeps them.
#include <nlohmann/json.hpp>

#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace fv {

// The features this desk announces, in this order, in both roles.
const QStringList& ownMediaFeatures();

// What the peer announced. The empty value stands before any `features` of a session.
struct PeerFeatures {
    QSet<QString> names;
    std::optional<QString> sound; // "available" or "unavailable"
    QString soundReason;          // empty unless `sound` is "unavailable"

    bool has(const QString& name) const { return names.contains(name); }
    bool operator==(const PeerFeatures&) const = default;
};

// A short text from the other desk as one line: runs of control and format characters
// (and the line and paragraph separators) become one space, runs of white space one space,
// trimmed, at most 200 UTF-16 code units (a surrogate pair is never cut). Any JSON value
// other than a text is taken in its text form; null becomes "".
QString cleanSoundText(const nlohmann::ordered_json& value);
QString cleanSoundText(const QString& text);

// The `features` message; the sound fields only when `soundAvailable` is given.
nlohmann::ordered_json featuresMessage(std::optional<bool> soundAvailable = std::nullopt, const QString& reason = {});
// None when any check fails: at most 32 names of 1 to 64 characters of [a-z0-9.], `sound`
// absent, null, "available" or "unavailable", `soundReason` absent, null or a text.
std::optional<PeerFeatures> readFeatures(const nlohmann::ordered_json& message);

// Why the peer cannot share its sound; "" when nothing says so.
QString soundBlockedReason(const PeerFeatures& features);
QString soundReplyText(const QString& result, const nlohmann::ordered_json& reason);

bool validSoundRequest(const nlohmann::ordered_json& message);
bool validSoundReply(const nlohmann::ordered_json& message);
// A text of 1 to `limit` UTF-16 code units.
bool shortText(const nlohmann::ordered_json& value, qsizetype limit);

// The host's decision on a `sound.request`.
struct SoundRequestFacts {
    bool unattended = false;
    bool audio = false;      // this computer's sound may be shared at all
    QString guardReason;     // why not
    bool requested = false;  // the session asked for "audio.listen"
    bool granted = false;    // it holds "audio.listen" now
    bool sharing = false;    // local audio tracks exist
    bool startLater = false; // sound can be added to the running session
    bool held = false;       // the session is held while the service link is down
    bool busy = false;       // a request is being decided or sound is starting
    std::optional<qint64> lastDeclineMs;
    qint64 nowMs = 0;
};
struct SoundRequestDecision {
    bool ask = false;
    QString result; // when not asking: "allowed", "denied", "unavailable" or "busy"
    QString reason;
    bool operator==(const SoundRequestDecision&) const = default;
};
SoundRequestDecision soundRequestDecision(const SoundRequestFacts& facts);

// The first sound the host's connection sends whose source is none of `localAudioTracks`:
// among the statistics entries (each with `id` and `type`), an "outbound-rtp" of kind "audio"
// whose `mediaSourceId` names an entry with a non-empty `trackIdentifier` not in the list.
std::optional<QString> foreignAudioSource(const std::vector<nlohmann::json>& stats,
                                          const QStringList& localAudioTracks);

// The `sound.reply` to a request.
nlohmann::ordered_json soundReplyMessage(const QString& inReplyTo, const QString& result, const QString& reason);

} // namespace fv
