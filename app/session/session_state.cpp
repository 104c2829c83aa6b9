/*
 * Turns the service's JSON session maps into `SessionState` objects and throws FormatError where a
 * map breaks the rules. `fromService` settles the role before the peer, since the role decides
 * which side's fields describe the other desk. `checkedSessionList` runs the same reader over each
 * entry only as a test and hands back the JSON itself.
 */
#include "session/session_state.h"

#include "service/api_error.h"
#include "platform/json_fields.h"
#include "text/iso_time.h"
#include "text/text_rules.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace fv {

namespace {

using Json = nlohmann::ordered_json;

// The names of a list member; none when the member is missing. Throws when it is there but
// is not a list of texts.
std::optional<QStringList> namesAt(const Json& session, const char* key)
{
    const auto it = session.find(key);
    if (it == session.end())
        return std::nullopt;
    const auto refuse = [] {
        throw FormatError(QStringLiteral("The service sent a session whose capabilities are not a list of names"));
    };
    // A member that is present but null lands here too and is refused; only an absent one counts
    // as missing.
    if (!it->is_array())
        refuse();
    QStringList out;
    for (const auto& item : *it) {
        if (!item.is_string())
            refuse();
        out << QString::fromStdString(item.get<std::string>());
    }
    return out;
}

QString idText(const Json& session, const char* key)
{
    const auto it = session.find(key);
    if (it == session.end() || it->is_null())
        return {};
    return jsonText(*it);
}

} // namespace

SessionState SessionState::fromService(const Json& session, const QString& ownDeviceId)
{
    if (!session.is_object())
        throw FormatError(QStringLiteral("The service sent a session that is not a map"));
    SessionState out;
    out.m_id = textAt(session, "id").value_or(QString());
    if (out.m_id.isEmpty())
        throw FormatError(QStringLiteral("The service sent a session without an id"));
    // When `textAt` yields no host id, the empty optional equals no filled one, not even an empty
    // own id, so the role becomes controller.
    out.m_role = textAt(session, "hostDeviceId") == std::optional<QString>(ownDeviceId) ? SessionRole::host
                                                                                        : SessionRole::controller;
    out.m_state = textAt(session, "state").value_or(QString());
    out.m_unattended = textAt(session, "mode") == QLatin1String("unattended");
    out.m_requestId = textAt(session, "requestId");
    if (out.host())
        out.m_peer = {idText(session, "controllerPublicId"), textAt(session, "controllerName")};
    else
        out.m_peer = {idText(session, "hostPublicId"), textAt(session, "hostName")};
    out.m_capabilities = CapabilitySet::fromWire(namesAt(session, "capabilities").value_or(QStringList()));
    if (const auto epoch = session.find("permissionEpoch"); epoch != session.end()) {
        if (!epoch->is_number())
            throw FormatError(QStringLiteral("The service sent a session whose permission epoch is not a number"));
        // The fraction is cut towards zero, so 3.9 becomes 3 and -3.9 becomes -3. A value that is
        // not finite gives 0, the same as a missing epoch.
        const double value = epoch->get<double>();
        out.m_epoch = std::isfinite(value) ? qint64(std::trunc(value)) : 0;
    }
    if (const auto created = textAt(session, "createdAt"))
        out.m_createdAt = parseIsoTime(*created);
    // Read as leniently as before: a member that is not a list asks for nothing.
    if (session.contains("requestedCapabilities"))
        out.m_requested = CapabilitySet::fromWire(textsAt(session, "requestedCapabilities"));
    return out;
}

Json checkedSessionList(const Json& answer)
{
    const auto refuse = [] {
        throw FormatError(QStringLiteral("The service sent a session list that cannot be read"));
    };
    Json list;
    // `refuse` throws on every call, so the loop below runs only on a real list. An empty list
    // passes and is returned empty.
    if (answer.is_array())
        list = answer;
    else if (const auto it = answer.is_object() ? answer.find("sessions") : answer.end();
             answer.is_object() && it != answer.end() && it->is_array())
        list = *it;
    else
        refuse();
    for (const Json& entry : list) {
        // The own id is left empty because the role it decides is thrown away with the result. One
        // bad entry refuses the whole list, and its specific error is replaced by the list's.
        try {
            SessionState::fromService(entry, QString());
        } catch (const FormatError&) {
            refuse();
        }
    }
    return list;
}

// The new set replaces the old one without being merged or compared. `m_requested` stays as it is,
// but while it is empty `requested()` follows the capabilities set here.
void SessionState::setCapabilities(CapabilitySet capabilities, std::optional<qint64> epoch)
{
    m_capabilities = std::move(capabilities);
    if (epoch)
        m_epoch = *epoch;
}

} // namespace fv
