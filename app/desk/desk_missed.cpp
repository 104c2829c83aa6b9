// The requests missed while this desk was offline.
#include "desk/desk.h"

namespace fv {

QCoro::Task<void> Desk::dismissMissed()
{
    m_lists.clearMissed();
    try {
        auto call = serviceApi().call(QStringLiteral("DELETE"), QStringLiteral("/v1/devices/me/missed"), std::nullopt,
                                      ApiAuth::device);
        co_await std::move(call);
    } catch (...) {
        // The list stays empty until the service sends it again.
    }
}

} // namespace fv
