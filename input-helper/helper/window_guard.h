#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fv::input {

// Process ids that own what was asked about, or an error text.
using OwnerLookup = std::variant<std::vector<std::uint32_t>, std::string>;

// Answers what the input pipeline must know before a press, wheel step or key
// may reach the desktop. Used only from the helper's main loop thread.
class WindowGuard {
public:
    virtual ~WindowGuard() = default;

    // Owners of the windows under the real pointer and the last commanded point.
    virtual OwnerLookup pointerOwners() = 0;
    // Owner of the keyboard focus.
    virtual OwnerLookup focusOwners() = 0;
    virtual std::string name() const = 0;
    // The desktop is usable: not locked, session active.
    virtual bool sessionActive() = 0;
    // A reason that blocks input although no owner is protected.
    virtual std::optional<std::string> ownerBlock(const std::vector<std::uint32_t>& owners) = 0;
    virtual bool hostWindow(bool pointerInside, bool focused) = 0;
    // "secure_input" while another client holds the keyboard for secure entry.
    virtual std::optional<std::string> secureInput() = 0;
    virtual void notePointer(double x, double y) = 0;
    // Whether every point of the last owner check lies on a title bar.
    virtual bool titleBarGrab() = 0;
};

// The guard used when native input is unavailable: knows nothing, blocks nothing.
class NullGuard : public WindowGuard {
public:
    OwnerLookup pointerOwners() override { return std::vector<std::uint32_t>{}; }
    OwnerLookup focusOwners() override { return std::vector<std::uint32_t>{}; }
    std::string name() const override { return "none"; }
    bool sessionActive() override { return true; }
    std::optional<std::string> ownerBlock(const std::vector<std::uint32_t>&) override { return std::nullopt; }
    bool hostWindow(bool, bool) override { return false; }
    std::optional<std::string> secureInput() override { return std::nullopt; }
    void notePointer(double, double) override {}
    bool titleBarGrab() override { return false; }
};

} // namespace fv::input
