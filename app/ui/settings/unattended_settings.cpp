/*
 * Frames the policy controls with a heading, an explanation and a line that says why unattended
 * access is unavailable. Each desk change leads to refresh, which shows either that line or the
 * controls. The controls are a separate widget that can be passed to the constructor or exchanged
 * later.
 */
#include "ui/settings/unattended_settings.h"

#include "desk/desk.h"
#include "ui/settings/settings_controls.h"

#include <QLabel>
#include <QVBoxLayout>

namespace fv {

UnattendedSettings::UnattendedSettings(Desk& hub, QWidget* policyPanel, QWidget* parent) : QWidget(parent), m_hub(hub)
{
    setObjectName(QStringLiteral("unattended-settings"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_title = settingsHeading(this, QStringLiteral("unattended-title"));
    m_explanation = settingsLine(this, QStringLiteral("unattended-explanation"), TextTone::muted);
    m_unavailable = settingsLine(this, QStringLiteral("unattended-unavailable"), TextTone::warning);
    m_column->addWidget(m_title);
    m_column->addWidget(m_explanation);
    m_column->addWidget(m_unavailable);
    connect(&hub, &Desk::changed, this, &UnattendedSettings::refresh);
    setPolicyPanel(policyPanel);
}

// Takes ownership of the panel through its Qt parent; null just removes the current one. Passing
// the same panel again only refreshes, since going on would delete the panel that is to be shown.
void UnattendedSettings::setPolicyPanel(QWidget* panel)
{
    if (m_policy == panel) {
        refresh();
        return;
    }
    // Deletion waits for the event loop, so the call may come from a handler of the old panel.
    if (m_policy)
        m_policy->deleteLater();
    m_policy = panel;
    if (panel) {
        panel->setParent(this);
        m_column->addWidget(panel);
    }
    // Changing the parent hides a widget, so visibility is set after the panel is in place.
    refresh();
}

void UnattendedSettings::refresh()
{
    const bool supported = m_hub.unattendedSupported();
    m_title->setText(QStringLiteral("Unattended access"));
    m_explanation->setText(QStringLiteral(
        "Lets devices you trust, or someone who knows a password you set, open this desk without anyone here to "
        "approve. Farolivent must be running while you are signed in to this computer: it does not work at the "
        "sign-in or lock screen, before you sign in or after you sign out. Attended requests still ask you every "
        "time."));
    m_unavailable->setText(QStringLiteral("Unavailable: ") + Desk::unattendedUnavailableReason());
    m_unavailable->setVisible(!supported);
    if (m_policy)
        m_policy->setVisible(supported);
    repaintTones(this);
}

} // namespace fv
