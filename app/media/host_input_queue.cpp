/*
 * Decides whether a remote input event waits for the helper, is withheld or is dropped, and hands
 * the waiting ones out in order. add() judges an event on arrival and take() judges it again on
 * leaving, since the session or the pause may have changed meanwhile. Both share two HeldInput
 * records: presses handed out, whose releases must get through, and presses refused, whose
 * releases must be refused too. Completing an item emits a signal that can resume a waiting
 * coroutine, so the queue's own state is updated first.
 */
#include "media/host_input_queue.h"

#include "platform/signal_await.h"

namespace fv {

namespace {

// A missing or unreadable button counts as button 0, so a press and a release that both leave it
// out still match.
qint64 buttonOf(const InputEvent& event)
{
    auto it = event.find("button");
    if (it == event.end())
        return 0;
    return jsonInteger(*it).value_or(0);
}

// A value that is not text is compared by its JSON form, so the number 5 gives "5"; a missing
// field and a null both give an empty string.
std::string textOf(const InputEvent& event, const char* name)
{
    auto it = event.find(name);
    if (it == event.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

} // namespace

void HeldInput::press(const InputEvent& event)
{
    const auto kind = inputKind(event);
    if (kind == "pointer_down") {
        buttons.insert(buttonOf(event));
    } else if (kind == "key_down") {
        std::pair<std::string, std::string> pair{textOf(event, "code"), textOf(event, "key")};
        for (const auto& held : keys)
            if (held == pair)
                return;
        // The limit bounds both the list and the linear searches over it when a sender keeps
        // pressing new keys.
        if (int(keys.size()) < maxKeys)
            keys.push_back(std::move(pair));
    }
}

// The exact pair is tried first, then the code alone: a press of ("KeyA", "a") released as
// ("KeyA", "A") is found by the second search. An empty or "Unidentified" code does not tell keys
// apart, so there both parts must match.
int HeldInput::keyIndex(const InputEvent& event) const
{
    const std::pair<std::string, std::string> pair{textOf(event, "code"), textOf(event, "key")};
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == pair)
            return int(i);
    // The key value may differ between press and release (Shift changed in between).
    if (!pair.first.empty() && pair.first != "Unidentified")
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i].first == pair.first)
                return int(i);
    return -1;
}

bool HeldInput::release(const InputEvent& event)
{
    const auto kind = inputKind(event);
    if (kind == "pointer_up")
        return buttons.erase(buttonOf(event)) > 0;
    if (kind == "key_up") {
        const int index = keyIndex(event);
        if (index < 0)
            return false;
        keys.erase(keys.begin() + index);
        return true;
    }
    return false;
}

bool HeldInput::holds(const InputEvent& event) const
{
    const auto kind = inputKind(event);
    if (kind == "pointer_up")
        return buttons.count(buttonOf(event)) > 0;
    if (kind == "key_up")
        return keyIndex(event) >= 0;
    return false;
}

void HeldInput::clear()
{
    buttons.clear();
    keys.clear();
}

QueuedInput::QueuedInput(QString sessionId, qint64 seq, InputEvent event, qint64 generation)
    : sessionId(std::move(sessionId)), seq(seq), event(std::move(event)), generation(generation)
{
}

void QueuedInput::complete(std::optional<nlohmann::ordered_json> result)
{
    if (m_complete)
        return;
    // The flag and the result are set before the signal, because a directly connected receiver may
    // read them at once.
    m_complete = true;
    m_result = std::move(result);
    Q_EMIT completed();
}

void QueuedInput::fail(std::exception_ptr error)
{
    if (m_complete)
        return;
    m_complete = true;
    m_error = std::move(error);
    Q_EMIT completed();
}

QCoro::Task<void> QueuedInput::finished()
{
    // The signal fires once, so waiting for it on an item already complete would never resume.
    if (!m_complete)
        co_await nextSignal(this, &QueuedInput::completed);
}

HostInputQueue::HostInputQueue(std::function<qint64()> clock) : m_clock(std::move(clock)) {}

bool HostInputQueue::cuttingKeys() const
{
    // A cut set at 10000 holds through 10999 and is over at 11000, unless add() has moved it
    // forward.
    return m_cutAt && m_clock() - *m_cutAt < keyCutMs;
}

bool HostInputQueue::unpaced(qint64 now) const
{
    // True when the last 32 key events, the current one included, fit in less than 250 ms. At 5 ms
    // apart they span 155 ms and count as a burst; at 10 ms they span 310 ms and do not.
    return int(m_keyTimes.size()) == busyAt && now - m_keyTimes.front() < burstWindowMs;
}

bool HostInputQueue::pressWaits(const InputEvent& release) const
{
    // Waiting presses go into a scratch record so that they match releases by the same rules as
    // sent ones, including the fallback to the key code.
    HeldInput waiting;
    for (const auto& item : m_queue)
        if (isPress(item->event))
            waiting.press(item->event);
    return waiting.holds(release);
}

void HostInputQueue::withhold(const QueuedInputPtr& item)
{
    // Remembering the press lets add() drop its release later, even after the pause has ended.
    if (isPress(item->event))
        m_droppedHeld.press(item->event);
    item->held = true;
    item->complete();
}

