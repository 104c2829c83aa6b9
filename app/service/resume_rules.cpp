/*
 * Builds the claim for held sessions, picks the service's answer for one of them and judges
 * whether that session goes on. The ids claimed by resumeClaim must be handed to resumeAnswerFor
 * in the same order, since the first id is answered in another place than the rest. Its result
 * goes to resumeOutcome, which compares it with the session as held before the loss. holdDeadline
 * gives the time limit of the hold. All of it works on its arguments alone.
 */
#include "service/resume_rules.h"

#include "text/end_reasons.h"
#include "service/link_timing.h"
#include "text/text_rules.h"

#include <algorithm>
#include <cmath>

namespace fv {

using Json = nlohmann::ordered_json;

namespace {

// Reads a member without throwing or inserting: a missing key, or a value that is no map, gives
// one shared null, so lookups can be used in comparisons directly. The result refers into `map`,
// which must therefore outlive it; do not pass a temporary.
const Json& member(const Json& map, const char* key)
{
    static const Json null;
    if (!map.is_object())
        return null;
    const auto it = map.find(key);
    return it == map.end() ? null : *it;
}

} // namespace

ResumeClaim resumeClaim(const QStringList& heldIds, bool multi)
{
    ResumeClaim claim;
    if (heldIds.isEmpty())
        return claim;
    claim.resume = heldIds.first();
    if (multi && heldIds.size() > 1)
        claim.resumeMore = heldIds.mid(1);
    return claim;
}

std::optional<Json> resumeAnswerFor(const Json& message, const QStringList& claimedIds,
                                    const std::optional<QString>& heldId)
{
    // This also guarantees that claimedIds is not empty, which first() below requires.
    if (!heldId || !claimedIds.contains(*heldId))
        return std::nullopt;
    // A missing `resume` yields the null of member(), which resumeOutcome judges as a lost
    // session, just as it does no answer.
    if (claimedIds.first() == *heldId)
        return member(message, "resume");
    const Json& more = member(message, "resumeMore");
    if (!more.is_array())
        return std::nullopt;
    // Comparing as JSON values means that a sessionId that is a number does not match a text with
    // the same digits. With repeated ids the first entry wins.
    const Json wanted = jsonString(*heldId);
    for (const Json& answer : more) {
        if (answer.is_object() && member(answer, "sessionId") == wanted)
            return answer;
    }
    return std::nullopt;
}

ResumeOutcome ResumeOutcome::tamperedOutcome()
{
    ResumeOutcome outcome;
    outcome.tampered = true;
    return outcome;
}

ResumeOutcome ResumeOutcome::connectionLost()
{
    ResumeOutcome outcome;
    outcome.reason = QStringLiteral("connection_lost");
    return outcome;
}

QString ResumeOutcome::toString() const
{
    if (tampered)
        return QStringLiteral("ResumeOutcome(tampered)");
    if (resumed) {
        return u"ResumeOutcome(resumed, peerAway: " + QString::fromLatin1(peerAway ? "true" : "false")
            + u", peerGraceSeconds: " + (peerGraceSeconds ? QString::number(*peerGraceSeconds) : QStringLiteral("null"))
            + u')';
    }
    return u"ResumeOutcome(over, " + reason + u", " + endedBy.value_or(QStringLiteral("null")) + u')';
}

QString resumeModeOf(const Json& session)
{
    // Any other value, also a missing or misspelt mode, counts as attended.
    return member(session, "mode") == "unattended" ? QStringLiteral("unattended") : QStringLiteral("attended");
}

ResumeOutcome resumeOutcome(const std::optional<Json>& answer, const Json& heldSession, const QString& role)
{
    const Json id = jsonString(jsonText(member(heldSession, "id")));
    const char* ownKey = role == u"host" ? "hostDeviceId" : "controllerDeviceId";
    const char* otherKey = role == u"host" ? "controllerDeviceId" : "hostDeviceId";

    // Only a JSON true counts; 1 or "true" falls through to the ended case. Tampering is therefore
    // judged only where the answer claims that the session goes on.
    if (answer && answer->is_object() && member(*answer, "resumed") == true) {
        const Json& session = member(*answer, "session");
        if (!session.is_object())
            return ResumeOutcome::tamperedOutcome();
        // The id stands twice in the answer, beside the session and inside it, and both must be
        // the held one.
        if (member(*answer, "sessionId") != id || member(session, "id") != id)
            return ResumeOutcome::tamperedOutcome();
        if (resumeModeOf(session) != resumeModeOf(heldSession))
            return ResumeOutcome::tamperedOutcome();
        if (member(session, ownKey) != member(heldSession, ownKey)
            || member(session, otherKey) != member(heldSession, otherKey))
            return ResumeOutcome::tamperedOutcome();
        ResumeOutcome outcome;
        outcome.resumed = true;
        outcome.session = session;
        outcome.peerAway = member(*answer, "peerAway") == true;
        // The grace is read only while the partner is away; otherwise it stays unset, and a number
        // sent along is ignored.
        if (outcome.peerAway)
            outcome.peerGraceSeconds = graceLeft(member(*answer, "peerGraceSeconds"));
        return outcome;
    }

    QString reason;
    if (answer && answer->is_object() && member(*answer, "reason").is_string())
        reason = endReasonText(member(*answer, "reason"));
    ResumeOutcome outcome;
    // Reached with no answer, a null, or a reason that is missing or gives no text. In these cases
    // endedBy stays unset as well.
    if (reason.isEmpty()) {
        outcome.reason = QStringLiteral("connection_lost");
    } else {
        outcome.reason = reason;
        // `answer` can be dereferenced here because a non-empty reason was read from it above.
        outcome.endedBy = endedByRole(member(*answer, "endedBy"));
    }
    return outcome;
}

int graceLeft(const Json& value)
{
    double seconds = 0;
    if (value.is_number()) {
        seconds = value.get<double>();
    } else if (value.is_string()) {
        const QString text = trimJs(jsonText(value));
        if (!text.isEmpty()) {
            bool ok = false;
            seconds = text.toDouble(&ok);
            if (!ok)
                seconds = 0;
        }
    } else if (value.is_boolean()) {
        seconds = value.get<bool>() ? 1 : 0;
    }
    // Texts such as "inf" or "nan" convert without an error, so the check is needed for them too.
    // The clamp then has to precede the cast, as a double beyond the range of int has no defined
    // conversion.
    if (!std::isfinite(seconds))
        return 0;
    return int(std::clamp(std::ceil(seconds), 0.0, 30.0));
}

std::int64_t holdDeadline(std::int64_t nowMs, std::int64_t lastIncomingMs, const Json& graceSeconds)
{
    const int g = validGrace(graceSeconds);
    if (g == 0)
        return 0;
    // With now 100000, last frame 98000 and grace 20, the earlier start is 95000 and the deadline
    // 115000. A last frame at 90000 would give 110000.
    return std::min(nowMs - 5000, lastIncomingMs) + std::int64_t(g) * 1000;
}

} // namespace fv
