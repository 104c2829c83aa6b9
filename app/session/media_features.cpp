/*
 * Builds and checks the JSON messages in which two desks announce media features and settle the
 * sharing of sound, and words the outcome for the user. A reader rejects the whole message at the
 * first failed check, and free text from the peer is cleaned before it is kept or shown. The
 * validators look at form alone; soundRequestDecision() then weighs the host's facts, and its
 * result and reason are shaped to go into soundReplyMessage(). The check for foreign audio stands
 * apart and works on connection statistics. No call leaves state behind for the next.
 */
#include "session/media_features.h"

#include <map>

#include "text/text_rules.h"

namespace fv {

using Json = nlohmann::ordered_json;

namespace {

constexpr qsizetype kReasonLimit = 200;

bool hiddenForSound(char32_t c)
{
    // These two separators have Unicode categories of their own, neither control nor format, so
    // the category test below would let them through.
    if (c == 0x2028 || c == 0x2029)
        return true;
    const auto category = QChar::category(c);
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

bool featureName(const QString& name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (QChar c : name) {
        const char16_t u = c.unicode();
        // Only lowercase ASCII passes, so two names cannot differ merely by case or by look-alike
        // letters.
        if (!((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '.'))
            return false;
    }
    return true;
}

} // namespace

const QStringList& ownMediaFeatures()
{
    static const QStringList names{QStringLiteral("sound.request"), QStringLiteral("media.renegotiate"),
                                   QStringLiteral("quality")};
    return names;
}

QString cleanSoundText(const QString& text)
{
    QString spaced;
    spaced.reserve(text.size());
    bool inRun = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        qsizetype units = 1;
        // A pair must be joined before its category is looked up, since half a pair has only the
        // surrogate category and a format character beyond U+FFFF would slip by. A lone half is
        // kept as it is.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        if (hiddenForSound(c)) {
            // Only the first hidden character of a run adds a space: "a", NUL, U+200B, "b" becomes
            // "a b", so the two words do not merge.
            if (!inRun)
                spaced += u' ';
            inRun = true;
        } else {
            spaced += text.mid(i, units);
            inRun = false;
        }
        i += units - 1;
    }
    // Collapsing comes after the replacement because a new space may stand beside an ordinary one.
    // The limit is applied last, so discarded white space does not use it up.
    QString out = trimJs(collapseJsSpace(spaced));
    if (out.size() > kReasonLimit) {
        qsizetype cut = kReasonLimit;
        // If unit 199 is the first half of a pair, the cut would split it, so the text ends at 199
        // units instead of 200.
        if (out[cut - 1].isHighSurrogate())
            --cut;
        out.truncate(cut);
    }
    return out;
}

QString cleanSoundText(const Json& value)
{
    if (value.is_null())
        return {};
    if (value.is_string())
        return cleanSoundText(QString::fromStdString(value.get<std::string>()));
    // The JSON text form stands in for other types: the number 5 becomes "5" and an object its
    // braces and all.
    return cleanSoundText(QString::fromStdString(value.dump()));
}

Json featuresMessage(std::optional<bool> soundAvailable, const QString& reason)
{
    Json message;
    message["v"] = 1;
    message["type"] = "features";
    Json names = Json::array();
    for (const QString& name : ownMediaFeatures())
        names.push_back(name.toStdString());
    message["features"] = std::move(names);
    if (soundAvailable) {
        message["sound"] = *soundAvailable ? "available" : "unavailable";
        const QString cleaned = cleanSoundText(reason);
        // A reason given together with available sound is dropped, which matches what
        // readFeatures() keeps on the other side.
        if (!*soundAvailable && !cleaned.isEmpty())
            message["soundReason"] = cleaned.toStdString();
    }
    return message;
}

std::optional<PeerFeatures> readFeatures(const Json& message)
{
    // The object test must come first, since value() throws on other types. A missing type reads
    // as null and so fails the comparison.
    if (!message.is_object() || message.value("type", Json()) != Json("features"))
        return std::nullopt;
    const auto list = message.find("features");
    // The limit counts raw entries, before the set removes duplicates: 33 copies of one name are
    // refused.
    if (list == message.end() || !list->is_array() || list->size() > 32)
        return std::nullopt;
    PeerFeatures features;
    for (const Json& entry : *list) {
        if (!entry.is_string())
            return std::nullopt;
        const QString name = QString::fromStdString(entry.get<std::string>());
        if (!featureName(name))
            return std::nullopt;
        features.names.insert(name);
    }
    if (const auto sound = message.find("sound"); sound != message.end() && !sound->is_null()) {
        if (*sound != Json("available") && *sound != Json("unavailable"))
            return std::nullopt;
        // The comparison above has proved this is a string, so the conversion cannot throw.
        features.sound = QString::fromStdString(sound->get<std::string>());
    }
    const auto reason = message.find("soundReason");
    if (reason != message.end() && !reason->is_null() && !reason->is_string())
        return std::nullopt;
    // A reason of the wrong type fails the message whatever the sound state, but a valid one is
    // kept only for "unavailable". A null one becomes the empty text.
    if (features.sound == QStringLiteral("unavailable") && reason != message.end())
        features.soundReason = cleanSoundText(*reason);
    return features;
}

QString soundBlockedReason(const PeerFeatures& features)
{
    // An absent value also differs from "unavailable", so a peer that said nothing about sound is
    // not reported as blocked.
    if (features.sound != QStringLiteral("unavailable"))
        return {};
    return features.soundReason.isEmpty() ? QStringLiteral("This computer cannot share its sound.")
                                          : features.soundReason;
}

QString soundReplyText(const QString& result, const Json& reason)
{
    const QString cleaned = cleanSoundText(reason);
    if (result == QStringLiteral("allowed"))
        return QStringLiteral("The host is sharing this computer's sound.");
    if (result == QStringLiteral("busy"))
        return QStringLiteral("The host is already answering a request for sound.");
    if (result == QStringLiteral("denied"))
        return cleaned.isEmpty() ? QStringLiteral("The host declined to share sound.") : cleaned;
    // "unavailable" and any unrecognized result end here, so the user gets a text in every case.
    return cleaned.isEmpty() ? QStringLiteral("This computer cannot share its sound.") : cleaned;
}

bool shortText(const Json& value, qsizetype limit)
{
    if (!value.is_string())
        return false;
    const qsizetype size = QString::fromStdString(value.get<std::string>()).size();
    return size >= 1 && size <= limit;
}

bool validSoundRequest(const Json& message)
{
    return message.is_object() && message.value("type", Json()) == Json("sound.request")
        && shortText(message.value("id", Json()), 64);
}

bool validSoundReply(const Json& message)
{
    if (!message.is_object() || message.value("type", Json()) != Json("sound.reply")
        || !shortText(message.value("inReplyTo", Json()), 64))
        return false;
    static const Json results = Json::array({"allowed", "denied", "unavailable", "busy"});
    const Json result = message.value("result", Json());
    // Whole JSON values are compared, so a missing or non-text result equals none of the four and
    // is refused without a conversion that could throw.
    if (std::find(results.begin(), results.end(), result) == results.end())
        return false;
    const Json reason = message.value("reason", Json());
    return reason.is_null() || reason.is_string();
}

SoundRequestDecision soundRequestDecision(const SoundRequestFacts& f)
{
    // The first test that applies decides, so their order is part of the rule: lasting obstacles
    // come before passing ones such as a held session or a busy host.
    const QString unavailable = QStringLiteral("unavailable");
    if (f.unattended)
        return {false, unavailable, QStringLiteral("Sound is not shared in unattended sessions.")};
    if (!f.audio)
        return {false, unavailable,
                f.guardReason.isEmpty() ? QStringLiteral("This computer cannot share its sound.") : f.guardReason};
    if (!f.requested)
        return {false, unavailable, QStringLiteral("This session did not ask for sound.")};
    // This precedes the held and busy tests, so a repeated request for sound already shared is
    // confirmed even during an outage.
    if (f.granted && f.sharing)
        return {false, QStringLiteral("allowed"), {}};
    if (!f.sharing && !f.startLater)
        return {false, unavailable,
                QStringLiteral("This computer can share its sound only when it accepts a session.")};
    if (f.held)
        return {false, unavailable, QStringLiteral("Reconnecting to the service. Ask again in a moment.")};
    if (f.busy)
        return {false, QStringLiteral("busy"), {}};
    // After a decline at 10,000 ms, a request at 39,999 is denied without a question and one at
    // 40,000 is asked again.
    if (!f.lastDeclineMs || f.nowMs - *f.lastDeclineMs >= 30000)
        return {true, {}, {}};
    return {false, QStringLiteral("denied"), QStringLiteral("The host declined sound a moment ago.")};
}

Json soundReplyMessage(const QString& inReplyTo, const QString& result, const QString& reason)
{
    Json reply;
    reply["v"] = 1;
    reply["type"] = "sound.reply";
    reply["inReplyTo"] = inReplyTo.toStdString();
    reply["result"] = result.toStdString();
    if (!reason.isEmpty())
        reply["reason"] = reason.toStdString();
    return reply;
}

namespace {

QString idText(const nlohmann::json& value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return value.is_null() ? QString() : QString::fromStdString(value.dump());
}

} // namespace

std::optional<QString> foreignAudioSource(const std::vector<nlohmann::json>& stats, const QStringList& localAudioTracks)
{
    // The map borrows pointers into `stats`, which must stay unchanged while it is used. For a
    // repeated id the first entry wins.
    std::map<QString, const nlohmann::json*> byId;
    for (const auto& entry : stats)
        if (entry.is_object() && entry.contains("id"))
            byId.emplace(idText(entry["id"]), &entry);
    // This needs a second pass because a sound may be listed before the source it names.
    for (const auto& entry : stats) {
        if (!entry.is_object() || entry.value("type", nlohmann::json()) != "outbound-rtp")
            continue;
        // Entries without `kind` are judged by `mediaType` instead.
        const nlohmann::json kind = entry.contains("kind") ? entry["kind"] : entry.value("mediaType", nlohmann::json());
        if (kind != "audio" || !entry.contains("mediaSourceId"))
            continue;
        const auto source = byId.find(idText(entry["mediaSourceId"]));
        // A source that cannot be found or has no usable track identifier is skipped, not counted
        // as foreign.
        if (source == byId.end())
            continue;
        const nlohmann::json track = source->second->value("trackIdentifier", nlohmann::json());
        if (!track.is_string())
            continue;
        const QString identifier = QString::fromStdString(track.get<std::string>());
        if (!identifier.isEmpty() && !localAudioTracks.contains(identifier))
            return identifier;
    }
    return std::nullopt;
}

} // namespace fv
