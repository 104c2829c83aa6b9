/*
 * The label takes the remaining time from the clock on every render instead of counting ticks, so
 * a late or skipped tick cannot make it drift. Setting a countdown stores the deadline and texts,
 * starts a one-second timer if one is needed, and renders at once. The tick that finds the
 * deadline reached drops the timer, then renders the expired text.
 */
#include "ui/controls/countdown_text.h"

#include "platform/clock.h"
#include "ui/controls/plain_text.h"

#include <QFontMetrics>

namespace fv {

QString formatClock(qint64 remainingMs)
{
    // Rounding up keeps "0:01" on screen until the deadline itself: 1 ms gives 1 s, and 244001 ms
    // gives 245 s, shown as "4:05".
    const qint64 s = remainingMs < 0 ? 0 : (remainingMs + 999) / 1000;
    const qint64 h = s / 3600, m = (s % 3600) / 60, r = s % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h == 0)
        return QString::number(m) + u':' + two(r);
    return QString::number(h) + u':' + two(m) + u':' + two(r);
}

CountdownText::CountdownText(Clock& clock, QWidget* parent) : QLabel(parent), m_clock(clock)
{
    makePlain(this);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

// Defined here because unique_ptr needs the complete Timer type, which the header only declares.
CountdownText::~CountdownText() = default;

bool CountdownText::ticking() const
{
    return m_timer && m_timer->isActive();
}

void CountdownText::setCountdown(std::optional<qint64> deadlineMs, TextOf textOf, QString expiredText)
{
    m_deadline = deadlineMs;
    m_textOf = std::move(textOf);
    m_expired = std::move(expiredText);
    // The first countdown always ticks once; later ones only towards a deadline ahead.
    const bool ahead = m_deadline && *m_deadline > m_clock.nowMs();
    // A running timer is kept and reads the new deadline on its next tick.
    if (!m_timer && (!m_started || ahead)) {
        m_timer = m_clock.createTimer(this);
        m_timer->setSingleShot(false);
        connect(m_timer.get(), &Timer::timeout, this, &CountdownText::tick);
        m_timer->start(1000);
    }
    m_started = true;
    render();
}

void CountdownText::setLines(int lines)
{
    setWordWrap(lines > 1);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setMinimumHeight(lines * QFontMetrics(font()).boundingRect(QStringLiteral("Ag")).height());
}

void CountdownText::tick()
{
    if (!m_deadline || *m_deadline <= m_clock.nowMs()) {
        if (m_timer) {
            // Inside the timer's own timeout: let it go after it has returned.
            m_timer->stop();
            m_timer->disconnect();
            // Releasing also leaves m_timer null, which lets a later setCountdown create a fresh
            // timer.
            m_timer.release()->deleteLater();
        }
    }
    render();
}

void CountdownText::render()
{
    const qint64 remaining = m_deadline ? *m_deadline - m_clock.nowMs() : 0;
    setText(remaining <= 0 || !m_textOf ? m_expired : m_textOf(remaining));
}

} // namespace fv
