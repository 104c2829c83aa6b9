#pragma once
// The "Unattended access" panel of the Settings page: the heading and what unattended access
// is, then either why this desk cannot offer it ("Unavailable: …") or, where it is supported,
// the policy controls given with `setPolicyPanel`.
#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace fv {

class Desk;

class UnattendedSettings : public QWidget {
    Q_OBJECT
public:
    // `policyPanel`, when given, is shown while unattended hosting is supported (and the panel
    // takes it over).
    explicit UnattendedSettings(Desk& hub, QWidget* policyPanel = nullptr, QWidget* parent = nullptr);

    void setPolicyPanel(QWidget* panel);
    QWidget* policyPanel() const { return m_policy; }
    void refresh();

private:
    Desk& m_hub;
    QVBoxLayout* m_column = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_explanation = nullptr;
    QLabel* m_unavailable = nullptr;
    QPointer<QWidget> m_policy;
};

} // namespace fv
