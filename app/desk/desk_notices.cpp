/*
 * Remembers the latest notice of each kind and filters quick repeats of session notices only.
 */
#include "desk/desk_notices.h"

namespace fv {

bool DeskNotices::notify(const QString& text, qint64 nowMs)
{
    // A dropped repeat does not move the stamp: shown at 0 and repeated at 2000, the text passes
    // again at 3000.
    if (text == m_lastNotified && m_lastNotifiedAt && nowMs - *m_lastNotifiedAt < repeatWindowMs)
        return false;
    m_lastNotified = text;
    m_lastNotifiedAt = nowMs;
    ++m_notifyCount;
    return true;
}

void DeskNotices::localNotify(const QString& text)
{
    m_localNote = text;
    ++m_localNoteCount;
}

} // namespace fv
