#pragma once
// The builders of tests/support put a state into a desk's own tab. A tab opened beside the
// hub's gets its state through the desk its session goes through.
#include "desk/desk.h"

namespace fvtest {

inline fv::Desk& builderDesk(fv::SessionTab& tab)
{
    return tab.desk;
}

} // namespace fvtest
