#include "helper/termination_handler.h"

#include <csignal>
#include <pthread.h>
#include <sys/prctl.h>
#include <thread>

namespace fv::input {

namespace {

// Sent by the kernel when the thread that started us ends; the callback
// decides whether the parent process really went away.
constexpr int kParentDeathSignal = SIGUSR1;

} // namespace

bool installTerminationHandler(std::function<void()> onTermination, std::function<void()> onParentDeath)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, kParentDeathSignal);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return false;
    try {
        std::thread([set, onTermination = std::move(onTermination), onParentDeath = std::move(onParentDeath)] {
            for (;;) {
                int signal = 0;
                if (sigwait(&set, &signal) != 0)
                    continue;
                if (signal == kParentDeathSignal)
                    onParentDeath();
                else
                    onTermination();
            }
        }).detach();
    } catch (...) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return false;
    }
    prctl(PR_SET_PDEATHSIG, kParentDeathSignal);
    return true;
}

} // namespace fv::input
