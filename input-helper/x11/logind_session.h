#pragma once

#include <chrono>
#include <optional>
#include <string>

typedef struct sd_bus sd_bus;

namespace fv::input::x11 {

// The login session of this process as logind sees it: locked (`LockedHint`) or
// not the active session (`Active` false) means the desktop is not usable. Each
// answer is kept for 0.5 s, so a lock shows within that time without a bus call
// at every press. Without a bus or a logind the answer is "unknown".
class LogindSession {
public:
    // An empty address means the system bus; `service` names logind on it.
    explicit LogindSession(std::string busAddress = {}, std::string service = "org.freedesktop.login1",
                           std::chrono::milliseconds keep = std::chrono::milliseconds(500));
    ~LogindSession();
    LogindSession(const LogindSession&) = delete;
    LogindSession& operator=(const LogindSession&) = delete;

    // true: usable; false: locked or inactive; nullopt: logind cannot tell.
    std::optional<bool> usable();

private:
    std::optional<bool> query();
    bool connect();

    std::string m_address;
    std::string m_service;
    std::chrono::milliseconds m_keep;
    sd_bus* m_bus = nullptr;
    std::string m_sessionPath;
    std::optional<bool> m_last;
    std::chrono::steady_clock::time_point m_checked{};
    std::chrono::steady_clock::time_point m_retryConnect{};
};

} // namespace fv::input::x11
