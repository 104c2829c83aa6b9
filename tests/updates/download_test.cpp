// Downloading and verifying an update over real HTTP against the development service: the
// downloader's limits and failure texts, the download step with its kept file, and the
// release look-up without credentials.
#include "folder_fixture.h"
#include "release_signing.h"

#include "dev_service.h"
#include "desk/release_lookup.h"
#include "platform/clock.h"
#include "service/client_timings.h"
#include "service/http_transport.h"
#include "service/service_api.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "updates/self_updater.h"
#include "updates/sha256_stream.h"
#include "updates/update_downloader.h"

#include <gtest/gtest.h>

namespace {

using fv::UpdateFailure;
using fvtest::Json;

// Runs downloads and look-ups over HTTP against a local service that can be told to stall, cut
// short or hold its answers. One fixture serves a random body with a known hash to the bare
// downloader, a second puts the updater's download step on top of it, and a third asks for
// releases through the service API. Failures arrive as exceptions out of coroutine tasks, which a
// small wrapper catches so that a test can cancel or move time in mid-transfer. The download tests
// use a manual clock, so a minute's stall costs no waiting; the look-up tests use the real one.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

const QString artifactName = QStringLiteral("farolivent-1.0.4.tar.gz");

// A task started now and looked at later, so that a test can act while it runs.
template <typename T> class Running {
public:
    // The task returned by drive() is dropped here: a QCoro coroutine starts at once and runs on
    // without its Task object. Because drive() holds its own reference to the state, the state
    // stays alive even if this object goes first.
    explicit Running(QCoro::Task<T> task) : m_state(std::make_shared<State>()) { drive(std::move(task), m_state); }
    bool done() const { return m_state->done; }
    // Waits for the end; gives the UpdateError the task threw, none when it succeeded.
    std::optional<fv::UpdateError> failure()
    {
        // Expects rather than asserts, because a gtest assertion cannot return from a function
        // that gives a value. After a timeout no error is stored, so the result is an empty
        // optional on top of the recorded test failure.
        EXPECT_TRUE(fvtest::waitUntil([&] { return m_state->done; })) << "the task did not end";
        if (!m_state->error)
            return std::nullopt;
        // Rethrowing is how the type behind an exception_ptr is found out. Another std::exception
        // is reported as a test failure instead of passing for an UpdateError.
        try {
            std::rethrow_exception(m_state->error);
        } catch (const fv::UpdateError& error) {
            return error;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not an UpdateError: " << error.what();
        }
        return std::nullopt;
    }
    T value()
    {
        EXPECT_EQ(failure(), std::nullopt);
        return *m_state->value;
    }

private:
    struct State {
        bool done = false;
        // Optional, so that T needs no default constructor and stays empty when the task throws.
        std::optional<T> value;
        std::exception_ptr error;
    };
    // Static, with the state passed by value: the parameters live in the coroutine frame, so
    // nothing here reaches back to a Running that may be gone.
    static QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        try {
            state->value.emplace(co_await std::move(task));
        } catch (...) {
            state->error = std::current_exception();
        }
        // Set last on both paths, so whoever sees done also finds the value or the error in place.
        state->done = true;
    }
    std::shared_ptr<State> m_state;
};

QByteArray randomBytes(qsizetype size)
{
    // The zero fill is skipped because the next line overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    randombytes_buf(bytes.data(), size_t(bytes.size()));
    return bytes;
}

class Downloads : public ::testing::Test {
public:
    QTemporaryDir files;
    QTemporaryDir work;
    fv::dev::DevService service;
    fv::ManualClock clock;
    // 3 * 1048576 + 17 = 3145745 bytes. The odd size is no multiple of a power-of-two buffer, so a
    // body cut into such chunks ends with a partly filled one.
    QByteArray content = randomBytes(3 * 1024 * 1024 + 17);
    QString sha256;

    void SetUp() override
    {
        // A port of 0 means that the service did not start; the assertion then keeps the test body
        // from running.
        ASSERT_NE(service.start(), 0);
        service.setReleaseFiles(files.path());
        fvtest::writeFile(files.filePath(artifactName), content);
        fv::Sha256Stream hash;
        hash.add(content);
        // The expected hash is taken from the bytes in memory, independently of the file and of
        // the transfer.
        sha256 = hash.finish();
    }

    // Counts the requests whose path matches exactly. The download step tests use it to tell a
    // reused file from one fetched again.
    int fetches(const QString& name = artifactName)
    {
        int count = 0;
        for (const auto& request : service.requests())
            count += request.path == u"/releases/" + name ? 1 : 0;
        return count;
    }