InputFate HostInputQueue::coalesceMove(const QueuedInputPtr& item)
{
    if (!m_queue.empty() && inputKind(m_queue.back()->event) == "pointer_move") {
        // The new move is in place before the old one completes, so a handler resumed by that
        // completion finds a whole queue. The length does not change.
        QueuedInputPtr replaced = std::move(m_queue.back());
        m_queue.back() = item;
        replaced->complete();
        return InputFate::queued;
    }
    // The last waiting event is a press, a release or a key: the move goes after it, and the
    // moves that follow take its place. One move per such event at most, below the hard cap.
    if (size() >= hardCap) {
        item->complete();
        return InputFate::dropped;
    }
    m_queue.push_back(item);
    return InputFate::queued;
}

InputFate HostInputQueue::add(const QueuedInputPtr& item, bool paused)
{
    const qint64 now = m_clock();
    const InputEvent& event = item->event;
    const bool key = isKeyEvent(event);
    const bool release = isRelease(event);

    // Every key event during a cut extends the cut.
    const bool cut = key && cuttingKeys();
    if (cut)
        m_cutAt = now;
    if (key) {
        m_keyTimes.push_back(now);
        if (int(m_keyTimes.size()) > busyAt)
            m_keyTimes.pop_front();
    }
    // The press never reached the helper, so its release must not either.
    if (release && m_droppedHeld.release(event)) {
        item->complete();
        return InputFate::dropped;
    }
    if (paused && !isReleaseAll(event) && !(release && m_sentHeld.holds(event))) {
        withhold(item);
        return InputFate::held;
    }
    const int length = size();
    // Once a burst is recognised, events of other kinds are appended too, which keeps their order
    // among the keys. A running cut bars key events from this path.
    if (!cut && length >= busyAt && length < hardCap) {
        if (!m_absorbing && key && unpaced(now))
            m_absorbing = true;
        if (m_absorbing) {
            m_queue.push_back(item);
            return InputFate::queued;
        }
    }
    if (cut || length >= busyAt) {
        // Losing such a release would leave a button or key down on the host, so it is queued even
        // during a cut or beyond the hard cap.
        const bool needed = isReleaseAll(event) || (release && (m_sentHeld.holds(event) || pressWaits(event)));
        // A move that cannot wait takes the place of the move queued last, so the pointer
        // still ends where the controller's did; presses, releases and keys keep their order.
        if (!needed && inputKind(event) == "pointer_move") {
            return coalesceMove(item);
        }
        if (!needed) {
            if (isPress(event))
                m_droppedHeld.press(event);
            if (key) {
                // One lost key starts the cut, so the keys that follow within a second are dropped
                // too, even if the queue has drained by then, rather than typing text with gaps.
                m_cutAt = now;
                item->dropped = true;
            }
            item->complete();
            return InputFate::dropped;
        }
    }
    m_queue.push_back(item);
    return InputFate::queued;
}

QueuedInputPtr HostInputQueue::take(const std::function<bool(const QueuedInput&)>& isCurrent, bool paused)
{
    while (!m_queue.empty()) {
        QueuedInputPtr item = std::move(m_queue.front());
        m_queue.pop_front();
        // Absorbing ends only when fewer than 32 events are left, not as soon as the length falls
        // below the hard cap.
        if (size() < busyAt)
            m_absorbing = false;
        if (!isCurrent(*item)) {
            item->complete();
            continue;
        }
        const InputEvent& event = item->event;
        if (paused && !isReleaseAll(event) && !(isRelease(event) && m_sentHeld.holds(event))) {
            withhold(item);
            continue;
        }
        // Presses are recorded when handed out, not when queued, so a stale or withheld press
        // never counts as sent.
        if (isPress(event)) {
            m_sentHeld.press(event);
        } else if (isRelease(event)) {
            m_sentHeld.release(event);
        } else if (isReleaseAll(event)) {
            m_sentHeld.clear();
            m_droppedHeld.clear();
        }
        return item;
    }
    return nullptr;
}

void HostInputQueue::pause()
{
    std::deque<QueuedInputPtr> kept;
    std::vector<QueuedInputPtr> withheld;
    for (auto& item : m_queue) {
        const InputEvent& event = item->event;
        if (isReleaseAll(event) || (isRelease(event) && m_sentHeld.holds(event)))
            kept.push_back(std::move(item));
        else
            withheld.push_back(std::move(item));
    }
    m_queue = std::move(kept);
    // A burst that began before the pause has to prove itself again from the key times.
    m_absorbing = false;
    // Completing resumes the waiting handlers: only once the queue is consistent again.
    for (auto& item : withheld)
        withhold(item);
}

void HostInputQueue::clear()
{
    // The items are taken out and the state reset before any completes, so an event added by a
    // resumed handler joins the fresh queue and is not completed with the old ones.
    auto waiting = std::move(m_queue);
    m_queue.clear();
    m_sentHeld.clear();
    m_droppedHeld.clear();
    m_keyTimes.clear();
    m_cutAt.reset();
    m_absorbing = false;
    for (auto& item : waiting)
        item->complete();
}

bool HostInputQueue::releases(const InputEvent& event) const
{
    return isRelease(event) && (m_sentHeld.holds(event) || pressWaits(event));
}

} // namespace fv
