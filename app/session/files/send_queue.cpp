/*
 * Keeps files in order until the caller can offer them and works out when a refused one may go
 * again. add() hands the first file straight back if nothing is under way and queues the rest;
 * takeNext(), putBack() and busy() then work on the front of the same deque. busy() also starts
 * the retry timer that leads to onRetry, and drop() clears files, session and waits together.
 */
#include "session/files/send_queue.h"

#include <QRandomGenerator>

#include <cmath>

namespace fv::files {

qint64 busyRetryDelay(int n, double jitter)
{
    // The clamp comes before the jitter: n = 3 gives 10125 ms, n = 4 gives 15187.5 cut to 15000.
    // With busyJitter() the result can therefore fall between 2550 and 17250 ms.
    const double base = std::clamp(3000.0 * std::pow(1.5, n), 3000.0, 15000.0);
    return std::llround(base * jitter);
}

double busyJitter()
{
    return 0.85 + 0.3 * QRandomGenerator::global()->generateDouble();
}

SendQueue::SendQueue(Clock& clock, std::function<double()> jitter) : m_clock(clock), m_jitter(std::move(jitter)) {}

SendQueue::Added SendQueue::add(const QStringList& files, const QString& sessionId, bool idle)
{
    Added added;
    qsizetype next = 0;
    if (!files.isEmpty() && idle && m_files.empty() && !retryPending()) {
        added.offerNow = files.first();
        next = 1;
    }
    // The file in offerNow takes up no place: 25 files added to an idle, empty queue give one
    // offer, 20 waiting and notFit = 4.
    const qsizetype room = std::max<qsizetype>(0, maxWaiting - qsizetype(m_files.size()));
    const qsizetype fit = std::min(room, files.size() - next);
    for (qsizetype i = 0; i < fit; ++i)
        m_files.push_back(files[next + i]);
    added.notFit = int(files.size() - next - fit);
    if (!m_files.empty())
        m_session = sessionId;
    return added;
}

std::optional<QString> SendQueue::takeNext()
{
    if (m_files.empty())
        return std::nullopt;
    QString file = m_files.front();
    m_files.pop_front();
    return file;
}

void SendQueue::putBack(const QString& file, const QString& sessionId)
{
    m_files.push_front(file);
    m_session = sessionId;
}

SendQueue::BusyOutcome SendQueue::busy(const QString& file, const QString& currentSessionId)
{
    const qint64 now = m_clock.monotonicMs();
    if (!m_firstBusyAt)
        m_firstBusyAt = now;
    if (now - *m_firstBusyAt >= giveUpMs) {
        // Counted before drop() empties the queue. The refused file is not in it at this point,
        // hence the + 1 below.
        const int waited = waiting();
        drop();
        return {true, waited + 1, 0};
    }
    m_files.push_front(file);
    if (!m_session)
        m_session = currentSessionId;
    const qint64 delay = busyRetryDelay(m_busyRetries++, m_jitter());
    if (m_retry) {
        // Perhaps inside its own emission: let it go once that is over.
        m_retry->stop();
        m_retry.release()->deleteLater();
    }
    m_retry = m_clock.singleShot(delay, [this, sessionId = currentSessionId] {
        if (onRetry)
            onRetry(sessionId);
    });
    return {false, 0, delay};
}

void SendQueue::endBusySeries()
{
    m_firstBusyAt.reset();
    m_busyRetries = 0;
}

bool SendQueue::sendNext()
{
    if (m_files.empty())
        return false;
    m_held = false;
    return true;
}

SendQueue::Dropped SendQueue::drop()
{
    Dropped dropped{waiting(), retryPending()};
    m_files.clear();
    m_session.reset();
    resetWaits();
    return dropped;
}

void SendQueue::resetWaits()
{
    m_held = false;
    if (m_retry) {
        m_retry->stop();
        m_retry.release()->deleteLater();
    }
    endBusySeries();
}

} // namespace fv::files
