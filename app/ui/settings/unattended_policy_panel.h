#pragma once
// The controls of unattended access in Settings: switch it on, pause it, set or remove the
// password, set up the authenticator (its secret as text and as an otpauth:// link, kept only
// after a correct code), the trusted devices with Revoke, and the screen unattended sessions
// share. Every change goes through the desk's policy, which saves it before it takes effect;
// a failure is shown in the panel. Switched off, the panel says why instead.
#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace fv {

class Desk;

class UnattendedPolicyPanel : public QWidget {
    Q_OBJECT
public:
    explicit UnattendedPolicyPanel(Desk& desk, QWidget* parent = nullptr);

    // The choices of the screen list: the helper's displays, read again (none during a session).
    void refreshScreens();

private:
    void refresh();
    void run(std::function<QCoro::Task<void>()> change);
    void showError(const QString& text);

    Desk& m_desk;
    QLabel* m_unavailable = nullptr;
    QWidget* m_controls = nullptr;
    QCheckBox* m_enabled = nullptr;
    QCheckBox* m_paused = nullptr;
    QLabel* m_passwordState = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_setPassword = nullptr;
    QPushButton* m_removePassword = nullptr;
    QLabel* m_authenticatorState = nullptr;
    QPushButton* m_setUpAuthenticator = nullptr;
    QPushButton* m_removeAuthenticator = nullptr;
    QWidget* m_setUp = nullptr;
    QLabel* m_secret = nullptr;
    QLabel* m_link = nullptr;
    QLineEdit* m_code = nullptr;
    QPushButton* m_confirmCode = nullptr;
    QVBoxLayout* m_devices = nullptr;
    QComboBox* m_screen = nullptr;
    QLabel* m_error = nullptr;
    bool m_busy = false;
};

} // namespace fv
