/*
 * Turns announcement JSON into checked values and decides which one is current. Both intakes first
 * call checkEndpoint, because the stored announcements and the hidden ids belong to one endpoint,
 * while the dismissals outlive a change of it. Each intake then parses its value and may replace
 * m_current, which shown filters by endpoint, end time and dismissal. While signed in, a socket
 * message that replaces the configuration's announcement hides that one's id, so reading the
 * configuration again does not bring it back.
 */
#include "desk/announcements.h"

#include "text/iso_time.h"
#include "text/text_rules.h"
#include "updates/update_hint.h"

#include <nlohmann/json.hpp>

namespace fv {

using Json = nlohmann::ordered_json;

std::optional<Announcement> Announcement::fromJson(const Json& value, const QString& webOrigin)
{
    if (!value.is_object())
        return std::nullopt;
    const auto id = value.find("id");
    if (id == value.end() || !id->is_string())
        return std::nullopt;
    Announcement out;
    out.id = QString::fromStdString(id->get<std::string>());
    if (out.id.isEmpty() || out.id.size() > maxIdLength)
        return std::nullopt;
    const auto text = value.find("text");
    if (text == value.end() || !text->is_string())
        return std::nullopt;
    // Blanks are collapsed before the cut, so a run of them does not use up the 280 code points.
    out.text = leftCodePoints(collapseJsSpace(QString::fromStdString(text->get<std::string>())), maxTextCodePoints);
    if (out.text.isEmpty())
        return std::nullopt;
    // A missing level becomes JSON null, which equals neither name, so absent, unknown and
    // non-string levels all stay info.
    const Json level = value.value("level", Json());
    if (level == "warning")
        out.level = AnnouncementLevel::warning;
    else if (level == "maintenance")
        out.level = AnnouncementLevel::maintenance;
    if (const auto link = value.find("linkUrl"); link != value.end())
        out.link = ownSiteUrl(*link, webOrigin);
    // An end that is not a string is ignored, and without an end liveAt holds at any time.
    if (const auto ends = value.find("endsAt"); ends != value.end() && ends->is_string())
        out.endsAt = parseIsoTime(QString::fromStdString(ends->get<std::string>()));
    if (const auto store = value.find("showInStoreApps"); store != value.end() && store->is_boolean())
        out.showInStoreApps = store->get<bool>();
    return out;
}

void Announcements::checkEndpoint(const QString& endpointKey)
{
    if (m_endpoint == endpointKey)
        return;
    m_endpoint = endpointKey;
    m_config.reset();
    m_current.reset();
    m_hiddenConfigIds.clear();
}

void Announcements::fromConfig(const Json& value, const QString& endpointKey, const QString& webOrigin)
{
    checkEndpoint(endpointKey);
    // Kept even when its id is hidden, because fromSocket compares against it.
    m_config = Announcement::fromJson(value, webOrigin);
    if (m_config && !m_hiddenConfigIds.contains(m_config->id))
        m_current = m_config;
    else
        m_current.reset();
}

void Announcements::fromSocket(const Json& value, const QString& endpointKey, const QString& webOrigin, bool signedIn)
{
    checkEndpoint(endpointKey);
    const std::optional<Announcement> received = Announcement::fromJson(value, webOrigin);
    // While signed out, a message without a valid announcement leaves the configuration's one in
    // place.
    if (!received && !signedIn)
        return;
    // With "a" from the configuration and "b" or nothing in the message, "a" becomes hidden.
    if (signedIn && m_config && (!received || received->id != m_config->id)
        && !m_hiddenConfigIds.contains(m_config->id))
        m_hiddenConfigIds << m_config->id;
    // An id the service sends here is unhidden, so the configuration may show it again too.
    if (received)
        m_hiddenConfigIds.removeAll(received->id);
    while (m_hiddenConfigIds.size() > maxHiddenIds)
        m_hiddenConfigIds.removeFirst();
    m_current = received;
}

std::optional<Announcement> Announcements::shown(const QDateTime& now, const QString& endpointKey) const
{
    if (!m_current || m_endpoint != endpointKey || !m_current->liveAt(now) || m_dismissed.contains(m_current->id))
        return std::nullopt;
    return m_current;
}

bool Announcements::dismiss(const QDateTime& now, const QString& endpointKey)
{
    const auto current = shown(now, endpointKey);
    if (!current)
        return false;
    m_dismissed.removeAll(current->id);
    m_dismissed << current->id;
    // A loop rather than one removal, since setDismissed accepts a list of any length.
    while (m_dismissed.size() > maxDismissed)
        m_dismissed.removeFirst();
    return true;
}

} // namespace fv
