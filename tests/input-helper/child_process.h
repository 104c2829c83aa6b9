#pragma once

// Runs a program with its standard streams on pipes, for tests that drive
// farolivent-input as the App does.

#include <string>
#include <sys/types.h>
#include <vector>

namespace fvtest {

struct Finished {
    int exitCode = -1; // -1: did not exit by itself (killed after the failsafe)
    std::string out;
    std::string err;
};

class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return _pid; }
    bool write(const std::string& bytes);
    void closeStdin();
    void closeStdout();
    // One line of standard output without its line feed; empty at the end.
    std::string readLine();
    // Reads both streams to their end and reaps the process.
    Finished finish();

private:
    pid_t _pid = -1;
    int _in = -1;
    int _out = -1;
    int _err = -1;
    std::string _outBuffer;
    bool _reaped = false;
};

// Starts the program as a grandchild whose parent can be killed; this process
// becomes the subreaper that inherits it.
class OrphanableChild {
public:
    OrphanableChild(const std::string& program, const std::vector<std::string>& arguments);
    ~OrphanableChild();
    pid_t parentPid() const { return _parent; }
    pid_t pid() const { return _pid; }
    bool write(const std::string& bytes);
    std::string readLine();
    void killParent();
    Finished finish();

private:
    pid_t _parent = -1;
    pid_t _pid = -1;
    int _in = -1;
    int _out = -1;
    int _err = -1;
    std::string _outBuffer;
};

} // namespace fvtest
