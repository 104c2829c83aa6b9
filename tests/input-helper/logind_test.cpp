// A stand-in logind on the test run's session bus answers for this process's
// login session; the helper's session check must follow its LockedHint and
// Active properties, and must not block input when nothing answers.
#include <gtest/gtest.h>

#include "x11/logind_session.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

using fv::input::x11::LogindSession;

namespace {

// The test thread sets these while the bus thread reads them in boolProperty, so they have to be
// atomic.
std::atomic<bool> gLocked{false};
std::atomic<bool> gActive{true};

// Whatever process id is asked about, the answer is the one session object that FakeLogind
// registers. The path here must stay equal to the one given there.
int getSessionByPid(sd_bus_message* m, void*, sd_bus_error*)
{
    uint32_t pid = 0;
    if (sd_bus_message_read(m, "u", &pid) < 0)
        return -EINVAL;
    return sd_bus_reply_method_return(m, "o", "/org/freedesktop/login1/session/_31");
}

// One getter serves both properties: any name other than LockedHint reads as Active, which is
// enough because kSession declares just these two.
int boolProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*, sd_bus_error*)
{
    // sd-bus takes a "b" value as an int through its variable arguments, so the value is held in
    // an int and not a bool.
    const int value = std::string(property) == "LockedHint" ? gLocked.load() : gActive.load();
    return sd_bus_message_append(reply, "b", value);
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", getSessionByPid, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable kSession[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("LockedHint", "b", boolProperty, 0, 0),
    SD_BUS_PROPERTY("Active", "b", boolProperty, 0, 0),
    SD_BUS_VTABLE_END,
};

// The bus is served on a thread of its own so that requests get an answer while the test thread is
// inside usable().
class FakeLogind {
public:
    explicit FakeLogind(const std::string& name)
    {
        // If the bus cannot be opened, no thread starts and ok() stays false; the destructor copes
        // with both.
        if (sd_bus_open_user(&_bus) < 0)
            return;
        sd_bus_add_object_vtable(_bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", kManager,
                                 nullptr);
        sd_bus_add_object_vtable(_bus, nullptr, "/org/freedesktop/login1/session/_31", "org.freedesktop.login1.Session",
                                 kSession, nullptr);
        // The name is claimed after the objects are registered, so a client that finds the name
        // also finds them.
        _ok = sd_bus_request_name(_bus, name.c_str(), 0) >= 0;
        // An sd-bus connection must not be used from two threads at once. Setup is finished before
        // this point, and the destructor touches the bus only after the join.
        _thread = std::thread([this] {
            while (!_stop) {
                if (sd_bus_process(_bus, nullptr) > 0)
                    continue;
                // The wait is in microseconds. It ends after 50 ms at the latest, which bounds how
                // long the destructor waits for the loop to see _stop.
                sd_bus_wait(_bus, 50'000);
            }
        });
    }
    ~FakeLogind()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        if (_bus)
            sd_bus_flush_close_unref(_bus);
    }
    bool ok() const { return _ok; }

private:
    sd_bus* _bus = nullptr;
    bool _ok = false;
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

} // namespace

TEST(LogindSession, FollowsLockedHintAndActive)
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address)
        GTEST_SKIP() << "needs a session bus (scripts/test provides one)";
    // The process id keeps test runs that share a bus from claiming the same name.
    const std::string name = "org.farolivent.test.login1.p" + std::to_string(getpid());
    FakeLogind logind(name);
    ASSERT_TRUE(logind.ok());
    LogindSession session(address, name, std::chrono::milliseconds(0));

    struct Case {
        bool locked, active;
        bool usable;
    };
    // The last case repeats the first, to show that the session becomes usable again after a lock.
    for (const Case& c : {Case{false, true, true}, Case{true, true, false}, Case{false, false, false},
                          Case{true, false, false}, Case{false, true, true}}) {
        gLocked = c.locked;
        gActive = c.active;
        EXPECT_EQ(session.usable(), std::optional<bool>(c.usable)) << c.locked << c.active;
    }
}

TEST(LogindSession, UnknownWithoutAnAnswer)
{
    // No answer must be told apart from a locked session, so the result is empty and not false.
    // This half needs no bus; the second half asks a working bus for a name that nobody owns.
    LogindSession noBus("unix:path=/nonexistent/farolivent-bus");
    EXPECT_EQ(noBus.usable(), std::nullopt);
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address)
        return;
    LogindSession nobodyThere(address, "org.farolivent.test.nobody", std::chrono::milliseconds(0));
    EXPECT_EQ(nobodyThere.usable(), std::nullopt);
}
