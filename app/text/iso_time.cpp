/*
 * Matches the whole text against one pattern, checks the date and the clock time separately, and
 * then settles the zone. A text without a zone becomes a local time; otherwise the result is in
 * UTC with the offset taken out. Any part out of range gives none.
 */
#include "text/iso_time.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace fv {

std::optional<QDateTime> parseIsoTime(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2})"
                       "(?:[T ]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"
                       "( ?[zZ]| ?([-+])([0-9]{2})(?::?([0-9]{2}))?)?)?\\z"));
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const int year = m.captured(1).toInt();
    const QDate date(year, m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    const int hour = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    const int minute = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    const int second = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    const QString fraction = m.captured(7);
    // Padding and cutting to three digits gives milliseconds: "5" becomes 500 and "123456" becomes
    // 123, without rounding.
    const int ms = fraction.isEmpty() ? 0 : QString(fraction + QStringLiteral("00")).left(3).toInt();
    const QTime time(hour, minute, second, ms);
    if (!time.isValid())
        return std::nullopt;
    if (m.captured(8).isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    int offset = 0;
    if (!m.captured(9).isEmpty()) {
        const int oh = m.captured(10).toInt();
        const int om = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
        if (oh > 23 || om > 59)
            return std::nullopt;
        offset = (oh * 3600 + om * 60) * (m.captured(9) == u"-" ? -1 : 1);
    }
    QDateTime utc(date, time, Qt::UTC);
    // The offset is what the written clock is ahead of UTC, so it is subtracted: 14:00+02:00 gives
    // 12:00 UTC. For "Z" it is 0.
    return utc.addSecs(-offset);
}

} // namespace fv
