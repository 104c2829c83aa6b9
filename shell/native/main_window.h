#pragma once
// The main window: its frame is restored from the preferences (a sensible default the first
// time) and saved when it closes. Closing it does not quit at once: it asks for an orderly exit.
#include <QMainWindow>

namespace fv {

class Preferences;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static inline const QString geometryKey = QStringLiteral("window.geometry");

    explicit MainWindow(Preferences& preferences, QWidget* parent = nullptr);
    // Lets the next close through (the orderly exit is done).
    void allowClose() { m_closeAllowed = true; }

Q_SIGNALS:
    // The user closed the window; it is hidden and the application should now exit.
    void closeRequested();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void restoreFrame();
    void saveFrame();

    Preferences& m_preferences;
    bool m_closeAllowed = false;
    bool m_closing = false;
};

} // namespace fv
