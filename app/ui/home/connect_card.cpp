/*
 * Keeps the card's target, error and mode; the single setters pass through set, which changes all
 * three together and emits one signal.
 */
#include "ui/home/home_shell.h"

namespace fv {

void ConnectCard::setTarget(const QString& text)
{
    set(text, m_error, m_unattended);
}
void ConnectCard::setError(const std::optional<QString>& error)
{
    set(m_target, error, m_unattended);
}
void ConnectCard::setUnattended(bool unattended)
{
    set(m_target, m_error, unattended);
}

void ConnectCard::set(const QString& text, const std::optional<QString>& error, bool unattended)
{
    // Unchanged values emit nothing, sparing listeners needless updates.
    if (text == m_target && error == m_error && unattended == m_unattended)
        return;
    m_target = text;
    m_error = error;
    m_unattended = unattended;
    Q_EMIT changed();
}

} // namespace fv
