/*
 * Builds the two notice bands and keeps them in step with the hub. Each widget listens to
 * Desk::changed and also refreshes once in its constructor. A refresh compares the hub's data and
 * the theme brightness with what was last shown, returns if nothing differs, and otherwise drops
 * the old Banner and forms a new one from a BannerSpec. With nothing to show, the widget hides
 * itself. Dismissing goes to the hub and leaves the band alone; it disappears through a later
 * refresh, once the hub's data has changed.
 */
#include "ui/history/notice_banners.h"

#include "desk/desk.h"
#include "platform/async.h"
#include "service/api_error.h"
#include "text/i18n.h"
#include "text/zone.h"
#include "theme/palette.h"
#include "ui/controls/themed_icon.h"
#include "ui/controls/banner.h"
#include "ui/devices/list_parts.h"
#include "ui/history/history_texts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace fv {

namespace {

// Out of the tree at once, deleted later: one of its buttons may be what called.
void dropBanner(QPointer<Banner>& banner)
{
    // Null when nothing was shown or when the banner has already been destroyed, since a QPointer
    // clears itself.
    if (!banner)
        return;
    banner->hide();
    // Leaving the parent also takes the banner out of the layout, so the old and the new one do
    // not stand there together until the deferred deletion runs.
    banner->setParent(nullptr);
    banner->deleteLater();
    // Cleared by hand because the object lives on until the event loop deletes it, and banner()
    // would return it until then.
    banner = nullptr;
}

} // namespace

