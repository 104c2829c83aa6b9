/*
 * Answers one request at a time by combining the gate's decision, the sink and the window guard,
 * and wraps the result in a success or error reply. handle runs tick first, so an expired
 * heartbeat, a desktop change or a sink failure takes effect before the request is judged; run
 * then picks the method for its type. Input that the gate admits goes on to applyInput. Where
 * control is taken away here, releaseHeld follows, so the sink's held input and the remembered
 * verdicts are dropped together.
 */
#include "helper/input_service.h"

#include <unistd.h>

namespace fv::input {

void writeDiagnostic(std::string_view line)
{
    // The line feed joins the text first so both go out together; the loop is there because a
    // write may take only part of the bytes.
    std::string text(line);
    text.push_back('\n');
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n <= 0)
            return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

InputService::InputService(std::unique_ptr<InputSink> sink, std::unique_ptr<WindowGuard> guard,
                           const std::vector<std::int64_t>& protectedPids, DiagnosticWriter diagnostics)
    : m_sink(std::move(sink)), m_guard(std::move(guard)), m_diagnostics(std::move(diagnostics))
{
    // Window owners are compared as unsigned 32-bit ids, so values outside that range are skipped:
    // -1 is dropped and does not wrap to 4294967295.
    for (std::int64_t pid : protectedPids)
        if (pid >= 0 && pid <= static_cast<std::int64_t>(UINT32_MAX))
            m_protected.insert(static_cast<std::uint32_t>(pid));
}

InputService::~InputService()
{
    m_gate.allowControl = false;
    releaseHeld();
}

void InputService::clearVerdicts()
{
    m_buttonVerdicts = {};
    m_keyVerdicts.clear();
}

// Both steps belong together: once nothing is held, a leftover verdict would wrongly decide the
// fate of a later release.
void InputService::releaseHeld()
{
    m_sink->releaseAll();
    clearVerdicts();
}

Json InputService::revokeControl()
{
    releaseHeld();
    return Json{{"allowControl", false}};
}

std::vector<std::uint32_t> InputService::protectedPids() const
{
    return {m_protected.begin(), m_protected.end()};
}

bool InputService::controlActiveFor(std::string_view sessionId) const
{
    return m_gate.allowControl && m_gate.session && *m_gate.session == sessionId;
}

void InputService::noteDesktop(bool active)
{
    // The two flags have opposite senses, so equality means a change: both true is an unlock, both
    // false a lock. A repeated answer does nothing.
    if (active == m_desktopLocked) {
        m_desktopLocked = !active;
        releaseHeld();
    }
}

void InputService::tick(std::uint64_t now)
{
    // Setting lapsed keeps the release from running again on each later tick; allowControl itself
    // stays on.
    if (m_gate.allowControl && !m_gate.lapsed && m_gate.heartbeatExpired(now)) {
        m_gate.lapsed = true;
        releaseHeld();
    }
    if (now >= m_nextPoll) {
        // Near the top of the range now + 250 would wrap to a small number and make each tick
        // poll, so it stops at the maximum. Normally a poll at 1000 sets the next for 1250; the
        // initial zero makes the first tick poll.
        m_nextPoll = now > UINT64_MAX - kDesktopPollMs ? UINT64_MAX : now + kDesktopPollMs;
        noteDesktop(m_guard->sessionActive());
    }
    // A failure the sink has stored is treated like a failed delivery: control goes off and held
    // input is released.
    if (auto failure = m_sink->takeFailure()) {
        m_diagnostics("farolivent-input: " + *failure);
        m_gate.allowControl = false;
        releaseHeld();
    }
}

Json InputService::handle(const Json& request, std::uint64_t now)
{
    tick(now);
    // The id is checked before the full decode, so a malformed request can still be answered under
    // its own id. One that is missing, empty or over 128 bytes gets a null id in the reply, and
    // nothing is run.
    const std::string* requestId = nullptr;
    if (request.is_object()) {
        const auto it = request.find("requestId");
        if (it != request.end() && it->is_string()) {
            const auto* id = it->get_ptr<const std::string*>();
            if (!id->empty() && id->size() <= 128)
                requestId = id;
        }
    }
    if (!requestId)
        return errorReply(nullptr, kInvalidRequest, kBoundedRequestId);
    const std::string id = *requestId;
    const auto decoded = decodeRequest(request);
    if (!decoded)
        return errorReply(id, kInvalidRequest, kMalformedRequest);
    auto result = run(*decoded, now);
    if (auto* error = std::get_if<CommandError>(&result))
        return errorReply(id, error->code, error->message);
    return successReply(id, std::move(std::get<Json>(result)));
}

InputService::CommandResult InputService::run(const Request& request, std::uint64_t now)
{
    // The last branch takes whatever type is not named above it, so a new request type without its
    // own branch would run stop().
    return std::visit(
        [&](const auto& r) -> CommandResult {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, CapabilitiesRequest>)
                return capabilities();
            else if constexpr (std::is_same_v<T, GrantRequest>)
                return grant(r, now);
            else if constexpr (std::is_same_v<T, InputRequest>)
                return input(r, now);
            else if constexpr (std::is_same_v<T, HeartbeatRequest>)
                return heartbeat(r, now);
            else if constexpr (std::is_same_v<T, RevokeRequest>)
                return revoke(r);
            else if constexpr (std::is_same_v<T, ConsentRequest>)
                return consent(r);
            else if constexpr (std::is_same_v<T, HostWindowRequest>)
                return Json{{"used", m_guard->hostWindow(r.pointerInside, r.focused)}};
            else
                return stop();
        },
        request);
}

