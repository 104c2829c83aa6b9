// What happens to one event after the gate admitted it: unsupported buttons,
// the locked desktop, the window check with its verdict memory, and delivery.
#include "helper/input_service.h"
#include "helper/key_identity.h"

#include <algorithm>

namespace fv::input {

namespace {

constexpr std::string_view kHostAppWindow = "host_app_window";
constexpr std::string_view kSecureDesktop = "secure_desktop";

Json ignored(std::string_view reason)
{
    return Json{{"applied", false}, {"ignored", reason}};
}
Json blocked(std::string_view reason)
{
    return Json{{"applied", false}, {"blocked", reason}};
}

std::optional<std::uint8_t> pressButton(const InputEvent& event)
{
    if (const auto* down = std::get_if<PointerDown>(&event))
        return down->button;
    if (const auto* up = std::get_if<PointerUp>(&event))
        return up->button;
    return std::nullopt;
}

// The position a press or release carries, when it carries both coordinates.
std::optional<PointerMove> pressPosition(const InputEvent& event)
{
    const auto position = [](const auto& e) -> std::optional<PointerMove> {
        if (e.x && e.y)
            return PointerMove{*e.x, *e.y};
        return std::nullopt;
    };
    if (const auto* down = std::get_if<PointerDown>(&event))
        return position(*down);
    if (const auto* up = std::get_if<PointerUp>(&event))
        return position(*up);
    return std::nullopt;
}

} // namespace

bool InputService::anyProtected(const std::vector<std::uint32_t>& owners) const
{
    return std::any_of(owners.begin(), owners.end(), [this](std::uint32_t pid) { return m_protected.count(pid) > 0; });
}

// A failed lookup blocks with the same reason as a protected window, and its text is kept in
// m_windowError for applyInput to report. An empty owner list passes; with owners, the protected
// ids are tested before the guard's own rule.
InputService::Verdict InputService::ownerVerdict(const OwnerLookup& lookup)
{
    if (const auto* error = std::get_if<std::string>(&lookup)) {
        m_windowError = *error;
        return std::string(kHostAppWindow);
    }
    const auto& owners = std::get<std::vector<std::uint32_t>>(lookup);
    if (owners.empty())
        return std::nullopt;
    if (anyProtected(owners))
        return std::string(kHostAppWindow);
    return m_guard->ownerBlock(owners);
}

// Decides whether an event is withheld and remembers the answer for each press, so its release is
// treated alike even if another window is there by then. For example, a left press over a
// protected window stores host_app_window in slot 0; the release returns that verdict and empties
// the slot. A given reason replaces the window lookup.
InputService::Verdict InputService::windowCheck(const InputEvent& event, const Verdict& reason)
{
    if (const auto* down = std::get_if<PointerDown>(&event)) {
        Verdict v;
        if (reason) {
            v = reason;
        } else {
            const OwnerLookup lookup = m_guard->pointerOwners();
            const auto* owners = std::get_if<std::vector<std::uint32_t>>(&lookup);
            // A left press that grabs a title bar is spared the protected-process block, but the
            // guard's own owner rule still applies.
            if (down->button == 0 && owners && anyProtected(*owners) && m_guard->titleBarGrab())
                v = m_guard->ownerBlock(*owners);
            else
                v = ownerVerdict(lookup);
        }
        // The slot array covers buttons 0 to 2, so higher numbers must leave before it is indexed.
        if (down->button > 2)
            return v;
        ButtonSlot& slot = m_buttonVerdicts[down->button];
        // A blocked repeat must not replace the record of a press that passed: that button is down
        // at the sink, and a stored block would withhold its release and leave it stuck.
        if (!v)
            slot = {true, std::nullopt};
        else if (!(slot.held && !slot.verdict))
            slot = {true, v};
        return v;
    }
    if (const auto* up = std::get_if<PointerUp>(&event)) {
        if (up->button > 2)
            return std::nullopt;
        ButtonSlot& slot = m_buttonVerdicts[up->button];
        Verdict v = slot.held ? slot.verdict : std::nullopt;
        slot = {};
        return v;
    }
    if (std::holds_alternative<Wheel>(event))
        return reason ? reason : ownerVerdict(m_guard->pointerOwners());
    if (const auto* key = std::get_if<KeyDown>(&event)) {
        Verdict v = reason;
        if (!v) {
            v = ownerVerdict(m_guard->focusOwners());
            if (!v)
                v = m_guard->secureInput();
        }
        const std::string id = keys::identity(key->code, key->key);
        const auto it = m_keyVerdicts.find(id);
        // The same rule holds for key repeats: an entry that passed stays so, while a blocked one
        // takes the newest verdict and may become a pass.
        if (it != m_keyVerdicts.end()) {
            if (it->second)
                it->second = v;
        } else if (m_keyVerdicts.size() < kMaxKeyVerdicts) {
            // With 64 keys remembered, a further press is not stored; its release then finds no
            // entry and passes.
            m_keyVerdicts.emplace(id, v);
        }
        return v;
    }
    if (const auto* key = std::get_if<KeyUp>(&event)) {
        const auto it = m_keyVerdicts.find(keys::identity(key->code, key->key));
        if (it == m_keyVerdicts.end())
            return std::nullopt;
        Verdict v = std::move(it->second);
        m_keyVerdicts.erase(it);
        return v;
    }
    if (std::holds_alternative<ReleaseAll>(event))
        clearVerdicts();
    return std::nullopt; // pointer moves are never withheld
}

// A failure with the desktop inactive is reported as ignored input. With the desktop active it is
// a real failure, so control is switched off and everything held is released.
SinkOutcome InputService::deliver(const InputEvent& event)
{
    if (const auto* move = std::get_if<PointerMove>(&event))
        m_guard->notePointer(move->x, move->y);
    SinkOutcome outcome = m_sink->apply(event);
    if (outcome.kind != SinkOutcome::Kind::Failed)
        return outcome;
    const bool active = m_guard->sessionActive();
    noteDesktop(active);
    if (!active)
        return SinkOutcome::ignored(std::string(kSecureDesktop));
    m_gate.allowControl = false;
    releaseHeld();
    return outcome;
}

// Passing the reason through windowCheck records presses made now as blocked, so their releases
// are withheld even after the desktop returns. ReleaseAll still reaches the sink, and events
// without a verdict are answered as ignored.
Json InputService::desktopBlocked(const InputEvent& event)
{
    const Verdict v = windowCheck(event, std::string(kSecureDesktop));
    if (v)
        return blocked(*v);
    if (std::holds_alternative<ReleaseAll>(event)) {
        releaseHeld();
        return Json::object();
    }
    return ignored(kSecureDesktop);
}

InputService::CommandResult InputService::applyInput(const InputEvent& event)
{
    if (const auto button = pressButton(event); button && *button > 2)
        return ignored("unsupported_button");

    // Asked for each event instead of relying on the last poll, which may be up to 250 ms old or
    // more.
    const bool active = m_guard->sessionActive();
    noteDesktop(active);
    if (!active)
        return desktopBlocked(event);

    // The pointer moves to the press's own coordinates first, so the window check judges the place
    // where the press will land.
    if (const auto position = pressPosition(event)) {
        const SinkOutcome moved = deliver(*position);
        if (moved.kind == SinkOutcome::Kind::Failed)
            return CommandError{"INPUT_FAILED", moved.text};
        // deliver reports a desktop lost during the move only as an ignored outcome, so
        // m_desktopLocked tells it apart; the check after the final delivery works the same way.
        if (m_desktopLocked)
            return desktopBlocked(event);
    }

    if (const Verdict v = windowCheck(event, std::nullopt)) {
        // Cleared once reported, so that a later block for another reason does not repeat an old
        // error.
        if (m_windowError) {
            m_diagnostics("farolivent-input: window check failed, input withheld: " + *m_windowError);
            m_windowError.reset();
        }
        return blocked(*v);
    }

    const SinkOutcome outcome = deliver(event);
    if (outcome.kind == SinkOutcome::Kind::Failed)
        return CommandError{"INPUT_FAILED", outcome.text};
    if (m_desktopLocked)
        return desktopBlocked(event);
    if (outcome.kind == SinkOutcome::Kind::Ignored)
        return ignored(outcome.text);
    return Json::object();
}

} // namespace fv::input