    // Lets the download run until `received` has reached `bytes`.
    static bool reached(const qint64& received, qint64 bytes)
    {
        // The count comes in by reference, so each poll sees what the progress callback has
        // written since. False means the wait ran out.
        return fvtest::waitUntil([&] { return received >= bytes; });
    }
};

TEST_F(Downloads, WritesAndHashesTheBody)
{
    fv::HttpUpdateDownloader downloader(clock);
    QList<std::pair<qint64, std::optional<qint64>>> progress;
    const QString part = work.filePath(s("file.part1"));
    const QString hash = fvtest::await(downloader.download(QUrl(service.artifactUrl(artifactName)), part,
                                                           [&](qint64 got, std::optional<qint64> total) {
                                                               progress.append({got, total});
                                                           }));
    // The returned hash and the hash of the file on disk are checked separately: the first shows
    // what was received, the second what was written.
    EXPECT_EQ(hash, sha256);
    EXPECT_EQ(fv::sha256OfFile(part), sha256);
    ASSERT_GE(progress.size(), 2);
    // The first report comes with 0 bytes and the announced total, the last with the received
    // count equal to that total, 3145745 of 3145745.
    EXPECT_EQ(progress.first(), std::make_pair(qint64(0), std::optional<qint64>(content.size())));
    EXPECT_EQ(progress.last(), std::make_pair(qint64(content.size()), std::optional<qint64>(content.size())));
}

TEST_F(Downloads, WithoutContentLengthTheBodyEndsAtTheClose)
{
    service.planArtifactFault(artifactName, fv::dev::ArtifactFault::NoLength);
    fv::HttpUpdateDownloader downloader(clock);
    // Starts with a value, so the empty optional expected below can only have come from the
    // callback.
    std::optional<qint64> lastTotal = 1;
    const QString hash = fvtest::await(
        downloader.download(QUrl(service.artifactUrl(artifactName)), work.filePath(s("file.part1")),
                            [&](qint64, std::optional<qint64> total) { lastTotal = total; }));
    EXPECT_EQ(hash, sha256);
    EXPECT_EQ(lastTotal, std::nullopt);
}

TEST_F(Downloads, FailuresAndTheirTexts)
{
    // Each case prepares the service and returns the address to fetch. The last column tells how
    // far the download got: a 404, an oversized announcement or a refused connection ends it
    // before a part file is made, while a body that breaks off leaves its part file behind.
    // Removing that file is the download step's work, as FailuresLeaveNoFile checks.
    const struct {
        const char* what;
        std::function<QString(Downloads&)> setUp; // gives the address to fetch
        const char* message;
        bool partFileMade;
    } cases[] = {
        {"no such file", [](Downloads& t) { return t.service.artifactUrl(s("farolivent-9.9.9.tar.gz")); },
         "The download failed: the server answered 404.", false},
        {"a body that ends early",
         [](Downloads& t) {
             t.service.planArtifactFault(artifactName, fv::dev::ArtifactFault::ShortBody);
             return t.service.artifactUrl(artifactName);
         },
         "The download failed: the connection ended early.", true},
        {"one byte above the cap announced",
         [](Downloads& t) {
             // The file is one byte longer than the cap, so the length announced in the head is
             // enough to refuse it and no part file appears.
             QFile huge(t.files.filePath(s("huge.tar.gz")));
             EXPECT_TRUE(huge.open(QIODevice::WriteOnly));
             EXPECT_TRUE(huge.resize(fv::HttpUpdateDownloader::maxBytes + 1)); // sparse: no disk used
             return t.service.artifactUrl(s("huge.tar.gz"));
         },
         "The download failed: the file is larger than an update can be.", false},
        {"nobody listening",
         [](Downloads& t) {
             // Starting and stopping a service yields a port that was free a moment ago and now
             // has no listener, so the connection is refused.
             fv::dev::DevService closed;
             const quint16 port = closed.start();
             closed.stop();
             Q_UNUSED(t);
             return QString(u"http://127.0.0.1:" + QString::number(port) + u"/releases/x.tar.gz");
         },
         "The download failed: the download server could not be reached.", false},
    };
    for (const auto& c : cases) {
        fv::HttpUpdateDownloader downloader(clock);
        const QString part = work.filePath(s("case.part1"));
        // The short-body case leaves its part file; without this removal the next case would find
        // it and fail its check for no file.
        QFile::remove(part);
        Running<QString> running(downloader.download(QUrl(c.setUp(*this)), part, {}));
        const auto failure = running.failure();
        ASSERT_TRUE(failure) << c.what;
        EXPECT_EQ(failure->failure, UpdateFailure::download) << c.what;
        EXPECT_EQ(failure->message, s(c.message)) << c.what;
        EXPECT_EQ(QFileInfo::exists(part), c.partFileMade) << c.what;
    }
}

