/*
 * Builds the application's long-lived objects as locals of one function and runs the Qt event loop
 * over them. The window comes first, then the services that take it as dialog parent, then the one
 * host that both the attention and the window channel drive. Locals are destroyed in reverse, so
 * the two channel objects go before the host they use, and the host before the window.
 */
#include "native/shell_main.h"

#include "capture/x11_capture_backend.h"
#include "native/app_exit.h"
#include "native/main_window.h"
#include "native/notifications.h"
#include "native/platform_plugins.h"
#include "native/system_clipboard.h"
#include "native/window_attention.h"
#include "native/window_channel.h"
#include "native/window_host.h"
#include "media/local_streams.h"
#include "platform/async.h"
#include "ui/app_main.h"
#include "ui/controls/app_style.h"

#include <QApplication>

namespace fv {

int runShell(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Farolivent"));
    QApplication::setOrganizationName(QStringLiteral("Farolivent"));
    QApplication::setDesktopFileName(QStringLiteral("farolivent"));
    QApplication::setStyle(new AppStyle);
    // The window's close starts an orderly exit instead (see exitApplication).
    QApplication::setQuitOnLastWindowClosed(false);

    auto preferences = std::make_unique<IniPreferences>();
    MainWindow window(*preferences);

    MethodChannels& channels = MethodChannels::instance();
    PlatformPlugins plugins(channels, &window, &LocalStreams::instance(), std::make_unique<X11CaptureBackend>(),
                            std::make_unique<KeychainSecureStore>(), std::move(preferences));
    plugins.registerAll();

    QtWindowHost host(&window);
    FreedesktopNotifications notifications;
    WindowAttention attention(host, notifications, channels.channel(MethodChannels::attention));
    WindowChannel windowChannel(host, channels.channel(MethodChannels::window));

    QObject::connect(&window, &MainWindow::closeRequested, &app, [&] {
        startDetached(exitApplication(
            channels.channel(kLifecycleChannel), RealClock::instance(),
            [&] {
                // The binding can be null, and then there is no capture to stop.
                if (auto* media = plugins.displayMedia())
                    media->stopAll();
            },
            [&] {
                // This must come before quit(): in Qt 6 quit() first asks the windows to close,
                // and a window that refuses cancels it.
                window.allowClose();
                QApplication::quit();
            }));
    });

    window.show();
    QStringList args = QApplication::arguments();
    // The first argument is the program itself; the App gets only what follows.
    args.removeFirst();
    startDetached(appMain(args, &window, std::make_shared<SystemClipboard>()));
    return app.exec();
}

} // namespace fv
