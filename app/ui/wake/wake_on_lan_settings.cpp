/*
 * Lets the user switch Wake-on-LAN for this desk and shows how it stands. The switch passes the
 * user's choice to the desk's WakeOnLan object, and refresh() copies that object's state back into
 * the widgets at construction and on each Desk::changed. The widget stores no setting itself, so a
 * choice that did not take effect is undone on screen by the next refresh.
 */
#include "ui/wake/wake_on_lan_settings.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "theme/palette.h"
#include "theme/theme.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimeZone>
#include <QVBoxLayout>

namespace fv {

namespace {

// Plain text format keeps Qt from reading markup into the text, such as the status line that comes
// from outside this widget.
QLabel* textLabel(const QString& key, int pixelSize, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(key);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    return label;
}

} // namespace

// Formats in UTC whatever time zone `time` carries, and without naming the zone in the result.
QString utcSessionTime(const QDateTime& time)
{
    const QDateTime utc = time.toTimeZone(QTimeZone::utc());
    const QTime t = utc.time();
    // Maps the 24-hour clock to 12 hours, where 0 and 12 both read as 12: 00:05:09 gives "12:05:09
    // AM", 12:05:09 gives "12:05:09 PM" and 13:05:09 gives "1:05:09 PM". Only minutes and seconds
    // are padded to two digits.
    const int hour = t.hour() % 12 == 0 ? 12 : t.hour() % 12;
    return QStringLiteral("%1/%2/%3, %4:%5:%6 %7")
        .arg(utc.date().month())
        .arg(utc.date().day())
        .arg(utc.date().year())
        .arg(hour)
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'))
        .arg(t.hour() >= 12 ? QStringLiteral("PM") : QStringLiteral("AM"));
}

WakeOnLanSettings::WakeOnLanSettings(Desk& hub, QWidget* parent) : QWidget(parent), m_hub(hub)
{
    setObjectName(QStringLiteral("settings-wake-on-lan"));
    auto* column = new QVBoxLayout(this);
    auto* heading = textLabel(QStringLiteral("wol-heading"), 20, this);
    heading->setText(QStringLiteral("Wake-on-LAN"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    column->addWidget(heading);

    m_switch = new QCheckBox(QStringLiteral("Allow Wake-on-LAN for this desk"), this);
    m_switch->setObjectName(QStringLiteral("wol-switch"));
    column->addWidget(m_switch);
    auto* explanation = textLabel(QStringLiteral("wol-explanation"), 13, this);
    explanation->setText(QStringLiteral(
        "Lets you wake this computer from sleep through another Farolivent desktop app of your account that is online "
        "on "
        "the same local network. It works only if this computer's BIOS/UEFI and network adapter allow Wake-on-LAN, "
        "usually "
        "over wired Ethernet and from sleep or hibernation; not every shutdown can be woken. While it is on, this desk "
        "gives "
        "the service the hardware (MAC) address of its network adapter and its local network, and the service keeps a "
        "one-way fingerprint of the public address it connects from (never the address itself) to find your desks on "
        "the "
        "same network, all kept for your account only and deleted when you turn this off."));
    explanation->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(muted())));
    column->addWidget(explanation);

    m_status = textLabel(QStringLiteral("wol-status"), 13, this);
    column->addWidget(m_status);
    auto* footnote = textLabel(QStringLiteral("wol-footnote"), 12, this);
    footnote->setText(QStringLiteral("Another Farolivent desktop app of your account must be online on the same local "
                                     "network to send the wake signal."));
    column->addWidget(footnote);
    m_lastSent = textLabel(QStringLiteral("wol-last-sent"), 12, this);
    m_lastSent->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(muted())));
    column->addWidget(m_lastSent);

    // toggled also fires when code changes the box, which is why refresh() has to block signals
    // around its own setChecked.
    connect(m_switch, &QCheckBox::toggled, this, [this](bool on) { startDetached(m_hub.wakeOnLan().setEnabled(on)); });
    connect(&m_hub, &Desk::changed, this, &WakeOnLanSettings::refresh);
    // Runs last, since it writes to the switch and to labels created above.
    refresh();
}

void WakeOnLanSettings::refresh()
{
    const WakeOnLan& wol = m_hub.wakeOnLan();
    {
        // Without the blocker, showing the stored state would count as a user's choice and call
        // setEnabled again. The inner scope ends the blocking right after the change, so later
        // clicks are heard.
        const QSignalBlocker blocker(m_switch);
        m_switch->setChecked(wol.enabled());
    }
    const QString status = wol.status();
    m_status->setVisible(wol.enabled() && !status.isEmpty());
    m_status->setText(status);
    // The accent colour needs both a registration and a status that begins with "On:"; anything
    // else gets the warning colour. The test depends on the wording of the status, so a change to
    // that prefix must be made here too.
    const bool ready = wol.registered().has_value() && status.startsWith(QLatin1String("On:"));
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(ready ? accent() : warningColor())));
    // The line stays hidden until this desk has a recorded time of helping; the same test guards
    // the dereference below.
    m_lastSent->setVisible(wol.lastHelped().has_value());
    if (wol.lastHelped())
        m_lastSent->setText(QStringLiteral("This desk last sent a wake signal for your account at ")
                            + utcSessionTime(*wol.lastHelped()) + QLatin1Char('.'));
}

} // namespace fv
