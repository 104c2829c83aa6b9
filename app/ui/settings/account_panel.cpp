/*
 * Shows either a sign-in offer or the signed-in account with its other devices, sign-out and
 * deletion. The constructor builds both halves once, mostly without text; refresh() fills them in
 * and picks the visible one, and runs again whenever the desk or its account state changes. The
 * device list is handled apart in fillDevices(), which remembers what it last showed and remakes
 * its rows only when that differs, while the icons are repainted on every pass. Requests go out
 * through the account state, the sign-out callback and the delete dialog.
 */
#include "ui/settings/account_panel.h"

#include "desk/desk.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/account/sign_in_view.h"
#include "ui/settings/delete_account_dialog.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_rules.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace fv {

namespace {

// The device's icon in one colour: the accent while online, else muted.
QPixmap deviceIconPixmap(DeviceIcon kind, Argb color)
{
    QStyle* style = QApplication::style();
    QIcon icon;
    switch (kind) {
    case DeviceIcon::phone:
        // The style's standard icon steps in when the icon theme has none of that name.
        icon = QIcon::fromTheme(QStringLiteral("phone"), style->standardIcon(QStyle::SP_DriveFDIcon));
        break;
    case DeviceIcon::globe:
        icon = QIcon::fromTheme(QStringLiteral("applications-internet"), style->standardIcon(QStyle::SP_DriveNetIcon));
        break;
    case DeviceIcon::desktop:
        icon = QIcon::fromTheme(QStringLiteral("computer"), style->standardIcon(QStyle::SP_ComputerIcon));
        break;
    }
    QPixmap pixmap = icon.pixmap(22, 22);
    // Painting on a null pixmap does not work, so a missing icon becomes an empty square of the
    // same size and the row keeps its shape.
    if (pixmap.isNull()) {
        pixmap = QPixmap(22, 22);
        pixmap.fill(Qt::transparent);
    }
    QPainter painter(&pixmap);
    // SourceIn keeps the alpha of the icon and takes the colour from the fill: opaque pixels turn
    // fully into `color`, half-transparent edges stay half transparent, and the empty background
    // stays empty.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), QColor::fromRgba(color));
    return pixmap;
}

QString iconName(DeviceIcon kind)
{
    switch (kind) {
    case DeviceIcon::phone:
        return QStringLiteral("phone");
    case DeviceIcon::globe:
        return QStringLiteral("globe");
    // Leaves the switch so that the last return serves both the desktop and any value outside the
    // enum, and every path returns a name.
    case DeviceIcon::desktop:
        break;
    }
    return QStringLiteral("desktop");
}

} // namespace

