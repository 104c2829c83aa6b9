#pragma once
// The Settings block where the host chooses its inactivity limit: Off, 5, 10, 15, 30 or 60
// minutes. A failure of the change goes to `report`.
#include <QWidget>

#include <functional>

class QComboBox;

namespace fv {

class Desk;

class InactivitySetting : public QWidget {
    Q_OBJECT
public:
    InactivitySetting(Desk& hub, std::function<void(const QString&)> report, QWidget* parent = nullptr);

private:
    void refresh();

    Desk& m_hub;
    std::function<void(const QString&)> m_report;
    QComboBox* m_choice = nullptr;
};

} // namespace fv
