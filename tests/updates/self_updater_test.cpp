// The self-updater's stages against the development service over real HTTP, on a manual
// clock: a signed release is looked up, downloaded, verified and installed into a folder
// install in a temporary folder, with the restart recorded instead of run; tampered bundles
// and manifests, blocking, cancelling, the waiting restart and Later.
#include "release_signing.h"
#include "tarball_fixture.h"

#include "dev_service.h"
#include "desk/release_lookup.h"
#include "service/client_timings.h"
#include "service/http_transport.h"
#include "service/service_api.h"
#include "support/async_test.h"
#include "platform/async.h"
#include "support/manual_clock.h"
#include "updates/self_updater.h"
#include "updates/sha256_stream.h"
#include "updates/update_downloader.h"

#include <gtest/gtest.h>

namespace {

using fv::UpdateStage;

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Names the tarball on disk, in the published URL and in the signed manifest alike, and is also
// the file name under the cache's version folder.
const QString artifactName = QStringLiteral("farolivent-1.0.4-linux-x64.tar.gz");

// Answers with no credentials at all, so the release lookup in these tests works without a
// signed-in account or a registered device. The endpoint is filled in by SetUp once the service
// has started.
class NoCredentials : public fv::ApiDesk {
public:
    QString endpoint;
    QString apiEndpoint() const override { return endpoint; }
    std::optional<fv::ApiCredential> deviceCredential() const override { return std::nullopt; }
    std::optional<fv::ApiCredential> accountCredential() const override { return std::nullopt; }
    void serviceWantsSignIn() override {}
    void serviceBlockedDesk(const QString&) override {}
};

// Records commands in place of running them. `ran` holds those whose exit code is awaited,
// `started` those let go, such as the relaunch, so a test can tell a handover from a restart.
class Processes : public fv::SystemUpdateProcesses {
public:
    std::vector<fv::UpdateCommand> started;
    std::vector<fv::UpdateCommand> ran;
    // The command is taken by value, so the coroutine frame owns its copy. It reports exit code 0
    // without suspending.
    QCoro::Task<int> run(fv::UpdateCommand command) override
    {
        ran.push_back(command);
        co_return 0;
    }
    void startDetached(const fv::UpdateCommand& command) override { started.push_back(command); }
};

// The members are public because the case table's lambdas and the detached coroutine reach them
// through an Updater reference or pointer, which protected access from a derived TEST_F class
// would not allow. Their order matters too: members are initialised from top to bottom, and later
// ones read earlier ones.
class Updater : public ::testing::Test {
public:
    fvtest::ReleaseKeys keys = fvtest::ReleaseKeys::make();
    // Needs `keys` to be initialised first: the service signs with the seed of the same pair whose
    // public key SetUp gives the updater.
    fv::dev::DevService service{[this] {
        fv::dev::DevServiceOptions options;
        options.releaseSigningSeed = keys.seed;
        return options;
    }()};
    QTemporaryDir files;
    QTemporaryDir home;
    QString folder = home.filePath(s("farolivent"));
    QString app = folder + s("/Farolivent");
    QString cache = home.filePath(s("cache/farolivent-update"));
    fv::ManualClock clock;
    fv::LinkTimings timings;
    NoCredentials desk;
    std::unique_ptr<fv::ServiceApi> api;
    std::shared_ptr<Processes> processes = std::make_shared<Processes>();
    std::shared_ptr<fv::SystemUpdateInstaller> installer;
    std::unique_ptr<fv::SelfUpdater> updater;
    // The sequence of stages seen so far. It is not cleared when makeUpdater replaces the updater.
    QList<UpdateStage> stages;
    QStringList leftovers;
    int quits = 0;
    // The reason an update may not go on now, or none. The callbacks look it up at each call, so a
    // change in the middle of a run takes effect.
    std::optional<QString> blocked;

    // The service starts before its endpoint is read, and the installer is made before
    // makeUpdater, which hands it to the updater.
    void SetUp() override
    {
        ASSERT_NE(service.start(), 0);
        desk.endpoint = service.endpoint();
        api = std::make_unique<fv::ServiceApi>(desk, std::make_shared<fv::QtHttpTransport>(clock), clock, timings);
        service.setReleaseFiles(files.path());
        fvtest::layBundle(folder, fvtest::bundleFiles);
        fvtest::writeTarEntries(files.filePath(artifactName), fvtest::bundleEntries(s("farolivent"), "1.0.4"));
        installer = std::make_shared<fv::SystemUpdateInstaller>(fv::SystemUpdateInstaller::Parts{
            processes, [this] { ++quits; }, [this](const QString& path) { leftovers << path; }, 4242, {}});
        makeUpdater(keys.publicKey);
    }

