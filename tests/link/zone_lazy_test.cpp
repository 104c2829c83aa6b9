// The time-zone database is read only when a real zone name must be checked or listed.
#include "text/zone.h"

#include <gtest/gtest.h>

TEST(ZoneDatabase, AutoNeverLoadsTheDatabase)
{
    ASSERT_FALSE(fv::zoneDatabaseLoaded());
    EXPECT_TRUE(fv::validZone(QStringLiteral("auto")));
    fv::setTimeZone(QStringLiteral("auto"));
    EXPECT_FALSE(fv::clockText(QDateTime::currentDateTimeUtc()).isEmpty());
    EXPECT_FALSE(fv::zoneDatabaseLoaded());

    EXPECT_FALSE(fv::validZone(QStringLiteral("Mars/Olympus_Mons")));
    EXPECT_TRUE(fv::zoneDatabaseLoaded());
}
