// Children that end with the test: a started process killed when its owner
// goes, and a test peer from tests/peers that reports "READY <port>".
#pragma once

#include "platform/process.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testutil {

// A child that is killed and waited for when it goes out of scope, so that a
// failed assertion, which returns from the test, leaves it running no more.
// A child started with ownProcessGroup takes its group with it.
class ScopedProcess : public platform::Process {
public:
    ScopedProcess() = default;
    ~ScopedProcess() {
        if (!valid())
            return;
        (void)KillGroup();  // before the wait reaps the child, whose id names the group
        (void)Kill();
        (void)Wait(-1);
    }
    ScopedProcess(const ScopedProcess&) = delete;
    ScopedProcess& operator=(const ScopedProcess&) = delete;

    // Asks the child to end and kills it after five seconds. SIGTERM lets a
    // daemon peer remove its ownership block and lock file from /dev/shm,
    // which outlive a killed one.
    void End() {
        if (valid() && (!Signal(SIGTERM) || !Wait(5000))) {
            (void)Kill();
            (void)Wait(-1);
        }
    }
};

// Starts a test peer, reads its "READY <port>" line and ends it when the test ends.
class PeerProcess {
public:
    // interpreter: "python3" (searched in PATH) or a full path.
    PeerProcess(const std::string& interpreter, const std::string& script,
                std::vector<std::string> arguments) {
        std::vector<std::string> argv{interpreter,
                                      std::string(VELMAR_TEST_DATA) + "/../peers/" + script};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        platform::ProcessStartOptions options;
        options.captureOutput = true;
        options.searchPath = true;
        if (!platform::StartProcess(argv, options, process_)) {
            ADD_FAILURE() << "cannot start " << script;
            return;
        }
        std::string line;
        char c;
        while (process_.ReadOutput(&c, 1) == 1) {
            if (c == '\n') {
                if (line.rfind("READY ", 0) == 0) {
                    port_ = static_cast<uint16_t>(std::stoi(line.substr(6)));
                    return;
                }
                line.clear();
            } else {
                line += c;
            }
        }
        ADD_FAILURE() << script << " did not get ready: " << line;
    }
    ~PeerProcess() { process_.End(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    uint16_t port() const { return port_; }
    int pid() const { return process_.pid(); }
    // The rest of the peer's output (after it was killed or ended).
    std::string Output() {
        std::string text;
        char chunk[4096];
        long n;
        while ((n = process_.ReadOutput(chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<size_t>(n));
        return text;
    }

private:
    ScopedProcess process_;
    uint16_t port_ = 0;
};

}  // namespace testutil
