/*
 * A portal colour-scheme number maps to a brightness: 1 is dark, 2 is light, and 0 or the unknown
 * 7 gives no value.
 */
#include "platform/appearance.h"

#include <gtest/gtest.h>

using namespace fv;

TEST(PortalAppearance, ColorSchemeValues)
{
    EXPECT_EQ(PortalAppearance::fromColorScheme(0), std::nullopt);
    EXPECT_EQ(PortalAppearance::fromColorScheme(1), Brightness::dark);
    EXPECT_EQ(PortalAppearance::fromColorScheme(2), Brightness::light);
    EXPECT_EQ(PortalAppearance::fromColorScheme(7), std::nullopt);
}
