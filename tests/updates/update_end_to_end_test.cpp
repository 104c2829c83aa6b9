// A whole update, end to end: a program with the desk's update machinery runs as a child from a
// folder install in a temporary folder and takes a signed 1.0.4 tarball, published by the
// development service, whose executable is that same program. Its stages pass in order, the
// folder is swapped, it exits 0, the wrapper starts the successor only after that exit, and the
// successor deletes the previous copy.
#include "release_signing.h"
#include "tarball_fixture.h"

#include "dev_service.h"
#include "support/async_test.h"
#include "updates/sha256_stream.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// A file that cannot be opened reads as empty. The polls of the log rely on this, since they may
// begin before it exists, and the program's bytes are asserted non-empty for the same reason.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Run {
    const char* name;
    QStringList arguments;
    bool automatic;
    // The flag --background comes back only after an automatic run; a manual run given the same
    // flag is followed by a successor with no arguments.
    const char* relaunched; // the successor's arguments as it logs them
};

class EndToEnd : public ::testing::TestWithParam<Run> {};

TEST_P(EndToEnd, TheChildUpdatesItselfAndItsSuccessorCleansUp)
{
    const QString program = qEnvironmentVariable("FV_UPDATE_CHILD");
    ASSERT_FALSE(program.isEmpty());
    const QByteArray binary = readAll(program);
    ASSERT_FALSE(binary.isEmpty());

    // One key pair serves both sides: the service signs with the seed, and the child checks with
    // the public half passed in its environment.
    fvtest::ReleaseKeys keys = fvtest::ReleaseKeys::make();
    fv::dev::DevServiceOptions options;
    options.releaseSigningSeed = keys.seed;
    fv::dev::DevService service(options);
    ASSERT_NE(service.start(), 0);

    // The releases stay in a folder of their own, so that the closing listing of home shows
    // nothing but the install and the state.
    QTemporaryDir home;
    QTemporaryDir releases;
    const QString folder = home.filePath(s("farolivent"));
    const QString state = home.filePath(s("state"));
    QDir().mkpath(state);
    const QStringList files{s("Farolivent"), s("farolivent-input")};
    fvtest::layBundle(folder, files);
    fvtest::writeFile(folder + s("/Farolivent"), binary);
    // The bytes were just written as a plain file; without the owner's execute bit the child could
    // not be started from the install.
    QFile::setPermissions(folder + s("/Farolivent"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    auto entries = fvtest::bundleEntries(s("farolivent-1.0.4"), "1.0.4", files);
    for (auto& entry : entries)
        if (entry.path.endsWith(u"/Farolivent"))
            entry.content = binary;
    const QString artifact = s("farolivent-1.0.4-linux-x64.tar.gz");
    fvtest::writeTarEntries(releases.filePath(artifact), entries);
    service.setReleaseFiles(releases.path());
    // The hash is taken from the tarball on disk, so the tarball has to be written first.
    ASSERT_TRUE(service.publishRelease(s("1.0.4"), s("linux"), s("x64_targz"), s("stable"),
                                       service.artifactUrl(artifact), fv::sha256OfFile(releases.filePath(artifact)),
                                       artifact));

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(s("FV_CHILD_ENDPOINT"), service.endpoint());
    environment.insert(s("FV_CHILD_RELEASE_KEY"), QString::fromLatin1(keys.publicKey.toBase64()));
    // The successor needs this variable as well: with an empty state folder the program returns 2
    // before it logs a line.
    environment.insert(s("FV_CHILD_STATE"), state);
    if (GetParam().automatic)
        environment.insert(s("FV_CHILD_RUN"), s("automatic"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(folder + s("/Farolivent"), GetParam().arguments);
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(fvtest::waitUntil([&] { return child.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);

    const QString log = state + s("/log");
    // The successor is not this QProcess's child, so the log is the only view of it. The two
    // adjacent lines prove the order: the first process wrote its last line before the successor
    // wrote its first.
    ASSERT_TRUE(fvtest::waitUntil([&] { return readAll(log).contains("exited 0\nsuccessor"); }, 30000))
        << readAll(log).constData();
    // The second "exited 0" is the successor's last line, so from here the log is complete and can
    // be compared whole.
    ASSERT_TRUE(fvtest::waitUntil([&] { return readAll(log).split('\n').count("exited 0") == 2; }, 30000))
        << readAll(log).constData();
    // Blanks at line ends count: a stage line ends in one when its message is empty, and "started
    // " keeps its own when there are no arguments.
    const QByteArray expected = "started " + GetParam().arguments.join(u' ').toUtf8()
        + "\n"
          "stage checking \n"
          "stage downloading \n"
          "stage verifying \n"
          "stage ready \n"
          "stage installing \n"
          "stage restarting \n"
          "exited 0\n"
          "successor "
        + QByteArray(GetParam().relaunched)
        + "\n"
          "cleaned\n"
          "exited 0\n";
    EXPECT_EQ(readAll(log), expected);

    // This file shows that the folder was really swapped. The main program cannot, because its
    // bytes are the same before and after.
    EXPECT_EQ(readAll(folder + s("/farolivent-input")), QByteArray("farolivent-input 1.0.4"));
    EXPECT_EQ(readAll(folder + s("/Farolivent")), binary);
    // Hidden entries are listed too, so a previous copy or unpacking folder left beside the
    // install would fail here.
    const QStringList beside = QDir(home.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(beside, (QStringList{s("farolivent"), s("state")}));
}

INSTANTIATE_TEST_SUITE_P(Launches, EndToEnd,
                         ::testing::Values(Run{"manual", {}, false, ""},
                                           Run{"automaticInTheBackground", {s("--background")}, true, "--background"},
                                           Run{"manualInTheBackground", {s("--background")}, false, ""},
                                           Run{"automaticInTheForeground", {}, true, ""}),
                         [](const ::testing::TestParamInfo<Run>& info) { return std::string(info.param.name); });

} // namespace
