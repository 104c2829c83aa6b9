/*
 * Restores the window's frame on construction and turns the user's close into a request.
 * closeEvent() saves the frame, hides the window and emits closeRequested; only a close after
 * allowClose() is accepted.
 */
#include "native/main_window.h"

#include "platform/preferences.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace fv {

namespace {
constexpr QSize kDefaultSize(1100, 720);
} // namespace

MainWindow::MainWindow(Preferences& preferences, QWidget* parent) : QMainWindow(parent), m_preferences(preferences)
{
    setWindowTitle(QStringLiteral("Farolivent"));
    restoreFrame();
}

void MainWindow::restoreFrame()
{
    std::optional<QString> saved;
    try {
        saved = m_preferences.getString(geometryKey);
    } catch (const std::exception&) {
        saved.reset(); // a value of another kind: use the default
    }
    // restoreGeometry() returns false for bytes it cannot read, so damaged data also ends in the
    // default.
    if (saved && restoreGeometry(QByteArray::fromBase64(saved->toLatin1())))
        return;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), kDefaultSize);
    // Shrinks to fit small screens. On a 1920x1040 area the full 1100x720 is used, offset by
    // 410,160.
    const QSize size = kDefaultSize.boundedTo(area.size());
    setGeometry(
        QRect(area.topLeft() + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2), size));
}

void MainWindow::saveFrame()
{
    m_preferences.setString(geometryKey, QString::fromLatin1(saveGeometry().toBase64()));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (m_closeAllowed) {
        event->accept();
        return;
    }
    event->ignore();
    // Further closes during the exit are ignored without a second request.
    if (m_closing)
        return;
    m_closing = true;
    saveFrame();
    hide();
    Q_EMIT closeRequested();
}

} // namespace fv
