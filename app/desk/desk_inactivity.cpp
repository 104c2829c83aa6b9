// The desk's inactivity limit: the setting the sessions it hosts follow.
#include "desk/desk.h"
#include "platform/errors.h"
#include "platform/preferences.h"
#include "session/session_inactivity.h"

#include <algorithm>
#include <array>

namespace fv {

namespace {
const QString kInactivityKey = QStringLiteral("farolivent.inactivityMinutes");
constexpr std::array<int, 6> kChoices = {0, 5, 10, 15, 30, 60};

bool choice(qint64 minutes)
{
    return std::find(kChoices.begin(), kChoices.end(), minutes) != kChoices.end();
}
} // namespace

void Desk::loadInactivitySetting()
{
    int minutes = 0;
    try {
        if (const auto stored = preferences->getInt(kInactivityKey); stored && choice(*stored))
            minutes = int(*stored);
    } catch (...) {
        // A failing store or a value of another type: the limit is off.
    }
    m_inactivityMinutes = minutes;
}

void Desk::setInactivityMinutes(int minutes)
{
    if (!choice(minutes))
        throw ArgumentError(QStringLiteral("Not a choice"));
    m_inactivityMinutes = minutes;
    if (m_own->m_session)
        m_own->m_session->inactivity().limitChanged(minutes);
    notifyListeners();
    try {
        preferences->setInt(kInactivityKey, minutes);
    } catch (...) {
        // The new limit holds for this run.
    }
}

} // namespace fv
