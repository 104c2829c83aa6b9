/*
 * Forks a program with pipes on its three standard streams and collects its output and exit code.
 * Both classes share the helpers here: makePipes and execChild start the program, writeAll and
 * readLineFrom talk to it, drain and reap end it. Bytes read past a returned line wait in
 * m_outBuffer until the next readLine or finish. ChildProcess is the direct parent, whereas
 * OrphanableChild puts a process in between, which killParent must remove before finish can
 * collect the exit code.
 */
#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fvtest {

namespace {

// Only a failsafe against a hung helper; no test depends on it for timing.
constexpr int kFailsafeMs = 10000;

// In each pair index 0 is the read end and index 1 the write end, so the child uses in[0], out[1]
// and err[1].
struct Pipes {
    int in[2], out[2], err[2];
};

Pipes makePipes()
{
    // Writing to a program that has exited then fails with EPIPE, and writeAll returns false
    // instead of the signal killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
    Pipes p;
    // Close-on-exec drops the original descriptors in the started program. Otherwise it would hold
    // the write end of its own stdin and never see end of input.
    if (pipe2(p.in, O_CLOEXEC) != 0 || pipe2(p.out, O_CLOEXEC) != 0 || pipe2(p.err, O_CLOEXEC) != 0)
        std::abort();
    return p;
}

[[noreturn]] void execChild(const Pipes& p, const std::string& program, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment)
{
    // The copies made by dup2 do not inherit close-on-exec, so these three survive execv.
    dup2(p.in[0], STDIN_FILENO);
    dup2(p.out[1], STDOUT_FILENO);
    dup2(p.err[1], STDERR_FILENO);
    // The signal mask and ignored signals pass through execv, so both are reset; the program would
    // otherwise start with SIGPIPE ignored by makePipes.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    // These entries add to the inherited environment. putenv keeps the pointer itself, which is
    // fine because the strings live until execv replaces the process.
    for (const std::string& e : environment)
        putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process, and 127 becomes the exit code.
    _exit(127);
}

// Continues after partial writes and interrupted calls; false means the rest could not be written.
bool writeAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Keeps what follows the line feed for the next call: "a\nb" returns "a" and leaves "b" in the
// buffer. Timeout, error and end of stream all return an empty string, just like an empty line,
// and an unfinished line stays in the buffer.
std::string readLineFrom(int fd, std::string& buffer)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFailsafeMs);
    for (;;) {
        const auto nl = buffer.find('\n');
        if (nl != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return line;
        }
        // Recomputed on each pass, so output arriving in small pieces cannot extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return {};
        char chunk[4096];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0)
            return {};
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// Reads both streams to their end (or the failsafe).
bool drain(int out, int err, std::string& outText, std::string& errText)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFailsafeMs);
    bool outOpen = out >= 0, errOpen = err >= 0;
    while (outOpen || errOpen) {
        // Both streams are polled together, because a child blocked on a full stderr pipe would
        // never finish stdout. poll skips negative descriptors, which covers a stream that has
        // ended or was closed earlier.
        pollfd fds[2] = {{outOpen ? out : -1, POLLIN, 0}, {errOpen ? err : -1, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline
                                                                                - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(fds, 2, static_cast<int>(left.count())) <= 0)
            return false;
        char chunk[65536];
        for (int i = 0; i < 2; ++i) {
            // A hangup may come without POLLIN; the read then returns 0 and marks the stream as
            // ended.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n <= 0)
                (i == 0 ? outOpen : errOpen) = false;
            else
                (i == 0 ? outText : errText).append(chunk, static_cast<std::size_t>(n));
        }
    }
    return true;
}

// Returns the exit code, or 128 plus the signal number, so SIGTERM (15) gives 143. The result is
// -1 if the process had to be killed here or is not a child of this one.
int reap(pid_t pid, bool killFirst)
{
    if (killFirst)
        kill(pid, SIGKILL);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFailsafeMs);
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(1000);
    }
    if (killFirst)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Resetting the caller's descriptor to -1 makes a second close harmless.
void closeFd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment)
{
    const Pipes p = makePipes();
    m_pid = fork();
    if (m_pid == 0)
        execChild(p, program, arguments, environment);
    // The parent must give up the child's ends: while it held a write end, drain would never see
    // the end of that stream.
    close(p.in[0]);
    close(p.out[1]);
    close(p.err[1]);
    m_in = p.in[1];
    m_out = p.out[0];
    m_err = p.err[0];
}

ChildProcess::~ChildProcess()
{
    closeFd(m_in);
    closeFd(m_out);
    closeFd(m_err);
    if (!m_reaped && m_pid > 0)
        reap(m_pid, true);
}

bool ChildProcess::write(const std::string& bytes)
{
    return writeAll(m_in, bytes);
}
void ChildProcess::closeStdin()
{
    closeFd(m_in);
}
void ChildProcess::closeStdout()
{
    closeFd(m_out);
}
std::string ChildProcess::readLine()
{
    return readLineFrom(m_out, m_outBuffer);
}

// Does not close stdin, so a program that runs until its input ends needs closeStdin first;
// otherwise drain times out and the program is killed.
Finished ChildProcess::finish()
{
    Finished f;
    const bool drained = drain(m_out, m_err, f.out, f.err);
    // Output already read but not returned by readLine came first, so it goes in front.
    f.out.insert(0, m_outBuffer);
    m_outBuffer.clear();
    f.exitCode = reap(m_pid, !drained);
    m_reaped = true;
    return f;
}

OrphanableChild::OrphanableChild(const std::string& program, const std::vector<std::string>& arguments)
{
    // Must be set before the middle process dies, so that the orphan passes to this process and
    // waitpid accepts it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const Pipes p = makePipes();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        std::abort();
    m_parent = fork();
    if (m_parent == 0) {
        const pid_t child = fork();
        if (child == 0)
            execChild(p, program, arguments, {});
        // Only the middle process learns this pid from fork, so it sends it back as a line of
        // text.
        writeAll(report[1], std::to_string(child) + "\n");
        // Any pipe end left open here would keep the program's input or output from ending while
        // the middle process lives.
        for (int fd : {p.in[0], p.in[1], p.out[0], p.out[1], p.err[0], p.err[1], report[0], report[1]})
            close(fd);
        for (;;)
            pause();
    }
    close(p.in[0]);
    close(p.out[1]);
    close(p.err[1]);
    close(report[1]);
    m_in = p.in[1];
    m_out = p.out[0];
    m_err = p.err[0];
    std::string buffer;
    m_pid = std::stoi(readLineFrom(report[0], buffer));
    close(report[0]);
}

OrphanableChild::~OrphanableChild()
{
    closeFd(m_in);
    closeFd(m_out);
    closeFd(m_err);
    // The parent goes first: only after its death does the program become a child that the second
    // reap can wait for.
    if (m_parent > 0)
        reap(m_parent, true);
    if (m_pid > 0)
        reap(m_pid, true);
}

bool OrphanableChild::write(const std::string& bytes)
{
    return writeAll(m_in, bytes);
}
std::string OrphanableChild::readLine()
{
    return readLineFrom(m_out, m_outBuffer);
}

void OrphanableChild::killParent()
{
    reap(m_parent, true);
    m_parent = -1;
}

// Needs killParent first, since waitpid fails on a process that still belongs to the middle one
// and the exit code would be -1.
Finished OrphanableChild::finish()
{
    Finished f;
    const bool drained = drain(m_out, m_err, f.out, f.err);
    f.out.insert(0, m_outBuffer);
    f.exitCode = reap(m_pid, !drained);
    m_pid = -1;
    return f;
}

} // namespace fvtest
