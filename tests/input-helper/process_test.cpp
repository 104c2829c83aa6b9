// farolivent-input as the App runs it: a child process on pipes.
#include "child_process.h"
#include "helper/arguments.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <unistd.h>

using namespace fvtest;

namespace {

// Runs the helper binary as a child process and compares its standard output, standard error and
// exit code with exact text. A test writes JSON lines to the child, may take replies one at a time
// with readLine, and then calls finish, whose out holds what readLine has not already taken. Most
// tests clear the display variables so that the replies do not depend on the machine. The
// recording helper serves where a grant must succeed and the calls to the sink matter.
const std::string kHelper = FV_INPUT_HELPER_PATH;
const std::string kRecordingHelper = FV_RECORDING_HELPER_PATH;
// Without a display the desktop sink is unavailable, whatever the machine offers.
const std::vector<std::string> kNoDisplay = {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_SESSION_TYPE="};

// The id is pasted in without escaping, so it must hold no quotes or backslashes. The line feed is
// part of the result, which lets calls be concatenated into a stream of complete requests.
std::string capabilities(const std::string& id)
{
    return R"({"requestId":")" + id
        + R"(","type":"capabilities"})"
          "\n";
}

// A file that cannot be opened yields an empty string rather than an exception, so a missing log
// shows up as a failed comparison.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

TEST(HelperProcess, RefusedCommandLinesPrintTheErrorAndTheUsage)
{
    // Each pair holds the arguments and the first line expected on standard error. An empty value
    // after the equals sign leaves the message ending in a space, and 2147483648 is one more than
    // a 32-bit signed int can hold.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "--stdio is required"},
        {{"--stdio", "--stdio"}, "Unexpected argument --stdio"},
        {{"--stdio", "--protect-pid"}, "--protect-pid needs a process id"},
        {{"--stdio", "--protect-pid="}, "Invalid process id "},
        {{"--stdio", "--protect-pid", "2147483648"}, "Invalid process id 2147483648"},
        {{"--protect-pid", "12", "--bogus", "--stdio"}, "Unexpected argument --bogus"},
    };
    for (const auto& [args, message] : cases) {
        ChildProcess helper(kHelper, args, kNoDisplay);
        const Finished f = helper.finish();
        EXPECT_EQ(f.exitCode, 2) << message;
        EXPECT_EQ(f.err, message + "\n" + std::string(fv::input::kUsageText) + "\n");
        EXPECT_EQ(f.out, "");
    }
}

TEST(HelperProcess, EndOfInputAtStartExitsQuietly)
{
    ChildProcess helper(kHelper, {"--stdio"}, kNoDisplay);
    helper.closeStdin();
    const Finished f = helper.finish();
    EXPECT_EQ(f.exitCode, 0);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, "");
}

TEST(HelperProcess, EveryLineIsAnsweredInOrderBeforeTheEnd)
{
    // Both spellings of the option are used, and 77 comes before 5, so the reply has to merge and
    // sort them.
    ChildProcess helper(kHelper, {"--stdio", "--protect-pid=77", "--protect-pid", "5"}, kNoDisplay);
    std::string input;
    std::string expected;
    // The set gives the order and removes duplicates. This process is the helper's parent, and its
    // id is expected in the list without being passed as an option.
    std::set<int> pids{5, 77, static_cast<int>(getpid())};
    std::string protectedPids = "[";
    // A comma is added once something follows the opening bracket, giving for example [5,77,4321].
    for (int pid : pids)
        protectedPids += (protectedPids.size() > 1 ? "," : "") + std::to_string(pid);
    protectedPids += "]";
    // More lines than both channels hold together.
    for (int i = 0; i < 120; ++i) {
        const std::string id = std::to_string(i);
        // Four kinds of line take turns, thirty of each. Refused lines sit between good ones, so a
        // reply that overtook another would break the comparison.
        switch (i % 4) {
        case 0:
            input += capabilities(id);
            expected += R"({"ok":true,"requestId":")" + id
                + R"(","result":{"coordinateSpace":"primary-screen",)"
                  R"("display":"primary","displays":[],"guard":"none","height":0,"platform":"linux",)"
                  R"("protectedPids":)"
                + protectedPids
                + R"(,"reason":"Native input is unavailable: )"
                  R"x(no X11 display is set (DISPLAY is empty)","supported":false,"width":0}})x"
                  "\n";
            break;
        case 1:
            // No grant has been made, so a well-formed heartbeat is refused for lack of
            // permission.
            input += R"({"requestId":")" + id
                + R"(","type":"heartbeat","sessionId":"s","permissionEpoch":1})"
                  "\n";
            expected +=
                R"({"error":{"code":"PERMISSION_DENIED","message":"Local input permission has not been granted"},)"
                R"("ok":false,"requestId":")"
                + id + "\"}\n";
            break;
        case 2:
            // The line breaks off after the type's colon. It is not valid JSON, yet the id is
            // still recovered from its text.
            input += R"({"requestId":")" + id
                + R"(","type":)"
                  "\n";
            expected += R"({"error":{"code":"INVALID_REQUEST","message":"Invalid JSON input"},"ok":false,"requestId":")"
                + id + "\"}\n";
            break;
        default:
            // The padding alone exceeds 16384 bytes. The id stands before it and can still be
            // echoed.
            input += R"({"requestId":")" + id + R"(","pad":")" + std::string(17000, 'p') + "\"}\n";
            expected += R"({"error":{"code":"INVALID_REQUEST","message":"Local input message exceeds 16 KiB"},)"
                        R"("ok":false,"requestId":")"
                + id + "\"}\n";
        }
    }
    // The last line ends without a line feed.
    input += R"({"requestId":"last","type":"host_window","pointerInside":false,"focused":true})";
    expected += R"({"ok":true,"requestId":"last","result":{"used":false}})"
                "\n";
    ASSERT_TRUE(helper.write(input));
    // Closing the pipe marks the end of the unfinished last line, which must still be answered
    // before the helper exits.
    helper.closeStdin();
    const Finished f = helper.finish();
    EXPECT_EQ(f.exitCode, 0);
    EXPECT_EQ(f.out, expected);
    EXPECT_EQ(f.err, "");
}

