#include "helper/helper_process.h"
#include "helper/native_desktop.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    const fv::input::HelperPlatform platform{fv::input::native::desktop, fv::input::native::desktopGuard};
    // End at once: the reader thread may still be blocked reading standard input.
    std::_Exit(fv::input::runHelper(argc, argv, platform));
}
