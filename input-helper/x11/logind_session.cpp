/*
 * Asks logind over D-Bus whether this process's login session is unlocked and active. usable()
 * serves a kept answer while it is fresh and otherwise runs query(), which connects on demand,
 * finds the session's object path once and then reads two properties. The bus handle and the path
 * survive between queries and are dropped when lookups fail.
 */
#include "x11/logind_session.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

namespace fv::input::x11 {

namespace {
constexpr auto kReconnect = std::chrono::seconds(5);
// Half a second for each method call, so a silent bus cannot hold the caller for long.
constexpr uint64_t kCallTimeoutUs = 500'000;
} // namespace

LogindSession::LogindSession(std::string busAddress, std::string service, std::chrono::milliseconds keep)
    : m_address(std::move(busAddress)), m_service(std::move(service)), m_keep(keep)
{
}

LogindSession::~LogindSession()
{
    if (m_bus)
        sd_bus_flush_close_unref(m_bus);
}

bool LogindSession::connect()
{
    if (m_bus)
        return true;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_retryConnect)
        return false;
    // Set before the attempt, so a failed one also starts the five-second pause.
    m_retryConnect = now + kReconnect;
    sd_bus* bus = nullptr;
    int r = 0;
    if (m_address.empty()) {
        r = sd_bus_open_system(&bus);
    } else {
        r = sd_bus_new(&bus);
        if (r >= 0)
            r = sd_bus_set_address(bus, m_address.c_str());
        // Makes the connection introduce itself to a message bus, which must happen before it can
        // call services there.
        if (r >= 0)
            r = sd_bus_set_bus_client(bus, 1);
        if (r >= 0)
            r = sd_bus_start(bus);
    }
    if (r < 0) {
        if (bus)
            sd_bus_unref(bus);
        return false;
    }
    sd_bus_set_method_call_timeout(bus, kCallTimeoutUs);
    m_bus = bus;
    return true;
}

std::optional<bool> LogindSession::query()
{
    if (!connect())
        return std::nullopt;
    if (m_sessionPath.empty()) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const int r = sd_bus_call_method(m_bus, m_service.c_str(), "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "GetSessionByPID", &error, &reply, "u",
                                         static_cast<uint32_t>(getpid()));
        const char* path = nullptr;
        // The path points into the reply, so it is copied before the reply is released.
        if (r >= 0 && sd_bus_message_read(reply, "o", &path) >= 0 && path)
            m_sessionPath = path;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (m_sessionPath.empty()) {
            // No logind, or this process belongs to no login session: nothing to learn.
            sd_bus_flush_close_unref(m_bus);
            // Clearing the handle sends the next query back through connect() and its pause.
            m_bus = nullptr;
            return std::nullopt;
        }
    }
    auto property = [&](const char* name) -> std::optional<bool> {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int value = 0;
        const int r = sd_bus_get_property_trivial(m_bus, m_service.c_str(), m_sessionPath.c_str(),
                                                  "org.freedesktop.login1.Session", name, &error, 'b', &value);
        sd_bus_error_free(&error);
        if (r < 0)
            return std::nullopt;
        return value != 0;
    };
    const auto locked = property("LockedHint");
    const auto active = property("Active");
    // Fails only when both reads failed. The bus stays open, and the next query asks for the path
    // again.
    if (!locked && !active) {
        // The session went away or the bus broke: look it up again next time.
        m_sessionPath.clear();
        return std::nullopt;
    }
    // One missing property counts in favour of usable: unlocked with an unknown Active gives true,
    // while a known lock gives false.
    return !locked.value_or(false) && active.value_or(true);
}

std::optional<bool> LogindSession::usable()
{
    const auto now = std::chrono::steady_clock::now();
    // A zero time means never asked. An unknown answer is kept just as long as a known one.
    if (m_checked != std::chrono::steady_clock::time_point{} && now - m_checked < m_keep)
        return m_last;
    m_last = query();
    // Read again after the query, so that slow bus calls do not eat into the keep time.
    m_checked = std::chrono::steady_clock::now();
    return m_last;
}

} // namespace fv::input::x11
