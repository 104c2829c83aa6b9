#pragma once
// Puts a desk into a registered state without a service: the ids and token it would have been
// given, through the identity's own verb.
#include "link/desk_client.h"

namespace fvtest {

inline void registeredAs(fv::DeskClient& desk, const QString& deviceId,
                         const QString& publicId = QStringLiteral("123456789"),
                         const QString& token = QStringLiteral("tok"))
{
    desk.identity().adopt(fv::Registration{deviceId, publicId, token});
}

} // namespace fvtest
