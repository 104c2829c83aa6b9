// Cleaning the update cache and the previous copy of the app: only the newest newer version
// stays, links are never followed, and an old copy goes only through its bundle list.
#include "folder_fixture.h"

#include "support/async_test.h"
#include "support/memory_preferences.h"
#include "updates/self_updater.h"
#include "updates/update_cache.h"

#include <gtest/gtest.h>

namespace {

// Builds update caches and old app folders on disk, runs the cleaning functions on them and
// compares which entries are left. The Cache fixture also keeps files outside the cache for links
// to point at, and expectOutsideIntact() shows that cleaning did not reach them through a link.
// Leftover adds a previous copy of the app next to that. The last three tests go through
// startUpdates instead, where the old copy's path comes from the stored preferences.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Sorted, so comparisons do not hang on directory order, and with hidden entries, so a forgotten
// dot file shows up. A missing folder also gives an empty list; tests that need the folder itself
// gone ask present() instead.
QStringList entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// SetUp fills `outside` but does not create `cache`, so each test decides what stands at that
// path: a folder, a link or a plain file.
class Cache : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString cache = dir.filePath(s("cache/farolivent-update"));
    QString outside = dir.filePath(s("outside"));

    void SetUp() override
    {
        fvtest::writeFile(outside + s("/precious"));
        QDir().mkpath(outside + s("/folder"));
        fvtest::writeFile(outside + s("/folder/inside"));
    }

    void expectOutsideIntact()
    {
        EXPECT_TRUE(QFileInfo::exists(outside + s("/precious")));
        EXPECT_TRUE(QFileInfo::exists(outside + s("/folder/inside")));
    }
};

// With 1.0.3 running, 1.0.2 and 1.0.3 are not newer. 1.0.4 and 1.0.5-rc.1 are newer but rank below
// 1.0.5, a release candidate coming before its release.
TEST_F(Cache, OnlyTheNewestNewerVersionStaysWithItsFinishedFiles)
{
    for (const char* version : {"1.0.2", "1.0.3", "1.0.4", "1.0.5-rc.1", "1.0.5"})
        fvtest::writeFile(cache + u'/' + s(version) + s("/farolivent.tar.gz"));
    // The kept version's folder is cleaned as well: a partial download, a log, a subfolder and a
    // link all go, and the finished tarball stays.
    fvtest::writeFile(cache + s("/1.0.5/farolivent.tar.gz.part7"));
    fvtest::writeFile(cache + s("/1.0.5/install.log"));
    fvtest::writeFile(cache + s("/1.0.5/sub/file"));
    fvtest::makeLink(outside + s("/precious"), cache + s("/1.0.5/link"));
    fvtest::writeFile(cache + s("/stray.txt"));
    // Not kept however new: a link to a folder, and a name above 32 characters.
    fvtest::makeLink(outside + s("/folder"), cache + s("/1.0.9"));
    // "1.0.6-" has 6 characters and the padding 27, which makes 33, one over the limit. With a
    // shorter name this version would outrank 1.0.5.
    const QString longName = s("1.0.6-") + QString(27, u'a');
    fvtest::writeFile(cache + u'/' + longName + s("/farolivent.tar.gz"));

    fv::clearLeftovers(cache, std::nullopt, s("1.0.3"));

    EXPECT_EQ(entries(cache), QStringList{s("1.0.5")});
    EXPECT_EQ(entries(cache + s("/1.0.5")), QStringList{s("farolivent.tar.gz")});
    expectOutsideIntact();
}

// The running version does not count as newer than itself. With nothing worth keeping, the cache
// folder is removed too, not just emptied.
TEST_F(Cache, WithoutANewerVersionTheFolderGoes)
{
    fvtest::writeFile(cache + s("/1.0.3/farolivent.tar.gz"));
    fvtest::writeFile(cache + s("/1.0.1/farolivent.tar.gz"));
    fv::clearLeftovers(cache, std::nullopt, s("1.0.3"));
    EXPECT_FALSE(fvtest::present(cache));
}

TEST_F(Cache, SomethingElseWhereTheFolderShouldBeIsRemovedAlone)
{
    // A link to a folder: the link goes, what it points to stays.
    QDir().mkpath(QFileInfo(cache).path());
    fvtest::makeLink(outside + s("/folder"), cache);
    fv::clearLeftovers(cache, std::nullopt, s("1.0.3"));
    EXPECT_FALSE(fvtest::present(cache));
    expectOutsideIntact();

    fvtest::writeFile(cache);
    // The name to keep has no effect here, since a plain file stands where the folder should be.
    fv::dropDownloads(cache, s("1.0.4"));
    EXPECT_FALSE(fvtest::present(cache));
}

// What stays is chosen by entry name, and without a name nothing is kept.
TEST_F(Cache, DropDownloadsKeepsOneEntry)
{
    fvtest::writeFile(cache + s("/1.0.4/a"));
    fvtest::writeFile(cache + s("/1.0.5/a"));
    fvtest::makeLink(outside + s("/folder"), cache + s("/link"));
    fv::dropDownloads(cache, s("1.0.5"));
    EXPECT_EQ(entries(cache), QStringList{s("1.0.5")});
    expectOutsideIntact();
    fv::dropDownloads(cache);
    EXPECT_EQ(entries(cache), QStringList());
}

class Leftover : public Cache {
protected:
    QString parent = dir.filePath(s("apps"));
    // The tests rely on this form of name: clearLeftovers removes this folder but leaves a bundle
    // named plain "farolivent" alone.
    QString old = parent + s("/.farolivent-old-1767268800000-x7k2");

