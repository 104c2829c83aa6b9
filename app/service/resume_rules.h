#pragma once
// The rules of claiming held sessions back after a short loss of the signaling link: the
// claim in "authenticate", finding the service's answer for a held session, judging it
// (resumed, over or tampered), the partner's remaining grace and the hold deadline.
#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace fv {

struct ResumeClaim {
    std::optional<QString> resume;         // the first held session
    std::optional<QStringList> resumeMore; // the others, only when several sessions are supported
};

// Nothing without held sessions; otherwise the first id, and the rest when `multi` is true.
ResumeClaim resumeClaim(const QStringList& heldIds, bool multi);

// The answer in an "authenticated" message for the held session `heldId`, given the ids the
// answered "authenticate" claimed: `resume` for the first, the matching map of `resumeMore`
// for the others, none when the session was not claimed or has no answer.
std::optional<nlohmann::ordered_json> resumeAnswerFor(const nlohmann::ordered_json& message,
                                                      const QStringList& claimedIds,
                                                      const std::optional<QString>& heldId);

struct ResumeOutcome {
    bool tampered = false;
    bool resumed = false;
    bool peerAway = false;
    std::optional<nlohmann::ordered_json> session;
    std::optional<int> peerGraceSeconds;
    QString reason;
    std::optional<QString> endedBy;

    static ResumeOutcome tamperedOutcome();
    // The plain loss, for a hold without any grace from the service.
    static ResumeOutcome connectionLost();
    QString toString() const;
    bool operator==(const ResumeOutcome&) const = default;
};

// Judges one answer for the held session (a map with `id`, `mode`, `hostDeviceId` and
// `controllerDeviceId`) on a desk of `role`. A claimed resume that does not fit the held
// session in id, mode or either device is tampered.
ResumeOutcome resumeOutcome(const std::optional<nlohmann::ordered_json>& answer,
                            const nlohmann::ordered_json& heldSession, const QString& role);

// Seconds of the partner's grace left, rounded up and clamped to 0..30.
int graceLeft(const nlohmann::ordered_json& value);
// "unattended" when the session map's `mode` says so, else "attended".
QString resumeModeOf(const nlohmann::ordered_json& session);
// When a hold must end, in ms since the epoch: the grace counted from the last frame of the
// service, and no later than from 5 s before now; 0 when there is no valid grace.
std::int64_t holdDeadline(std::int64_t nowMs, std::int64_t lastIncomingMs, const nlohmann::ordered_json& graceSeconds);

} // namespace fv
