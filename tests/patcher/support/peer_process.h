// Starts a test peer from tests/peers, reads its "READY <port>" line and
// kills it when the test ends.
#pragma once

#include "platform/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testutil {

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
    ~PeerProcess() {
        if (process_.valid()) {
            process_.Kill();
            process_.Wait(5000);
        }
    }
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
    platform::Process process_;
    uint16_t port_ = 0;
};

}  // namespace testutil
