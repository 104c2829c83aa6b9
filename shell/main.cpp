// Farolivent: the app executable.
#include "native/shell_main.h"
#include "platform/memory.h"

// Makes two memory setup calls, then returns the shell's exit code.
int main(int argc, char** argv)
{
    fv::restartWithHugePages(argv);
    fv::limitMallocArenas();
    return fv::runShell(argc, argv);
}
