#pragma once
// The wake-on-LAN section of the settings: the switch that lets this desk be woken, what it
// does, where its registration stands, and when this desk last relayed a wake. Self-contained:
// made from the hub; it rebuilds whenever the hub notifies.
#include <QDateTime>
#include <QWidget>

class QCheckBox;
class QLabel;

namespace fv {

class Desk;

class WakeOnLanSettings : public QWidget {
    Q_OBJECT
public:
    explicit WakeOnLanSettings(Desk& hub, QWidget* parent = nullptr);

private:
    void refresh();

    Desk& m_hub;
    QCheckBox* m_switch = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_lastSent = nullptr;
};

// `time` in UTC as "3/5/2025, 2:07:09 PM".
QString utcSessionTime(const QDateTime& time);

} // namespace fv
