/*
 * Brings up the main window: keeps the launch arguments, waits for the settings and then installs
 * the root widget.
 */
#include "ui/app_main.h"
#include "ui/root_view.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QPointer>

namespace fv {

namespace {
QStringList& launchArgs()
{
    // Empty until appMain fills it; appLaunchArgs() returns a reference to this same list.
    static QStringList args;
    return args;
}
} // namespace

const QStringList& appLaunchArgs()
{
    return launchArgs();
}

bool isBackgroundLaunch(const QStringList& args)
{
    return args.contains(QStringLiteral("--background"));
}

QCoro::Task<void> appMain(QStringList args, QMainWindow* window, std::shared_ptr<ClipboardText> clipboard)
{
    // The window may be destroyed while the coroutine is suspended in load(); the guarded pointer
    // then reads null and start-up ends quietly.
    QPointer<QMainWindow> target(window);
    launchArgs() = args;
    // The language and the time zone are set before anything is shown.
    co_await appSettings().load();
    const bool background = isBackgroundLaunch(args);
    if (!target)
        co_return;
    static PortalAppearance* appearance = new PortalAppearance(QCoreApplication::instance());
    target->setWindowTitle(QStringLiteral("Farolivent"));
    DeskShellOptions options;
    options.client.clipboard = std::move(clipboard);
    target->setCentralWidget(new FaroliventApp(background, appSettings(), *appearance, std::move(options), target));
}

} // namespace fv
