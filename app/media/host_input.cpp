/*
 * Carries a controller's input message from parsing to the helper's answer. handleInput checks the
 * message against the gate and waits in queueInput, while pumpInputs takes items off the queue one
 * at a time and sendNextInput passes them to the installed route. Settling an item wakes the
 * handler that waits for it, which tells the controller when the input was blocked. Pauses and the
 * gate are consulted again when an item is taken, because both can change while it waits.
 */
#include "media/host_input.h"

#include "platform/async.h"
#include "platform/clock.h"

#include <QDebug>
#include <algorithm>

namespace fv {

using Json = nlohmann::ordered_json;

HostInput::HostInput(Clock& clock, Hooks hooks, QObject* parent) : HostInput(clock, nullptr, std::move(hooks), parent)
{
}

HostInput::HostInput(Clock& clock, InputGate& sharedGate, Hooks hooks, QObject* parent)
    : HostInput(clock, &sharedGate, std::move(hooks), parent)
{
}

// Without a shared gate the reference binds to this object's own. The queue reads the clock
// through a captured reference, so the clock must outlive this object. The timer announces the
// moment inputBlockedRecently turns false, which no other event would report.
HostInput::HostInput(Clock& clock, InputGate* sharedGate, Hooks hooks, QObject* parent)
    : QObject(parent), gate(sharedGate ? *sharedGate : m_ownGate), m_clock(clock), m_hooks(std::move(hooks)),
      m_queue([&clock] { return clock.monotonicMs(); }), m_appWindowTimer(clock.createTimer())
{
    connect(m_appWindowTimer.get(), &Timer::timeout, this, &HostInput::changed);
}

HostInput::~HostInput()
{
    m_queue.clear();
}

void HostInput::sessionAccepted()
{
    // Assigns through the reference, so a shared gate is reset for its other users as well. Pauses
    // stay, since the actions that hold them may still be running.
    gate = InputGate();
    m_queue.clear();
    m_appWindowBlockedAt.reset();
}

// Malformed or refused messages end without a reply. An error from the helper is rethrown by
// queueInput and reaches the caller.
QCoro::Task<void> HostInput::handleInput(Json message, QString sessionId)
{
    auto epochValue = message.find("permissionEpoch");
    auto seqValue = message.find("seq");
    auto eventValue = message.find("event");
    if (epochValue == message.end() || seqValue == message.end() || eventValue == message.end())
        co_return;
    const auto epoch = jsonInteger(*epochValue);
    const auto seq = jsonInteger(*seqValue);
    auto event = remoteInputEvent(*eventValue);
    if (!epoch || !seq || !event)
        co_return;
    // A release sent under an older epoch gets a second chance, so that a changed permission epoch
    // does not leave a key or button down.
    if (!gate.accept(*epoch, *seq) && !lateRelease(*epoch, *event))
        co_return;
    if (m_hooks.noteActivity)
        m_hooks.noteActivity();

    auto queued = queueInput(sessionId, *seq, std::move(*event));
    const QueuedInputPtr item = co_await std::move(queued);
    if (item->held) {
        inputBlocked(QStringLiteral("host_confirming"));
        co_return;
    }
    if (item->dropped) {
        inputBlocked(QStringLiteral("host_busy"));
        co_return;
    }
    const auto& result = item->result();
    if (!result || !result->is_object())
        co_return;
    auto applied = result->find("applied");
    auto blocked = result->find("blocked");
    // Counts as blocked only with "applied" exactly false and a reason that is not null.
    if (applied == result->end() || *applied != Json(false) || blocked == result->end() || blocked->is_null())
        co_return;
    // A reason that is not text, or is not listed, is reported as the app window.
    const std::string why = blocked->is_string() ? blocked->get<std::string>() : std::string();
    if (why == "secure_desktop")
        inputBlocked(QStringLiteral("host_secure_desktop"));
    else if (why == "elevated_window")
        inputBlocked(QStringLiteral("host_elevated_window"));
    else if (why == "secure_input")
        inputBlocked(QStringLiteral("host_secure_input"));
    else
        inputBlocked(QStringLiteral("host_app_window"));
}

bool HostInput::lateRelease(qint64 epoch, const InputEvent& event) const
{
    // With the gate at epoch 7, a release from epoch 6 passes if control is still allowed and the
    // queue accepts it as a release; a press from epoch 6 does not.
    return gate.allowed && epoch < gate.epoch && isRelease(event) && m_queue.releases(event);
}

// Messages are limited per reason, so a recent "host_busy" does not hold back "host_confirming".
// The app-window mark is renewed even when its message is held back.
void HostInput::inputBlocked(const QString& reason)
{
    const qint64 now = m_clock.monotonicMs();
    auto sent = m_blockedSentAt.find(reason);
    if (sent == m_blockedSentAt.end() || now - sent->second >= blockedIntervalMs) {
        m_blockedSentAt[reason] = now;
        Json message = Json::object();
        message["v"] = 1;
        message["type"] = "input.blocked";
        message["reason"] = reason.toStdString();
        m_hooks.sendControl(message);
    }
    if (reason == QLatin1String("host_app_window")) {
        m_appWindowBlockedAt = now;
        m_appWindowTimer->start(appWindowMarkMs);
        Q_EMIT changed();
    }
}

bool HostInput::inputBlockedRecently() const
{
    return m_appWindowBlockedAt && m_hooks.sessionId()
        && m_clock.monotonicMs() - *m_appWindowBlockedAt < appWindowMarkMs;
}

// A pause without a session id holds for every session, one with an id only while that session is
// current.
bool HostInput::remoteInputPaused() const
{
    const auto current = m_hooks.sessionId();
    return std::any_of(m_pauses.begin(), m_pauses.end(),
                       [&current](const std::optional<QString>& id) { return !id || (current && id == current); });
}

// Overlapping pauses each add an entry, even for the same session, and each removes one, so input
// stays paused until the last has ended.
QCoro::Task<void> HostInput::pauseRemoteInputWhile(std::function<QCoro::Task<void>()> action,
                                                   std::optional<QString> sessionId)
{
    m_pauses.push_back(sessionId);
    if (remoteInputPaused())
        m_queue.pause();
    Q_EMIT changed();
    std::exception_ptr error;
    try {
        auto running = action();
        co_await std::move(running);
    } catch (...) {
        // Kept until the pause is removed; a failed action must not leave input paused.
        error = std::current_exception();
    }
    // Searched anew, because other pauses may have come or gone during the wait.
    auto it = std::find(m_pauses.begin(), m_pauses.end(), sessionId);
    if (it != m_pauses.end())
        m_pauses.erase(it);
    Q_EMIT changed();
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<QueuedInputPtr> HostInput::queueInput(QString sessionId, qint64 seq, InputEvent event)
{
    // The gate's generation is stored with the item so that isCurrent can tell later whether it
    // has changed.
    auto item = std::make_shared<QueuedInput>(std::move(sessionId), seq, std::move(event), gate.generation);
    // The pump runs detached, so this call waits for its own item and not for the whole queue.
    if (m_queue.add(item, remoteInputPaused()) == InputFate::queued)
        startDetached(pumpInputs(), reportDetachedFailure(QStringLiteral("The input queue")));
    auto finished = item->finished();
    co_await std::move(finished);
    if (item->error())
        std::rethrow_exception(item->error());
    co_return item;
}

QCoro::Task<void> HostInput::pumpInputs()
{
    // One pump is enough: its loop tests the queue again after each step and so finds items added
    // meanwhile.
    if (m_pumping)
        co_return;
    m_pumping = true;
    std::exception_ptr error;
    try {
        while (!m_queue.empty()) {
            // Each item is a chain step of its own, which lets a waiting heartbeat or revocation
            // run between two inputs.
            auto step = m_route.chain ? m_route.chain([this] { return sendNextInput(); }) : sendNextInput();
            co_await std::move(step);
        }
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared after an error too, or no later input would start a pump.
    m_pumping = false;
    if (error)
        std::rethrow_exception(error);
}

QCoro::Task<void> HostInput::sendNextInput()
{
    // Taken only when the chain reaches this step, so the tests see the session, gate and pauses
    // of that moment.
    QueuedInputPtr item = m_queue.take([this](const QueuedInput& i) { return isCurrent(i); }, remoteInputPaused());
    if (!item)
        co_return;
    try {
        if (!m_route.send)
            throw std::runtime_error("no input helper is attached");
        Json args = Json::object();
        args["seq"] = item->seq;
        args["event"] = item->event;
        auto sending = m_route.send(item->sessionId, std::move(args));
        item->complete(co_await std::move(sending));
    } catch (...) {
        // The error goes to the waiting item and not to the pump, which carries on with the next
        // input.
        item->fail(std::current_exception());
    }
}

// The generation must match as well: an item queued under another one is stale even if the session
// is the same and control is allowed.
bool HostInput::isCurrent(const QueuedInput& item) const
{
    const auto current = m_hooks.sessionId();
    return current && item.sessionId == *current && gate.allowed && gate.generation == item.generation;
}

} // namespace fv
