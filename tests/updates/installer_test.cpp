// Installing a verified update: the folder swap of a folder install (two renames, the old copy
// beside, nothing changed and no unpack folder left on any failure), the restart through the
// detached wrapper, the hand-over of a Debian package without root, and the wrapper itself run
// by the real shell.
#include "tarball_fixture.h"

#include "support/async_test.h"
#include "updates/sha256_stream.h"
#include "updates/update_installer.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

using fvtest::TarEntry;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Records the commands instead of running them; a start fails when `startFails` is set.
class RecordingProcesses : public fv::SystemUpdateProcesses {
public:
    // Awaited commands land in `ran` and detached ones in `started`, so a test can tell which way
    // the installer launched something.
    std::vector<fv::UpdateCommand> ran;
    std::vector<fv::UpdateCommand> started;
    int exitCode = 0;
    bool startFails = false;

    QCoro::Task<int> run(fv::UpdateCommand command) override
    {
        ran.push_back(command);
        co_return exitCode;
    }
    void startDetached(const fv::UpdateCommand& command) override
    {
        // The throw comes before the push, so a failed start leaves `started` empty.
        if (startFails)
            throw fv::ProcessStartError(s("No such file or directory"));
        started.push_back(command);
    }
};

// The members are public because the lambdas of the refusal cases reach the archive, the app
// folder and the rename through an Installer reference.
class Installer : public ::testing::Test {
public:
    QTemporaryDir dir;
    // The paths are built from `dir` and from one another. Members are initialised in the order of
    // declaration, so moving one above its source would use it before it exists.
    QString folder = dir.filePath(s("farolivent"));
    QString app = folder + s("/Farolivent");
    QString archive = dir.filePath(s("cache/farolivent-1.0.4-linux-x64.tar.gz"));
    std::shared_ptr<RecordingProcesses> processes = std::make_shared<RecordingProcesses>();
    QStringList leftovers;
    std::vector<bool> quittingCalls;
    int quits = 0;
    // Empty lets a restart go ahead; a text is the reason it has to wait.
    std::optional<QString> blocked;
    // Stays default-constructed except in the case that makes the second rename fail. That case
    // sets it before makeInstaller() passes it on.
    fv::RenameEntry rename;

    void SetUp() override
    {
        // The old copy has to exist before a test takes its snapshot. Of the cache only the folder
        // is made, since each test writes its own archive there.
        fvtest::layBundle(folder, fvtest::bundleFiles);
        QDir().mkpath(QFileInfo(archive).path());
    }

    // The lambdas capture the fixture, so the installer must not outlive it. 4242 plays the
    // process id of the running app and is expected again in the relaunch command.
    fv::SystemUpdateInstaller makeInstaller()
    {
        return fv::SystemUpdateInstaller(
            {processes, [this] { ++quits; }, [this](const QString& path) { leftovers << path; }, 4242, rename});
    }

    // The hash is that of the file at the time of the call. Rewriting the archive afterwards makes
    // file and manifest disagree, which the tampering case relies on.
    fv::ReleaseManifest manifestOf(const QString& file)
    {
        fv::ReleaseManifest manifest;
        manifest.version = s("1.0.4");
        manifest.sha256 = fv::sha256OfFile(file);
        return manifest;
    }

    // Waits for the coroutine to end, so a test sees an outcome or a thrown UpdateError as from a
    // plain call. `blocked` is read when the installer asks, and the quitting flags are kept in
    // the order they arrive.
    fv::InstallOutcome install(fv::SystemUpdateInstaller& installer, fv::UpdatePackage package,
                               const fv::ReleaseManifest& manifest)
    {
        return fvtest::await(installer.install(
            fv::Installation{package, std::nullopt, app, std::nullopt}, package, archive, manifest,
            [this] { return blocked; }, [this](bool flag) { quittingCalls.push_back(flag); }));
    }

