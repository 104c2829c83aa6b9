#pragma once
// Files picked to be sent that wait their turn: at most 20, all of one session. When the
// receiver answers "busy" the refused file goes back to the front and is offered again after a
// jittered delay growing from 3 s to 15 s; 180 s after the first "busy" of a series the queue
// gives up and drops everything. After a file the receiver kept without saving it, the queue
// holds until the user asks for the next one.
#include "platform/clock.h"

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace fv::files {

// 3000 ms × 1.5^n within 3000..15000 ms, times `jitter`, rounded half away from zero.
qint64 busyRetryDelay(int n, double jitter);
// 0.85 + 0.3 × a uniform number in [0, 1).
double busyJitter();

class SendQueue {
public:
    static constexpr int maxWaiting = 20;
    static constexpr qint64 giveUpMs = 180000;

    explicit SendQueue(Clock& clock, std::function<double()> jitter = busyJitter);

    // Runs when a retry falls due, with the session it was started in.
    std::function<void(const QString& sessionId)> onRetry;

    struct Added {
        std::optional<QString> offerNow; // the first file, when nothing else is under way
        int notFit = 0;                  // files that found no room (a notice tells the user)
    };
    // `idle`: no outgoing transfer and no offer being made.
    Added add(const QStringList& files, const QString& sessionId, bool idle);

    // Whether the next waiting file may be offered now.
    bool canOffer(bool idle) const { return idle && !m_files.empty() && !m_held && !retryPending(); }
    std::optional<QString> takeNext();
    // A file whose offer could not go out after all returns to the front.
    void putBack(const QString& file, const QString& sessionId);

    struct BusyOutcome {
        bool gaveUp = false;
        int notSent = 0;    // with gaveUp: the refused file and all that waited
        qint64 delayMs = 0; // otherwise: when the file is offered again
    };
    // The receiver answered "busy" to `file`.
    BusyOutcome busy(const QString& file, const QString& currentSessionId);
    // Any other answer ends a series of "busy" refusals.
    void endBusySeries();
    bool retryPending() const { return m_retry && m_retry->isActive(); }

    void holdAfterDelivery() { m_held = true; }
    bool held() const { return m_held; }
    // Releases a held queue; whether there is anything to send.
    bool sendNext();

    struct Dropped {
        int count = 0;
        bool wasWaitingForBusy = false;
    };
    // Forgets every waiting file and every wait.
    Dropped drop();

    int waiting() const { return int(m_files.size()); }
    const std::optional<QString>& session() const { return m_session; }

private:
    void resetWaits();

    Clock& m_clock;
    std::function<double()> m_jitter;
    std::deque<QString> m_files;
    std::optional<QString> m_session;
    bool m_held = false;
    std::unique_ptr<Timer> m_retry;
    std::optional<qint64> m_firstBusyAt;
    int m_busyRetries = 0;
};

} // namespace fv::files
