/*
 * Shows the wake button of one account device and the latest line of its wake. The constructor, a
 * changed device entry and each Desk::changed signal lead to refresh(), which works out
 * visibility, text, colour and enabled state anew from the device and the desk's wake record. A
 * click only starts the wake; the widget keeps no progress of its own and picks up the outcome
 * through a later change signal.
 */
#include "ui/wake/wake_desk_action.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/wake/wake_icons.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace fv {

WakeDeskAction::WakeDeskAction(Desk& hub, AccountDevice device, std::function<void()> connectAction, QWidget* parent)
    : QWidget(parent), m_hub(hub), m_device(std::move(device)), m_connectAction(std::move(connectAction))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("wake-desk-button"));
    m_button->setProperty("kind", QStringLiteral("outlined"));
    m_button->setFocusPolicy(Qt::StrongFocus);
    m_button->setIconSize(QSize(18, 18));
    column->addWidget(m_button, 0, Qt::AlignLeft);
    m_record = new QLabel(this);
    m_record->setObjectName(QStringLiteral("wake-desk-record"));
    m_record->setWordWrap(true);
    m_record->setTextFormat(Qt::PlainText);
    QFont small = m_record->font();
    small.setPixelSize(12);
    m_record->setFont(small);
    // Its text changes while nobody looks at it: it is announced as it changes.
    m_record->setAccessibleDescription(QStringLiteral("live"));
    column->addWidget(m_record);
    connect(m_button, &QPushButton::clicked, this, &WakeDeskAction::press);
    // The connection ends with this widget. The hub is held by reference, so it must outlive the
    // widget.
    connect(&m_hub, &Desk::changed, this, &WakeDeskAction::refresh);
    refresh();
}

bool WakeDeskAction::shows(const Desk& hub, const AccountDevice& device)
{
    const AccountState& account = hub.accountState();
    // A wake record alone is enough: if the device is not wakeable, refresh() hides the button and
    // leaves just the record line.
    return account.accountsOn() && account.signedIn()
        && (device.wakeable() || hub.wakeOnLan().wakeOf(device.deviceId).has_value());
}

void WakeDeskAction::setDevice(const AccountDevice& device)
{
    if (device == m_device)
        return;
    m_device = device;
    refresh();
}

void WakeDeskAction::press()
{
    startDetached(m_hub.wakeDesk(m_device, m_connectAction));
}

void WakeDeskAction::refresh()
{
    const std::optional<DeskWake> wake = m_hub.wakeOnLan().wakeOf(m_device.deviceId);
    const bool busy = wake && wake->busy();
    const bool online = wake && wake->phase == WakePhase::online;
    m_button->setVisible(m_device.wakeable() && !online);
    // Busy wins over the other two wordings, which differ by whether a connect action was given.
    m_button->setText(busy                  ? QStringLiteral("Waking…")
                          : m_connectAction ? QStringLiteral("Wake up and connect")
                                            : QStringLiteral("Wake up"));
    m_button->setIcon(powerIcon(QColor::fromRgba(busy ? muted() : accent())));
    // connectIdle() matters only when the wake is to be followed by a connection; a plain wake
    // skips that test.
    m_button->setEnabled(m_device.wakeable() && m_hub.link().isOnline() && !busy
                         && (!m_connectAction || m_hub.connectIdle()));

    m_record->setVisible(wake.has_value());
    const QString text = wake ? wake->text : QString();
    // Online turns this to the accent and the three unsuccessful phases to the warning colour; any
    // other phase stays muted.
    Argb colour = muted();
    if (online)
        colour = accent();
    else if (wake
             && (wake->phase == WakePhase::failed || wake->phase == WakePhase::refused
                 || wake->phase == WakePhase::stillOffline))
        colour = warningColor();
    m_record->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(colour)));
    // Desk::changed can come without news of this wake. Without the comparison, the same line
    // would be announced again on each refresh.
    if (m_record->text() != text) {
        m_record->setText(text);
        m_record->setAccessibleName(text);
        QAccessibleEvent announce(m_record, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&announce);
    }
}

} // namespace fv
