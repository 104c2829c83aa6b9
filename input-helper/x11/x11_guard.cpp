/*
 * Finds the processes that a simulated click or key press would reach, and tells whether the
 * session can take input now. The window list, pointer and focus are asked for anew at each
 * lookup; only the last noted pointer position is carried between calls. A lookup yields process
 * ids or an error text, and errors from the queries are passed on unchanged.
 */
#include "x11/x11_guard.h"

#include <algorithm>

namespace fv::input::x11 {

X11Guard::X11Guard(std::shared_ptr<Connection> connection, const X11Sink& sink)
    : m_connection(connection), m_sink(sink), m_queries(connection), m_keyboardProbe(std::move(connection))
{
}

OwnerLookup X11Guard::pointerOwners()
{
    auto pointer = m_queries.pointer();
    if (auto* error = std::get_if<std::string>(&pointer))
        return *error;
    auto windows = m_queries.windows();
    if (auto* error = std::get_if<std::string>(&windows))
        return *error;
    const auto& list = std::get<std::vector<ScreenWindow>>(windows);
    const auto p = std::get<std::pair<double, double>>(pointer);
    // The server's pointer and the last noted position can differ, so windows under both are
    // counted. A noted x of 0.5 on a 1920 pixel wide monitor at 0 becomes 960; if both coordinates
    // match the pointer, one point is enough.
    std::vector<std::pair<double, double>> points{p};
    if (m_lastPoint) {
        const auto monitor = m_sink.target();
        if (!monitor || monitor->width == 0 || monitor->height == 0)
            return std::string("No main display");
        const auto [cx, cy] = mapPoint(*monitor, m_lastPoint->first, m_lastPoint->second);
        if (cx != p.first || cy != p.second)
            points.emplace_back(cx, cy);
    }
    std::vector<std::uint32_t> owners;
    for (const auto& [x, y] : points)
        for (std::uint32_t pid : ownersAt(list, x, y))
            if (std::find(owners.begin(), owners.end(), pid) == owners.end())
                owners.push_back(pid);
    return owners;
}

OwnerLookup X11Guard::focusOwners()
{
    auto focused = m_queries.keyTargetOwner();
    if (auto* error = std::get_if<std::string>(&focused))
        return *error;
    const auto& pid = std::get<std::optional<std::uint32_t>>(focused);
    if (!pid)
        return std::vector<std::uint32_t>{};
    return std::vector<std::uint32_t>{*pid};
}

bool X11Guard::sessionActive()
{
    // Must come first: screenSaverOn() also answers false on a dead connection, which would read
    // as an active session.
    if (!m_connection->usable())
        return false;
    if (m_connection->screenSaverOn())
        return false;
    return m_logind.usable().value_or(true);
}

// X11 has no secure-input flag. Screen lockers and password prompts hold a
// keyboard grab, and while they do every key goes to them.
std::optional<std::string> X11Guard::secureInput()
{
    if (m_keyboardProbe.othersHoldKeyboard())
        return std::string("secure_input");
    return std::nullopt;
}

} // namespace fv::input::x11
