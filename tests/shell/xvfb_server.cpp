/*
 * Starts Xvfb as a child process and learns its display number through a pipe. The constructor
 * blocks until the number arrives, the pipe closes or a wait times out; without a number the
 * display stays empty. The child belongs to this object, which ends it in stop() or on
 * destruction.
 */
#include "xvfb_server.h"

#include <QByteArray>

#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fvtest {

XvfbServer::XvfbServer(const QString& screen)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    const QByteArray fdText = QByteArray::number(fds[1]);
    const QByteArray screenText = screen.toLocal8Bit();
    const char* argv[] = {"Xvfb",      "-displayfd", fdText.constData(), "-screen", "0", screenText.constData(),
                          "-nolisten", "tcp",        "-noreset",         nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child keeps only the write end, whose descriptor number it is given in argv.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, a child that exits early ends the read with end of file
    // instead of a full timeout.
    close(fds[1]);
    if (rc != 0) {
        m_pid = -1;
        close(fds[0]);
        return;
    }
    // Xvfb writes its display number once it accepts connections.
    QByteArray number;
    pollfd p{fds[0], POLLIN, 0};
    // The 10 seconds apply to each byte, not to the whole number.
    while (poll(&p, 1, 10000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n')
            break;
        number.append(c);
    }
    close(fds[0]);
    if (!number.isEmpty())
        m_display = QStringLiteral(":") + QString::fromLatin1(number);
}

XvfbServer::~XvfbServer()
{
    stop();
}

void XvfbServer::stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        // Reaps the child so no zombie remains; resetting m_pid then makes a second stop() do
        // nothing.
        waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
}

} // namespace fvtest