    QStringList besideApp() const
    {
        // Hidden entries are listed too, because the old copy gets a name that begins with a dot.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

TEST_F(Installer, TheFolderIsSwappedAndTheSuccessorStartsAfterTheQuit)
{
    fvtest::writeTarEntries(archive, fvtest::bundleEntries(s("farolivent-1.0.4"), "1.0.4"));
    const auto before = fvtest::snapshot(folder);
    auto installer = makeInstaller();
    installer.setRelaunchArgs({s("--background")});

    EXPECT_EQ(install(installer, fv::UpdatePackage::linuxTarball, manifestOf(archive)), fv::InstallOutcome::restarting);

    // The content of the executable carries the version, so reading it at the unchanged path shows
    // that the new folder took the old one's place.
    QFile executable(app);
    ASSERT_TRUE(executable.open(QIODevice::ReadOnly));
    EXPECT_EQ(executable.readAll(), QByteArray("Farolivent 1.0.4"));
    ASSERT_EQ(leftovers.size(), 1);
    EXPECT_TRUE(fv::pathName(leftovers[0]).startsWith(u".farolivent-old-"));
    EXPECT_EQ(fv::pathParent(leftovers[0]), dir.path());
    // Comparing the whole folder with the earlier snapshot shows that the old copy was moved aside
    // unaltered.
    EXPECT_EQ(fvtest::snapshot(leftovers[0]), before);
    // QDir sorts by name, so the dotted old copy comes first. The exact match also shows that no
    // unpack folder stayed behind.
    EXPECT_EQ(besideApp(), (QStringList{fv::pathName(leftovers[0]), s("cache"), s("farolivent")}));

    ASSERT_EQ(processes->started.size(), 1u);
    // The app path is the same as before the swap, so it now names the new executable; the
    // relaunch arguments follow it.
    EXPECT_EQ(processes->started[0], fv::relaunchCommand(4242, {app, s("--background")}));
    EXPECT_EQ(quittingCalls, std::vector<bool>{true});
    EXPECT_EQ(quits, 1);
}

TEST_F(Installer, ABlockedRestartWaitsUntilAsked)
{
    fvtest::writeTarEntries(archive, fvtest::bundleEntries(s("farolivent-1.0.4"), "1.0.4"));
    auto installer = makeInstaller();
    // Setting this after makeInstaller() still works, since the lambda in install() reads the
    // field only when called.
    blocked = s("Update now is available once this session ends.");

    EXPECT_EQ(install(installer, fv::UpdatePackage::linuxTarball, manifestOf(archive)),
              fv::InstallOutcome::restartPending);
    EXPECT_TRUE(processes->started.empty());
    EXPECT_EQ(quits, 0);
    // The folder is already swapped at this point; only the start of the successor is held back,
    // with its command kept for later.
    ASSERT_TRUE(installer.pendingRestart());
    EXPECT_EQ(*installer.pendingRestart(), fv::relaunchCommand(4242, {app}));

    // `blocked` is still set, yet the wrapper starts: restart() does not wait for the reason to go
    // away, so its caller chooses the moment.
    installer.restart([this](bool flag) { quittingCalls.push_back(flag); });
    EXPECT_EQ(processes->started.size(), 1u);
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(installer.pendingRestart());
}

TEST_F(Installer, AWrapperThatCannotStartLeavesTheAppServing)
{
    fvtest::writeTarEntries(archive, fvtest::bundleEntries(s("farolivent-1.0.4"), "1.0.4"));
    processes->startFails = true;
    auto installer = makeInstaller();
    try {
        install(installer, fv::UpdatePackage::linuxTarball, manifestOf(archive));
        // FAIL() returns from the test, so the checks after the catch block do not run when
        // nothing was thrown.
        FAIL() << "installed";
    } catch (const fv::UpdateError& error) {
        EXPECT_EQ(error.failure, fv::UpdateFailure::install);
        EXPECT_EQ(error.message,
                  s("The update was not installed: /bin/sh could not start (No such file or directory)."));
    }
    // Quitting is announced before the wrapper is started and withdrawn when the start throws, so
    // the app carries on as before.
    EXPECT_EQ(quittingCalls, (std::vector<bool>{true, false}));
    EXPECT_EQ(quits, 0);
}

// The name also becomes the suffix of the test's name, so it must be unique and made of letters,
// digits or underscores.
struct Refusal {
    const char* name;
    std::function<void(Installer&)> prepare;
    const char* text;
};

class RefusedInstall : public Installer, public ::testing::WithParamInterface<Refusal> {};

const char* notUnpacked = "The update was not installed: the archive could not be unpacked.";
const char* notFarolivent = "The update was not installed: the archive does not hold Farolivent.";

TEST_P(RefusedInstall, LeavesTheFolderAsItWas)
{
    GetParam().prepare(*this);
    // Both pictures are taken after prepare(), because one case puts a file of the user's into the
    // app folder, and that file has to survive as well.
    const auto before = fvtest::snapshot(folder);
    const QStringList beside = besideApp();
    fv::ReleaseManifest manifest = manifestOf(archive);
    // The manifest already holds the hash of the 1.0.4 archive when a 1.0.5 archive takes its
    // place at the same path. Only hashing the file again during the install can notice this.
    if (QString::fromUtf8(GetParam().name) == u"tamperedAfterVerifying")
        fvtest::writeTarEntries(archive, fvtest::bundleEntries(s("farolivent-1.0.4"), "1.0.5"));
    auto installer = makeInstaller();
    try {
        install(installer, fv::UpdatePackage::linuxTarball, manifest);
        FAIL() << "installed";
    } catch (const fv::UpdateError& error) {
        EXPECT_EQ(error.message, QString::fromUtf8(GetParam().text));
    }
    EXPECT_EQ(fvtest::snapshot(folder), before);
    // An equal list means that neither an unpack folder nor a renamed old copy is left, even where
    // the first rename had succeeded and had to be undone.
    EXPECT_EQ(besideApp(), beside);
    EXPECT_TRUE(leftovers.isEmpty());
    EXPECT_TRUE(processes->started.empty());
    EXPECT_EQ(quits, 0);
}

// The extra entry goes behind a complete, valid bundle, so it is the one fault of the archive.
std::vector<TarEntry> withEntry(std::vector<TarEntry> entries, TarEntry extra)
{
    entries.push_back(std::move(extra));
    return entries;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedInstall,
    ::testing::Values(
        Refusal{"parentInPath",
                [](Installer& t) {
                    // The path f/../x amounts to x, which is still inside the unpack folder. The
                    // entry is refused all the same, for its parent step.
                    fvtest::writeTarEntries(
                        t.archive,
                        withEntry(fvtest::bundleEntries(s("f"), "1.0.4"), {TarEntry::file, s("f/../x"), "x"}));
                },
                notUnpacked},
        Refusal{"outwardLink",
                [](Installer& t) {
                    // Seen from f/lib, the three steps lead to f, to the unpack folder and then to
                    // the folder above it, so the link points outside.
                    fvtest::writeTarEntries(
                        t.archive,
                        withEntry(fvtest::bundleEntries(s("f"), "1.0.4"), {TarEntry::link, s("f/lib/up"), "../../.."}));
                },
                notUnpacked},
        Refusal{"absoluteLink",
                [](Installer& t) {
                    fvtest::writeTarEntries(
                        t.archive,
                        withEntry(fvtest::bundleEntries(s("f"), "1.0.4"), {TarEntry::link, s("f/lib/etc"), "/etc"}));
                },
                notUnpacked},
        Refusal{"notAnArchive", [](Installer& t) { fvtest::writeFile(t.archive, "not gzip at all"); }, notUnpacked},
        Refusal{"twoFolders",
                [](Installer& t) {
                    // This archive unpacks without an error; the second top folder, though empty,
                    // is what gets it refused.
                    fvtest::writeTarEntries(
                        t.archive, withEntry(fvtest::bundleEntries(s("f"), "1.0.4"), {TarEntry::folder, s("g"), {}}));
                },
                notFarolivent},
        Refusal{"noExecutable",
                [](Installer& t) {
                    fvtest::writeTarEntries(t.archive, fvtest::bundleEntries(s("f"), "1.0.4", {s("farolivent-input")}));
                },
                notFarolivent},
        Refusal{"unlistedFile",
                [](Installer& t) {
                    // One plain file beyond the bundle's own is enough for a refusal, even inside
                    // the right folder.
                    fvtest::writeTarEntries(
                        t.archive,
                        withEntry(fvtest::bundleEntries(s("f"), "1.0.4"), {TarEntry::file, s("f/extra"), "x"}));
                },
                notFarolivent},
        Refusal{"filesAtTheTop",
                [](Installer& t) {
                    auto entries = fvtest::bundleEntries(s("f"), "1.0.4");
                    // Cuts the leading "f/", so that f/Farolivent becomes Farolivent; a path of
                    // just "f" would come out empty.
                    for (TarEntry& e : entries)
                        e.path = e.path.mid(2);
                    entries.erase(entries.begin());
                    fvtest::writeTarEntries(t.archive, entries);
                },
                notFarolivent},
        Refusal{"strayFileInTheAppFolder",
                [](Installer& t) {
                    fvtest::writeTarEntries(t.archive, fvtest::bundleEntries(s("f"), "1.0.4"));
                    // The archive is a good one here, so the refusal comes from the app folder
                    // alone. A swap would have carried notes.txt away with the old copy.
                    fvtest::writeFile(t.folder + s("/notes.txt"), "mine");
                },
                "Update this copy by hand: its folder holds files that are not Farolivent's, so Farolivent does "
                "not replace it. Download the new version from the download page."},
        Refusal{"tamperedAfterVerifying",
                [](Installer& t) { fvtest::writeTarEntries(t.archive, fvtest::bundleEntries(s("f"), "1.0.4")); },
                "The downloaded file does not match the signed release. Nothing was installed."},
        Refusal{"secondRenameFails",
                [](Installer& t) {
                    fvtest::writeTarEntries(t.archive, fvtest::bundleEntries(s("f"), "1.0.4"));
                    t.rename = [](const QString& from, const QString& to, QString* error) {
                        // The new folder keeps its archive name f until it is moved into place, so
                        // this fails that rename alone. Moving the old copy aside and putting it
                        // back both go through the real rename.
                        if (fv::pathName(from) == u"f") {
                            *error = s("Device or resource busy");
                            return false;
                        }
                        return fv::renameEntry(from, to, error);
                    };
                },
                "The update was not installed: Device or resource busy."}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(Installer, ADebianPackageGoesToTheDesktopsInstaller)
{
    // Any bytes will do, since the package is checked against its hash and handed on without being
    // unpacked.
    fvtest::writeFile(archive, "a package");
    auto installer = makeInstaller();
    const auto outcome = install(installer, fv::UpdatePackage::linuxDeb, manifestOf(archive));
    EXPECT_EQ(outcome, fv::InstallOutcome::handedOver);
    ASSERT_EQ(processes->ran.size(), 1u);
    EXPECT_EQ(processes->ran[0], fv::openCommand(archive));
    // Spelling out the name pins the program itself; the line above would still hold if
    // openCommand() changed.
    EXPECT_EQ(processes->ran[0].executable, s("xdg-open"));
    EXPECT_TRUE(processes->started.empty());
    EXPECT_EQ(quits, 0);
    EXPECT_TRUE(quittingCalls.empty());
}

// The wrapper, run by the real shell: the successor starts only after the old process ended,
// and the target's arguments reach it as data, never as script text.
TEST(RelaunchWrapper, StartsTheSuccessorOnlyAfterTheOldProcessEnded)
{
    QTemporaryDir dir;
    const QString gone = dir.filePath(s("gone"));
    const QString seen = dir.filePath(s("seen"));
    const QString injected = dir.filePath(s("injected"));

    QProcess old;
    // After `sh -c` the first argument following the script becomes $0, so the path is passed as
    // data. The file is written after the sleep, as the last act of the old process.
    old.start(s("/bin/sh"), {s("-c"), s("sleep 0.5; echo gone > \"$0\""), gone});
    ASSERT_TRUE(old.waitForStarted());

    fv::SystemUpdateProcesses processes;
    // A shell that read this as script text would create the file `injected`.
    const QString hostile = u"$(touch " + injected + u")";
    // $0, $1 and $2 are `gone`, `seen` and the hostile text. If the successor ran too early, cat
    // would find no file, && would skip the rest and the exit code would not be 0.
    const auto wrapper = fv::relaunchCommand(
        old.processId(),
        {s("/bin/sh"), s("-c"), s("cat \"$0\" > \"$1\" && printf %s \"$2\" >> \"$1\""), gone, seen, hostile});
    // Neither the process id nor a path may appear in the script text; both have to travel as
    // separate arguments.
    EXPECT_FALSE(wrapper.arguments[1].contains(QString::number(old.processId())));
    EXPECT_FALSE(wrapper.arguments[1].contains(gone));
    EXPECT_EQ(fvtest::await(processes.run(wrapper), 30000), 0);

    QFile result(seen);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    // echo ends its line with a newline and printf %s adds none, so the hostile text follows
    // directly and unexpanded.
    EXPECT_EQ(result.readAll(), "gone\n" + hostile.toUtf8());
    EXPECT_FALSE(QFileInfo::exists(injected));
}

TEST(RelaunchWrapper, ACommandThatCannotRunIsAnError)
{
    // The real class is used here: run() reports the failed start through the awaited task,
    // startDetached() by throwing directly.
    fv::SystemUpdateProcesses processes;
    EXPECT_THROW(fvtest::await(processes.run({s("/nonexistent/farolivent"), {}, {}})), fv::ProcessStartError);
    EXPECT_THROW(processes.startDetached({s("/nonexistent/farolivent"), {}, {}}), fv::ProcessStartError);
}

} // namespace
