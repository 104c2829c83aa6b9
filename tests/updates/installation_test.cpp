// Installation detection, the bundle list of a folder install, and the path helpers.
#include "folder_fixture.h"

#include "updates/installation.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using fv::UpdatePackage;

// Checks how an installation is recognised and whether it may be updated without the user. The
// bundle list is tested first, then the rule that a folder holds nothing beyond that list, and
// then the detection that builds on both. Detection receives its view of the host as plain values
// and callbacks, so a test can pose as another system while the bundle folder is real and
// temporary. Most tests are tables whose first column names the case in the failure text.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

TEST(BundleList, Format)
{
    // There are three outcomes: a set of names, an empty set when the header stands alone, and no
    // value when the list is refused. One bad line voids the whole list: with /etc/passwd after
    // Farolivent the result is no value, not a set holding only Farolivent.
    const QSet<QString> named{s("Farolivent"), s("lib/x.so")};
    const struct {
        const char* what;
        QByteArray content;
        std::optional<QSet<QString>> list;
    } cases[] = {
        {"plain", "# Farolivent bundle files v1\nFarolivent\nlib/x.so\n", named},
        {"header with surrounding blanks, blank lines, CR LF",
         "  # Farolivent bundle files v1 \r\n\r\n  Farolivent \r\n\nlib/x.so", named},
        {"header only", "# Farolivent bundle files v1\n", QSet<QString>()},
        {"another header", "# Farolivent bundle files v2\nFarolivent\n", std::nullopt},
        {"no header", "Farolivent\n", std::nullopt},
        {"empty file", "", std::nullopt},
        {"line beginning with ./", "# Farolivent bundle files v1\nFarolivent\n./lib/x.so\n", std::nullopt},
        {"absolute line", "# Farolivent bundle files v1\nFarolivent\n/etc/passwd\n", std::nullopt},
        {"empty part", "# Farolivent bundle files v1\nlib//x.so\n", std::nullopt},
        {"backslash", "# Farolivent bundle files v1\nlib\\x.so\n", std::nullopt},
        {"parent part", "# Farolivent bundle files v1\nlib/../../x\n", std::nullopt},
        {"trailing slash", "# Farolivent bundle files v1\nlib/\n", std::nullopt},
        {"not UTF-8", "# Farolivent bundle files v1\nFaro\xfflivent\n", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fv::parseBundleList(c.content), c.list) << c.what;
}

TEST(BundleList, ListedFolders)
{
    // Every folder above a listed file counts, the file itself does not: a/b/c gives a and a/b,
    // a/d gives a again, and e lies at the top and gives nothing.
    EXPECT_EQ(fv::listedFolders({s("a/b/c"), s("a/d"), s("e")}), (QSet<QString>{s("a"), s("a/b")}));
}

TEST(BundleList, OnlyAPlainFileIsRead)
{
    QTemporaryDir dir;
    const QString real = dir.filePath(s("real"));
    fvtest::layBundle(real, fvtest::bundleFiles);
    EXPECT_TRUE(fv::readBundleList(real).has_value());

    const QString linked = dir.filePath(s("linked"));
    QDir().mkpath(linked);
    // The link leads to a list that was just read successfully, so it is refused for being a link
    // and not for its content.
    fvtest::makeLink(real + s("/.farolivent-files"), linked + s("/.farolivent-files"));
    EXPECT_EQ(fv::readBundleList(linked), std::nullopt);

    const QString folderList = dir.filePath(s("folder"));
    // A folder bearing the list's name must be refused as well.
    QDir().mkpath(folderList + s("/.farolivent-files"));
    EXPECT_EQ(fv::readBundleList(folderList), std::nullopt);
    EXPECT_EQ(fv::readBundleList(dir.filePath(s("missing"))), std::nullopt);
}

TEST(BundleList, OwnFolderHoldsNothingUnlisted)
{
    // Each change is applied to a freshly laid bundle. The second path is a folder outside it,
    // used as a link target.
    const struct {
        const char* what;
        std::function<void(const QString& folder, const QString& outside)> change;
        bool own;
    } cases[] = {
        {"as installed", [](const QString&, const QString&) {}, true},
        {"a leftover write probe at the top",
         [](const QString& f, const QString&) { fvtest::writeFile(f + s("/.farolivent-write-12_34")); }, true},
        {"one stray file at the top", [](const QString& f, const QString&) { fvtest::writeFile(f + s("/notes.txt")); },
         false},
        {"a write probe below the top",
         [](const QString& f, const QString&) { fvtest::writeFile(f + s("/lib/.farolivent-write-1_2")); }, false},
        {"an extra sub-folder", [](const QString& f, const QString&) { QDir().mkpath(f + s("/extra")); }, false},
        {"an unlisted file in a listed folder",
         [](const QString& f, const QString&) { fvtest::writeFile(f + s("/lib/libother.so")); }, false},
        {"an unlisted link to a directory",
         [](const QString& f, const QString& o) { fvtest::makeLink(o, f + s("/elsewhere")); }, false},
        {"a listed file replaced by a link to a directory (not walked)",
         [](const QString& f, const QString& o) {
             // The path is still a listed name, so the folder stays the bundle's own. Walking
             // through the link would meet the stray file outside and turn the result to false.
             QFile::remove(f + s("/lib/libfarolivent-app.so"));
             fvtest::makeLink(o, f + s("/lib/libfarolivent-app.so"));
         },
         true},
        {"a listed folder replaced by a link",
         [](const QString& f, const QString& o) {
             // Here a folder that should hold listed files is itself a link, which is refused,
             // unlike a link standing in for a listed file.
             QDir(f + s("/lib")).removeRecursively();
             fvtest::makeLink(o, f + s("/lib"));
         },
         false},
        {"the list without the input helper",
         [](const QString& f, const QString&) {
             // The new list leaves out farolivent-input and lib/libfarolivent-app.so, which are
             // both still on disk. The entry farolivent-input-old begins with the helper's name,
             // so names must be compared whole and not by prefix.
             fvtest::writeFile(
                 f + s("/.farolivent-files"),
                 "# Farolivent bundle files v1\nFarolivent\nfarolivent-input-old\nlib/libfarolivent-core.so\n");
         },
         false},
    };
    for (const auto& c : cases) {
        // A new folder for each case, since the changes delete and replace files.
        QTemporaryDir dir;
        const QString folder = dir.filePath(s("farolivent"));
        const QString outside = dir.filePath(s("outside"));
        QDir().mkpath(outside);
        // Gives the outside folder an unlisted file, so following a link into it would show in the
        // result.
        fvtest::writeFile(outside + s("/stray"));
        fvtest::layBundle(folder, fvtest::bundleFiles);
        c.change(folder, outside);
        EXPECT_EQ(fv::ownBundleFolder(folder), c.own) << c.what;
    }
}

class Detection : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString folder = dir.filePath(s("farolivent"));
    fv::HostFacts facts;

    void SetUp() override
    {
        fvtest::layBundle(folder, fvtest::bundleFiles);
        facts.os = s("linux");
        facts.abi = s("linux_x64");
        facts.executable = folder + s("/Farolivent");
        // No path is said to exist, so the default host shows no sign of a system package. The
        // writable check is the real probe on the temporary folder.
        facts.exists = [](const QString&) { return false; };
        facts.writable = fv::folderWritable;
    }
};