    // Replaces the updater with a fresh one that trusts `key`, dropping the old one's stage and
    // its signal connections. Tests call it again to change the key or the package kind. The
    // running version is 1.0.3, so the published 1.0.4 is newer.
    void makeUpdater(const QByteArray& key, fv::UpdatePackage package = fv::UpdatePackage::linuxTarball)
    {
        updater = std::make_unique<fv::SelfUpdater>(fv::Installation{package, std::nullopt, app, std::nullopt}, cache,
                                                    std::make_unique<fv::HttpUpdateDownloader>(clock), key, s("1.0.3"));
        updater->setInstaller(installer);
        updater->setFetchManifest([this](fv::UpdatePackage package) { return fv::fetchRelease(*api, package); });
        // The signal can fire repeatedly within one stage, for instance as bytes arrive, so a
        // repeat of the last stage is dropped. A stage entered again after another one would be
        // listed again.
        QObject::connect(updater.get(), &fv::SelfUpdater::changed, [this] {
            if (stages.isEmpty() || stages.last() != updater->stage())
                stages.append(updater->stage());
        });
    }

    // The hash is a parameter so that a test can have the service sign one that does not match the
    // file. A failed ASSERT here leaves this helper, not the calling test.
    void publish(const QString& sha256)
    {
        ASSERT_TRUE(service.publishRelease(s("1.0.4"), s("linux"), s("x64_targz"), s("stable"),
                                           service.artifactUrl(artifactName), sha256, artifactName));
    }
    void publish() { publish(fv::sha256OfFile(files.filePath(artifactName))); }

    void run(bool automatic = false)
    {
        fvtest::await(updater->run(
            automatic, [this] { return blocked; }, [](bool) {}));
    }

