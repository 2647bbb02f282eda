// Starts the daemon test peer for a fresh lower-case UserData folder and
// reads back the frames it recorded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/daemon_link.h"
#include "foundation/data/user_data_paths.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "tests/patcher/support/peer_process.h"

struct RecordedFrame {
    int code = 0;
    int id = 0;
    std::string payload;  // hex
};

class VADPeer {
public:
    // script: the peer's JSON script ("" for none).
    explicit VADPeer(const std::string& script = "") {
        static int serial = 0;
        folder_ = "/tmp/velmar-vad-" + std::to_string(platform::CurrentProcessId()) + "-" +
                  std::to_string(++serial);
        (void)platform::fs::remove_tree(folder_);  // scratch clean-up
        EXPECT_EQ(platform::fs::make_directory(folder_ + "/install/UserData", true), 0);
        record_ = folder_ + "/record.jsonl";
        // The folder names are lower case but for "UserData": the block's key.
        key_ = folder_ + "/install/userdata";
        StoreInstallPath(Nimb::File::Path((folder_ + "/install").c_str()));
        std::vector<std::string> args = {
            VELMAR_PYTHON, std::string(VELMAR_TEST_DATA) + "/../peers/vad_peer.py",
            "--userdata",  key_,
            "--record",    record_};
        if (!script.empty()) {
            const std::string path = folder_ + "/script.json";
            std::ofstream(path) << script;
            args.push_back("--script");
            args.push_back(path);
        }
        platform::ProcessStartOptions options;
        options.captureOutput = true;
        options.searchPath = true;
        if (!platform::StartProcess(args, options, process_))
            return;
        std::string line;
        char c;
        while (process_.ReadOutput(&c, 1) == 1 && c != '\n')
            line += c;
        if (line.rfind("READY ", 0) == 0)
            port_ = std::stoi(line.substr(6));
    }

    ~VADPeer() {
        process_.End();
        (void)platform::fs::remove_tree(folder_);  // scratch clean-up
    }

    int port() const { return port_; }
    const std::string& folder() const { return folder_; }
    // The UserData folder on disk and the lower-cased key the block is named by.
    std::string userData() const { return folder_ + "/install/UserData"; }
    const std::string& key() const { return key_; }

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The request frames recorded so far, waiting up to 2 s for at least n.
    std::vector<RecordedFrame> Frames(size_t n = 0) const {
        std::vector<RecordedFrame> frames;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            frames.clear();
            static const std::regex re(
                R"re(\{"code": (-?\d+), "id": (-?\d+), "payload": "([0-9a-f]*)"\})re");
            for (const std::string& line : Lines()) {
                std::smatch m;
                if (std::regex_search(line, m, re))
                    frames.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3]});
            }
            if (frames.size() >= n || std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return frames;
    }

private:
    std::string folder_;
    std::string record_;
    std::string key_;
    testutil::ScopedProcess process_;
    int port_ = 0;
};

// Opens the link to a running peer: short retry pauses, and the daemon is
// never started.
inline void OpenPeerLink(const VADPeer& peer) {
    ASSERT_GT(peer.port(), 0);
    VADSetLinkTimingForTest(1, 30000, 5000);
    VADOpenOptions options;
    options.flags[kVADOpenStartDaemon] = 0;
    options.flags[kVADOpenRestartOnRequest] = 0;
    ASSERT_TRUE(VADOpenDatabase(options));
}

// Little-endian hex of int32 values.
inline std::string HexInts(std::initializer_list<int32_t> values) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int32_t v : values)
        for (int i = 0; i < 4; ++i) {
            const auto b = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    return out;
}