MissedBanner::MissedBanner(Desk& hub, QWidget* parent) : QWidget(parent), m_hub(hub)
{
    setObjectName(QStringLiteral("missed-banner"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    connect(&hub, &Desk::changed, this, &MissedBanner::refresh);
    refresh();
}

void MissedBanner::refresh()
{
    const QList<MissedRequest>& missed = m_hub.lists().missed();
    // The band is formed again only when what it says changed, so its button keeps the focus.
    const int brightness = int(fv::palette().brightness);
    // The zone counts because the lines contain times, the brightness because icon and colours are
    // fixed when the band is formed. m_shown has no value before the first call, so even an empty
    // list gets past this test once and hides the widget.
    if (m_shown && *m_shown == missed && m_shownZone == chosenZoneName() && m_shownBrightness == brightness)
        return;
    m_shown = missed;
    m_shownZone = chosenZoneName();
    m_shownBrightness = brightness;
    dropBanner(m_banner);
    if (missed.isEmpty()) {
        setVisible(false);
        return;
    }
    // Amber as the light palette has it, on a light tint of it in either theme.
    const QColor amber = QColor::fromRgba(lightPalette().warningColor);
    BannerSpec spec;
    spec.icon = themedIcon("notification-active", QStyle::SP_MessageBoxInformation);
    spec.iconColor = amber;
    spec.background = QColor::fromRgba(withOpacity(lightPalette().warningColor, 0.16));
    spec.text = missedHeading(missed.size());
    spec.textKey = QStringLiteral("missed-heading");
    spec.dismissKey = QStringLiteral("missed-dismiss");
    spec.dismissLabel = QStringLiteral("Dismiss");
    // The callback captures the hub and not this widget, so it does not rely on the band outliving
    // the click.
    Desk* hub = &m_hub;
    spec.onDismiss = [hub] { startDetached(hub->dismissMissed()); };
    // The latest requests stand at the end of the list. With 8 missed and 5 lines allowed, first
    // is 3: entries 3 to 7 are shown, followed by "and 3 earlier." With 2 missed the difference is
    // -3, which max raises to 0, so both are shown.
    const qsizetype first = std::max<qsizetype>(0, missed.size() - missedLinesShown);
    for (qsizetype i = first; i < missed.size(); ++i) {
        // Made without a parent because the banner that takes these lines does not exist yet.
        QLabel* line = mutedLine(missedLine(missed[i]), 13, nullptr);
        line->setObjectName(QStringLiteral("missed-line"));
        spec.extraLines << line;
    }
    if (first > 0) {
        QLabel* earlier = mutedLine(QStringLiteral("and ") + QString::number(first) + QStringLiteral(" earlier."), 13,
                                    nullptr);
        earlier->setObjectName(QStringLiteral("missed-earlier"));
        spec.extraLines << earlier;
    }
    m_banner = new Banner(std::move(spec), this);
    // Looked up by the name given as textKey above; the two strings must stay the same, or the
    // heading silently loses its heavier weight.
    if (auto* heading = m_banner->findChild<QLabel*>(QStringLiteral("missed-heading"))) {
        QFont font = heading->font();
        font.setWeight(QFont::DemiBold);
        heading->setFont(font);
    }
    m_banner->setAccessibleName(missedHeading(missed.size()));
    for (QAbstractButton* button : m_banner->findChildren<QAbstractButton*>())
        enterPresses(button);
    m_column->addWidget(m_banner);
    setVisible(true);
}

AnnouncementBanner::AnnouncementBanner(Desk& hub, BrowserOpener& opener, std::function<void(const QString&)> showError,
                                       QWidget* parent)
    : QWidget(parent), m_hub(hub), m_opener(opener), m_showError(std::move(showError))
{
    setObjectName(QStringLiteral("announcement-banner"));
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    connect(&hub, &Desk::changed, this, &AnnouncementBanner::refresh);
    refresh();
}

void AnnouncementBanner::refresh()
{
    const std::optional<Announcement> shown = m_hub.announcement();
    const int brightness = int(fv::palette().brightness);
    // An empty m_shown is a valid state here, meaning no announcement, so m_formed is needed to
    // tell that the first pass has not run yet.
    if (m_formed && shown == m_shown && m_shownBrightness == brightness)
        return;
    m_formed = true;
    m_shownBrightness = brightness;
    m_shown = shown;
    dropBanner(m_banner);
    if (!shown) {
        setVisible(false);
        return;
    }
    BannerSpec spec;
    QString level;
    // Warning and maintenance share their colours and differ only in icon and name. The level also
    // ends the banner's object name, as in "announcement-info".
    switch (shown->level) {
    case AnnouncementLevel::info:
        level = QStringLiteral("info");
        spec.icon = themedIcon("dialog-information", QStyle::SP_MessageBoxInformation);
        spec.iconColor = QColor::fromRgba(muted());
        spec.background = QColor::fromRgba(surfacePanel());
        break;
    case AnnouncementLevel::warning:
        level = QStringLiteral("warning");
        spec.icon = themedIcon("dialog-warning", QStyle::SP_MessageBoxWarning);
        spec.iconColor = QColor::fromRgba(warningColor());
        spec.background = QColor::fromRgba(withOpacity(warningColor(), 0.12));
        break;
    case AnnouncementLevel::maintenance:
        level = QStringLiteral("maintenance");
        spec.icon = themedIcon("preferences-system", QStyle::SP_FileDialogContentsView);
        spec.iconColor = QColor::fromRgba(warningColor());
        spec.background = QColor::fromRgba(withOpacity(warningColor(), 0.12));
        break;
    }
    spec.text = shown->text;
    spec.textKey = QStringLiteral("announcement-text");
    spec.dismissKey = QStringLiteral("announcement-dismiss");
    Desk* hub = &m_hub;
    // Unlike dismissing missed requests, this is a plain call with no task to start.
    spec.onDismiss = [hub] { hub->dismissAnnouncement(); };
    if (shown->link) {
        auto* link = new QPushButton(QStringLiteral("Learn more"));
        link->setObjectName(QStringLiteral("announcement-link"));
        link->setProperty("kind", QStringLiteral("text"));
        link->setAutoDefault(false);
        // Opening the link may finish after this widget is gone. The guarded pointer is tested at
        // the click and again when an error arrives; if the widget no longer exists by then, the
        // error is dropped.
        QPointer<AnnouncementBanner> self(this);
        connect(link, &QPushButton::clicked, this, [self, hub] {
            if (!self)
                return;
            startDetached(hub->openAnnouncement(self->m_opener), [self](std::exception_ptr error) {
                if (self && self->m_showError)
                    self->m_showError(userMessage(error));
            });
        });
        spec.actions << link;
    }
    // The spec is moved from here on, so the name and text below come from level and shown.
    m_banner = new Banner(std::move(spec), this);
    m_banner->setObjectName(QStringLiteral("announcement-") + level);
    m_banner->setAccessibleName(shown->text);
    for (QAbstractButton* button : m_banner->findChildren<QAbstractButton*>())
        enterPresses(button);
    m_column->addWidget(m_banner);
    setVisible(true);
}

} // namespace fv
