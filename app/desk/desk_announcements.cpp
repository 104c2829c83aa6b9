// The service's announcement as the desk shows it: the two sources, the poll, dismissals and
// the link.
#include "desk/desk.h"
#include "platform/browser_opener.h"
#include "platform/clock.h"
#include "platform/async.h"
#include "platform/failure_log.h"
#include "platform/preferences.h"
#include "service/endpoint_rules.h"
#include "service/web_origin.h"

namespace fv {

namespace {
const QString kDismissedKey = QStringLiteral("dismissedAnnouncements");
// 900,000 ms is 15 minutes between two polls.
constexpr qint64 kPollMs = 900'000;
} // namespace

// Worked out anew on each call from the current time and endpoint, so nothing shown is cached
// here.
std::optional<Announcement> Desk::announcement() const
{
    return m_announcements.shown(clock->now(), endpointKey());
}

void Desk::authConfigAnnouncement(const Json& announcement)
{
    m_announcements.fromConfig(announcement, endpointKey(), accountState().webOrigin());
}

// Asks for the configuration without device credentials and hands its announcement to the same
// intake as authConfigAnnouncement.
QCoro::Task<void> Desk::refreshAnnouncement()
{
    if (!validEndpoint(endpoint))
        co_return;
    QPointer<Desk> self(this);
    // Taken before the wait, so the answer can be matched to the endpoint it was asked from.
    const QString key = endpointKey();
    Json answer;
    try {
        auto asking = serviceApi().call(QStringLiteral("GET"), QStringLiteral("/v1/auth/config"), std::nullopt,
                                        ApiAuth::none);
        answer = co_await std::move(asking);
    } catch (...) {
        // The banner keeps what it showed.
        co_return;
    }
    // The desk may be gone or moved to another endpoint by now; an answer from the old one must
    // not show under the new.
    if (!self || endpointKey() != key)
        co_return;
    // An answer that is no object, or has no announcement, is passed on as a null value, not
    // skipped.
    m_announcements.fromConfig(answer.is_object() ? answer.value("announcement", Json()) : Json(), key,
                               accountState().webOrigin());
    notifyListeners();
}

void Desk::startAnnouncementPoll()
{
    m_announcementTimer = clock->createTimer(this);
    m_announcementTimer->setSingleShot(false);
    // The timer runs each read detached, so a failure goes to the failure log and the next tick
    // still comes.
    QObject::connect(m_announcementTimer.get(), &Timer::timeout, this, [this] {
        startDetached(refreshAnnouncement(), reportDetachedFailure(QStringLiteral("Reading the announcement")));
    });
    m_announcementTimer->start(kPollMs);
}

void Desk::dismissAnnouncement()
{
    // Without a change there is nothing to redraw or to store.
    if (!m_announcements.dismiss(clock->now(), endpointKey()))
        return;
    // Listeners hear of it before the write, so a failing store cannot keep the banner up.
    notifyListeners();
    try {
        preferences->setStringList(kDismissedKey, m_announcements.dismissed());
    } catch (...) {
        // Dismissed for this run.
    }
}

QCoro::Task<void> Desk::openAnnouncement(BrowserOpener& opener)
{
    const auto shown = announcement();
    if (!shown || !shown->link)
        co_return;
    auto opening = openInBrowser(opener, shown->link->toString());
    co_await std::move(opening);
}

// The two reads have a try block each, so a failure of the first does not lose the second.
void Desk::loadDismissals()
{
    try {
        m_dismissedUpdate = preferences->getString(QStringLiteral("updateDismissed"));
    } catch (...) {
    }
    try {
        m_announcements.setDismissed(preferences->getStringList(kDismissedKey).value_or(QStringList()));
    } catch (...) {
    }
}

} // namespace fv
