// Time texts in the chosen zone. The process runs with TZ=America/St_Johns, so the computer's
// own zone has a negative half-hour offset.
#include "text/zone.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace {

QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

class ZoneTest : public ::testing::Test {
protected:
    void TearDown() override { fv::setTimeZone(QStringLiteral("auto")); }
};

TEST_F(ZoneTest, ValidatesNames)
{
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"auto", true},          {"UTC", true},           {"Asia/Kolkata", true},       {"America/St_Johns", true},
        {"Etc/GMT+3", true},     {"Asia/Calcutta", true}, {"Mars/Olympus_Mons", false}, {"", false},
        {"asia/kolkata", false}, {"UTC+05:30", false},    {"../../etc/passwd", false},  {"Auto", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fv::validZone(QString::fromLatin1(c.name)), c.valid) << c.name;
}

TEST_F(ZoneTest, UnknownNameFallsBackToLocalTime)
{
    fv::setTimeZone(QStringLiteral("Asia/Kolkata"));
    EXPECT_EQ(fv::chosenZoneName(), QStringLiteral("Asia/Kolkata"));
    fv::setTimeZone(QStringLiteral("Nowhere/Special"));
    EXPECT_EQ(fv::chosenZoneName(), QString());
    // 12:00 UTC in January is 8:30 AM in St. John's.
    EXPECT_EQ(fv::clockText(utc(2026, 1, 15, 12, 0)), QStringLiteral("8:30 AM"));
}

TEST_F(ZoneTest, ClockTextsAroundMidnightAndNoon)
{
    fv::setTimeZone(QStringLiteral("UTC"));
    const struct {
        QDateTime at;
        const char* clock;
        const char* dateTime;
        const char* stamp;
    } cases[] = {
        {utc(2026, 3, 7, 0, 0), "12:00 AM", "3/7/2026, 12:00 AM", "2026-03-07 00-00-00"},
        {utc(2026, 3, 7, 0, 5), "12:05 AM", "3/7/2026, 12:05 AM", "2026-03-07 00-05-00"},
        {utc(2026, 3, 7, 12, 0), "12:00 PM", "3/7/2026, 12:00 PM", "2026-03-07 12-00-00"},
        {utc(2026, 3, 7, 11, 59, 59), "11:59 AM", "3/7/2026, 11:59 AM", "2026-03-07 11-59-59"},
        {utc(2026, 12, 25, 21, 5, 9), "9:05 PM", "12/25/2026, 9:05 PM", "2026-12-25 21-05-09"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fv::clockText(c.at), QString::fromUtf8(c.clock));
        EXPECT_EQ(fv::dateTimeText(c.at), QString::fromUtf8(c.dateTime));
        EXPECT_EQ(fv::fileStamp(c.at), QString::fromUtf8(c.stamp));
    }
}

TEST_F(ZoneTest, TextsFollowTheChosenZone)
{
    // 18:40 UTC on 31 Dec is already 1 Jan in Kolkata.
    const QDateTime at = utc(2025, 12, 31, 18, 40, 9);
    fv::setTimeZone(QStringLiteral("Asia/Kolkata"));
    EXPECT_EQ(fv::dateTimeText(at), QStringLiteral("1/1/2026, 12:10 AM"));
    EXPECT_EQ(fv::fileStamp(at), QStringLiteral("2026-01-01 00-10-09"));
    fv::setTimeZone(QStringLiteral("auto"));
    EXPECT_EQ(fv::dateTimeText(at), QStringLiteral("12/31/2025, 3:10 PM"));
}

TEST_F(ZoneTest, ZoneLabels)
{
    const QDateTime winter = utc(2026, 1, 15, 12, 0);
    const QDateTime summer = utc(2026, 7, 15, 12, 0);
    EXPECT_EQ(fv::zoneLabel(winter), QStringLiteral("UTC-3:30"));
    EXPECT_EQ(fv::zoneLabel(summer), QStringLiteral("UTC-2:30"));
    fv::setTimeZone(QStringLiteral("Asia/Kolkata"));
    EXPECT_EQ(fv::zoneLabel(winter), QStringLiteral("Asia/Kolkata (UTC+5:30)"));
    fv::setTimeZone(QStringLiteral("UTC"));
    EXPECT_EQ(fv::zoneLabel(winter), QStringLiteral("UTC (UTC+0)"));
    fv::setTimeZone(QStringLiteral("America/Sao_Paulo"));
    EXPECT_EQ(fv::zoneLabel(winter), QStringLiteral("America/Sao_Paulo (UTC-3)"));
    fv::setTimeZone(QStringLiteral("Asia/Kathmandu"));
    EXPECT_EQ(fv::zoneLabel(winter), QStringLiteral("Asia/Kathmandu (UTC+5:45)"));
}

TEST_F(ZoneTest, ZoneNamesStartWithUtcAndAreSorted)
{
    const QStringList& names = fv::zoneNames();
    ASSERT_GT(names.size(), 300);
    EXPECT_EQ(names.first(), QStringLiteral("UTC"));
    EXPECT_EQ(names.count(QStringLiteral("UTC")), 1);
    EXPECT_TRUE(names.contains(QStringLiteral("Asia/Kolkata")));
    for (qsizetype i = 1; i < names.size(); ++i) {
        EXPECT_FALSE(names[i].startsWith(u"Etc/")) << names[i].toStdString();
        if (i > 1) {
            EXPECT_LT(names[i - 1], names[i]);
        }
        EXPECT_TRUE(fv::validZone(names[i])) << names[i].toStdString();
    }
    EXPECT_EQ(&fv::zoneNames(), &names);
}

} // namespace
