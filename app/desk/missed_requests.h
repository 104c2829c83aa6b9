#pragma once
// The requests for a session that reached this desk while it was offline, as the service's
// `authenticated` answer lists them.
#include <nlohmann/json_fwd.hpp>

#include <QDateTime>
#include <QList>
#include <QString>

namespace fv {

struct MissedRequest {
    QDateTime at;
    QString controllerName;     // at most 80 UTF-16 code units; "" when none was given
    QString controllerPublicId; // nine digits, or ""
    bool unattended = false;
    bool operator==(const MissedRequest&) const = default;
};

// The records of a `missed` member: only the last 20 elements are looked at, and of those the
// ones whose `at` is a time; anything but a list gives none.
QList<MissedRequest> parseMissed(const nlohmann::ordered_json& value);

} // namespace fv
