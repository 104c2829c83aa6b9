// The desk's update actions against the development service: the automatic run waits for a
// session to end and then installs and exits; a start after a failed install runs nothing;
// the exit for an update ends a waiting request and a live session with "app_closed" before
// the process exits with code 0.
#include "release_signing.h"
#include "tarball_fixture.h"

#include "dev_service.h"
#include "updates/sha256_stream.h"
#include "desk/desk_updates.h"
#include "platform/async.h"
#include "support/async_test.h"
#include "support/desk_pair.h"
#include "support/desk_state.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "updates/update_downloader.h"
#include "platform/clock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

// Drives a desk's updates from release lookup to restart, with the process exit and the relaunch
// recorded instead of carried out. In the AutomaticUpdate tests a development service offers
// version 1.0.4, and an updater that believes it is 1.0.3 downloads, verifies and installs it into
// a temporary app folder. Tests make the desk busy with a session or a request at a chosen stage,
// then watch the updater's stage, the executable's content and the service's request log. The
// ExitForUpdate tests publish no release and look at how sessions and requests are closed before
// the exit callback runs.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Takes the place of the real process launcher. run() reports success without running anything,
// and startDetached() keeps the command, so a test can check the relaunch without a second app
// starting.
class RecordingProcesses : public fv::SystemUpdateProcesses {
public:
    std::vector<fv::UpdateCommand> started;
    QCoro::Task<int> run(fv::UpdateCommand) override { co_return 0; }
    void startDetached(const fv::UpdateCommand& command) override { started.push_back(command); }
};

// Declaration order is part of the setup: members are built from top to bottom, and later ones
// read earlier ones. The lambdas in SetUp capture `this`, so the fixture has to outlive the desks
// that use `updates`.
class AutomaticUpdate : public ::testing::Test {
public:
    fvtest::ReleaseKeys keys = fvtest::ReleaseKeys::make();
    // The lambda reads keys.seed while the fixture is being built, so `keys` must stay declared
    // above the service. The updater gets the public key from the same set, which is how the
    // release comes to verify.
    fv::dev::DevService service{[this] {
        fv::dev::DevServiceOptions options;
        options.releaseSigningSeed = keys.seed;
        options.latestVersion = QStringLiteral("1.0.4");
        return options;
    }()};
    QTemporaryDir home;
    QTemporaryDir releases;
    QString folder = home.filePath(s("farolivent"));
    QString app = folder + s("/Farolivent");
    fv::MemoryPreferences preferences;
    // Shared with `updates`, so the test can still read the recorded commands after handing it
    // over.
    std::shared_ptr<RecordingProcesses> processes = std::make_shared<RecordingProcesses>();
    std::shared_ptr<fv::DeskUpdates> updates;
    // Empty until the exit callback runs. Tests wait for a value, which tells "not exited" apart
    // from exit code 0.
    std::optional<int> exitCode;
    const QString artifact = s("farolivent-1.0.4-linux-x64.tar.gz");

    void SetUp() override
    {
        ASSERT_NE(service.start(), 0);
        fvtest::layBundle(folder, fvtest::bundleFiles);
        fvtest::writeTarEntries(releases.filePath(artifact), fvtest::bundleEntries(s("farolivent"), "1.0.4"));
        service.setReleaseFiles(releases.path());
        // Published after the tarball is written, because the SHA-256 is computed from that file.
        ASSERT_TRUE(service.publishRelease(s("1.0.4"), s("linux"), s("x64_targz"), s("stable"),
                                           service.artifactUrl(artifact), fv::sha256OfFile(releases.filePath(artifact)),
                                           artifact));
        // A factory instead of a finished updater: DeskUpdates calls it to make one. The
        // installation points at the temporary app path, so an install replaces the folder laid
        // above.
        updates = std::make_shared<fv::DeskUpdates>(&preferences, [this] {
            return std::make_unique<fv::SelfUpdater>(
                fv::Installation{fv::UpdatePackage::linuxTarball, std::nullopt, app, std::nullopt},
                home.filePath(s("cache")), std::make_unique<fv::HttpUpdateDownloader>(fv::RealClock::instance()),
                keys.publicKey, s("1.0.3"));
        });
        updates->setInstallerParts({}, processes);
        // Without this replacement, a finished update could not be observed by the test, as the
        // exit is its last step.
        updates->setExit([this](int code) { exitCode = code; });
    }

