#pragma once
// Where the session screens send remote input: the controller's paced input path of the
// client (numbering, permission epoch, typing queue). Both calls drop what cannot go out (no
// session, view only, the connection interrupted); the screens call them without checking.
#include "media/remote_input_event.h"

#include <functional>

namespace fv {

struct SessionInput {
    std::function<void(const InputEvent&)> sendInput;
    // Stops paced typing, then sends {"kind": "release_all"}.
    std::function<void()> releaseKeys;
};

} // namespace fv
