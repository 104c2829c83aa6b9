#pragma once

#include "helper/input_sink.h"
#include "helper/window_guard.h"

#include <functional>
#include <memory>

namespace fv::input {

// The platform parts the process runs with: the sink, made once at start, and
// the guard to use when that sink is available.
struct HelperPlatform {
    std::function<std::unique_ptr<InputSink>(SharedStopFlag)> makeSink;
    std::function<std::unique_ptr<WindowGuard>(InputSink&)> makeGuard;
};

// Runs farolivent-input: parses the command line, serves requests on standard
// input and output until stopped and returns the exit code. The caller ends
// the process with it at once (the reader thread may still be blocked in a read).
int runHelper(int argc, char** argv, const HelperPlatform& platform);

} // namespace fv::input