AccountPanel::AccountPanel(Desk& hub, std::function<void()> onSignOut, QWidget* parent)
    : QWidget(parent), m_hub(hub), m_onSignOut(std::move(onSignOut))
{
    setObjectName(QStringLiteral("account-panel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_title = settingsHeading(this, QStringLiteral("account-title"));
    column->addWidget(m_title);

    m_signedOut = new QWidget(this);
    auto* out = new QVBoxLayout(m_signedOut);
    out->setContentsMargins(0, 0, 0, 0);
    m_signedOutText = settingsLine(m_signedOut, QStringLiteral("account-signed-out"), TextTone::muted);
    m_signIn = settingsButton(m_signedOut, QStringLiteral("account-sign-in"));
    out->addWidget(m_signedOutText);
    out->addWidget(m_signIn, 0, Qt::AlignLeft);
    column->addWidget(m_signedOut);
    connect(m_signIn, &QPushButton::clicked, this, [this] { m_hub.accountState().requestSignIn(); });

    m_signedIn = new QWidget(this);
    auto* in = new QVBoxLayout(m_signedIn);
    in->setContentsMargins(0, 0, 0, 0);
    m_signedInAs = settingsLine(m_signedIn, QStringLiteral("account-signed-in-as"), TextTone::muted);
    m_email = settingsLine(m_signedIn, QStringLiteral("account-email"), TextTone::normal, true);
    m_devicesHeader = settingsLine(m_signedIn, QStringLiteral("account-devices-header"));
    // Copied from a finished label so that only the weight changes; the two-step header below
    // takes the same font.
    QFont bold = m_devicesHeader->font();
    bold.setBold(true);
    m_devicesHeader->setFont(bold);
    // A widget of its own for the rows: fillDevices() empties this layout and makes new rows as
    // children of this holder, without touching the rest of the column.
    auto* devices = new QWidget(m_signedIn);
    m_devices = new QVBoxLayout(devices);
    m_devices->setContentsMargins(0, 0, 0, 0);
    m_signOut = settingsButton(m_signedIn, QStringLiteral("account-sign-out"), QStringLiteral("outlined"));
    m_signOut->setIcon(QIcon::fromTheme(QStringLiteral("system-log-out")));
    m_signOutNote = settingsLine(m_signedIn, QStringLiteral("account-sign-out-note"), TextTone::muted);
    m_twoStepHeader = settingsLine(m_signedIn, QStringLiteral("account-two-step-header"));
    m_twoStepHeader->setFont(bold);
    m_twoStep = settingsLine(m_signedIn, QStringLiteral("account-two-step"), TextTone::muted);
    m_delete = settingsButton(m_signedIn, QStringLiteral("account-delete"), QStringLiteral("outlined"));
    m_delete->setIcon(QIcon::fromTheme(QStringLiteral("edit-delete")));
    m_deleteNote = settingsLine(m_signedIn, QStringLiteral("account-delete-note"), TextTone::muted);
    in->addWidget(m_signedInAs);
    in->addWidget(m_email);
    in->addSpacing(12);
    in->addWidget(m_devicesHeader);
    in->addWidget(devices);
    in->addSpacing(12);
    in->addWidget(m_signOut, 0, Qt::AlignLeft);
    in->addWidget(m_signOutNote);
    in->addSpacing(12);
    in->addWidget(m_twoStepHeader);
    in->addWidget(m_twoStep);
    in->addSpacing(12);
    in->addWidget(m_delete, 0, Qt::AlignLeft);
    in->addWidget(m_deleteNote);
    column->addWidget(m_signedIn);
    // The callback may be empty, and calling an empty std::function would throw.
    connect(m_signOut, &QPushButton::clicked, this, [this] {
        if (m_onSignOut)
            m_onSignOut();
    });
    connect(m_delete, &QPushButton::clicked, this, [this] { showDeleteAccountDialog(m_hub, window()); });

    // Both sources are needed, since refresh() reads the link from the desk and the rest from the
    // account state. The direct call after them fills the panel before the first signal arrives.
    connect(&hub, &Desk::changed, this, &AccountPanel::refresh);
    connect(&hub.accountState(), &AccountState::changed, this, &AccountPanel::refresh);
    refresh();
}

void AccountPanel::setDeviceAction(DeviceAction action)
{
    m_deviceAction = std::move(action);
    // The rows contain the widgets the action makes, yet the action is no part of the comparison
    // in fillDevices(). Dropping this mark forces new rows even when the devices are unchanged.
    m_devicesFilled = false;
    refresh();
}

void AccountPanel::refresh()
{
    const AccountState& account = m_hub.accountState();
    const auto signedInAccount = account.account();
    m_title->setText(QStringLiteral("Account"));
    // Exactly one half is visible, decided by whether there is an account.
    m_signedOut->setVisible(!signedInAccount);
    m_signedIn->setVisible(signedInAccount.has_value());
    m_signedOutText->setText(QStringLiteral("Not signed in. On this service a desk also works without an account."));
    m_signIn->setText(QStringLiteral("Sign in"));
    // Comes before the early return, so that the signed-out half gets its tones as well.
    repaintTones(this);
    if (!signedInAccount)
        return;
    // Signing out and deleting are both held back while the link is still connecting; the next
    // change signal runs refresh() again and releases them.
    const bool connecting = m_hub.link().isConnecting();
    m_signedInAs->setText(QStringLiteral("Signed in as"));
    m_email->setText(signedInAccount->email);
    m_devicesHeader->setText(QStringLiteral("Your other devices"));
    m_signOut->setText(QStringLiteral("Sign out"));
    m_signOut->setEnabled(!connecting);
    m_signOutNote->setText(
        QStringLiteral("Signing out takes this desk offline until you sign in again. Its desk ID stays the same."));
    m_twoStepHeader->setText(QStringLiteral("Two-step sign-in"));
    m_twoStep->setText(twoStepLine(account.twoStepEnabled(), serverName(account.webOrigin())));
    m_delete->setText(QStringLiteral("Delete account"));
    m_delete->setEnabled(!connecting);
    // Written on each refresh because the colour is fixed in the style text and would otherwise
    // keep the old theme's value.
    m_delete->setStyleSheet(QStringLiteral("QPushButton { color: %1; }").arg(cssColor(danger())));
    m_deleteNote->setText(QStringLiteral("Deletes this account and every desk signed in to it."));
    fillDevices();
}

void AccountPanel::fillDevices()
{
    const AccountState& account = m_hub.accountState();
    const QList<AccountDevice> devices = account.otherAccountDevices();
    const QString error = account.accountDevicesError();
    // The rows are made again only when what they show changed, so a focused action keeps
    // its focus across rebuilds; the colours follow the theme every time.
    const bool same = m_devicesFilled && devices == m_shownDevices && error == m_shownDevicesError;
    if (!same) {
        // This mark matters on the first pass: an empty list without an error equals the initial
        // remembered values, so without it the line for an empty list would never be made.
        m_devicesFilled = true;
        m_shownDevices = devices;
        m_shownDevicesError = error;
        // Deleting a layout item does not delete its widget, so both are released. The widget goes
        // through deleteLater() because the rebuild may have been set off by a control inside that
        // very row, whose handler is still running.
        while (QLayoutItem* item = m_devices->takeAt(0)) {
            if (QWidget* w = item->widget())
                w->deleteLater();
            delete item;
        }
        QWidget* holder = m_devices->parentWidget();
        // An error wins over the list, so a failed listing is not mistaken for an account without
        // other devices.
        if (!error.isEmpty()) {
            auto* line = settingsLine(holder, QStringLiteral("account-devices-error"), TextTone::muted);
            line->setText(QStringLiteral("Your devices could not be listed: ") + error);
            m_devices->addWidget(line);
        } else if (devices.isEmpty()) {
            auto* line = settingsLine(holder, QStringLiteral("account-devices-empty"), TextTone::muted);
            line->setText(QStringLiteral("No other device uses this account yet."));
            m_devices->addWidget(line);
        } else {
            for (const AccountDevice& device : devices) {
                auto* row = new QWidget(holder);
                row->setObjectName(QStringLiteral("account-device-") + device.deviceId);
                auto* rowColumn = new QVBoxLayout(row);
                rowColumn->setContentsMargins(0, 4, 0, 4);
                auto* line = new QHBoxLayout;
                auto* icon = new QLabel(row);
                icon->setObjectName(QStringLiteral("account-device-icon"));
                icon->setProperty("iconKind", iconName(deviceIcon(device.platform)));
                icon->setFixedSize(22, 22);
                auto* texts = new QVBoxLayout;
                auto* title = settingsLine(row, QStringLiteral("account-device-title"));
                title->setText(deviceTitle(device));
                auto* subtitle = settingsLine(row, QStringLiteral("account-device-subtitle"), TextTone::muted);
                subtitle->setText(deviceSubtitle(device));
                texts->addWidget(title);
                texts->addWidget(subtitle);
                line->addWidget(icon, 0, Qt::AlignTop);
                line->addLayout(texts, 1);
                rowColumn->addLayout(line);
                if (m_deviceAction && account.accountsOn() && account.signedIn()) {
                    // The action may answer null for a device that has nothing to offer; its row
                    // then ends after the texts.
                    if (QWidget* action = m_deviceAction(device, row)) {
                        action->setContentsMargins(30, 0, 0, 0);
                        rowColumn->addWidget(action);
                    }
                }
                m_devices->addWidget(row);
            }
        }
    }
    // Runs on kept rows too, so the icons follow the theme. Rows were added one per device in list
    // order, so row i belongs to device i. The single message line is passed over: with no
    // devices, i = 0 is not below size 0, and with an error the last test skips it.
    for (int i = 0; i < m_devices->count(); ++i) {
        QWidget* row = m_devices->itemAt(i)->widget();
        if (!row || i >= m_shownDevices.size() || !m_shownDevicesError.isEmpty())
            continue;
        if (auto* icon = row->findChild<QLabel*>(QStringLiteral("account-device-icon"))) {
            const AccountDevice& device = m_shownDevices.at(i);
            // Only the exact status "online" gets the accent colour; any other value, also an
            // unknown one, is drawn muted.
            const bool online = device.status == QLatin1String("online");
            icon->setProperty("online", online);
            icon->setPixmap(deviceIconPixmap(deviceIcon(device.platform), online ? accent() : muted()));
        }
    }
}

} // namespace fv
