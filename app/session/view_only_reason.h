#pragma once
// Why the controller may only watch: the reason shown after "View only · " in the
// controller's status line.
#include <QString>
#include <QStringList>
#include <optional>

namespace fv {

// `controlWasOn`: control was allowed earlier in this session; `offeredCapabilities`: the
// capabilities the request listed when it arrived, when known; `unattended`: the session is
// unattended.
QString viewOnlyReason(bool controlWasOn, const std::optional<QStringList>& offeredCapabilities, bool unattended);

} // namespace fv
