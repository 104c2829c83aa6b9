// Holding a session through an outage of the service link: whether it may be held, the
// deadline and its timer, the resume once the link is back (or the end), the partner's own
// outages as the service and the partner report them, and the status ticker that keeps the
// screens' lines and countdowns current.
#include "session/session.h"

#include "service/api_error.h"
#include "service/link_timing.h"
#include "service/resume_rules.h"
#include "service/service_link.h"
#include "session/session_hold.h"
#include "session/session_peer.h"
#include "text/capability.h"
#include "text/end_reasons.h"
#include "text/text_rules.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/json_fields.h"

#include <QPointer>
#include <QUrl>

namespace fv {

namespace {

// Close codes after which the desk must not act as if nothing happened: signed out or blocked,
// and taken over by another window.
constexpr int kPolicyClose = 1008;
constexpr int kTakenOver = 4409;
// Unlike the two codes above, a close with this one doesn't rule out a hold; startHold only notes
// it so that the hold line speaks of a restart instead of a lost link.
constexpr int kRestartClose = 1012;

// Builds what the partner's partnerSignaling reads: startHold sends "lost" and finishHold sends
// "back". The receiver ignores other states, so a new one needs a branch there as well.
Json signalingMessage(const char* state)
{
    Json message = Json::object();
    message["v"] = 1;
    message["type"] = "signaling";
    message["state"] = state;
    return message;
}

} // namespace

std::optional<qint64> Session::holdDeadlineMs() const
{
    if (!m_hold)
        return std::nullopt;
    return m_hold->deadlineMs;
}

// A hold needs a positive grace time, an accepted session that isn't ending and a live peer
// connection, because the two desks carry on over that connection alone. An unattended session
// must also have finished its sign-in, which each side checks from its own state. A missing close
// code doesn't prevent a hold.
bool Session::canHold(std::optional<int> closeCode) const
{
    if (m_link.linkGraceSeconds() <= 0 || pending() || m_ending)
        return false;
    if (!m_peer->connected())
        return false;
    if (closeCode == kPolicyClose || closeCode == kTakenOver)
        return false;
    if (unattended())
        return host() ? hostAuthorized() : m_link.controllerAuthState() == ControllerAuthState::authenticated;
    return true;
}

void Session::startHold(std::optional<int> closeCode)
{
    Clock& clock = m_link.deskClock();
    const qint64 now = clock.nowMs();
    // The deadline is worked out from the last frame heard from the service, or from now when none
    // was heard, so silence before the close is taken into account.
    const qint64 deadline = fv::holdDeadline(now, m_link.lastServiceFrameAt().value_or(now),
                                             Json(m_link.linkGraceSeconds()));
    m_hold = Hold{deadline, closeCode == kRestartClose};
    const QString heldId = id();
    // A deadline already in the past gives a delay of 0 instead of a negative one. The callback
    // carries the id held at this moment, so the expiry names this session.
    m_holdTimer = clock.singleShot(std::max<qint64>(0, deadline - now), [this, heldId] { m_link.holdExpired(heldId); });
    sendControl(signalingMessage("lost"));
    syncTick();
    Q_EMIT changed();
}

// The hold and its timer go together: a timer left behind would report the expiry of a hold that
// was already resolved.
void Session::clearHold()
{
    m_hold.reset();
    cancelTimer(m_holdTimer);
}

// Settles a hold once the service has answered, or has given no answer. The result is true only
// when the session goes on; it is false when there was no hold, when the session ends here, or
// when it ended or vanished during one of the waits.
QCoro::Task<bool> Session::finishHold(std::optional<Json> answer)
{
    // Read before clearHold wipes it. Clearing first also stops the deadline timer, so it can't
    // expire the session while the steps below wait.
    const bool wasHeld = m_hold.has_value();
    clearHold();
    if (!wasHeld || m_ending)
        co_return false;
    QPointer<Session> self(this);
    const QString heldId = id();
    Json heldMap = Json::object();
    heldMap["id"] = jsonString(m_record.id);
    heldMap["mode"] = jsonString(m_record.mode);
    heldMap["hostDeviceId"] = jsonString(m_record.hostDeviceId);
    heldMap["controllerDeviceId"] = jsonString(m_record.controllerDeviceId);
    // With no grace time the answer isn't looked at and the outcome counts as a lost connection.
    const ResumeOutcome outcome = m_link.linkGraceSeconds() > 0 ? resumeOutcome(answer, heldMap, viewerRole())
                                                                : ResumeOutcome::connectionLost();
    // A resume without a session, or with one that doesn't match the record kept here, is handled
    // like an answer flagged as tampered: the session isn't continued on it.
    if (outcome.tampered || (outcome.resumed && (!outcome.session || !m_record.matches(*outcome.session)))) {
        auto ending = tampered();
        co_await std::move(ending);
        co_return false;
    }
    if (!outcome.resumed) {
        m_link.endConfirmed(heldId);
        EndOptions options;
        // Marks the end as already known to the service, so end() skips its own report and takes
        // the ender from the answer.
        options.remote = true;
        options.endedBy = outcome.endedBy;
        const auto raw = peerRawName();
        options.display = outcome.reason == QLatin1String("connection_lost") && !outcome.endedBy
            ? holdEndedText()
            : endReasonDisplay(Json(outcome.reason.toStdString()), viewerRole(), raw.value_or(QString()),
                               outcome.endedBy ? Json(outcome.endedBy->toStdString()) : Json(), true);
        auto ending = end(outcome.reason, options);
        co_await std::move(ending);
        co_return false;
    }

    const Json& service = *outcome.session;
    const Json serviceCaps = service.value("capabilities", Json::array());
    const Json epochValue = service.value("permissionEpoch", Json(0));
    // A permission epoch that is missing, negative or not an integer counts as 0, so it can't
    // overtake a valid local one.
    const qint64 serviceEpoch = epochValue.is_number_integer() && epochValue.get<qint64>() >= 0
        ? epochValue.get<qint64>()
        : 0;
    const QStringList current = capabilities();
    if (host()) {
        // Never more than the host allowed, and nothing it turned off while the link was away.
        QStringList kept;
        for (const QString& c : m_record.narrow(serviceCaps))
            if (current.contains(c))
                kept << c;
        // The epoch doesn't move backwards: with 5 here and 4 at the service it stays 5.
        m_state.setCapabilities(CapabilitySet::fromWire(kept), std::max(epoch(), serviceEpoch));
        afterNarrowing(current, false);
        const QStringList listed = textsIn(serviceCaps);
        // A different size means that the service lists something the host no longer grants. If it
        // lists three capabilities and two survive, the two are posted. A post that failed earlier
        // is repeated here too.
        if (kept.size() != listed.size() || m_permissionsUnsynced) {
            auto syncing = syncPermissions();
            co_await std::move(syncing);
            if (!self)
                co_return false;
        }
    } else if (epoch() < serviceEpoch) {
        // The controller is behind, so the service's list replaces its own. At equal epochs,
        // below, only what both lists contain stays; when the controller is ahead, it keeps its
        // own list unchanged.
        auto applying = applyPermissions(serviceCaps, Json(serviceEpoch));
        co_await std::move(applying);
        if (!self)
            co_return false;
    } else if (epoch() == serviceEpoch) {
        QStringList both;
        const QStringList listed = textsIn(serviceCaps);
        for (const QString& c : current)
            if (listed.contains(c))
                both << c;
        auto applying = applyPermissions(jsonTexts(both), Json(epoch()));
        co_await std::move(applying);
        if (!self)
            co_return false;
    }
    // The waits above give an end the chance to start; after that, nothing may mark this session
    // as resumed.
    if (m_ending)
        co_return false;
    const qint64 now = m_link.deskClock().nowMs();
    if (outcome.peerAway) {
        const qint64 grace = qint64(m_link.linkGraceSeconds()) * 1000;
        const qint64 left = outcome.peerGraceSeconds ? qint64(*outcome.peerGraceSeconds) * 1000 : grace;
        // The start of the partner's outage is inferred from the grace time it has left. With 30 s
        // of grace and 10 s left, it began 20 s ago and ends in 10 s. Without a figure from the
        // service, it counts as starting now with the full grace.
        m_partnerAway = PartnerAway{host() ? QStringLiteral("controller") : QStringLiteral("host"),
                                    now - (grace - left), now + left};
    } else {
        // Only the service's account is cleared; what the partner itself reported stays until its
        // "back" arrives.
        m_partnerAway.reset();
    }
    sendControl(signalingMessage("back"));
    m_reconnectedAt = now;
    syncTick();
    Q_EMIT changed();
    co_return true;
}

QCoro::Task<void> Session::syncPermissions()
{
    if (!host() || m_ending)
        co_return;
    // Cleared before the call and set again only by a failure worth retrying, so finishHold
    // repeats the post after the next hold. Other failures are dropped.
    m_permissionsUnsynced = false;
    QPointer<Session> self(this);
    Json body = Json::object();
    body["capabilities"] = jsonTexts(capabilities());
    try {
        const QString path = QStringLiteral("/v1/sessions/") + QString::fromLatin1(QUrl::toPercentEncoding(id()))
            + QStringLiteral("/permissions");
        auto call = m_link.callApi(QStringLiteral("POST"), path, body);
        co_await std::move(call);
    } catch (...) {
        if (self && retryableConnectError(std::current_exception()))
            m_permissionsUnsynced = true;
    }
}

void Session::partnerSignaling(const Json& message)
{
    const auto state = textAt(message, "state");
    if (state == QLatin1String("lost")) {
        m_partnerLinkLost = true;
        // A repeated "lost" keeps the first time, so the outage's age doesn't start over.
        if (!m_partnerLinkLostAt)
            m_partnerLinkLostAt = m_link.deskClock().nowMs();
    } else if (state == QLatin1String("back")) {
        m_partnerLinkLost = false;
        m_partnerLinkLostAt.reset();
    } else {
        return;
    }
    syncTick();
    Q_EMIT changed();
}

std::optional<QString> Session::holdLine() const
{
    if (!m_hold)
        return std::nullopt;
    return holdLineOf(m_hold->restarting, host(), m_hold->deadlineMs - m_link.deskClock().nowMs());
}

std::optional<QString> Session::partnerAwayLine() const
{
    // This desk's own hold or a broken peer connection takes precedence, so the partner's outage
    // isn't shown beside them.
    if (pending() || m_hold || m_peer->interrupted())
        return std::nullopt;
    std::optional<qint64> since;
    if (m_partnerAway)
        since = m_partnerAway->sinceMs;
    // The outage may be known from the service, from the partner or from both, and the earlier
    // start counts. With 12:00:05 from the service and 12:00:02 from the partner, it is 12:00:02.
    // Only the service's account has an end, so only that one can give a countdown.
    if (m_partnerLinkLost && m_partnerLinkLostAt && (!since || *m_partnerLinkLostAt < *since))
        since = m_partnerLinkLostAt;
    return partnerAwayLineOf(peerRawName().value_or(QString()), since,
                             m_partnerAway ? std::optional<qint64>(m_partnerAway->untilMs) : std::nullopt,
                             m_link.deskClock().nowMs());
}

bool Session::reconnectedRecently() const
{
    return m_reconnectedAt && m_link.deskClock().nowMs() - *m_reconnectedAt < reconnectedShownMs;
}

// Holds one line at most, since partnerAwayLine gives none during a hold.
QStringList Session::outageLines() const
{
    QStringList lines;
    if (auto line = holdLine())
        lines << *line;
    if (auto line = partnerAwayLine())
        lines << *line;
    return lines;
}

QString Session::holdStatus() const
{
    return holdReasonText(serviceRestarting());
}

// Joins everything on screen that changes with time into one string for tick() to compare. The
// control character stands for a missing line, which keeps it distinct from an empty one.
QString Session::tickLine() const
{
    const QString absent = QStringLiteral("\x01");
    return holdLine().value_or(absent) + u'|' + partnerAwayLine().value_or(absent) + u'|'
        + (reconnectedRecently() ? u'1' : u'0') + u'|' + (m_peer->interrupted() ? u'1' : u'0');
}

void Session::syncTick()
{
    // The ticker runs only while something timed is on show. Code that sets or clears one of these
    // fields calls this afterwards to start or stop it; a running ticker is left alone so its
    // period isn't restarted.
    if (m_ending || (!m_hold && !m_partnerAway && !m_partnerLinkLost && !m_reconnectedAt)) {
        cancelTimer(m_holdTicker);
        return;
    }
    if (m_holdTicker)
        return;
    m_holdTicker = m_link.deskClock().createTimer();
    m_holdTicker->setSingleShot(false);
    QObject::connect(m_holdTicker.get(), &Timer::timeout, this, [this] { tick(); });
    m_holdTicker->start(holdTickMs);
}

void Session::tick()
{
    const qint64 now = m_link.deskClock().nowMs();
    // A second way to notice the deadline, besides the single-shot timer of startHold.
    if (m_hold && now >= m_hold->deadlineMs)
        m_link.holdExpired(id());
    // Once this is reset, syncTick below can stop the ticker if nothing else needs it.
    if (m_reconnectedAt && now - *m_reconnectedAt >= reconnectedShownMs)
        m_reconnectedAt.reset();
    const QString line = tickLine();
    // At four ticks a second a countdown changes on about one in four, so the screens are redrawn
    // only when the text differs.
    if (line != m_lastTickLine) {
        m_lastTickLine = line;
        Q_EMIT changed();
    }
    syncTick();
}

} // namespace fv
