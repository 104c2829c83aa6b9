#pragma once
// The state of one session as the service describes it, read and checked once where the
// service's data arrives: a map that breaks the rules below is refused there with a clear
// error, so the getters never fail.
#include "text/capability.h"

#include <nlohmann/json_fwd.hpp>

#include <QDateTime>
#include <QString>
#include <optional>

namespace fv {

enum class SessionRole { host, controller };

// The desk on the other side of a session, as the service names it.
struct PeerDesk {
    QString deskId;              // its public desk ID as given; empty when the service gave none
    std::optional<QString> name; // the name that desk chose, as given (shown only cleaned)
    bool operator==(const PeerDesk&) const = default;
};

class SessionState {
public:
    // Reads a session map of the service (a request, an acceptance, a list entry) as seen by
    // the desk `ownDeviceId`. Throws FormatError when the map is not an object, has no text
    // `id`, or carries `capabilities` that are not a list of texts or a `permissionEpoch`
    // that is not a number. Capability names this build does not know are left out.
    static SessionState fromService(const nlohmann::ordered_json& session, const QString& ownDeviceId);

    const QString& id() const { return m_id; }
    SessionRole role() const { return m_role; }
    bool host() const { return m_role == SessionRole::host; }
    // The service's word for where the session stands ("requested", "accepted", "connected").
    const QString& state() const { return m_state; }
    // Still waiting for the host's answer.
    bool pending() const { return m_state == QLatin1String("requested"); }
    bool unattended() const { return m_unattended; }
    const PeerDesk& peer() const { return m_peer; }
    std::optional<QString> requestId() const { return m_requestId; }
    // What the session holds now, under `epoch()`.
    const CapabilitySet& capabilities() const { return m_capabilities; }
    qint64 epoch() const { return m_epoch; }
    // What the controller asked for, when the service said so apart from `capabilities`.
    const std::optional<CapabilitySet>& requestedCapabilities() const { return m_requested; }
    // What the controller asked for: `requestedCapabilities`, else the current capabilities.
    CapabilitySet requested() const { return m_requested.value_or(m_capabilities); }

    // When the service made the session (`createdAt`); none when missing or unreadable.
    const std::optional<QDateTime>& createdAt() const { return m_createdAt; }

    // A new list from the service or a local narrowing; `epoch` stays unless given.
    void setCapabilities(CapabilitySet capabilities, std::optional<qint64> epoch = std::nullopt);

private:
    QString m_id;
    SessionRole m_role = SessionRole::controller;
    QString m_state;
    bool m_unattended = false;
    PeerDesk m_peer;
    std::optional<QString> m_requestId;
    CapabilitySet m_capabilities;
    qint64 m_epoch = 0;
    std::optional<CapabilitySet> m_requested;
    std::optional<QDateTime> m_createdAt;
};

// The sessions of the service's session list (`GET /v1/sessions`): the answer is a list, or an
// object whose `sessions` is one, and every entry is a session map that `fromService` reads.
// Throws FormatError otherwise, so a broken list never replaces the one the desk has.
nlohmann::ordered_json checkedSessionList(const nlohmann::ordered_json& answer);

} // namespace fv
