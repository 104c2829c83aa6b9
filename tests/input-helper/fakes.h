/*
 * Lets a test script the answers of the sink and the guard through public fields and then check
 * the calls they received. Giving both fakes the same Journal pointer keeps their calls in one
 * list, so the order between guard lookups and applied events can be checked. Simple queries such
 * as size or titleBarGrab leave no entry.
 */
#pragma once

// Test doubles of the sink and the window guard that record what the service
// asked of them, in one shared journal.

#include "helper/input_sink.h"
#include "helper/window_guard.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace fvtest {

using namespace fv::input;

// take empties the list, so each check sees only the calls made since the one before.
struct Journal {
    std::vector<std::string> calls;
    // Calls since the last take, then forgotten.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
};

std::string describe(const InputEvent& event);

class FakeSink : public InputSink {
public:
    // The parameter hides the member of the same name, so the move takes from the parameter.
    explicit FakeSink(std::shared_ptr<Journal> journal) : journal(std::move(journal)) {}

    bool available() const override { return isAvailable; }
    std::optional<std::string> reason() const override { return unavailableReason; }
    ScreenSize size() const override { return {1920, 1080}; }
    SinkOutcome apply(const InputEvent& event) override
    {
        // Recorded before the outcome is chosen, so events that get a scripted failure appear too.
        journal->calls.push_back("apply " + describe(event));
        // Scripted outcomes are used up from the front, one per event; once they run out, events
        // count as applied.
        if (!outcomes.empty()) {
            SinkOutcome next = outcomes.front();
            outcomes.pop_front();
            return next;
        }
        return SinkOutcome::applied();
    }
    // Differs in the journal from a release event sent through apply, which reads "apply
    // release_all".
    void releaseAll() override { journal->calls.push_back("release_all"); }
    std::vector<DisplayInfo> displays() override { return displayList; }
    // No value means success and a string is the error. Only "DP-1" or no id is accepted, whatever
    // displayList holds.
    std::optional<std::string> selectDisplay(const std::optional<std::string>& id) override
    {
        if (id && *id != "DP-1")
            return std::string("The selected display is not connected");
        return std::nullopt;
    }
    Json extraCapabilities() override { return extra; }
    std::variant<std::string, CommandError> consent(const std::optional<std::string>&,
                                                    std::chrono::milliseconds) override
    {
        return CommandError{"UNSUPPORTED", "This desktop needs no separate consent for remote input"};
    }
    std::optional<CommandError> grantBlocker() override { return blocker; }
    // Reports a failure once; later calls return nothing until a test sets it again.
    std::optional<std::string> takeFailure() override { return std::exchange(failure, std::nullopt); }

    std::shared_ptr<Journal> journal;
    bool isAvailable = true;
    std::optional<std::string> unavailableReason;
    std::deque<SinkOutcome> outcomes;
    std::vector<DisplayInfo> displayList;
    Json extra = Json::object();
    std::optional<CommandError> blocker;
    std::optional<std::string> failure;
};

class FakeGuard : public WindowGuard {
public:
    explicit FakeGuard(std::shared_ptr<Journal> journal) : journal(std::move(journal)) {}

    // The lookup is journaled, and its answer is an empty owner list unless the test replaces it.
    OwnerLookup pointerOwners() override
    {
        journal->calls.push_back("pointer_owners");
        return pointer;
    }
    OwnerLookup focusOwners() override
    {
        journal->calls.push_back("focus_owners");
        return focus;
    }
    std::string name() const override { return "x11"; }
    bool sessionActive() override
    {
        // With activeScript {true, false} and active left true, the calls answer true, false, then
        // true from there on. This lets a session change between two checks inside one operation.
        if (activeScript.empty())
            return active;
        const bool next = activeScript.front();
        activeScript.pop_front();
        return next;
    }
    std::optional<std::string> ownerBlock(const std::vector<std::uint32_t>&) override { return std::nullopt; }
    bool hostWindow(bool, bool) override { return false; }
    std::optional<std::string> secureInput() override
    {
        return secure ? std::optional<std::string>("secure_input") : std::nullopt;
    }
    void notePointer(double x, double y) override
    {
        // std::to_string prints six decimals, so 10.5 appears as 10.500000 in the expected text.
        journal->calls.push_back("note_pointer " + std::to_string(x) + "," + std::to_string(y));
    }
    bool titleBarGrab() override { return titleBar; }

    std::shared_ptr<Journal> journal;
    OwnerLookup pointer = std::vector<std::uint32_t>{};
    OwnerLookup focus = std::vector<std::uint32_t>{};
    bool active = true;
    std::deque<bool> activeScript; // answers given before `active`
    bool secure = false;
    bool titleBar = false;
};

} // namespace fvtest
