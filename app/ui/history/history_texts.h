#pragma once
// The texts of the History page and of the missed-request banner: the label of a session's
// state, this desk's role in a history entry, and the heading and lines of missed requests.
#include "desk/missed_requests.h"

#include <nlohmann/json_fwd.hpp>

#include <QString>

namespace fv {

// The label of a history entry's `state` (trimmed; none or anything but text is ""): the known
// states by name, any other code with its underscores as spaces and its first letter in upper
// case.
QString historyStateLabel(const nlohmann::ordered_json& state);

// "host" when `deviceId` hosted the entry's session, else "controller" when it controlled it,
// else "".
QString historyRole(const nlohmann::ordered_json& entry, const QString& deviceId);

// The heading of the missed-request banner for `count` requests.
QString missedHeading(qsizetype count);
// One line of the banner: who asked, how, and when (in the chosen time zone).
QString missedLine(const MissedRequest& request);

// The banner shows at most this many lines, the latest ones.
constexpr qsizetype missedLinesShown = 5;

} // namespace fv
