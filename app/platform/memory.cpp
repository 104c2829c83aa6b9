#include "platform/memory.h"

#include <malloc.h>

namespace fv {

void limitMallocArenas()
{
    mallopt(M_ARENA_MAX, kMallocArenas);
}

void returnFreeMemory()
{
    malloc_trim(0);
}

} // namespace fv