    // The text of the installed executable, which tells the versions apart: "Farolivent" before an
    // update and "Farolivent 1.0.4" after it. A file that cannot be opened gives an empty string
    // and so matches neither.
    QString executable()
    {
        QFile file(app);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST_F(Updater, ARunPassesEveryStageAndSwapsTheFolder)
{
    publish();
    run();
    EXPECT_EQ(stages,
              (QList{UpdateStage::checking, UpdateStage::downloading, UpdateStage::verifying, UpdateStage::ready,
                     UpdateStage::installing, UpdateStage::restarting}));
    EXPECT_EQ(executable(), s("Farolivent 1.0.4"));
    // The replaced folder is reported as a leftover and still holds the old executable, so the
    // swap moved it aside without overwriting its files.
    ASSERT_EQ(leftovers.size(), 1);
    EXPECT_EQ(fvtest::snapshot(leftovers[0]).value(s("Farolivent")), QByteArray("f:Farolivent"));
    ASSERT_EQ(processes->started.size(), 1u);
    // The 4242 given to the installer's parts in SetUp comes back in the relaunch command, along
    // with the path of the swapped executable.
    EXPECT_EQ(processes->started[0], fv::relaunchCommand(4242, {app}));
    EXPECT_EQ(quits, 1);
}

TEST_F(Updater, TamperedReleasesInstallNothing)
{
    // The cases share one fixture and their order counts: the unpublished case must come first,
    // since a published release stays on the service for the cases after it.
    const struct {
        const char* what;
        std::function<void(Updater&)> setUp;
        fv::UpdateFailure failure;
        const char* message;
    } cases[] = {
        {"an unpublished release", [](Updater&) {}, fv::UpdateFailure::unavailable,
         "No verified update for this computer is published yet. Try again later, or open the download page."},
        {"another bundle than signed", [](Updater& t) { t.publish(QString(64, u'a')); }, fv::UpdateFailure::hash,
         "The downloaded file does not match the signed release. Nothing was installed."},
        {"a manifest signed by another key",
         [](Updater& t) {
             t.publish();
             // The manifest itself is correctly signed; the updater is given the public key of an
             // unrelated pair, so verification fails on the key alone.
             t.makeUpdater(fvtest::ReleaseKeys::make().publicKey);
         },
         fv::UpdateFailure::signature,
         "The update could not be verified: its signature is not Farolivent's. Nothing was installed."},
        {"a signed manifest whose hash was changed afterwards",
         [](Updater& t) {
             fvtest::Json manifest = t.keys.signedManifest(
                 fvtest::Json{{"version", "1.0.4"},
                              {"platform", "linux"},
                              {"arch", "x64_targz"},
                              {"channel", "stable"},
                              {"downloadUrl", t.service.artifactUrl(artifactName).toStdString()},
                              {"sha256", fv::sha256OfFile(t.files.filePath(artifactName)).toStdString()},
                              {"artifact", artifactName.toStdString()}});
             // The signature was computed over the joined members with the real hash. Changing
             // `sha256` to 64 times 'b' afterwards leaves it covering the old text.
             manifest["sha256"] = std::string(64, 'b');
             t.service.setReleaseManifest(manifest);
             // Brings back the matching key after the previous case. The fresh updater also
             // ensures that the signature failure expected here is not the one left over from that
             // case.
             t.makeUpdater(t.keys.publicKey);
         },
         fv::UpdateFailure::signature,
         "The update could not be verified: its signature is not Farolivent's. Nothing was installed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Taken anew for each case and compared after the run, so an added, missing or altered
        // entry in the install folder shows.
        const auto before = fvtest::snapshot(folder);
        c.setUp(*this);
        run();
        EXPECT_EQ(updater->stage(), UpdateStage::failed);
        EXPECT_EQ(updater->failure(), c.failure);
        EXPECT_EQ(updater->message(), s(c.message));
        EXPECT_EQ(fvtest::snapshot(folder), before);
        EXPECT_TRUE(processes->started.empty());
        // Holds for the hash case as well, where the bundle was fetched: a file that fails
        // verification does not stay in the cache under its final name.
        EXPECT_FALSE(fvtest::present(cache + s("/1.0.4/") + artifactName));
    }
}

TEST_F(Updater, AKeptFileChangedBeforeInstallingIsRefused)
{
    publish();
    blocked = s("Update now is available once this session ends.");
    // Blocked from the start: a run fails as busy and fetches nothing.
    run();
    EXPECT_EQ(updater->stage(), UpdateStage::failed);
    EXPECT_EQ(updater->failure(), fv::UpdateFailure::busy);
    EXPECT_EQ(updater->message(), *blocked);

    // Blocked while it downloads: the verified file waits, held.
    blocked.reset();
    // Blocks only after the run has passed its opening check, so the download and verification
    // finish and the install is what gets held back.
    QObject::connect(updater.get(), &fv::SelfUpdater::changed, [this] {
        if (updater->stage() == UpdateStage::downloading)
            blocked = s("Update now is available once this session ends.");
    });
    run();
    EXPECT_EQ(updater->stage(), UpdateStage::ready);
    EXPECT_TRUE(updater->held());
    ASSERT_TRUE(updater->file());

    // Changes the kept file between its verification and its installation. The install must check
    // the hash again; relying on the earlier result would unpack these bytes.
    fvtest::writeFile(*updater->file(), "changed after it was checked");
    blocked.reset();
    fvtest::await(updater->install([this] { return blocked; }, [](bool) {}));
    EXPECT_EQ(updater->stage(), UpdateStage::failed);
    EXPECT_EQ(updater->message(), s("The downloaded file does not match the signed release. Nothing was installed."));
    EXPECT_EQ(executable(), s("Farolivent"));
    EXPECT_TRUE(processes->started.empty());
}

TEST_F(Updater, AnInstallDuringASessionRestartsOnceItIsOver)
{
    publish();
    // Blocking this late does not stop the swap, only the restart: the new executable is on disk
    // while no relaunch command has been started.
    QObject::connect(updater.get(), &fv::SelfUpdater::changed, [this] {
        if (updater->stage() == UpdateStage::installing)
            blocked = s("Update now is available once this session ends.");
    });
    run();
    EXPECT_EQ(updater->stage(), UpdateStage::installed);
    EXPECT_EQ(updater->message(),
              s("Farolivent 1.0.4 is installed. It restarts by itself once the session or request is over."));
    EXPECT_EQ(executable(), s("Farolivent 1.0.4"));
    EXPECT_TRUE(processes->started.empty());

    // Neither a new run nor Later touches an installed update.
    run();
    updater->discardKept();
    EXPECT_EQ(updater->stage(), UpdateStage::installed);

    // `blocked` is still set here. restartNow takes no blocking callback, so the caller decides
    // when the session is over.
    updater->restartNow([](bool) {});
    EXPECT_EQ(updater->stage(), UpdateStage::restarting);
    EXPECT_EQ(processes->started.size(), 1u);
    EXPECT_EQ(quits, 1);
}

TEST_F(Updater, CancelReturnsToIdleAndALateProgressChangesNothing)
{
    publish();
    // The stalled transfer keeps the run in its download, with some bytes received, until the test
    // cancels it.
    service.planArtifactFault(artifactName, fv::dev::ArtifactFault::Stall);
    bool done = false;
    // The lambda captures nothing and takes pointers instead: the lambda object is gone after this
    // statement, while the coroutine's frame and its parameters live on until the run ends.
    fv::startDetached([](Updater* t, bool* finished) -> QCoro::Task<void> {
        auto running = t->updater->run(
            false, [] { return std::optional<QString>(); }, [](bool) {});
        co_await std::move(running);
        *finished = true;
    }(this, &done));
    ASSERT_TRUE(fvtest::waitUntil([&] { return updater->received() > 0; }));
    const qint64 received = updater->received();
    updater->cancel();
    EXPECT_EQ(updater->stage(), UpdateStage::idle);
    // The stage is idle at once, but the cancelled run still has to unwind. Waiting for it gives
    // late progress its chance to do harm, and keeps `done` alive until the coroutine has written
    // to it.
    ASSERT_TRUE(fvtest::waitUntil([&] { return done; }));
    EXPECT_EQ(updater->stage(), UpdateStage::idle);
    EXPECT_EQ(updater->received(), received);
    EXPECT_EQ(updater->failure(), std::nullopt);
    EXPECT_EQ(executable(), s("Farolivent"));
}

TEST_F(Updater, AVerifiedPackageIsHandedToTheDesktopsInstaller)
{
    const QString package = s("farolivent_1.0.4_amd64.deb");
    fvtest::writeFile(files.filePath(package), "a package");
    // A package is published under the arch "x64", where the tarball uses "x64_targz". The bytes
    // need not form a real package, since the test checks only their hash and the handover.
    ASSERT_TRUE(service.publishRelease(s("1.0.4"), s("linux"), s("x64"), s("stable"), service.artifactUrl(package),
                                       fv::sha256OfFile(files.filePath(package)), package));
    makeUpdater(keys.publicKey, fv::UpdatePackage::linuxDeb);
    run();
    const QString kept = cache + s("/1.0.4/") + package;
    EXPECT_EQ(updater->stage(), UpdateStage::handedOver);
    EXPECT_EQ(updater->message(),
              u"Farolivent 1.0.4 is downloaded and verified. Install it with your software "
              u"installer, or run: sudo apt install "
                  + kept + u". Then start Farolivent again.");
    // The desktop's installer is opened on the verified file and Farolivent keeps running: no
    // relaunch, no quit, and the install folder is unchanged.
    ASSERT_EQ(processes->ran.size(), 1u);
    EXPECT_EQ(processes->ran[0], fv::openCommand(kept));
    EXPECT_TRUE(processes->started.empty());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(executable(), s("Farolivent"));
}

TEST_F(Updater, LaterDeletesTheKeptDownload)
{
    publish();
    // Blocking during verification lets an automatic run stop at ready with its file held, which
    // is the state that Later has to clean up.
    QObject::connect(updater.get(), &fv::SelfUpdater::changed, [this] {
        if (updater->stage() == UpdateStage::verifying)
            blocked = s("Update now is available once the request is answered.");
    });
    run(true);
    ASSERT_EQ(updater->stage(), UpdateStage::ready);
    EXPECT_TRUE(updater->held());
    EXPECT_TRUE(fvtest::present(cache + s("/1.0.4/") + artifactName));
    updater->discardKept();
    EXPECT_EQ(updater->stage(), UpdateStage::idle);
    EXPECT_EQ(updater->version(), QString());
    EXPECT_FALSE(updater->file());
    // The whole version folder goes, not just the file in it.
    EXPECT_FALSE(fvtest::present(cache + s("/1.0.4")));
    EXPECT_EQ(executable(), s("Farolivent"));
}

} // namespace
