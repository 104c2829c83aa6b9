#pragma once
// The waits before a desk may be asked for a session again: the service's rate limit after a
// refused request, the pair limit of unattended requests to one desk, and the lockout after
// failed unattended sign-ins. Each is kept per desk ID (in its plain nine-digit form) until
// it runs out; the longest running one decides the wait and its sentence.
#include "text/protocol_texts.h"

#include <QString>
#include <QStringList>
#include <map>
#include <optional>

namespace fv {

class Clock;

class RequestWaits {
public:
    // The expiry check runs this long after the earliest end, so that the wait has surely run
    // out when the screens look.
    static constexpr qint64 expiryMarginMs = 50;
    // A countdown sentence never says less than this.
    static constexpr qint64 shortestShownMs = 1000;

    explicit RequestWaits(const Clock& clock);

    // The service refused a request to `deskId` until `untilMs` (ms since the epoch); a pair
    // limit holds back unattended requests only.
    void rateLimited(const QString& deskId, OwnRefusal kind, qint64 untilMs, bool pairLimit = false);
    // Unattended requests to `deskId` are locked out until `untilMs`.
    void lockedOut(const QString& deskId, qint64 untilMs);
    // Drops the waits that ran out and returns their desks.
    QStringList prune();

    // The remaining wait in ms before `deskId` may be asked again, or none. Attended requests
    // wait for the rate limit only; unattended ones for the longest of all three.
    std::optional<qint64> remaining(const QString& deskId, bool unattended) const;
    // Whether the longest running wait of that request is the lockout (a tie included).
    bool isLockout(const QString& deskId, bool unattended) const;
    // The sentence for a wait of `waitMs` before `deskId` may be asked again (the remaining
    // wait when not given), or none; `deskName` names the desk in the pair-limit sentence.
    std::optional<QString> text(const QString& deskId, std::optional<qint64> waitMs, bool unattended,
                                const std::optional<QString>& deskName) const;
    // The delay until the next expiry check, or none while nothing waits.
    std::optional<qint64> expiryDelay() const;
    bool empty() const { return m_waits.empty() && m_pairWaits.empty() && m_lockouts.empty(); }

private:
    struct Wait {
        OwnRefusal kind = OwnRefusal::none;
        qint64 untilMs = 0;
    };
    const Clock& m_clock;
    std::map<QString, Wait> m_waits;
    std::map<QString, Wait> m_pairWaits;
    std::map<QString, qint64> m_lockouts;
};

} // namespace fv