TEST_F(Detection, FolderInstallIsUpdatedInPlace)
{
    const auto installation = fv::detectInstallation(facts);
    ASSERT_TRUE(installation);
    EXPECT_EQ(installation->package, UpdatePackage::linuxTarball);
    EXPECT_EQ(installation->appPath, facts.executable);
    EXPECT_EQ(installation->folder(), folder);
    // A folder install that can be replaced in place needs no second package kind to fall back on.
    EXPECT_EQ(installation->fallback, std::nullopt);
    EXPECT_TRUE(installation->autoInstalls());
    // No write probe is left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 4);
}

TEST_F(Detection, WhatRulesAnInstallationOut)
{
    // Each case departs from the facts that FolderInstallIsUpdatedInPlace accepts. Of the two
    // writable cases, one denies only the bundle folder and the other allows only it, which rules
    // out its parent: an update in place needs both.
    const struct {
        const char* what;
        std::function<void(fv::HostFacts&, const QString& folder)> change;
    } cases[] = {
        {"another architecture", [](fv::HostFacts& f, const QString&) { f.abi = s("linux_arm64"); }},
        {"another system",
         [](fv::HostFacts& f, const QString&) {
             f.os = s("macos");
             f.abi = s("macos_x64");
         }},
        {"folder not writable",
         [](fv::HostFacts& f, const QString& dir) { f.writable = [dir](const QString& p) { return p != dir; }; }},
        {"parent not writable",
         [](fv::HostFacts& f, const QString& dir) { f.writable = [dir](const QString& p) { return p == dir; }; }},
        {"a stray file", [](fv::HostFacts&, const QString& dir) { fvtest::writeFile(dir + s("/core")); }},
        {"under /usr", [](fv::HostFacts& f, const QString&) { f.executable = s("/usr/lib/farolivent/Farolivent"); }},
        {"under /opt", [](fv::HostFacts& f, const QString&) { f.executable = s("/opt/other/Farolivent"); }},
        {"package path without the package",
         [](fv::HostFacts& f, const QString&) { f.executable = s("/opt/farolivent/Farolivent"); }},
    };
    for (const auto& c : cases) {
        // A copy, so that altered facts do not carry over to the next case.
        fv::HostFacts changed = facts;
        c.change(changed, folder);
        EXPECT_EQ(fv::detectInstallation(changed), std::nullopt) << c.what;
        // The stray-file case writes to the real folder shared by all cases; left there, it would
        // make the later ones fail for the wrong reason. In the other cases there is nothing to
        // remove.
        QFile::remove(folder + s("/core"));
    }
}