    // Counts what reached the service since the test began, so a lookup the desk merely planned
    // does not show.
    int releaseLookups() const
    {
        int count = 0;
        for (const auto& request : service.requests())
            count += request.path == u"/v1/releases/latest" ? 1 : 0;
        return count;
    }
    // Set against releaseLookups(), this tells a fresh download from a kept file that is used
    // again.
    int artifactDownloads() const
    {
        int count = 0;
        for (const auto& request : service.requests())
            count += request.path == u"/releases/" + artifact ? 1 : 0;
        return count;
    }
    // A request of `desk` starts (once) when the updater enters `stage`.
    void requestFrom(fv::Desk& desk, fv::UpdateStage stage)
    {
        // Shared, because the flag must outlive this call and keep its value between signals.
        auto once = std::make_shared<bool>(false);
        // The desk is also the context object, so the connection ends with it and the captured
        // reference is not used after the desk is gone.
        QObject::connect(&desk.updater(), &fv::SelfUpdater::changed, &desk, [&desk, stage, once] {
            if (*once || desk.updater().stage() != stage)
                return;
            *once = true;
            fv::DeskStateAccess::setRequesting(desk, true);
        });
    }
    // The request flag is changed directly, so the listeners are notified by hand. That
    // notification is what gives a waiting update its chance to go on.
    void answered(fv::Desk& desk)
    {
        fv::DeskStateAccess::setRequesting(desk, false);
        desk.notifyListeners();
    }
    // An unreadable or missing executable gives an empty array, which matches none of the expected
    // contents.
    QByteArray executable() const
    {
        QFile file(app);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// The desk already knows of the update when the session starts, so only the session can be what
// holds the run back.
TEST_F(AutomaticUpdate, WaitsForTheSessionThenInstallsAndExits)
{
    fvtest::DeskPair desks(service.endpoint(), {.updates = updates});
    auto& host = desks.host;
    ASSERT_TRUE(desks.online());
    ASSERT_TRUE(host->update());
    const QString id = desks.ask({s("screen.view")});
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(desks.accept(id, {s("screen.view")}));

    host->setAutoInstallUpdates(true);
    EXPECT_EQ(host->updateBlockedReason(), s("Update now is available once this session ends."));
    EXPECT_EQ(host->updater().stage(), fv::UpdateStage::idle);
    // Not even the lookup is made while the session lasts; the whole run waits, not just the
    // install.
    EXPECT_EQ(releaseLookups(), 0);

    fvtest::await(host->end(s("user_ended")));
    // One wait covers lookup, download, check and install. On a timeout the stage and message tell
    // where it stopped.
    ASSERT_TRUE(fvtest::waitUntil([&] { return exitCode.has_value(); }, 20000))
        << fv::stageName(host->updater().stage()).toStdString() << " " << host->updater().message().toStdString();
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(host->updater().stage(), fv::UpdateStage::restarting);
    // The folder laid in SetUp holds plain "Farolivent", so the version in the text proves the
    // files were replaced.
    EXPECT_EQ(executable(), QByteArray("Farolivent 1.0.4"));
    ASSERT_EQ(processes->started.size(), 1u);
    // The relaunch command is built from this process's id and the path of the installed app, so
    // both must match.
    EXPECT_EQ(processes->started[0], fv::relaunchCommand(QCoreApplication::applicationPid(), {app}));
    EXPECT_EQ(releaseLookups(), 1);
}

// The failure argument is handled before automatic updates are switched on, so the desk is already
// in the failed stage when it comes online and learns of 1.0.4.
TEST_F(AutomaticUpdate, AStartAfterAFailedInstallRunsNothing)
{
    fvtest::LiveDesk host(service.endpoint(), fvtest::LiveDeskOptions{.name = s("Studio"), .updates = updates});
    fvtest::await(updates->startUpdates({s("--update-failed=1")}));
    host->setAutoInstallUpdates(true);
    ASSERT_TRUE(host.online());
    ASSERT_TRUE(host->update());
    EXPECT_EQ(host->updater().stage(), fv::UpdateStage::failed);
    EXPECT_EQ(host->updater().message(),
              s("The update was not installed: the installer was cancelled or failed. This version of Farolivent is "
                "still installed."));
    // Even back at idle, no automatic run starts in this app run.
    host->updater().discardKept();
    host->notifyListeners();
    // An expected timeout: the full second passes, and the test holds because no lookup was seen
    // in it.
    EXPECT_FALSE(fvtest::waitUntil([&] { return releaseLookups() > 0; }, 1000));
    EXPECT_EQ(host->updater().stage(), fv::UpdateStage::idle);
    EXPECT_EQ(executable(), QByteArray("Farolivent"));
}

TEST_F(AutomaticUpdate, EachVersionIsTriedAutomaticallyOncePerRun)
{
    // Published again with 64 times "a" as the digest. That has the length of a SHA-256 in hex but
    // does not match the tarball, so the run fails at the hash check.
    ASSERT_TRUE(service.publishRelease(s("1.0.4"), s("linux"), s("x64_targz"), s("stable"),
                                       service.artifactUrl(artifact), QString(64, u'a'), artifact));
    fvtest::LiveDesk host(service.endpoint(), fvtest::LiveDeskOptions{.name = s("Studio"), .updates = updates});
    host->setAutoInstallUpdates(true);
    ASSERT_TRUE(host.online());
    ASSERT_TRUE(fvtest::waitUntil([&] { return host->updater().stage() == fv::UpdateStage::failed; }));
    EXPECT_EQ(host->updater().failure(), fv::UpdateFailure::hash);
    EXPECT_EQ(releaseLookups(), 1);

    host->updater().discardKept();
    host->notifyListeners();
    // The service still offers 1.0.4 and the updater is no longer failed, so what stops a second
    // lookup is the memory that this version was tried.
    EXPECT_FALSE(fvtest::waitUntil([&] { return releaseLookups() > 1; }, 1000));
    EXPECT_EQ(executable(), QByteArray("Farolivent"));
}

// Updated by hand while a request starts: the new folder is in place, and the restart waits until
// the request is answered, then runs by itself although automatic updates are off.
TEST_F(AutomaticUpdate, AnUpdateInstalledDuringARequestRestartsOnceItIsAnswered)
{
    fvtest::LiveDesk host(service.endpoint(), fvtest::LiveDeskOptions{.name = s("Studio"), .updates = updates});
    ASSERT_TRUE(host.online());
    ASSERT_FALSE(host->autoInstallUpdates());
    // At this stage the request comes too late to stop the install, but early enough to hold back
    // the restart.
    requestFrom(*host, fv::UpdateStage::installing);
    // The call returns with the stage at installed, not restarting: the new files are in place,
    // and neither the relaunch nor the exit has happened.
    fvtest::await(host->updateNow(), 20000);
    EXPECT_EQ(host->updater().stage(), fv::UpdateStage::installed);
    EXPECT_EQ(host->updater().message(),
              s("Farolivent 1.0.4 is installed. It restarts by itself once the session or request is over."));
    EXPECT_EQ(executable(), QByteArray("Farolivent 1.0.4"));
    EXPECT_TRUE(processes->started.empty());
    EXPECT_FALSE(exitCode);

    answered(*host);
    ASSERT_TRUE(fvtest::waitUntil([&] { return exitCode.has_value(); }, 10000));
    EXPECT_EQ(exitCode, 0);
    ASSERT_EQ(processes->started.size(), 1u);
    EXPECT_EQ(processes->started[0], fv::relaunchCommand(QCoreApplication::applicationPid(), {app}));
}

// An automatic run that a request overtakes while it verifies keeps the verified file, held. Once
// the request is answered it goes on with the kept file; "Later" instead deletes the file and puts
// that version off for this run.
class HeldAutomaticInstall : public AutomaticUpdate, public ::testing::WithParamInterface<bool> {};

// Both variants share the first half, up to the held file, and then part. The parameter is true
// for "Later" and false for an answered request.
TEST_P(HeldAutomaticInstall, GoesOnOnceTheRequestIsAnsweredOrIsPutOffWithLater)
{
    const bool later = GetParam();
    fvtest::LiveDesk host(service.endpoint(), fvtest::LiveDeskOptions{.name = s("Studio"), .updates = updates});
    // Connected before automatic updates are switched on, so the verifying stage cannot pass
    // unnoticed.
    requestFrom(*host, fv::UpdateStage::verifying);
    host->setAutoInstallUpdates(true);
    ASSERT_TRUE(host.online());
    // held() is waited for rather than the ready stage, since ready alone would not show that the
    // request stopped the run.
    ASSERT_TRUE(fvtest::waitUntil([&] { return host->updater().held(); }, 20000));
    EXPECT_EQ(host->updater().stage(), fv::UpdateStage::ready);
    EXPECT_TRUE(fvtest::present(home.filePath(s("cache/1.0.4/")) + artifact));
    EXPECT_EQ(executable(), QByteArray("Farolivent"));

    if (later) {
        fvtest::await(host->laterUpdate());
        EXPECT_EQ(host->updater().stage(), fv::UpdateStage::idle);
        // The whole version folder goes, not just the tarball in it.
        EXPECT_FALSE(fvtest::present(home.filePath(s("cache/1.0.4"))));
        EXPECT_EQ(host->dismissedUpdate(), s("1.0.4"));
        EXPECT_FALSE(host->updateOffered());
        // Answering the request would normally let the run go on. After "Later" it must not, so
        // the count stays at the one lookup made before.
        answered(*host);
        EXPECT_FALSE(fvtest::waitUntil([&] { return releaseLookups() > 1; }, 1000));
        EXPECT_FALSE(exitCode);
        EXPECT_EQ(executable(), QByteArray("Farolivent"));
    } else {
        answered(*host);
        ASSERT_TRUE(fvtest::waitUntil([&] { return exitCode.has_value(); }, 20000));
        EXPECT_EQ(executable(), QByteArray("Farolivent 1.0.4"));
        // The resumed run asks the service about the release again, which makes two lookups, but
        // it installs the kept file, so the tarball is fetched once.
        EXPECT_EQ(releaseLookups(), 2);
        EXPECT_EQ(artifactDownloads(), 1);
    }
}

// Names the variants in the test output. GoogleTest accepts only letters, digits and underscores
// there.
INSTANTIATE_TEST_SUITE_P(AfterTheRequest, HeldAutomaticInstall, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "later" : "answered");
                         });

