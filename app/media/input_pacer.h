#pragma once
// The controller's side of remote input: numbered "input" control messages that share one
// rising counter with the heartbeats, and typed text paced by a token bucket (16 events at
// once, then 2 every 40 ms) so that the host's queue keeps up. Key events that follow text
// still being typed wait behind it; pointer and wheel events never wait.
#include "media/remote_input_event.h"

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace fv {

class Clock;
class Timer;

// A token bucket over units of input events; a unit goes out whole once enough tokens are
// there (at most 16 needed, so a longer unit leaves the bucket below zero).
class InputPacer {
public:
    using Unit = std::vector<InputEvent>;
    static constexpr int burst = 16;
    static constexpr int refill = 2;
    static constexpr qint64 tickMs = 40;

    // `send` hands one unit to the link and answers false when it did not send it; then the
    // pacer empties. `onChanged` hears of every change in the text counts.
    InputPacer(Clock& clock, int cap, std::function<bool(const Unit&)> send, std::function<void()> onChanged);
    ~InputPacer();

    // Queues the units in order; once one is refused (the cap of waiting events would be
    // exceeded) every later one is too. Answers the number refused.
    int add(std::vector<Unit> units, bool text = false);
    // Forgets the waiting units; tokens and a running refill go on.
    void clear();
    bool isEmpty() const { return m_units.empty(); }

    int queuedEvents() const { return m_queuedEvents; }
    int tokens() const { return m_tokens; }
    int textWaiting() const { return m_textWaiting; }
    int textSent() const { return m_textSent; }

private:
    struct Waiting {
        Unit events;
        bool text = false;
    };
    void drain();
    void schedule();
    void tick();

    const int m_cap;
    std::function<bool(const Unit&)> m_send;
    std::function<void()> m_onChanged;
    std::unique_ptr<Timer> m_timer;
    std::deque<Waiting> m_units;
    int m_queuedEvents = 0;
    int m_tokens = burst;
    int m_textWaiting = 0;
    int m_textSent = 0;
};

// "Stopped after 7 of 10 characters."
QString typingStopped(int sent, int total);
// "Typing 7 of 10…"
QString typingProgress(int sent, int total);
// A key_down for every (code, key) pair in order, then a key_up for each in reverse order.
std::vector<InputEvent> keyCombinationEvents(const std::vector<std::pair<QString, QString>>& pairs);

// One per desk, on the controller side.
class ControllerInput : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> canControl;                  // the user may control the session
        std::function<bool()> interrupted;                 // the peer connection's grace timer runs
        std::function<std::optional<QString>()> sessionId; // the current session, none without one
        std::function<qint64()> epoch;                     // the session's permission epoch, 0 when absent
        std::function<void(const nlohmann::ordered_json&)> sendControl;
        std::function<void(const QString&)> notify; // a notice for the user
        // The next number of the desk's control-channel counter, when the desk keeps it
        // (the heartbeats draw from it too); without it the counter below is used.
        std::function<qint64()> nextSeq;
    };
    static constexpr int maxWaitingEvents = 20000;

    ControllerInput(Clock& clock, Hooks hooks, QObject* parent = nullptr);
    ~ControllerInput() override;

    // The next number of the control-channel counter; heartbeats draw from it too.
    qint64 nextControlSeq() { return ++m_controlSeq; }
    qint64 controlSeq() const { return m_controlSeq; }

    // Sends one event now, or behind text still being typed when it is a key event.
    void sendInput(const InputEvent& event);
    // Types text on the host, one character (code point) at a time.
    void typeText(const QString& text);
    // Drops the text still waiting; sends release_all when units were waiting.
    void stopTyping();
    // stopTyping, then release_all.
    void releaseKeys();
    bool typing() const;
    // The typing side of the reaction to "input.blocked" (the notice is the caller's).
    void inputBlocked(const QString& reason);

    QString typingStatus() const { return m_typingStatus; }
    const InputPacer& pacer() const { return *m_paced; }

Q_SIGNALS:
    void typingStatusChanged();

private:
    bool mayControl() const;
    void sendInputNow(const InputEvent& event);
    bool sendPaced(const InputPacer::Unit& unit);
    void typingChanged();
    void setTypingStatus(const QString& status);

    Hooks m_hooks;
    std::unique_ptr<InputPacer> m_paced;
    qint64 m_controlSeq = 0;
    std::optional<QString> m_typingSession;
    QString m_typingStatus;
};

} // namespace fv
