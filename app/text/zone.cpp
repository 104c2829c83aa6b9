/*
 * Holds one process-wide choice of time zone and forms dates, clock times, file stamps and offset
 * labels in it. setTimeZone checks a name against the set of known zone names and stores the
 * matching zone; the text functions convert an instant to that zone, or to local time when none is
 * stored. The choice is guarded by a mutex and handed out as a copy, while the name set is filled
 * on first use and stays unchanged after that.
 */
#include "text/zone.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QTimeZone>
#include <QtGlobal>
#include <algorithm>
#include <atomic>
#include <optional>

namespace fv {

namespace {

// Atomic so that zoneDatabaseLoaded can ask without a lock and without causing the names to be
// read.
std::atomic<bool> g_loaded{false};

QString zoneInfoDir()
{
    const QByteArray dir = qgetenv("TZDIR");
    return dir.isEmpty() ? QStringLiteral("/usr/share/zoneinfo") : QString::fromLocal8Bit(dir);
}

// Reads zone and link names from tzdata's compact source ("Z <name> ..." and
// "L <target> <name>" lines). Falls back to Qt's own list when that file is missing.
QSet<QString> readDatabaseNames()
{
    QSet<QString> names;
    QFile file(zoneInfoDir() + QStringLiteral("/tzdata.zi"));
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.startsWith("Z ")) {
                const auto fields = line.split(' ');
                if (fields.size() >= 2)
                    names.insert(QString::fromLatin1(fields[1]));
            } else if (line.startsWith("L ")) {
                // In a link line the new name comes third, after its target: "L Europe/London GB"
                // adds "GB".
                const auto fields = line.split(' ');
                if (fields.size() >= 3)
                    names.insert(QString::fromLatin1(fields[2]));
            }
        }
    }
    // Also reached when the file opened but held no zone or link line.
    if (names.isEmpty()) {
        for (const QByteArray& id : QTimeZone::availableTimeZoneIds()) {
            // Qt adds offset names such as "UTC+05:30" that are not database names.
            if (id.startsWith("UTC") && id.size() > 3)
                continue;
            names.insert(QString::fromLatin1(id));
        }
        names.insert(QStringLiteral("UTC"));
    }
    // "Factory" is the database's placeholder for an unset zone, not a place.
    names.remove(QStringLiteral("Factory"));
    return names;
}

const QSet<QString>& database()
{
    // C++ runs the initialiser of a local static once even when threads arrive together, so later
    // readers need no lock.
    static const QSet<QString> names = [] {
        QSet<QString> read = readDatabaseNames();
        g_loaded.store(true);
        return read;
    }();
    return names;
}

QMutex& zoneMutex()
{
    static QMutex mutex;
    return mutex;
}

std::optional<QTimeZone>& chosen()
{
    static std::optional<QTimeZone> zone;
    return zone;
}

std::optional<QTimeZone> chosenZone()
{
    // Returning a copy lets the lock go before the caller starts converting times.
    QMutexLocker lock(&zoneMutex());
    return chosen();
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

bool validZone(const QString& name)
{
    // Answered before database() is touched, which keeps "auto" from loading the names.
    if (name == u"auto")
        return true;
    return database().contains(name);
}

bool isValidZone(const QString& name)
{
    return validZone(name);
}

void setTimeZone(const QString& name)
{
    // Stays empty for "auto", an unknown name, or a listed name Qt cannot load, so each of these
    // clears an earlier choice. The lookup is finished before the lock is taken, so reading the
    // names does not hold up other threads.
    std::optional<QTimeZone> zone;
    if (name != u"auto" && validZone(name)) {
        QTimeZone tz(name.toLatin1());
        if (tz.isValid())
            zone = tz;
    }
    QMutexLocker lock(&zoneMutex());
    chosen() = zone;
}

QString chosenZoneName()
{
    const auto zone = chosenZone();
    return zone ? QString::fromLatin1(zone->id()) : QString();
}

QDateTime inZone(const QDateTime& instant)
{
    const auto zone = chosenZone();
    return zone ? instant.toTimeZone(*zone) : instant.toLocalTime();
}

QString clockText(const QDateTime& instant)
{
    const QTime t = inZone(instant).time();
    const int hour = t.hour();
    // Hours 0 and 12 both leave remainder 0 and must show as 12: 0:05 is "12:05 AM" and 13:05 is
    // "1:05 PM".
    const int h12 = (hour % 12 == 0) ? 12 : hour % 12;
    return QString::number(h12) + u':' + twoDigits(t.minute()) + (hour < 12 ? u" AM" : u" PM");
}

QString dateTimeText(const QDateTime& instant)
{
    const QDate d = inZone(instant).date();
    return QString::number(d.month()) + u'/' + QString::number(d.day()) + u'/' + QString::number(d.year()) + u", "
        + clockText(instant);
}

QString fileStamp(const QDateTime& instant)
{
    // Converted once, so date and time come from the same zone even if another thread changes the
    // choice meanwhile.
    const QDateTime local = inZone(instant);
    const QDate d = local.date();
    const QTime t = local.time();
    return QString::number(d.year()) + u'-' + twoDigits(d.month()) + u'-' + twoDigits(d.day()) + u' '
        + twoDigits(t.hour()) + u'-' + twoDigits(t.minute()) + u'-' + twoDigits(t.second());
}

QString utcOffsetText(int offsetSeconds)
{
    // The sign is set aside before dividing: -12600 gives 12600, then 3 hours and 30 minutes, so
    // "UTC-3:30".
    const int magnitude = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    const int hours = magnitude / 3600;
    const int minutes = (magnitude % 3600) / 60;
    QString text = QStringLiteral("UTC") + (offsetSeconds < 0 ? u'-' : u'+') + QString::number(hours);
    if (minutes != 0)
        text += u':' + twoDigits(minutes);
    return text;
}

QString zoneLabel(const QDateTime& instant)
{
    // One copy serves both the offset and the name, so the two cannot disagree. The offset is the
    // one valid at `instant`, so a zone with daylight saving time gets different labels over the
    // year.
    const auto zone = chosenZone();
    const QDateTime local = zone ? instant.toTimeZone(*zone) : instant.toLocalTime();
    const QString offset = utcOffsetText(local.offsetFromUtc());
    if (!zone)
        return offset;
    return QString::fromLatin1(zone->id()) + u" (" + offset + u')';
}

const QStringList& zoneNames()
{
    static const QStringList names = [] {
        QStringList list;
        for (const QString& name : database()) {
            // "UTC" is left out here and put in front after the sort; added earlier, it would be
            // sorted in among the others.
            if (name == u"UTC" || name.startsWith(u"Etc/"))
                continue;
            list.append(name);
        }
        std::sort(list.begin(), list.end());
        list.prepend(QStringLiteral("UTC"));
        return list;
    }();
    return names;
}

bool zoneDatabaseLoaded()
{
    return g_loaded.load();
}

} // namespace fv