// Each case gets its own service, preferences and desks, so the request log read at the end holds
// nothing from the other case.
TEST(ExitForUpdate, EndsRequestsAndSessionsWithAppClosedThenExits)
{
    const struct {
        const char* what;
        bool accept;
    } cases[] = {{"a request waiting for an answer", false}, {"a live session", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fv::dev::DevService service;
        ASSERT_NE(service.start(), 0);
        fv::MemoryPreferences preferences;
        auto updates = std::make_shared<fv::DeskUpdates>(&preferences);
        std::optional<int> exitCode;
        // The callback writes to a local by reference. exitCode is declared before the desks and
        // so is destroyed after them.
        updates->setExit([&](int code) { exitCode = code; });
        fvtest::DeskPair desks(service.endpoint(), {.updates = updates});
        auto& host = desks.host;
        auto& controller = desks.controller;
        ASSERT_TRUE(desks.online());
        const QString id = desks.ask({s("screen.view")});
        ASSERT_FALSE(id.isEmpty());
        if (c.accept) {
            ASSERT_TRUE(desks.accept(id, {s("screen.view")}));
        }

        // Started without waiting for it: the exit callback, not the end of the task, is what the
        // test watches.
        fv::startDetached(host->exitForUpdate());
        ASSERT_TRUE(fvtest::waitUntil([&] { return exitCode.has_value(); }, 15000));
        EXPECT_EQ(exitCode, 0);
        EXPECT_FALSE(host->session());

        // The controller may post an end for the same session, so the posts are filtered by the
        // host's device id. The first one carries the reason that counts; later ones are allowed.
        QList<fv::dev::Json> ends;
        for (const auto& request : service.requests())
            if (request.method == u"POST" && request.path == u"/v1/sessions/" + id + u"/end"
                && request.deviceId == host->identity().deviceId())
                ends << request.body;
        ASSERT_FALSE(ends.isEmpty());
        EXPECT_EQ(ends.first(), (fv::dev::Json{{"reason", "app_closed"}}));
        // The other side must see the session go as well, even though the host is about to exit.
        EXPECT_TRUE(fvtest::waitUntil([&] { return !controller->session(); }));
    }
}

// The service does not answer the end of the live session: the exit waits 300 ms for declines,
// then gives the end 1.4 s, and exits.
TEST(ExitForUpdate, AnUnansweredEndHoldsTheExitForAtMostOnePointFourSeconds)
{
    fv::dev::DevService service;
    ASSERT_NE(service.start(), 0);
    // Both desks run on this clock, so the exit's time limits pass only when the test advances it.
    // Real waiting alone does not bring the exit closer.
    fv::ManualClock clock(QDateTime::currentDateTimeUtc());
    fv::MemoryPreferences preferences;
    auto updates = std::make_shared<fv::DeskUpdates>(&preferences);
    std::optional<int> exitCode;
    updates->setExit([&](int code) { exitCode = code; });
    fvtest::DeskPair desks(service.endpoint(), {.clock = &clock, .updates = updates}, {.clock = &clock});
    auto& host = desks.host;
    ASSERT_TRUE(desks.online());
    const QString id = desks.ask({s("screen.view")});
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(desks.accept(id, {s("screen.view")}));
    const QString endPath = u"/v1/sessions/" + id + u"/end";
    fv::dev::PlannedAnswer held;
    // A held answer leaves the post without a reply until releaseHeldAnswers(), so the exit can
    // come only from its own time limit.
    held.hold = true;
    service.planAnswers(s("POST"), endPath, held, 5);
    auto endPosted = [&] {
        for (const auto& request : service.requests())
            if (request.method == u"POST" && request.path == endPath)
                return true;
        return false;
    };

    fv::startDetached(host->exitForUpdate());
    // The clock has not moved yet, so the end must not have been posted however long the test
    // really waits.
    EXPECT_FALSE(fvtest::waitUntil(endPosted, 300));
    clock.advance(300);
    EXPECT_FALSE(fvtest::waitUntil([&] { return exitCode.has_value(); }, 300));
    // Now 300 + 1399 = 1699 ms have passed on the clock, one short of the limit. The next step of
    // 1 ms reaches 1700, and the exit must follow.
    clock.advance(1399);
    EXPECT_FALSE(fvtest::waitUntil([&] { return exitCode.has_value(); }, 300));
    clock.advance(1);
    ASSERT_TRUE(fvtest::waitUntil([&] { return exitCode.has_value(); }));
    EXPECT_EQ(exitCode, 0);
    // Shows that the exit did try to end the session and did not just sit out the time.
    EXPECT_TRUE(endPosted());
    service.releaseHeldAnswers();
}

} // namespace
