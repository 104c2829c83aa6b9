// The desk's update part: the hint belongs to the service that sent it, a newer hint drops an
// older version's kept download, and the start-up step cleans with the desk's preferences.
#include "folder_fixture.h"

#include "desk/desk_updates.h"
#include "support/async_test.h"
#include "support/memory_preferences.h"

#include <gtest/gtest.h>

namespace {

using Json = nlohmann::ordered_json;

// Exercises the desk's update object against a temporary cache folder and in-memory preferences.
// The fixture hands it a factory that builds the updater on that cache. The tests then feed it
// hints or run its start-up step, and look for the effect on disk, in the preferences and in the
// updater's version.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

class Desk : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString cache = dir.filePath(s("farolivent-update"));
    fv::MemoryPreferences preferences;
    fv::DeskUpdates updates{
        &preferences, [this] {
            // The downloader is null, so these tests cannot fetch; kept downloads are laid out by
            // hand.
            return std::make_unique<fv::SelfUpdater>(
                fv::Installation{fv::UpdatePackage::linuxTarball, std::nullopt, s("/x/Farolivent"), std::nullopt},
                cache, nullptr, std::nullopt, s("1.0.3"));
        }};
};

TEST_F(Desk, TheHintBelongsToItsService)
{
    // The sender carries a trailing slash and the question does not, yet both must count as the
    // same service.
    updates.setUpdate(Json{{"required", true}}, s("https://a.example/"), s("https://a.example"));
    EXPECT_TRUE(updates.updateRequired(s("https://a.example")));
    EXPECT_FALSE(updates.updateRequired(s("https://b.example")));
    // A null hint from the same service withdraws its earlier demand.
    updates.setUpdate(Json(), s("https://a.example"), s("https://a.example"));
    EXPECT_FALSE(updates.updateRequired(s("https://a.example")));
}

TEST_F(Desk, ANewerHintDropsTheKeptDownload)
{
    fvtest::writeFile(cache + s("/1.0.4/farolivent.tar.gz"));
    updates.updater().setVersion(s("1.0.4"));

    updates.setUpdate(Json{{"latestVersion", "1.0.4"}}, s("https://a.example"), QString());
    EXPECT_TRUE(QFileInfo::exists(cache + s("/1.0.4/farolivent.tar.gz")));

    // The whole 1.0.4 folder must go, and the updater must forget that version.
    updates.setUpdate(Json{{"latestVersion", "1.0.5"}}, s("https://a.example"), QString());
    EXPECT_FALSE(QFileInfo::exists(cache + s("/1.0.4")));
    EXPECT_EQ(updates.updater().version(), QString());
}

TEST_F(Desk, StartUpUsesTheDesksPreferences)
{
    const QString old = dir.filePath(s(".farolivent-old-1-a"));
    fvtest::layBundle(old, fvtest::bundleFiles);
    preferences.setString(s("updateLeftover"), old);
    fvtest::await(updates.startUpdates({}));
    EXPECT_FALSE(fvtest::present(old));
    EXPECT_FALSE(preferences.contains(s("updateLeftover")));
    EXPECT_FALSE(updates.afterFailedInstall());
}

} // namespace
