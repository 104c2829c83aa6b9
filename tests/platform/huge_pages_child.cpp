// Starts itself again with huge pages for large blocks, then reports what it runs with: its
// process id, its name, its GLIBC_TUNABLES, and how much of a freshly touched 64 MiB block came
// in huge pages (kB), one per line.
#include "platform/memory.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int, char** argv)
{
    fv::restartWithHugePages(argv);
    constexpr size_t kBlock = size_t(64) << 20;
    auto* block = static_cast<char*>(std::malloc(kBlock));
    if (!block)
        return 1;
    std::memset(block, 1, kBlock);
    long hugeKb = 0;
    if (FILE* f = std::fopen("/proc/self/smaps_rollup", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "AnonHugePages: %ld kB", &hugeKb) == 1)
                break;
        std::fclose(f);
    }
    char name[64] = {};
    if (FILE* f = std::fopen("/proc/self/comm", "r")) {
        if (std::fgets(name, sizeof name, f))
            name[std::strcspn(name, "\n")] = '\0';
        std::fclose(f);
    }
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    std::printf("%ld\n%s\n%s\n%ld\n", long(getpid()), name, tunables ? tunables : "", hugeKb);
    std::free(block);
    return 0;
}
