/*
 * Paces input events for a remote session and turns text into key events. typeText() makes one
 * unit per code point, add() queues units under a cap, and drain() passes them to sendPaced() as
 * far as the tokens reach, at once and then on timer ticks. Changed counts come back through
 * typingChanged() and become the status text. Waiting units are tied to m_typingSession; when the
 * session or the right to control is gone, sendPaced() refuses and the queue empties.
 */
#include "media/input_pacer.h"

#include "platform/clock.h"

#include <QStringView>
#include <algorithm>

namespace fv {

InputPacer::InputPacer(Clock& clock, int cap, std::function<bool(const Unit&)> send, std::function<void()> onChanged)
    : m_cap(cap), m_send(std::move(send)), m_onChanged(std::move(onChanged)), m_timer(clock.createTimer())
{
    m_timer->setSingleShot(false);
    // The timer is its own receiver and belongs to the pacer, so the captured `this` stays valid
    // for as long as the connection exists.
    QObject::connect(m_timer.get(), &Timer::timeout, m_timer.get(), [this] { tick(); });
}

// Defined here because Timer is only forward-declared in the header, and unique_ptr needs the full
// type to delete it.
InputPacer::~InputPacer() = default;

int InputPacer::add(std::vector<Unit> units, bool text)
{
    int refused = 0;
    for (auto& unit : units) {
        // An empty unit is dropped without counting as refused.
        if (unit.empty())
            continue;
        // A text is cut at one place and never gets holes.
        if (refused > 0 || m_queuedEvents + int(unit.size()) > m_cap) {
            ++refused;
            continue;
        }
        m_queuedEvents += int(unit.size());
        if (text)
            ++m_textWaiting;
        m_units.push_back({std::move(unit), text});
    }
    // Sends what the tokens allow now, so input on an idle pacer does not wait for a tick.
    drain();
    schedule();
    if (text && m_onChanged)
        m_onChanged();
    return refused;
}

void InputPacer::clear()
{
    // Noted before the reset; the callback runs last and sees both counts at zero.
    const bool changed = m_textWaiting > 0 || m_textSent > 0;
    m_units.clear();
    m_queuedEvents = 0;
    m_textWaiting = 0;
    m_textSent = 0;
    if (changed && m_onChanged)
        m_onChanged();
}

void InputPacer::drain()
{
    bool sentText = false;
    while (!m_units.empty()) {
        const int length = int(m_units.front().events.size());
        // The cap on the need lets a unit longer than the bucket through. With 16 tokens a unit of
        // 40 events leaves -24, and a following unit of 2 waits 13 ticks, or 520 ms.
        if (m_tokens < std::min(length, burst))
            break;
        Waiting unit = std::move(m_units.front());
        m_units.pop_front();
        m_queuedEvents -= length;
        m_tokens -= length;
        if (!m_send(unit.events)) {
            // The refused unit has left the queue already and is lost with the rest.
            clear();
            return;
        }
        if (unit.text) {
            --m_textWaiting;
            ++m_textSent;
            sentText = true;
        }
    }
    if (m_textWaiting == 0 && m_textSent > 0) {
        // The text is finished, so the next one counts from zero.
        m_textSent = 0;
        if (m_onChanged)
            m_onChanged();
    } else if (sentText && m_onChanged) {
        // One call per drain, not per unit: 10 characters on a full bucket send 8 at once,
        // reported as 8 of 10, then one per tick.
        m_onChanged();
    }
}

void InputPacer::schedule()
{
    // The timer also runs with an empty queue until the bucket is full again. An active timer is
    // left alone, since restarting it would put off the next tick.
    if (!m_timer->isActive() && (!m_units.empty() || m_tokens < burst))
        m_timer->start(tickMs);
}

void InputPacer::tick()
{
    m_tokens = std::min(m_tokens + refill, burst);
    drain();
    if (m_units.empty() && m_tokens >= burst)
        m_timer->stop();
}

QString typingStopped(int sent, int total)
{
    return QStringLiteral("Stopped after %1 of %2 characters.").arg(sent).arg(total);
}

QString typingProgress(int sent, int total)
{
    return QStringLiteral("Typing %1 of %2\u2026").arg(sent).arg(total);
}

std::vector<InputEvent> keyCombinationEvents(const std::vector<std::pair<QString, QString>>& pairs)
{
    std::vector<InputEvent> events;
    auto event = [](const char* kind, const std::pair<QString, QString>& pair) {
        return InputEvent{{"kind", kind}, {"code", pair.first.toStdString()}, {"key", pair.second.toStdString()}};
    };
    for (const auto& pair : pairs)
        events.push_back(event("key_down", pair));
    // Reverse order keeps a modifier down until the key it modifies is up: Ctrl, C gives Ctrl
    // down, C down, C up, Ctrl up.
    for (auto it = pairs.rbegin(); it != pairs.rend(); ++it)
        events.push_back(event("key_up", *it));
    return events;
}

ControllerInput::ControllerInput(Clock& clock, Hooks hooks, QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks))
{
    m_paced = std::make_unique<InputPacer>(
        clock, maxWaitingEvents, [this](const InputPacer::Unit& unit) { return sendPaced(unit); },
        [this] { typingChanged(); });
}

