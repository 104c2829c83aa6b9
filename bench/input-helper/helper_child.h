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
        _pid = fork();
        if (_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]), close(in[1]), close(out[0]), close(out[1]);
            args.insert(args.begin(), program);
            args.push_back(nullptr);
            execv(program, const_cast<char**>(args.data()));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        _in = in[1];
        _out = out[0];
    }
    ~Child()
    {
        close(_in);
        close(_out);
        int status;
        waitpid(_pid, &status, 0);
    }

    std::string roundTrip(const std::string& line)
    {
        if (write(_in, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            std::abort();
        for (;;) {
            const auto nl = _buffer.find('\n');
            if (nl != std::string::npos) {
                std::string reply = _buffer.substr(0, nl);
                _buffer.erase(0, nl + 1);
                return reply;
            }
            char chunk[4096];
            const ssize_t n = read(_out, chunk, sizeof chunk);
            if (n <= 0)
                std::abort();
            _buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid() const { return _pid; }

private:
    pid_t _pid;
    int _in, _out;
    std::string _buffer;
};

} // namespace fvbench
