/*
 * Turns history entries and missed requests into the words the user reads. The functions keep no
 * state and depend only on their arguments, apart from missedLine, whose time also follows the
 * chosen zone. JSON members of the wrong type are treated as absent, so a malformed entry yields
 * an empty text and not an exception.
 */
#include "ui/history/history_texts.h"

#include "text/desk_ids.h"
#include "text/zone.h"

#include <nlohmann/json.hpp>

namespace fv {

using Json = nlohmann::ordered_json;

QString historyStateLabel(const Json& state)
{
    const QString text = state.is_string() ? QString::fromStdString(state.get<std::string>()).trimmed() : QString();
    static const std::pair<const char*, const char*> known[] = {
        {"ended", "Ended"},         {"rejected", "Declined"},   {"connected", "Live"},
        {"accepted", "Connecting"}, {"requested", "Requested"},
    };
    // The match is case-sensitive: "ended" gives "Ended" from the table, while "ENDED" falls
    // through and is shown as it came.
    for (const auto& [code, label] : known)
        if (text == QLatin1String(code))
            return QString::fromLatin1(label);
    if (text.isEmpty())
        return {};
    // An unknown code such as "timed_out" becomes "Timed out".
    QString label = text;
    label.replace(u'_', u' ');
    // The first character in upper case, a surrogate pair as one character.
    const qsizetype first = label.at(0).isHighSurrogate() && label.size() > 1 ? 2 : 1;
    return label.left(first).toUpper() + label.mid(first);
}

QString historyRole(const Json& entry, const QString& deviceId)
{
    // Without this test an empty device ID would match an entry whose ID is an empty string.
    if (!entry.is_object() || deviceId.isEmpty())
        return {};
    const auto is = [&](const char* key) {
        const auto it = entry.find(key);
        return it != entry.end() && it->is_string() && QString::fromStdString(it->get<std::string>()) == deviceId;
    };
    // The host side is tested first, so an entry naming this desk on both sides counts as hosted.
    if (is("hostDeviceId"))
        return QStringLiteral("host");
    if (is("controllerDeviceId"))
        return QStringLiteral("controller");
    return {};
}

QString missedHeading(qsizetype count)
{
    if (count == 1)
        return QStringLiteral("Someone tried to reach this desk while it was offline.");
    return QString::number(count) + QStringLiteral(" requests reached this desk while it was offline.");
}

QString missedLine(const MissedRequest& request)
{
    QString desk = request.controllerPublicId.isEmpty() ? QStringLiteral("an unknown desk")
                                                        : formatDeskId(request.controllerPublicId);
    // The ID moves into brackets after the name; a named desk without an ID reads "Name (an
    // unknown desk)".
    if (!request.controllerName.isEmpty())
        desk = request.controllerName + QStringLiteral(" (") + desk + u')';
    const QString asked = request.unattended ? QStringLiteral("asked to connect without confirmation (unattended)")
                                             : QStringLiteral("asked to connect");
    return desk + u' ' + asked + QStringLiteral(" at ") + dateTimeText(request.at) + u'.';
}

} // namespace fv