TEST(HelperProcess, StopAnswersAndEnds)
{
    ChildProcess helper(kHelper, {"--stdio"}, kNoDisplay);
    // A stop without a request id fails and does not end the loop.
    ASSERT_TRUE(helper.write(R"({"type":"stop"})"
                             "\n"
                             + capabilities("a")
                             + R"({"requestId":"shutdown","type":"stop"})"
                               "\n"
                             + capabilities("never")));
    // readLine returns the reply without its line feed, while finish keeps line feeds in out.
    EXPECT_EQ(
        helper.readLine(),
        R"({"error":{"code":"INVALID_REQUEST","message":"A bounded requestId is required"},"ok":false,"requestId":null})");
    // This answer shows that the loop went on after the failed stop.
    EXPECT_NE(helper.readLine().find(R"("requestId":"a")"), std::string::npos);
    const Finished f = helper.finish();
    EXPECT_EQ(f.exitCode, 0);
    // The request after the accepted stop gets no reply, although it was already in the pipe.
    EXPECT_EQ(f.out,
              R"({"ok":true,"requestId":"shutdown","result":{"stopped":true}})"
              "\n");
}

TEST(HelperProcess, TerminationSignalReleasesHeldInputAndExits)
{
    // mkstemp writes the final name over the X characters, so this has to be a writable array.
    char path[] = "/tmp/fv-sink-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Just the name is needed from here on, as the helper opens the file itself.
    close(fd);
    ChildProcess helper(kRecordingHelper, {"--stdio"}, {std::string("FV_SINK_LOG=") + path});
    ASSERT_TRUE(
        helper.write(R"({"requestId":"g","type":"grant","sessionId":"s","permissionEpoch":1,"allowControl":true})"
                     "\n"
                     R"({"requestId":"i","type":"input","sessionId":"s","permissionEpoch":1,"seq":1,)"
                     R"("event":{"kind":"key_down","code":"KeyA","key":"a"}})"
                     "\n"));
    EXPECT_EQ(helper.readLine(), R"({"ok":true,"requestId":"g","result":{"allowControl":true,"permissionEpoch":1}})");
    // Both replies are read before the signal is sent. Otherwise SIGTERM could arrive before the
    // key is down, and the log would differ.
    EXPECT_EQ(helper.readLine(), R"({"ok":true,"requestId":"i","result":{}})");
    kill(helper.pid(), SIGTERM);
    const Finished f = helper.finish();
    EXPECT_EQ(f.exitCode, 0);
    EXPECT_EQ(f.err, "");
    const std::string log = readFile(path);
    std::remove(path);
    // The grant for a new session causes the first release. The two after the key press belong to
    // the shutdown, and the last line is written by the sink's destructor, which shows that the
    // sink is destroyed before the process ends.
    EXPECT_EQ(log, "release_all\napply key_down\nrelease_all\nrelease_all\ndiscarded\n");
}

TEST(HelperProcess, ParentExitStopsTheHelperWithOneLine)
{
    // This child runs below a parent that can be killed separately, so the test itself survives
    // the parent's exit.
    OrphanableChild helper(kHelper, {"--stdio"});
    ASSERT_TRUE(helper.write(capabilities("a")));
    const std::string reply = helper.readLine();
    EXPECT_NE(reply.find("\"protectedPids\":[" + std::to_string(helper.parentPid()) + "]"), std::string::npos) << reply;
    helper.killParent();
    const Finished f = helper.finish();
    EXPECT_EQ(f.exitCode, 0);
    EXPECT_EQ(f.err, "farolivent-input: the parent process exited; stopping\n");
    EXPECT_EQ(f.out, "");
}

TEST(HelperProcess, ClosedOutputEndsTheHelperAtALaterReply)
{
    ChildProcess helper(kHelper, {"--stdio"}, kNoDisplay);
    ASSERT_TRUE(helper.write(capabilities("a")));
    // Waiting for one reply makes sure the helper is up and answering before its output is closed.
    EXPECT_NE(helper.readLine(), "");
    helper.closeStdout();
    // The first reply fails to be written and ends the writer; a later one cannot be queued.
    bool written = true;
    for (int i = 0; i < 64 && written; ++i)
        written = helper.write(capabilities(std::to_string(i)));
    // Standard input is not closed explicitly here; the lost output is the condition under test,
    // and it still counts as a normal exit with status 0.
    const Finished f = helper.finish();
    EXPECT_EQ(f.exitCode, 0);
    EXPECT_EQ(f.err, "");
}
