#include "helper/input_service.h"

#include <unistd.h>

namespace fv::input {

void writeDiagnostic(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    const char *data = text.data();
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
                           const std::vector<std::int64_t> &protectedPids, DiagnosticWriter diagnostics)
    : _sink(std::move(sink)), _guard(std::move(guard)), _diagnostics(std::move(diagnostics)) {
    for (std::int64_t pid : protectedPids)
        if (pid >= 0 && pid <= static_cast<std::int64_t>(UINT32_MAX))
            _protected.insert(static_cast<std::uint32_t>(pid));
}

InputService::~InputService() {
    _gate.allowControl = false;
    releaseHeld();
}

void InputService::clearVerdicts() {
    _buttonVerdicts = {};
    _keyVerdicts.clear();
}

void InputService::releaseHeld() {
    _sink->releaseAll();
    clearVerdicts();
}

Json InputService::revokeControl() {
    releaseHeld();
    return Json{{"allowControl", false}};
}

std::vector<std::uint32_t> InputService::protectedPids() const { return {_protected.begin(), _protected.end()}; }

bool InputService::controlActiveFor(std::string_view sessionId) const {
    return _gate.allowControl && _gate.session && *_gate.session == sessionId;
}

void InputService::noteDesktop(bool active) {
    if (active == _desktopLocked) {
        _desktopLocked = !active;
        releaseHeld();
    }
}

void InputService::tick(std::uint64_t now) {
    if (_gate.allowControl && !_gate.lapsed && _gate.heartbeatExpired(now)) {
        _gate.lapsed = true;
        releaseHeld();
    }
    if (now >= _nextPoll) {
        _nextPoll = now > UINT64_MAX - kDesktopPollMs ? UINT64_MAX : now + kDesktopPollMs;
        noteDesktop(_guard->sessionActive());
    }
    if (auto failure = _sink->takeFailure()) {
        _diagnostics("farolivent-input: " + *failure);
        _gate.allowControl = false;
        releaseHeld();
    }
}

Json InputService::handle(const Json &request, std::uint64_t now) {
    tick(now);
    const std::string *requestId = nullptr;
    if (request.is_object()) {
        const auto it = request.find("requestId");
        if (it != request.end() && it->is_string()) {
            const auto *id = it->get_ptr<const std::string *>();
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
    if (auto *error = std::get_if<CommandError>(&result))
        return errorReply(id, error->code, error->message);
    return successReply(id, std::move(std::get<Json>(result)));
}

InputService::CommandResult InputService::run(const Request &request, std::uint64_t now) {
    return std::visit(
        [&](const auto &r) -> CommandResult {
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
                return Json{{"used", _guard->hostWindow(r.pointerInside, r.focused)}};
            else
                return stop();
        },
        request);
}

InputService::CommandResult InputService::capabilities() {
    const ScreenSize size = _sink->size();
    Json displays = Json::array();
    for (const DisplayInfo &d : _sink->displays()) {
        displays.push_back(Json{{"height", d.height}, {"id", d.id}, {"name", d.name}, {"primary", d.primary},
                                {"width", d.width}, {"x", d.x}, {"y", d.y}});
    }
    Json pids = Json::array();
    for (std::uint32_t pid : _protected)
        pids.push_back(pid);
    Json result = Json::object();
    result["supported"] = _sink->available();
    result["platform"] = "linux";
    result["width"] = size.width;
    result["height"] = size.height;
    result["display"] = "primary";
    result["coordinateSpace"] = "primary-screen";
    result["displays"] = std::move(displays);
    if (auto reason = _sink->reason())
        result["reason"] = *reason;
    else
        result["reason"] = nullptr;
    result["guard"] = _guard->name();
    result["protectedPids"] = std::move(pids);
    const Json extra = _sink->extraCapabilities();
    if (extra.is_object())
        for (const auto &[name, value] : extra.items())
            result[name] = value;
    return result;
}

InputService::CommandResult InputService::grant(const GrantRequest &r, std::uint64_t now) {
    if (r.allowControl && !_sink->available())
        return CommandError{"UNSUPPORTED", _sink->reason().value_or("Native input is unavailable")};
    if (r.displayId && (r.displayId->empty() || r.displayId->size() > kMaxDisplayIdBytes))
        return CommandError{std::string(kInvalidRequest), "Invalid display id"};
    if (auto refused = _gate.canGrant(r.sessionId, r.permissionEpoch))
        return gateCommandError(*refused);
    bool renewing = false;
    if (r.allowControl) {
        if (auto blocker = _sink->grantBlocker())
            return *blocker;
        renewing = controlActiveFor(r.sessionId);
        if (auto failure = _sink->selectDisplay(r.displayId)) {
            _gate.allowControl = false;
            releaseHeld();
            return CommandError{"DISPLAY_UNAVAILABLE", *failure};
        }
    }
    _gate.grant(r.sessionId, r.permissionEpoch, r.allowControl, now);
    if (!renewing)
        releaseHeld();
    return Json{{"allowControl", r.allowControl}, {"permissionEpoch", r.permissionEpoch}};
}

InputService::CommandResult InputService::input(const InputRequest &r, std::uint64_t now) {
    if (auto refused = _gate.authorize(r.sessionId, r.permissionEpoch, r.seq, r.event, now))
        return gateCommandError(*refused);
    return applyInput(r.event);
}

InputService::CommandResult InputService::heartbeat(const HeartbeatRequest &r, std::uint64_t now) {
    if (auto refused = _gate.heartbeat(r.sessionId, r.permissionEpoch, now))
        return gateCommandError(*refused);
    return Json::object();
}

InputService::CommandResult InputService::revoke(const RevokeRequest &r) {
    if (!_gate.session || *_gate.session != r.sessionId)
        return gateCommandError(GateError::WrongSession);
    if (r.permissionEpoch < _gate.epoch)
        return gateCommandError(GateError::StaleEpoch);
    _gate.epoch = r.permissionEpoch;
    _gate.allowControl = false;
    return revokeControl();
}

InputService::CommandResult InputService::consent(const ConsentRequest &r) {
    static constexpr std::uint64_t kDefaultTimeoutMs = 120000;
    const std::uint64_t ms = r.timeoutMs.value_or(kDefaultTimeoutMs);
    const auto timeout = std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(std::min<std::uint64_t>(ms, INT64_MAX)));
    auto outcome = _sink->consent(r.restoreToken, timeout);
    if (auto *error = std::get_if<CommandError>(&outcome))
        return *error;
    return Json{{"restoreToken", std::get<std::string>(outcome)}};
}

InputService::CommandResult InputService::stop() {
    _gate.allowControl = false;
    releaseHeld();
    return Json{{"stopped", true}};
}

} // namespace fv::input
