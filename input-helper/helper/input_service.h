#pragma once

#include "gate/input_gate.h"
#include "helper/input_sink.h"
#include "helper/json.h"
#include "helper/reply.h"
#include "helper/request.h"
#include "helper/window_guard.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace fv::input {

// Writes one diagnostic line (without its line feed) to standard error.
using DiagnosticWriter = std::function<void(std::string_view line)>;
void writeDiagnostic(std::string_view line);

// The whole request-handling state of the helper: the sink, the window guard,
// the local grant and the memory of what each held press was judged. Only the
// main loop thread calls it; the main loop passes the time in.
class InputService {
public:
    static constexpr std::uint64_t kDesktopPollMs = 250;
    static constexpr std::size_t kMaxKeyVerdicts = 64;
    static constexpr std::size_t kMaxDisplayIdBytes = 64;

    using CommandResult = std::variant<Json, CommandError>;
    // Empty: pass; otherwise the reason that blocks.
    using Verdict = std::optional<std::string>;

    InputService(std::unique_ptr<InputSink> sink, std::unique_ptr<WindowGuard> guard,
                 const std::vector<std::int64_t>& protectedPids, DiagnosticWriter diagnostics = writeDiagnostic);
    // Switches control off and releases held input before letting go of the parts.
    ~InputService();

    InputService(const InputService&) = delete;
    InputService& operator=(const InputService&) = delete;

    Json handle(const Json& request, std::uint64_t now);
    void tick(std::uint64_t now);
    void releaseHeld();
    Json revokeControl();
    std::vector<std::uint32_t> protectedPids() const;
    bool controlActiveFor(std::string_view sessionId) const;

    InputGate& gate() { return m_gate; }
    const InputGate& gate() const { return m_gate; }

    // The pipeline for one event the gate admitted.
    CommandResult applyInput(const InputEvent& event);

private:
    struct ButtonSlot {
        bool held = false;
        Verdict verdict;
    };

    CommandResult run(const Request& request, std::uint64_t now);
    CommandResult capabilities();
    CommandResult grant(const GrantRequest& request, std::uint64_t now);
    CommandResult input(const InputRequest& request, std::uint64_t now);
    CommandResult heartbeat(const HeartbeatRequest& request, std::uint64_t now);
    CommandResult revoke(const RevokeRequest& request);
    CommandResult consent(const ConsentRequest& request);
    CommandResult stop();

    // Records the guard's answer; a change either way releases held input.
    void noteDesktop(bool active);
    Verdict windowCheck(const InputEvent& event, const Verdict& reason);
    Verdict ownerVerdict(const OwnerLookup& lookup);
    bool anyProtected(const std::vector<std::uint32_t>& owners) const;
    SinkOutcome deliver(const InputEvent& event);
    Json desktopBlocked(const InputEvent& event);
    void clearVerdicts();

    std::unique_ptr<InputSink> m_sink;
    std::unique_ptr<WindowGuard> m_guard;
    InputGate m_gate;
    std::set<std::uint32_t> m_protected;
    std::array<ButtonSlot, 3> m_buttonVerdicts;
    std::map<std::string, Verdict> m_keyVerdicts;
    std::optional<std::string> m_windowError;
    bool m_desktopLocked = false;
    std::uint64_t m_nextPoll = 0;
    DiagnosticWriter m_diagnostics;
};

} // namespace fv::input
