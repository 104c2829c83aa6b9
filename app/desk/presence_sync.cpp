// Presence: the service's visibility flag of this desk kept equal to the user's setting.
#include "desk/presence_sync.h"

#include "platform/async.h"
#include "platform/clock.h"
#include "service/api_error.h"

#include <algorithm>

namespace fv {

using Json = nlohmann::ordered_json;

QString presenceStateName(PresenceState state)
{
    switch (state) {
    case PresenceState::synced:
        return QStringLiteral("PresenceState.synced");
    case PresenceState::pending:
        return QStringLiteral("PresenceState.pending");
    case PresenceState::unsupported:
        return QStringLiteral("PresenceState.unsupported");
    case PresenceState::failed:
        return QStringLiteral("PresenceState.failed");
    }
    // Reached only by a value outside the enumeration.
    return QString();
}

PresenceSync::PresenceSync(Clock& clock, QObject* parent) : QObject(parent), m_clock(clock) {}

// Defined here because the header only declares `Timer`, and the `unique_ptr` needs the whole type
// to delete it.
PresenceSync::~PresenceSync() = default;

void PresenceSync::set(PresenceState state)
{
    if (m_disposed || state == m_state)
        return;
    m_state = state;
    Q_EMIT changed();
}

void PresenceSync::stopRetry()
{
    m_retryTimer.reset();
}

// A request still under way is not stopped. When it returns, `run` sees the flag and drops the
// result, and without `m_lastDesk` it does not check again.
void PresenceSync::dispose()
{
    m_disposed = true;
    stopRetry();
    m_lastDesk = nullptr;
}

// Every decision is made here: the desk's calls, a finished request and the retry timer all come
// through this method. Each pass starts at most one request, and `run` calls back for the next
// step, so a first sync with the wish off goes read, write, then `synced`.
void PresenceSync::check(PresenceDesk& desk)
{
    if (m_disposed)
        return;
    m_lastDesk = &desk;
    const bool wish = desk.presenceWish();
    const QString device = desk.presenceDeviceId();
    if (device.isEmpty())
        return;
    // Nothing learnt about another identity holds for this one. `m_inFlight` is left alone, since
    // the old request is still out; `run` drops its result and checks again.
    if (device != m_forDevice) {
        m_forDevice = device;
        m_serviceVisible.reset();
        m_serviceSupports.reset();
        m_failedWish.reset();
        m_serviceChecked = false;
        m_retryCount = 0;
        stopRetry();
    }
    // A service without the presence API is taken to show the desk as online, so a wish for that
    // is already met.
    const auto unsupportedState = [wish] { return wish ? PresenceState::synced : PresenceState::unsupported; };
    if (!desk.presenceOnline()) {
        // The service has to be read afresh after coming back online. The last known visibility is
        // kept, but only to choose the state shown meanwhile.
        m_serviceChecked = false;
        m_failedWish.reset();
        m_retryCount = 0;
        stopRetry();
        // With nothing known, the service is assumed to show the desk: a wish for on gives
        // `synced`, a wish for off gives `pending`.
        if (m_serviceSupports == false)
            set(unsupportedState());
        else
            set(m_serviceVisible == wish || (!m_serviceVisible && wish) ? PresenceState::synced
                                                                        : PresenceState::pending);
        return;
    }
    // A wish changed in the meantime is not lost, because `run` checks again when it ends.
    if (m_inFlight)
        return;
    // A wish that failed is not sent again on every check. It rests until the wish or the identity
    // changes or the desk goes offline.
    if (m_failedWish) {
        if (*m_failedWish == wish)
            return;
        m_failedWish.reset();
    }
    if (!m_serviceChecked) {
        // Only a wish for on waits for the retry. Turning the setting off cancels the wait and
        // reads at once.
        if (m_retryTimer && wish)
            return; // the retry will come
        stopRetry();
        request(desk, wish, true);
        return;
    }
    if (m_serviceSupports == false) {
        set(unsupportedState());
        return;
    }
    if (m_serviceVisible != wish)
        request(desk, wish, false);
    else
        set(PresenceState::synced);
}

void PresenceSync::request(PresenceDesk& desk, bool wish, bool reading)
{
    // Set before the start, since the coroutine may already run some way before `startDetached`
    // returns.
    m_inFlight = true;
    startDetached(run(&desk, wish, reading, m_forDevice));
}

QCoro::Task<void> PresenceSync::run(PresenceDesk* desk, bool wish, bool reading, QString device)
{
    QPointer<PresenceSync> self(this);
    std::optional<Json> answer;
    std::exception_ptr failure;
    try {
        auto asking = reading ? desk->presenceRequest(QStringLiteral("GET"), std::nullopt)
                              : desk->presenceRequest(QStringLiteral("PUT"), Json{{"visible", wish}});
        answer = co_await std::move(asking);
    } catch (...) {
        // The failure is only kept here, because no member may be touched until `self` shows that
        // this object outlived the wait.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (m_forDevice == device && !m_disposed) {
        std::optional<int> status;
        if (failure) {
            // Only an `ApiError` carries a status. For other failures `status` stays empty,
            // meaning that no answer of the service is known.
            try {
                std::rethrow_exception(failure);
            } catch (const ApiError& error) {
                status = error.status;
            } catch (...) {
            }
        }
        if (!failure) {
            m_serviceSupports = true;
            if (reading) {
                // On unless `visible` is exactly false.
                const auto visible = answer->is_object() ? answer->find("visible") : answer->end();
                m_serviceVisible = !(answer->is_object() && visible != answer->end() && *visible == Json(false));
                m_retryCount = 0;
            } else {
                m_serviceVisible = wish;
            }
            m_serviceChecked = true;
        } else if (status && (*status == 404 || *status == 405)) {
            m_serviceSupports = false;
            m_serviceVisible = true;
            m_serviceChecked = true;
        } else if (status && reading && wish) {
            // The state is left as it was, so a failed read does not show up while the user wants
            // to be online anyway.
            quietRetry();
        } else if (status) {
            // A gateway error leaves open whether the service took the change, so the next attempt
            // starts with a read. Other refusals keep what is known.
            if (*status == 502 || *status == 504) {
                m_serviceVisible.reset();
                m_serviceChecked = false;
            }
            m_failedWish = wish;
            set(PresenceState::failed);
        } else {
            m_serviceVisible.reset();
            m_serviceChecked = false;
            if (reading && wish) {
                quietRetry();
            } else {
                m_failedWish = wish;
                set(PresenceState::failed);
            }
        }
    }
    // Cleared before the check, which would otherwise return at once. After a failure
    // `m_failedWish` or the retry timer stops that check from asking again immediately.
    m_inFlight = false;
    if (m_lastDesk)
        check(*m_lastDesk);
}

void PresenceSync::quietRetry()
{
    // The count picks 30 s at 0, 120 s at 1 and 600 s from 2 on.
    const qint64 delay = retryDelaysMs[std::size_t(std::min(m_retryCount, 2))];
    ++m_retryCount;
    stopRetry();
    m_retryTimer = m_clock.singleShot(delay, [this] {
        // The timer may be the caller: let it go once its signal has returned.
        if (m_retryTimer)
            m_retryTimer.release()->deleteLater();
        // `m_retryTimer` is empty by now; if it were still set, `check` would take the retry as
        // yet to come and do nothing.
        if (m_lastDesk)
            check(*m_lastDesk);
    });
}

} // namespace fv
