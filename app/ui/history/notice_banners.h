#pragma once
// The two bands above the pages that tell the user what the service said: the requests that
// reached this desk while it was offline (`MissedBanner`, until dismissed) and the service's
// current announcement (`AnnouncementBanner`, with its link and a dismiss control). Both follow
// the hub by themselves and take no room when they have nothing to show.
#include "desk/announcements.h"
#include "desk/missed_requests.h"
#include "ui/controls/banner.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace fv {

class BrowserOpener;
class Desk;

class MissedBanner : public QWidget {
    Q_OBJECT
public:
    explicit MissedBanner(Desk& hub, QWidget* parent = nullptr);
    // The band shown now; none while the list is empty.
    Banner* banner() const { return m_banner; }
    void refresh();

private:
    Desk& m_hub;
    QVBoxLayout* m_column;
    QPointer<Banner> m_banner;
    std::optional<QList<MissedRequest>> m_shown;
    QString m_shownZone;
    int m_shownBrightness = -1;
};

class AnnouncementBanner : public QWidget {
    Q_OBJECT
public:
    // `showError` shows the failure of opening the link (a snack bar in the shell).
    AnnouncementBanner(Desk& hub, BrowserOpener& opener, std::function<void(const QString&)> showError,
                       QWidget* parent = nullptr);
    Banner* banner() const { return m_banner; }
    void refresh();

private:
    Desk& m_hub;
    BrowserOpener& m_opener;
    std::function<void(const QString&)> m_showError;
    QVBoxLayout* m_column;
    QPointer<Banner> m_banner;
    std::optional<Announcement> m_shown;
    bool m_formed = false;
    int m_shownBrightness = -1;
};

} // namespace fv
