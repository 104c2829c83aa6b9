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

    pid_t pid() const { return m_pid; }
    bool write(const std::string& bytes);
    void closeStdin();
    void closeStdout();
    // One line of standard output without its line feed; empty at the end.
    std::string readLine();
    // Reads both streams to their end and reaps the process.
    Finished finish();

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outBuffer;
    bool m_reaped = false;
};

// Starts the program as a grandchild whose parent can be killed; this process
// becomes the subreaper that inherits it.
class OrphanableChild {
public:
    OrphanableChild(const std::string& program, const std::vector<std::string>& arguments);
    ~OrphanableChild();
    pid_t parentPid() const { return m_parent; }
    pid_t pid() const { return m_pid; }
    bool write(const std::string& bytes);
    std::string readLine();
    void killParent();
    Finished finish();

private:
    pid_t m_parent = -1;
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outBuffer;
};

} // namespace fvtest
