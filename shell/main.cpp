// Farolivent: starts Qt, creates the main window and runs the App's entry point.
#include "platform/async.h"
#include "ui/app_main.h"

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Farolivent"));
    QApplication::setOrganizationName(QStringLiteral("Farolivent"));
    QApplication::setStyle(QStringLiteral("Fusion"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Farolivent"));
    window.resize(1100, 720);
    window.show();

    QStringList args = QApplication::arguments();
    args.removeFirst();
    fv::startDetached(fv::appMain(args, &window));
    return app.exec();
}