TEST_F(Downloads, ExactlyTheCapIsAccepted)
{
    QFile huge(files.filePath(s("cap.tar.gz")));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // Sets the size without writing content, as in the oversized case above.
    ASSERT_TRUE(huge.resize(fv::HttpUpdateDownloader::maxBytes));
    fv::HttpUpdateDownloader downloader(clock);
    qint64 received = 0;
    Running<QString> running(downloader.download(QUrl(service.artifactUrl(s("cap.tar.gz"))),
                                                 work.filePath(s("cap.part1")),
                                                 [&](qint64 got, std::optional<qint64>) { received = got; }));
    // A first received byte already shows that the announced length passed the limit, so the test
    // cancels there instead of transferring the whole file.
    ASSERT_TRUE(reached(received, 1));
    downloader.cancel();
    const auto failure = running.failure();
    ASSERT_TRUE(failure);
    // A cancelled run has its own failure kind, which lets callers tell it from a broken download.
    EXPECT_EQ(failure->failure, UpdateFailure::cancelled);
    EXPECT_EQ(failure->message, s("Cancelled."));
}

TEST_F(Downloads, AStalledConnectionStopsAnsweringAfterItsTime)
{
    service.planArtifactFault(artifactName, fv::dev::ArtifactFault::Stall);
    fv::HttpUpdateDownloader downloader(clock);
    qint64 received = 0;
    Running<QString> running(downloader.download(QUrl(service.artifactUrl(artifactName)), work.filePath(s("f.part1")),
                                                 [&](qint64 got, std::optional<qint64>) { received = got; }));
    // Half of 3145745 is 1572872 bytes, so the stall is met inside the body and not while waiting
    // for the head.
    ASSERT_TRUE(reached(received, content.size() / 2));
    // 59999 + 1 = 60000 ms: the default limit must not strike one millisecond early and must
    // strike exactly on time.
    clock.advance(59999);
    EXPECT_FALSE(running.done());
    clock.advance(1);
    const auto failure = running.failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, s("The download failed: the connection stopped answering."));
}

TEST_F(Downloads, TheHeadHasItsOwnTime)
{
    // A held answer sends no head, so the body's limit cannot be what ends this download.
    fv::dev::PlannedAnswer held;
    held.hold = true;
    service.planAnswers(s("GET"), s("/v1/slow"), held);
    // The first value limits the wait for the head, the second the silence within the body.
    // Advancing by 5000 ms must be enough, well short of 60000.
    fv::HttpUpdateDownloader downloader(clock, fv::DownloadTimings{5000, 60000});
    Running<QString> running(
        downloader.download(QUrl(service.endpoint() + s("/v1/slow")), work.filePath(s("f.part1")), {}));
    // The request has to reach the service before the clock moves, so that the time passes while
    // the downloader is waiting for the head.
    ASSERT_TRUE(fvtest::waitUntil([&] { return !service.requests().isEmpty(); }));
    clock.advance(5000);
    const auto failure = running.failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, s("The download failed: the connection stopped answering."));
}

class DownloadStep : public Downloads {
public:
    QString cache = work.filePath(s("farolivent-update"));
    // Has no installation, since only the download step is run. The clock and the work folder
    // belong to the base fixture, so they are built before the updater and outlive it.
    fv::SelfUpdater updater{std::nullopt, cache, std::make_unique<fv::HttpUpdateDownloader>(clock), std::nullopt};
    QList<fv::UpdateStage> stages;
    int notifications = 0;

    void SetUp() override
    {
        // Must come first: it starts the service and computes the hash that manifest() hands out.
        Downloads::SetUp();
        QObject::connect(&updater, &fv::SelfUpdater::changed, [this] {
            ++notifications;
            // Stores a stage only when it differs from the last one, while the counter above takes
            // every signal. Downloading, downloading, verifying gives two stages and three
            // notifications.
            if (stages.isEmpty() || stages.last() != updater.stage())
                stages.append(updater.stage());
        });
    }

