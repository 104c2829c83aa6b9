/*
 * Keeps a session's id, mode and two device ids as text and checks later copies of the session map
 * against them. `of` and `matches` read through the same `sessionKeyText` and `modeOf`, so both
 * sides of a comparison are normalised alike and a change to one helper must suit both. `of`
 * leaves `allowed` empty, so `narrow` lets nothing through until that list is filled.
 */
#include "session/session_record.h"

namespace fv {

QString sessionKeyText(const nlohmann::ordered_json& session, const char* key)
{
    if (!session.is_object())
        return QStringLiteral("\x01missing");
    const auto it = session.find(key);
    if (it == session.end())
        return QStringLiteral("\x01missing");
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    // A number never equals the text of the same digits: its text form is marked.
    return QStringLiteral("\x01") + QString::fromStdString(it->dump());
}

QString SessionRecord::modeOf(const nlohmann::ordered_json& session)
{
    if (session.is_object()) {
        const auto it = session.find("mode");
        if (it != session.end() && it->is_string() && it->get<std::string>() == "unattended")
            return QStringLiteral("unattended");
    }
    return QStringLiteral("attended");
}

SessionRecord SessionRecord::of(const nlohmann::ordered_json& session)
{
    return {sessionKeyText(session, "id"),
            modeOf(session),
            sessionKeyText(session, "hostDeviceId"),
            sessionKeyText(session, "controllerDeviceId"),
            {}};
}

// A member missing from both maps compares equal, because both sides give the same marker.
bool SessionRecord::matches(const nlohmann::ordered_json& session) const
{
    return sessionKeyText(session, "id") == id && modeOf(session) == mode
        && sessionKeyText(session, "hostDeviceId") == hostDeviceId
        && sessionKeyText(session, "controllerDeviceId") == controllerDeviceId;
}

QStringList SessionRecord::narrow(const nlohmann::ordered_json& value) const
{
    QStringList out;
    if (!value.is_array())
        return out;
    for (const auto& item : value) {
        if (!item.is_string())
            continue;
        const QString name = QString::fromStdString(item.get<std::string>());
        // With `allowed` holding a and b, the list [b, x, b] gives just [b]; the second test drops
        // the repeat.
        if (allowed.contains(name) && !out.contains(name))
            out << name;
    }
    return out;
}

} // namespace fv