ControllerInput::~ControllerInput() = default;

bool ControllerInput::mayControl() const
{
    return m_hooks.canControl() && !m_hooks.interrupted();
}

void ControllerInput::sendInput(const InputEvent& event)
{
    if (!mayControl())
        return;
    if (!m_paced->isEmpty() && m_typingSession && m_typingSession == m_hooks.sessionId() && isKeyEvent(event)) {
        // Queued without the text flag: it takes tokens but stays out of the character counts.
        m_paced->add({{event}});
        return;
    }
    sendInputNow(event);
}

void ControllerInput::sendInputNow(const InputEvent& event)
{
    nlohmann::ordered_json message;
    message["v"] = 1;
    message["type"] = "input";
    // Epoch and number are taken at sending, not at queueing, so numbers rise in the order in
    // which messages leave, even when a pointer event overtakes waiting text.
    message["permissionEpoch"] = m_hooks.epoch();
    message["seq"] = m_hooks.nextSeq ? m_hooks.nextSeq() : nextControlSeq();
    message["event"] = event;
    m_hooks.sendControl(message);
}

void ControllerInput::typeText(const QString& text)
{
    if (!mayControl() || text.isEmpty())
        return;
    const auto session = m_hooks.sessionId();
    if (m_typingSession != session) {
        // Text meant for another session must not reach this one.
        m_paced->clear();
        m_typingSession = session;
    }
    if (m_typingStatus.startsWith(QStringLiteral("Stopped ")))
        setTypingStatus({});
    std::vector<InputPacer::Unit> units;
    for (char32_t codePoint : text.toUcs4()) {
        const std::string key = QString::fromUcs4(&codePoint, 1).toStdString();
        // Down and up share a unit, so the pacer does not part them. Working on code points keeps
        // a character that takes two QChars in one unit.
        units.push_back({InputEvent{{"kind", "key_down"}, {"code", "Unidentified"}, {"key", key}},
                         InputEvent{{"kind", "key_up"}, {"code", "Unidentified"}, {"key", key}}});
    }
    // At two events per character, the cap of 20000 holds 10000 characters. The cap is checked
    // before anything is sent, so 10003 characters on an empty queue have 3 refused.
    if (m_paced->add(std::move(units), true) > 0)
        m_hooks.notify(QStringLiteral(
            "At most 10000 characters can wait to be typed on the host; the rest of that text was not typed."));
}

bool ControllerInput::sendPaced(const InputPacer::Unit& unit)
{
    // Checked anew for each unit, since ticks come long after typeText() made its own check.
    if (!mayControl() || !m_typingSession || m_hooks.sessionId() != m_typingSession)
        return false;
    for (const auto& event : unit)
        sendInputNow(event);
    return true;
}

void ControllerInput::typingChanged()
{
    const int waiting = m_paced->textWaiting();
    if (waiting == 0) {
        // Just a progress text is removed; a "Stopped" text stays until typeText() clears it.
        if (m_typingStatus.startsWith(QStringLiteral("Typing ")))
            setTypingStatus({});
    } else {
        const int sent = m_paced->textSent();
        setTypingStatus(typingProgress(sent, waiting + sent));
    }
}

void ControllerInput::setTypingStatus(const QString& status)
{
    if (status == m_typingStatus)
        return;
    m_typingStatus = status;
    Q_EMIT typingStatusChanged();
}

void ControllerInput::stopTyping()
{
    // Read before clear() zeroes the counts. clear() also removes the progress text through
    // typingChanged(), so the "Stopped" text has to be set after it.
    const int waiting = m_paced->textWaiting();
    const int sent = m_paced->textSent();
    const bool unitsWaiting = !m_paced->isEmpty();
    m_paced->clear();
    if (waiting > 0)
        setTypingStatus(typingStopped(sent, waiting + sent));
    // A key of a dropped unit may be down on the host.
    if (unitsWaiting && mayControl())
        sendInputNow({{"kind", "release_all"}});
}

void ControllerInput::releaseKeys()
{
    stopTyping();
    // The queue is empty by now, so this goes out directly, also when nothing was waiting.
    sendInput({{"kind", "release_all"}});
}

bool ControllerInput::typing() const
{
    return m_paced->textWaiting() > 0;
}

void ControllerInput::inputBlocked(const QString& reason)
{
    // These reasons leave a "Stopped" text and may send release_all; host_confirming drops the
    // queue with neither, and other reasons leave it running.
    if (reason == QLatin1String("host_secure_desktop") || reason == QLatin1String("host_secure_input")
        || reason == QLatin1String("host_busy"))
        stopTyping();
    else if (reason == QLatin1String("host_confirming"))
        m_paced->clear();
}

} // namespace fv
