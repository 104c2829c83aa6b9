#pragma once
// The host's queue of admitted remote input events waiting for the input helper, which takes
// one request at a time. It decides each event's fate at once (queued, held while a local
// prompt pauses remote input, or dropped when the host cannot keep up), keeps track of the
// presses so that their releases are never lost or sent twice, cuts a run of typing for a
// moment after a key had to be dropped, lets a fast burst of key events grow the queue,
// coalesces pointer moves it has no room for into the move queued last (so the pointer ends
// at the latest position), and skips events that went stale while they waited.
#include "media/remote_input_event.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace fv {

// Presses that are down: buttons, and keys as (code, key) pairs in press order.
struct HeldInput {
    static constexpr int maxKeys = 64;
    std::set<qint64> buttons;
    std::vector<std::pair<std::string, std::string>> keys;

    void press(const InputEvent& event);
    // Removes the press that `event` releases; whether one was found.
    bool release(const InputEvent& event);
    bool holds(const InputEvent& event) const;
    void clear();

private:
    int keyIndex(const InputEvent& event) const;
};

// One admitted event waiting for the helper. It completes once: with the helper's result,
// with no result, or with an error; later completions are ignored.
class QueuedInput : public QObject {
    Q_OBJECT
public:
    QueuedInput(QString sessionId, qint64 seq, InputEvent event, qint64 generation);

    const QString sessionId;
    const qint64 seq;
    const InputEvent event;
    const qint64 generation;
    bool held = false;    // withheld because remote input was paused
    bool dropped = false; // a key event the queue dropped

    void complete(std::optional<nlohmann::ordered_json> result = std::nullopt);
    void fail(std::exception_ptr error);
    bool isComplete() const { return m_complete; }
    const std::optional<nlohmann::ordered_json>& result() const { return m_result; }
    std::exception_ptr error() const { return m_error; }
    // Waits until the item is complete (at once when it is).
    QCoro::Task<void> finished();

Q_SIGNALS:
    void completed();

private:
    bool m_complete = false;
    std::optional<nlohmann::ordered_json> m_result;
    std::exception_ptr m_error;
};

using QueuedInputPtr = std::shared_ptr<QueuedInput>;

enum class InputFate { dropped, held, queued };

class HostInputQueue {
public:
    static constexpr int busyAt = 32;
    static constexpr qint64 keyCutMs = 1000;
    static constexpr int hardCap = 20064;
    static constexpr qint64 burstWindowMs = 250;

    // `clock` gives the current time in milliseconds (monotonic).
    explicit HostInputQueue(std::function<qint64()> clock);

    // Decides the fate of one admitted event; every fate but `queued` completes it at once.
    InputFate add(const QueuedInputPtr& item, bool paused);
    // The next event to hand to the helper, none when nothing is left. Items that are no
    // longer current are completed with no result; while paused, all but release_all and the
    // releases of sent presses are withheld.
    QueuedInputPtr take(const std::function<bool(const QueuedInput&)>& isCurrent, bool paused);
    // Withholds every waiting event that is not a needed release.
    void pause();
    // Completes every waiting event with no result and forgets everything.
    void clear();
    // The event releases a press that was handed to the helper or still waits here.
    bool releases(const InputEvent& event) const;
    bool cuttingKeys() const;

    int size() const { return int(m_queue.size()); }
    bool empty() const { return m_queue.empty(); }
    bool absorbing() const { return m_absorbing; }
    const HeldInput& sentHeld() const { return m_sentHeld; }

private:
    bool unpaced(qint64 now) const;
    bool pressWaits(const InputEvent& release) const;
    void withhold(const QueuedInputPtr& item);
    InputFate coalesceMove(const QueuedInputPtr& item);

    std::function<qint64()> m_clock;
    std::deque<QueuedInputPtr> m_queue;
    std::deque<qint64> m_keyTimes;
    bool m_absorbing = false;
    std::optional<qint64> m_cutAt;
    HeldInput m_sentHeld;
    HeldInput m_droppedHeld;
};

} // namespace fv