InputService::CommandResult InputService::capabilities()
{
    const ScreenSize size = m_sink->size();
    Json displays = Json::array();
    for (const DisplayInfo& d : m_sink->displays()) {
        displays.push_back(Json{{"height", d.height},
                                {"id", d.id},
                                {"name", d.name},
                                {"primary", d.primary},
                                {"width", d.width},
                                {"x", d.x},
                                {"y", d.y}});
    }
    Json pids = Json::array();
    for (std::uint32_t pid : m_protected)
        pids.push_back(pid);
    Json result = Json::object();
    result["supported"] = m_sink->available();
    result["platform"] = "linux";
    result["width"] = size.width;
    result["height"] = size.height;
    result["display"] = "primary";
    result["coordinateSpace"] = "primary-screen";
    result["displays"] = std::move(displays);
    if (auto reason = m_sink->reason())
        result["reason"] = *reason;
    else
        result["reason"] = nullptr;
    result["guard"] = m_guard->name();
    result["protectedPids"] = std::move(pids);
    // Merged last, so a sink field with the same name as one above replaces it; a value that is
    // not an object is ignored.
    const Json extra = m_sink->extraCapabilities();
    if (extra.is_object())
        for (const auto& [name, value] : extra.items())
            result[name] = value;
    return result;
}

InputService::CommandResult InputService::grant(const GrantRequest& r, std::uint64_t now)
{
    if (r.allowControl && !m_sink->available())
        return CommandError{"UNSUPPORTED", m_sink->reason().value_or("Native input is unavailable")};
    if (r.displayId && (r.displayId->empty() || r.displayId->size() > kMaxDisplayIdBytes))
        return CommandError{std::string(kInvalidRequest), "Invalid display id"};
    // Asked before the sink is touched, so a refused request cannot change the selected display.
    if (auto refused = m_gate.canGrant(r.sessionId, r.permissionEpoch))
        return gateCommandError(*refused);
    bool renewing = false;
    if (r.allowControl) {
        if (auto blocker = m_sink->grantBlocker())
            return *blocker;
        // Must be read before the gate records the new grant. A session already in control keeps
        // its held buttons and keys when it renews; a different session, or a grant that turns
        // control off, releases them.
        renewing = controlActiveFor(r.sessionId);
        // A failed selection also ends control that was already granted, since the request asked
        // for a display that cannot be used.
        if (auto failure = m_sink->selectDisplay(r.displayId)) {
            m_gate.allowControl = false;
            releaseHeld();
            return CommandError{"DISPLAY_UNAVAILABLE", *failure};
        }
    }
    m_gate.grant(r.sessionId, r.permissionEpoch, r.allowControl, now);
    if (!renewing)
        releaseHeld();
    return Json{{"allowControl", r.allowControl}, {"permissionEpoch", r.permissionEpoch}};
}

InputService::CommandResult InputService::input(const InputRequest& r, std::uint64_t now)
{
    if (auto refused = m_gate.authorize(r.sessionId, r.permissionEpoch, r.seq, r.event, now))
        return gateCommandError(*refused);
    return applyInput(r.event);
}

InputService::CommandResult InputService::heartbeat(const HeartbeatRequest& r, std::uint64_t now)
{
    if (auto refused = m_gate.heartbeat(r.sessionId, r.permissionEpoch, now))
        return gateCommandError(*refused);
    return Json::object();
}

InputService::CommandResult InputService::revoke(const RevokeRequest& r)
{
    if (!m_gate.session || *m_gate.session != r.sessionId)
        return gateCommandError(GateError::WrongSession);
    // An equal epoch is accepted: with 7 stored, 6 is stale, 7 revokes, and 9 revokes and becomes
    // the stored epoch.
    if (r.permissionEpoch < m_gate.epoch)
        return gateCommandError(GateError::StaleEpoch);
    m_gate.epoch = r.permissionEpoch;
    m_gate.allowControl = false;
    return revokeControl();
}

InputService::CommandResult InputService::consent(const ConsentRequest& r)
{
    static constexpr std::uint64_t kDefaultTimeoutMs = 120000;
    // Without a timeout in the request the wait is two minutes. The clamp below keeps a huge
    // unsigned value from turning negative in the signed millisecond type.
    const std::uint64_t ms = r.timeoutMs.value_or(kDefaultTimeoutMs);
    const auto timeout = std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(std::min<std::uint64_t>(ms, INT64_MAX)));
    // This runs on the main loop's thread, so ticks and further requests wait until the sink
    // returns.
    auto outcome = m_sink->consent(r.restoreToken, timeout);
    if (auto* error = std::get_if<CommandError>(&outcome))
        return *error;
    return Json{{"restoreToken", std::get<std::string>(outcome)}};
}

InputService::CommandResult InputService::stop()
{
    // Only control ends here; the main loop ends the process after it sees the successful reply.
    m_gate.allowControl = false;
    releaseHeld();
    return Json{{"stopped", true}};
}

} // namespace fv::input
