/*
 * Starts a program with a pipe on its standard input and one on its standard output, then
 * exchanges single lines with it. Each request waits for its reply, and the destructor ends the
 * exchange by closing the pipes.
 */
#pragma once
// A child process spoken to over its standard input and output, one line each way.
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fvbench {

class Child {
public:
    Child(const char* program, std::vector<const char*> args)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            std::abort();
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The child must not keep a write end of its own input, or it would never see the end
            // of input.
            close(in[0]), close(in[1]), close(out[0]), close(out[1]);
            args.insert(args.begin(), program);
            args.push_back(nullptr);
            execv(program, const_cast<char**>(args.data()));
            // Reached only when execv fails; _exit skips the exit handlers and stdio buffers
            // copied from the parent.
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~Child()
    {
        close(m_in);
        close(m_out);
        int status;
        // Waits without a limit for the child to end.
        waitpid(m_pid, &status, 0);
    }

    // The line must bring its own newline; the reply comes back without one.
    std::string roundTrip(const std::string& line)
    {
        if (write(m_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            std::abort();
        for (;;) {
            const auto nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string reply = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return reply;
            }
            char chunk[4096];
            const ssize_t n = read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                std::abort();
            // A read may end inside a line or run past it; the rest stays here for the next call.
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid;
    int m_in, m_out;
    std::string m_buffer;
};

} // namespace fvbench