TEST_F(Detection, PackageInstall)
{
    facts.executable = s("/opt/farolivent/Farolivent");
    // Answers yes for the dpkg file list alone. With the same executable path and no such file,
    // the table above expects no installation.
    facts.exists = [](const QString& path) { return path == s("/var/lib/dpkg/info/farolivent.list"); };
    const auto installation = fv::detectInstallation(facts);
    ASSERT_TRUE(installation);
    EXPECT_EQ(installation->package, UpdatePackage::linuxDeb);
    // A system package is recognised but not installed unattended, so the wording offers
    // downloading only.
    EXPECT_FALSE(installation->autoInstalls());
    EXPECT_EQ(fv::autoUpdateWords(*installation).title, s("Download updates automatically"));
}

TEST(FolderWritable, ProbesWithoutLeavingAFile)
{
    QTemporaryDir dir;
    EXPECT_TRUE(fv::folderWritable(dir.path()));
    // Hidden entries are included because the probe's name begins with a dot.
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_FALSE(fv::folderWritable(dir.filePath(s("missing"))));
    fvtest::writeFile(dir.filePath(s("file")));
    EXPECT_FALSE(fv::folderWritable(dir.filePath(s("file"))));
    QDir().mkpath(dir.filePath(s("locked")));
    // Read and enter rights without write, so the folder exists and can be opened but refuses a
    // new file.
    QFile::setPermissions(dir.filePath(s("locked")), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (::geteuid() != 0) { // root writes anywhere
        EXPECT_FALSE(fv::folderWritable(dir.filePath(s("locked"))));
    }
}

TEST(Unattended, ByPackageKind)
{
    // The package kind decides, except for the Windows setup, where the scope does: for the
    // current user it runs unattended, for all users it does not.
    const struct {
        UpdatePackage package;
        std::optional<QString> scope;
        bool unattended;
        const char* title;
    } cases[] = {
        {UpdatePackage::linuxTarball, std::nullopt, true, "Install updates automatically"},
        {UpdatePackage::linuxDeb, std::nullopt, false, "Download updates automatically"},
        {UpdatePackage::macosZip, std::nullopt, true, "Install updates automatically"},
        {UpdatePackage::macosDmg, std::nullopt, false, "Download updates automatically"},
        {UpdatePackage::windowsSetup, s("/CURRENTUSER"), true, "Install updates automatically"},
        {UpdatePackage::windowsSetup, s("/ALLUSERS"), false, "Download updates automatically"},
        {UpdatePackage::androidApk, std::nullopt, false, "Download updates automatically"},
    };
    for (const auto& c : cases) {
        // The case's package serves both as the installed kind and, in the next call, as the kind
        // to be installed.
        const fv::Installation installation{c.package, std::nullopt, s("/x/Farolivent"), c.scope};
        EXPECT_EQ(fv::installsUnattended(installation, c.package), c.unattended)
            << installation.toString().toStdString();
        EXPECT_EQ(fv::autoUpdateWords(installation).title, s(c.title)) << installation.toString().toStdString();
    }
}

TEST(PathHelpers, NameAndParent)
{
    // A trailing separator means an empty name, and the parent is then taken from the folder
    // before it: /home/u/farolivent/ gives /home/u. The root is its own parent, and so is a bare
    // name without a separator. Backslashes separate as well, whatever system the test runs on.
    const struct {
        const char* path;
        const char* name;
        const char* parent;
    } cases[] = {
        {"/home/u/farolivent/Farolivent", "Farolivent", "/home/u/farolivent"},
        {"/home/u/farolivent/", "", "/home/u"},
        {"/Farolivent", "Farolivent", "/"},
        {"/", "", "/"},
        {"Farolivent", "Farolivent", "Farolivent"},
        {"C:\\Program Files\\Farolivent\\farolivent.exe", "farolivent.exe", "C:\\Program Files\\Farolivent"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fv::pathName(s(c.path)), s(c.name)) << c.path;
        EXPECT_EQ(fv::pathParent(s(c.path)), s(c.parent)) << c.path;
    }
}

} // namespace
