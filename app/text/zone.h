#pragma once
// The time zone every shown time is formed in: the computer's own zone ("auto") or a zone of
// the IANA time-zone database chosen in the settings, and the time texts formed in it.
//
// The database is the system's tzdata. Its list of names is read on first need only (the first
// check of a name other than "auto", or the first listing), so a desk that keeps "auto" never
// touches it.
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace fv {

// Whether `name` is "auto" or a zone name of the database. An unknown name is simply false.
bool validZone(const QString& name);
// The same check, under the name the settings use.
bool isValidZone(const QString& name);

// Chooses the zone: "auto" or an unknown name means the computer's local zone.
void setTimeZone(const QString& name);
// The chosen zone's name, or "" while the local zone is in use.
QString chosenZoneName();

// `instant` as a date and time in the chosen zone (the local zone when none is chosen).
QDateTime inZone(const QDateTime& instant);

// "9:05 PM": the 12-hour clock in the chosen zone.
QString clockText(const QDateTime& instant);
// "3/7/2026, 9:05 PM".
QString dateTimeText(const QDateTime& instant);
// "2026-03-07 21-05-09": a stamp that can be part of a file name (no ":").
QString fileStamp(const QDateTime& instant);
// "UTC+5:30" for the local zone; "Asia/Kolkata (UTC+5:30)" when a zone is chosen.
QString zoneLabel(const QDateTime& instant);
// "UTC", "UTC-3", "UTC+5:30" for an offset in seconds (seconds within a minute are dropped).
QString utcOffsetText(int offsetSeconds);

// The names the zone picker offers: "UTC" first, then every other name of the database in
// plain character order, without the "Etc/" names. Computed once.
const QStringList& zoneNames();

// Whether the database's list of names has been read (for checks of the lazy loading).
bool zoneDatabaseLoaded();

} // namespace fv
