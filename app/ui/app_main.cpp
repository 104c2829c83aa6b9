#include "ui/app_main.h"
#include "ui/root_view.h"

#include <QMainWindow>
#include <QPointer>

namespace fv {

namespace {
QStringList& launchArgs()
{
    static QStringList args;
    return args;
}
} // namespace

const QStringList& appLaunchArgs() { return launchArgs(); }

bool isBackgroundLaunch(const QStringList& args) { return args.contains(QStringLiteral("--background")); }

QCoro::Task<void> appMain(QStringList args, QMainWindow* window)
{
    QPointer<QMainWindow> target(window);
    launchArgs() = args;
    const bool background = isBackgroundLaunch(args);
    if (!target)
        co_return;
    target->setWindowTitle(QStringLiteral("Farolivent"));
    target->setCentralWidget(new FaroliventApp(background, target));
}

} // namespace fv
