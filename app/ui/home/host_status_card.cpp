/*
 * Builds the card once and then derives its whole look from the Desk in refresh(), which runs at
 * the end of construction and again on each Desk::changed. The session, the pending flag and the
 * notice are read anew each time, and the first matching case wins: a pending request, then a
 * running session, then a notice. With no text the card hides itself. Dismiss only calls the
 * callback given to the constructor; the card changes when the Desk reports that its state has.
 */
#include "ui/home/host_status_card.h"

#include "desk/desk.h"
#include "text/i18n.h"
#include "theme/palette.h"
#include "text/protocol_texts.h"
#include "platform/clock.h"
#include "ui/controls/icon_button.h"
#include "ui/controls/plain_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QTimeZone>
#include <QToolButton>

namespace fv {

namespace {
QString colorCss(Argb color)
{
    // HexArgb keeps the alpha, in the order Qt style sheets read it: opaque 0xFF204060 becomes
    // "#ff204060".
    return QStringLiteral("color: %1;").arg(QColor::fromRgba(color).name(QColor::HexArgb));
}

QPixmap iconPixmap(const QWidget* widget, const QString& themeName, QStyle::StandardPixmap fallback)
{
    // The icon theme is asked first; the style's standard icon stands in on desktops whose theme
    // lacks the name.
    const QIcon icon = QIcon::fromTheme(themeName, widget->style()->standardIcon(fallback));
    return icon.pixmap(18, 18);
}
} // namespace

HostStatusCard::HostStatusCard(Desk& hub, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), m_hub(hub), m_onDismiss(std::move(onDismiss))
{
    setObjectName(QStringLiteral("host-status-card"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_icon = plainLabel(this);
    m_icon->setFixedSize(18, 18);
    m_text = new NoticeLabel(this);
    m_text->setObjectName(QStringLiteral("host-status"));
    m_time = plainLabel(this);
    m_time->setObjectName(QStringLiteral("host-status-time"));
    m_dismiss = labelledIconButton(style()->standardIcon(QStyle::SP_TitleBarCloseButton), QStringLiteral("Dismiss"),
                                   QStringLiteral("host-status-dismiss"), this, 14);
    row->addWidget(m_icon);
    row->addWidget(m_text, 1);
    row->addWidget(m_time);
    row->addWidget(m_dismiss);
    connect(m_dismiss, &QToolButton::clicked, this, [this] {
        // Calling an empty std::function would throw, so a card made without a callback ignores
        // the press.
        if (m_onDismiss)
            m_onDismiss();
    });
    connect(&hub, &Desk::changed, this, &HostStatusCard::refresh);
    refresh();
}

void HostStatusCard::refresh()
{
    const Session* session = m_hub.session();
    const bool host = m_hub.host();
    QString text;
    QString iconName;
    QStyle::StandardPixmap fallback = QStyle::SP_MessageBoxInformation;
    bool notice = false;
    if (host && m_hub.pending()) {
        iconName = QStringLiteral("bell");
        fallback = QStyle::SP_MessageBoxQuestion;
        text = session->unattended() ? QString(QStringLiteral("Unattended request from ") + session->peerName())
                                     : QString(QStringLiteral("Request from ") + session->peerName()
                                               + QStringLiteral(" is waiting for your answer"));
    } else if (host) {
        iconName = QStringLiteral("video-display");
        fallback = QStyle::SP_DesktopIcon;
        text = session->unattended() ? QString(QStringLiteral("Unattended session with ") + session->peerName())
                                     : trText(QStringLiteral("Sharing your screen with {name}"),
                                              {{QStringLiteral("name"), session->peerName()}});
    } else if (!m_hub.hostNoticeText().isEmpty()) {
        notice = true;
        text = m_hub.hostNoticeText();
        // The kind of notice is told by its opening English words, so rewording or translating
        // that text at its source would turn the warning icon into the plain information one.
        if (text.startsWith(QLatin1String("You missed"))) {
            iconName = QStringLiteral("notifications-disabled");
            fallback = QStyle::SP_MessageBoxWarning;
        } else {
            iconName = QStringLiteral("dialog-information");
        }
    }

    setVisible(!text.isEmpty());
    if (text.isEmpty())
        return;
    m_icon->setPixmap(iconPixmap(this, iconName, fallback));
    m_icon->setStyleSheet(colorCss(warningColor()));
    m_text->setNotice(text);
    m_text->setAccessibleDescription(m_text->notice());
    // Only a notice shows a time, and the optional is dereferenced only under this flag. A request
    // or a session hides the label, whatever time the Desk still holds.
    const bool timed = notice && m_hub.hostNoticeTime();
    m_time->setVisible(timed);
    if (timed) {
        m_time->setText(noteTime(QDateTime::fromMSecsSinceEpoch(*m_hub.hostNoticeTime(), QTimeZone::utc()),
                                 m_hub.deskClock().now()));
        m_time->setStyleSheet(colorCss(muted()) + QStringLiteral(" font-size: 11px;"));
    }
    m_dismiss->setVisible(notice);
}

} // namespace fv