    // Builds the manifest by hand, with no signature involved. The version names the cache folder
    // and the artifact names the file in it, which is what target() puts together.
    fv::ReleaseManifest manifest()
    {
        fv::ReleaseManifest m;
        m.version = s("1.0.4");
        m.platform = s("linux");
        m.arch = s("x64_targz");
        m.channel = s("stable");
        m.downloadUrl = service.artifactUrl(artifactName);
        m.sha256 = sha256;
        m.artifact = artifactName;
        return m;
    }

    QString target() { return cache + s("/1.0.4/") + artifactName; }
    // Includes hidden files, so a leftover cannot escape by its name. A folder that does not exist
    // gives an empty list too.
    QStringList versionFolder() { return QDir(cache + s("/1.0.4")).entryList(QDir::Files | QDir::Hidden); }
};

TEST_F(DownloadStep, GetsTheFileAndKeepsItForTheNextRun)
{
    const auto file = fvtest::await(updater.download(manifest(), updater.beginRun()));
    EXPECT_EQ(file, target());
    // The finished file is alone in its folder: no part file may remain beside it.
    EXPECT_EQ(versionFolder(), QStringList{artifactName});
    EXPECT_EQ(stages, (QList{fv::UpdateStage::downloading, fv::UpdateStage::verifying}));
    // About 200 progress notifications at most, however the chunks fall.
    EXPECT_LE(notifications, 205);
    EXPECT_EQ(fetches(), 1);

    // Cleared so that the second run's stages stand by themselves.
    stages.clear();
    const auto again = fvtest::await(updater.download(manifest(), updater.beginRun()));
    EXPECT_EQ(again, target());
    // The kept file is hashed again before it is reused, so verifying shows up without
    // downloading.
    EXPECT_EQ(stages, QList{fv::UpdateStage::verifying});
    EXPECT_EQ(fetches(), 1); // reused without a request
}

TEST_F(DownloadStep, AnAlteredKeptFileIsFetchedAgain)
{
    // The name and place are right and the content is wrong, so the file's presence alone must not
    // be enough for reuse.
    fvtest::writeFile(target(), "altered");
    const auto file = fvtest::await(updater.download(manifest(), updater.beginRun()));
    EXPECT_EQ(file, target());
    EXPECT_EQ(fetches(), 1);
    EXPECT_EQ(fv::sha256OfFile(target()), sha256);
}

TEST_F(DownloadStep, FailuresLeaveNoFile)
{
    // The cases share one cache, so each must leave it empty for the next. The hash case keeps a
    // well-formed value of 64 digits that does not match the body, which makes the comparison fail
    // and not the format.
    const struct {
        const char* what;
        std::function<void(DownloadStep&, fv::ReleaseManifest&)> setUp;
        UpdateFailure failure;
    } cases[] = {
        {"short body",
         [](DownloadStep& t, fv::ReleaseManifest&) {
             // The fault has to be used up by one request, because the hash case that follows
             // needs the whole body of the same artifact.
             t.service.planArtifactFault(artifactName, fv::dev::ArtifactFault::ShortBody);
         },
         UpdateFailure::download},
        {"another file than signed", [](DownloadStep&, fv::ReleaseManifest& m) { m.sha256 = QString(64, u'0'); },
         UpdateFailure::hash},
        {"404",
         [](DownloadStep& t, fv::ReleaseManifest& m) { m.downloadUrl = t.service.artifactUrl(s("gone.tar.gz")); },
         UpdateFailure::download},
    };
    for (const auto& c : cases) {
        fv::ReleaseManifest m = manifest();
        c.setUp(*this, m);
        Running<std::optional<QString>> running(updater.download(m, updater.beginRun()));
        const auto failure = running.failure();
        ASSERT_TRUE(failure) << c.what;
        EXPECT_EQ(failure->failure, c.failure) << c.what;
        EXPECT_EQ(versionFolder(), QStringList()) << c.what;
    }
}

TEST_F(DownloadStep, CancelLeavesNoPartFile)
{
    service.planArtifactFault(artifactName, fv::dev::ArtifactFault::Stall);
    Running<std::optional<QString>> running(updater.download(manifest(), updater.beginRun()));
    // Waiting for half of the body makes sure that the part file exists before the cancel;
    // otherwise its absence afterwards would prove nothing.
    ASSERT_TRUE(fvtest::waitUntil([&] { return updater.received() >= content.size() / 2; }));
    EXPECT_EQ(versionFolder(), QStringList{artifactName + s(".part1")});
    updater.cancel();
    const auto failure = running.failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failure, UpdateFailure::cancelled);
    // Cancelling returns the updater to idle, although the task itself ends with an exception.
    EXPECT_EQ(updater.stage(), fv::UpdateStage::idle);
    EXPECT_EQ(versionFolder(), QStringList());
}

