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
    // The program's own path, not /proc/self/exe: the process takes its name from it.
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0 || setenv(kVariable, with.c_str(), 1) != 0)
        return;
    path[length] = '\0';
    execv(path, argv);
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
