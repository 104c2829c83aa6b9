#pragma once
// The service's announcement (planned maintenance and the like) and the rule that combines its
// two sources: the public configuration, read at start and every 900 s, and the `authenticated`
// message, which the service tailors to the signed-in account and which decides while signed
// in. The user's dismissals (the 20 newest) hide an announcement for good.
#include <nlohmann/json_fwd.hpp>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace fv {

enum class AnnouncementLevel { info, warning, maintenance };

struct Announcement {
    static constexpr qsizetype maxIdLength = 128;
    static constexpr qsizetype maxTextCodePoints = 280;

    QString id;
    QString text; // one line, single blanks
    AnnouncementLevel level = AnnouncementLevel::info;
    std::optional<QUrl> link; // only a link to the operator's own pages
    std::optional<QDateTime> endsAt;
    std::optional<bool> showInStoreApps;

    // None unless `value` is an object with a valid `id` and a `text` that is not blank.
    static std::optional<Announcement> fromJson(const nlohmann::ordered_json& value, const QString& webOrigin);
    bool liveAt(const QDateTime& time) const { return !endsAt || time < *endsAt; }
    bool operator==(const Announcement&) const = default;
};

class Announcements {
public:
    static constexpr qsizetype maxHiddenIds = 20;
    static constexpr qsizetype maxDismissed = 20;

    // The announcement of a configuration answer for the endpoint `endpointKey`.
    void fromConfig(const nlohmann::ordered_json& value, const QString& endpointKey, const QString& webOrigin);
    // The announcement of an `authenticated` message.
    void fromSocket(const nlohmann::ordered_json& value, const QString& endpointKey, const QString& webOrigin,
                    bool signedIn);
    // What the banner shows at `now` for the endpoint `endpointKey`.
    std::optional<Announcement> shown(const QDateTime& now, const QString& endpointKey) const;
    // Dismisses what is shown; whether there was something to dismiss.
    bool dismiss(const QDateTime& now, const QString& endpointKey);

    const QStringList& dismissed() const { return m_dismissed; }
    void setDismissed(QStringList ids) { m_dismissed = std::move(ids); }

private:
    void checkEndpoint(const QString& endpointKey);

    std::optional<Announcement> m_current;
    std::optional<Announcement> m_config;
    QString m_endpoint;
    QStringList m_hiddenConfigIds; // configuration announcements an `authenticated` message replaced
    QStringList m_dismissed;       // oldest first
};

} // namespace fv