// The desk's view of the service for the look-up: a device credential it must not send.
class LookupDesk : public fv::ApiDesk {
public:
    explicit LookupDesk(QString endpoint) : m_endpoint(std::move(endpoint)) {}
    QString apiEndpoint() const override { return m_endpoint; }
    std::optional<fv::ApiCredential> deviceCredential() const override
    {
        // The key is that of the same endpoint, so the credential would fit the request. The
        // "none" seen by the service therefore shows that the look-up left it out, not that it
        // belonged elsewhere.
        return fv::ApiCredential{s("device-token"), fv::endpointKeyOf(m_endpoint)};
    }
    std::optional<fv::ApiCredential> accountCredential() const override
    {
        return fv::ApiCredential{s("account-token"), fv::endpointKeyOf(m_endpoint)};
    }
    void serviceWantsSignIn() override {}
    void serviceBlockedDesk(const QString&) override {}

private:
    QString m_endpoint;
};

class ReleaseLookup : public ::testing::Test {
protected:
    // Declared before the service, whose initialiser reads the seed. The service signs with it and
    // the test verifies with the public key of the same pair.
    fvtest::ReleaseKeys keys = fvtest::ReleaseKeys::make();
    fv::dev::DevService service{[this] {
        fv::dev::DevServiceOptions options;
        options.releaseSigningSeed = keys.seed;
        return options;
    }()};
    fv::LinkTimings timings;
    LookupDesk desk{QString()};
    std::unique_ptr<fv::ServiceApi> api;

    void SetUp() override
    {
        ASSERT_NE(service.start(), 0);
        // The port is known only after the start, so the desk made with an empty endpoint is
        // replaced here, before the API is built on it.
        desk = LookupDesk(service.endpoint());
        api = std::make_unique<fv::ServiceApi>(desk, std::make_shared<fv::QtHttpTransport>(fv::RealClock::instance()),
                                               fv::RealClock::instance(), timings);
    }

    std::optional<fv::UpdateError> lookupFailure()
    {
        try {
            // The release itself is discarded. Only an UpdateError is turned into a result;
            // another exception leaves this method and fails the test.
            fvtest::await(fv::fetchRelease(*api, fv::UpdatePackage::linuxTarball));
        } catch (const fv::UpdateError& error) {
            return error;
        }
        return std::nullopt;
    }
};

TEST_F(ReleaseLookup, APublishedReleaseVerifiesAndNoCredentialIsSent)
{
    // The artifact is not downloaded here, so its hash can be any 64 hex digits.
    ASSERT_TRUE(service.publishRelease(s("1.0.4"), s("linux"), s("x64_targz"), s("stable"),
                                       service.endpoint() + s("/releases/") + artifactName, QString(64, u'c'),
                                       artifactName));
    const Json body = fvtest::await(fv::fetchRelease(*api, fv::UpdatePackage::linuxTarball));
    // Fetching gives the raw answer, and verification is a separate step that needs the package
    // kind and the public key.
    const fv::ReleaseManifest manifest = fv::verifyManifest(body, fv::UpdatePackage::linuxTarball, keys.publicKey);
    EXPECT_EQ(manifest.version, s("1.0.4"));
    ASSERT_FALSE(service.requests().isEmpty());
    const auto request = service.requests().last();
    EXPECT_EQ(request.path, s("/v1/releases/latest"));
    EXPECT_EQ(request.query, s("platform=linux&arch=x64_targz&channel=stable"));
    EXPECT_EQ(request.credential, s("none"));
}

TEST_F(ReleaseLookup, FailuresOfTheLookup)
{
    // Nothing has been published yet. That is reported as unavailable, apart from the download
    // failures below.
    auto failure = lookupFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failure, UpdateFailure::unavailable);
    EXPECT_EQ(failure->message,
              s("No verified update for this computer is published yet. Try again later, or open the download page."));

    fv::dev::PlannedAnswer broken;
    broken.status = 500;
    broken.code = s("INTERNAL");
    broken.message = s("Something broke.");
    service.planAnswers(s("GET"), s("/v1/releases/latest"), broken);
    failure = lookupFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failure, UpdateFailure::download);
    // Only the fixed beginning is compared, as the rest describes the service's own error.
    EXPECT_TRUE(failure->message.startsWith(s("The update could not be looked up: ")))
        << failure->message.toStdString();

    // Comes last because the cases above need the service to answer.
    service.stop();
    failure = lookupFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, s("The update could not be looked up: the service could not be reached."));
}

} // namespace
