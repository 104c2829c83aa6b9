#pragma once
// The wake control placed under a desk entry of the account: a power button that wakes the desk
// through another desk of the account, and below it the wake's latest line, read out to
// assistive technology as it changes. Self-contained: made from the hub and the desk entry.
#include "service/account_texts.h"

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace fv {

class Desk;

class WakeDeskAction : public QWidget {
    Q_OBJECT
public:
    // `connectAction` runs once the desk is online (and may run then); without one the button
    // only wakes.
    WakeDeskAction(Desk& hub, AccountDevice device, std::function<void()> connectAction = {},
                   QWidget* parent = nullptr);

    // Whether a page places the control for `device`: accounts are on and signed in, and the
    // desk is wakeable or has a wake record.
    static bool shows(const Desk& hub, const AccountDevice& device);
    // The entry changed (the account was read again).
    void setDevice(const AccountDevice& device);
    const AccountDevice& device() const { return m_device; }

private:
    void refresh();
    void press();

    Desk& m_hub;
    AccountDevice m_device;
    std::function<void()> m_connectAction;
    QPushButton* m_button = nullptr;
    QLabel* m_record = nullptr;
};

} // namespace fv
