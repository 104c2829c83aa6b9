// The tarball the package target makes, unpacked as the updater unpacks it, is recognised as
// a folder install; the same folder with one stray file, or the build tree, is not.
#include "folder_fixture.h"

#include "updates/installation.h"
#include "updates/update_archive.h"

#include <gtest/gtest.h>

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

class PackagedTarball : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString folder;

    void SetUp() override
    {
        // An unset variable gives an empty path, which fails the next check rather than skipping
        // the test.
        const QString tarball = qEnvironmentVariable("FV_PACKAGE_TARBALL");
        ASSERT_TRUE(QFileInfo(tarball).isFile()) << "no package at " << tarball.toStdString();
        const QString unpacked = dir.filePath(s("unpacked"));
        QDir().mkpath(unpacked);
        fv::extractUpdateArchive(tarball, unpacked);
        const QStringList top = QDir(unpacked).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // Checked before first() is called, which needs a list that is not empty. A fatal failure
        // in SetUp() keeps the test body from running.
        ASSERT_EQ(top.size(), 1) << "one top folder";
        folder = unpacked + u'/' + top.first();
    }

    // Starts from the facts of the real host and fixes system, architecture and executable, so the
    // outcome does not hang on how the test program itself was started.
    static fv::HostFacts factsFor(const QString& executable)
    {
        fv::HostFacts facts = fv::HostFacts::current();
        facts.os = s("linux");
        facts.abi = s("linux_x64");
        facts.executable = executable;
        return facts;
    }
};

TEST_F(PackagedTarball, IsDetectedAsAFolderInstall)
{
    fv::HostFacts facts = factsFor(folder + s("/Farolivent"));
    const auto installation = fv::detectInstallation(facts);
    ASSERT_TRUE(installation);
    EXPECT_EQ(installation->package, fv::UpdatePackage::linuxTarball);
    EXPECT_EQ(installation->appPath, folder + s("/Farolivent"));
}

TEST_F(PackagedTarball, OneStrayFileMakesItNone)
{
    // The folder was recognised as unpacked in the test above, so this one added file is the only
    // difference.
    fvtest::writeFile(folder + s("/lib/stray.so"));
    fv::HostFacts facts = factsFor(folder + s("/Farolivent"));
    EXPECT_EQ(fv::detectInstallation(facts), std::nullopt);
}

TEST(BuildTree, IsNoInstallation)
{
    const QString bin = qEnvironmentVariable("FV_BUILD_BIN");
    // Makes sure the executable is there, so that the empty result below cannot come from a
    // missing file.
    ASSERT_TRUE(QFileInfo(bin + s("/Farolivent")).isFile());
    fv::HostFacts facts = fv::HostFacts::current();
    facts.os = s("linux");
    facts.abi = s("linux_x64");
    facts.executable = bin + s("/Farolivent");
    EXPECT_EQ(fv::detectInstallation(facts), std::nullopt);
}

} // namespace
