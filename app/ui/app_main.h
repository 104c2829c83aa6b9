#pragma once
// The App's entry point, run by the app executable once its window and native services exist.
#include <QCoroTask>
#include <QStringList>

#include <memory>

class QMainWindow;

namespace fv {

class ClipboardText;

// The arguments the App was started with, kept for the updater's relaunch.
const QStringList& appLaunchArgs();

// Whether the argument list holds exactly "--background".
bool isBackgroundLaunch(const QStringList& args);

// Stores the launch arguments, loads the settings and shows the root view in `window`; sessions
// move text through `clipboard`.
QCoro::Task<void> appMain(QStringList args, QMainWindow* window, std::shared_ptr<ClipboardText> clipboard = {});

} // namespace fv
