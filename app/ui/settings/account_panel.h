#pragma once
// The account panel of the Settings page: signed out, the offer to sign in; signed in, the
// e-mail, the account's other devices with their state, sign-out, the two-step state and
// the deletion of the account. It keeps no state of its own: `refresh` forms it again from
// the hub's account.
#include "service/account_texts.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace fv {

class Desk;

class AccountPanel : public QWidget {
    Q_OBJECT
public:
    // `onSignOut` runs for "Sign out" (the page asks first, then signs out).
    AccountPanel(Desk& hub, std::function<void()> onSignOut, QWidget* parent = nullptr);

    // Makes the widget shown under a device's row (a wake action), or none; called for each
    // device while accounts are on and the desk is signed in.
    using DeviceAction = std::function<QWidget*(const AccountDevice& device, QWidget* parent)>;
    void setDeviceAction(DeviceAction action);

    void refresh();

private:
    void fillDevices();

    Desk& m_hub;
    std::function<void()> m_onSignOut;
    DeviceAction m_deviceAction;
    QLabel* m_title = nullptr;
    QWidget* m_signedOut = nullptr;
    QLabel* m_signedOutText = nullptr;
    QPushButton* m_signIn = nullptr;
    QWidget* m_signedIn = nullptr;
    QLabel* m_signedInAs = nullptr;
    QLabel* m_email = nullptr;
    QLabel* m_devicesHeader = nullptr;
    QVBoxLayout* m_devices = nullptr;
    QList<AccountDevice> m_shownDevices;
    QString m_shownDevicesError;
    bool m_devicesFilled = false;
    QPushButton* m_signOut = nullptr;
    QLabel* m_signOutNote = nullptr;
    QLabel* m_twoStepHeader = nullptr;
    QLabel* m_twoStep = nullptr;
    QPushButton* m_delete = nullptr;
    QLabel* m_deleteNote = nullptr;
};

} // namespace fv
