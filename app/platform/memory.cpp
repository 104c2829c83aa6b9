#include "platform/memory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fv {

void limitMallocArenas()
{
    mallopt(M_ARENA_MAX, kMallocArenas);
}

void restartWithHugePages(char** argv)
{
    static constexpr char kVariable[] = "GLIBC_TUNABLES";
    static constexpr char kSetting[] = "glibc.malloc.hugetlb";
    const char* before = std::getenv(kVariable);
    const std::string tunables = before ? before : "";
    if (tunables.find(kSetting) != std::string::npos || !argv || !argv[0])
        return;
    const std::string with = tunables + (tunables.empty() ? "" : ":") + kSetting + "=1";
    if (setenv(kVariable, with.c_str(), 1) != 0)
        return;
    execv("/proc/self/exe", argv);
    // Still here: run on without it, and hand the children what this process had.
    if (before)
        setenv(kVariable, tunables.c_str(), 1);
    else
        unsetenv(kVariable);
}

void returnFreeMemory()
{
    malloc_trim(0);
}

} // namespace fv
