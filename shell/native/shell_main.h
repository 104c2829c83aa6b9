#pragma once
// The app executable's start-up: Qt, the main window with its restored frame, the platform
// services in their fixed order, the window and attention channels, then the App's entry point.
namespace fv {

int runShell(int argc, char** argv);

} // namespace fv