    void SetUp() override
    {
        // The override replaces the base SetUp, so the files outside must be laid by calling it
        // explicitly.
        Cache::SetUp();
        fvtest::layBundle(old, fvtest::bundleFiles);
    }
};

TEST_F(Leftover, APreviousCopyGoesThroughItsList)
{
    fv::clearLeftovers(cache, old, s("1.0.3"));
    EXPECT_FALSE(fvtest::present(old));
    EXPECT_EQ(entries(parent), QStringList());
}

TEST_F(Leftover, OnlyListedEntriesGo)
{
    fvtest::writeFile(old + s("/lib/user-notes.txt"));
    // A listed file reached through a link to a folder outside is left alone.
    QDir(old + s("/lib")).removeRecursively();
    fvtest::makeLink(outside + s("/folder"), old + s("/lib"));
    // Deleting lib/libfarolivent-core.so by its path alone would pass through the link and hit
    // this file.
    fvtest::writeFile(outside + s("/folder/libfarolivent-core.so"));

    fv::clearLeftovers(cache, old, s("1.0.3"));

    EXPECT_TRUE(QFileInfo::exists(outside + s("/folder/libfarolivent-core.so")));
    expectOutsideIntact();
    EXPECT_EQ(entries(old), QStringList{s("lib")}); // the link itself was not listed as a file
}

// One unlisted file keeps its own folder and the folders above it, while the listed files around
// it still go.
TEST_F(Leftover, UnlistedFilesKeepTheirFolder)
{
    fvtest::writeFile(old + s("/lib/user-notes.txt"));
    fv::clearLeftovers(cache, old, s("1.0.3"));
    EXPECT_EQ(entries(old), QStringList{s("lib")});
    EXPECT_EQ(entries(old + s("/lib")), QStringList{s("user-notes.txt")});
}

// Name and list must both be right. The first folder has a valid list but the wrong name. The
// second has the right name, but its list starts with the wrong line, so even the Farolivent it
// mentions stays.
TEST_F(Leftover, LeftAloneUnlessItIsAnOldCopyWithAValidList)
{
    const QString named = parent + s("/farolivent");
    fvtest::layBundle(named, fvtest::bundleFiles);
    fv::clearLeftovers(cache, named, s("1.0.3"));
    EXPECT_EQ(entries(named).size(), 4);

    fvtest::writeFile(old + s("/.farolivent-files"), "# not a bundle list\nFarolivent\n");
    fv::clearLeftovers(cache, old, s("1.0.3"));
    EXPECT_TRUE(QFileInfo::exists(old + s("/Farolivent")));
}

// The stored path is used once and forgotten. A failed install is reported through the result and
// the updater's stage, and the cleaning still happens.
TEST_F(Leftover, StartUpTakesTheStoredCopyAndCleans)
{
    fvtest::writeFile(cache + s("/1.0.2/farolivent.tar.gz"));
    fv::MemoryPreferences preferences;
    fv::rememberLeftover(preferences, old);
    fv::SelfUpdater updater(fv::Installation{fv::UpdatePackage::linuxTarball, std::nullopt, s("/x/Farolivent"), {}},
                            cache, nullptr, std::nullopt, s("1.0.3"));

    const bool failedInstall = fvtest::await(fv::startUpdates(updater, preferences, {s("--update-failed=1")}));

    EXPECT_TRUE(failedInstall);
    EXPECT_EQ(updater.stage(), fv::UpdateStage::failed);
    EXPECT_EQ(updater.failure(), fv::UpdateFailure::install);
    EXPECT_FALSE(preferences.contains(s("updateLeftover")));
    EXPECT_FALSE(fvtest::present(old));
    EXPECT_FALSE(fvtest::present(cache));
}

TEST_F(Leftover, UnreadablePreferencesMeanNoLeftover)
{
    fvtest::writeFile(cache + s("/1.0.2/farolivent.tar.gz"));
    fv::MemoryPreferences preferences;
    fv::rememberLeftover(preferences, old);
    // Set after rememberLeftover, so the path is stored but cannot be read back. The old copy then
    // stays, while the cache is cleaned regardless.
    preferences.failReads = true;
    fv::SelfUpdater updater(fv::Installation{fv::UpdatePackage::linuxTarball, std::nullopt, s("/x/Farolivent"), {}},
                            cache, nullptr, std::nullopt, s("1.0.3"));

    EXPECT_FALSE(fvtest::await(fv::startUpdates(updater, preferences, {})));

    EXPECT_TRUE(fvtest::present(old));
    EXPECT_FALSE(fvtest::present(cache));
}

// Without an installation the stored path is still taken out of the preferences, but neither the
// old copy nor the cache is touched.
TEST_F(Leftover, StartUpWithoutAnInstallationCleansNothing)
{
    fvtest::writeFile(cache + s("/1.0.2/farolivent.tar.gz"));
    fv::MemoryPreferences preferences;
    fv::rememberLeftover(preferences, old);
    fv::SelfUpdater updater(std::nullopt, cache, nullptr, std::nullopt, s("1.0.3"));

    EXPECT_FALSE(fvtest::await(fv::startUpdates(updater, preferences, {})));

    EXPECT_FALSE(preferences.contains(s("updateLeftover")));
    EXPECT_TRUE(fvtest::present(old));
    EXPECT_TRUE(fvtest::present(cache));
}

} // namespace
