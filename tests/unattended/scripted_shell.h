#pragma once
// A desk shell (offscreen) whose hub is the controller in the session a scripted host drives,
// with the hub's clock in the test's hands. The prompt and the trust question tests start here.
#include "scripted_host.h"
#include "../ui/shell_fixture.h"

#include <memory>

namespace fvtest {

struct ScriptedShell {
    fv::ManualClock clock;
    ShellFixture f;
    std::unique_ptr<ScriptedHost> host;

    // `deviceIdentity`: the hub loads its device key before the session starts.
    explicit ScriptedShell(const HostSetup& setup = {}, bool deviceIdentity = false) : f({}, options(clock))
    {
        registeredAs(f->hub(), QStringLiteral("ctl-dev"));
        if (deviceIdentity)
            fvtest::await(f->hub().loadDeviceIdentity());
        host = std::make_unique<ScriptedHost>(f->hub(), setup);
        settle();
    }
    static fv::DeskShellOptions options(fv::ManualClock& clock)
    {
        fv::DeskShellOptions o = withoutPeerConnections();
        o.client.clock = &clock;
        return o;
    }
    // Lets the host's messages, the desk and the shell catch up with each other.
    void settle()
    {
        for (int i = 0; i < 4; ++i) {
            ScriptedHost::settle();
            f.settle();
        }
    }
};

} // namespace fvtest
