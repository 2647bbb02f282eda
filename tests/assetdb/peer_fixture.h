// A test fixture that runs the daemon test peer, opens the link to it and
// reads back the frames the peer recorded.
#pragma once

#include <cctype>

#include "foundation/data/user_data_paths.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/asset_requests.h"
#include "assetdb/daemon_link.h"
#include "assetdb/http_request.h"
#include "foundation/data/user_data_paths.h"
#include "platform/process.h"
#include "tests/assetdb/wire_bytes.h"
#include "tests/patcher/support/peer_process.h"

namespace peer {

// One frame the client sent, as the peer recorded it.
struct Frame {
    int32_t code;
    int32_t id;
    std::string payload;  // hex
};

class PeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "velmar-requests-XXXXXX").string();
        dir_ = pattern;
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        // The block is named by the lower-cased UserData path; the folder on
        // disk keeps its case.
        userData_ = dir_ + "/UserData";
        fs::create_directories(userData_);
        std::string key = userData_;
        for (char& ch : key)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        record_ = dir_ + "/record.jsonl";
        std::vector<std::string> args = {
            VELMAR_PYTHON, std::string(VELMAR_TEST_DATA) + "/../peers/vad_peer.py",
            "--userdata",  key,
            "--record",    record_};
        platform::ProcessStartOptions options;
        options.captureOutput = true;
        ASSERT_TRUE(platform::StartProcess(args, options, peer_, nullptr));
        std::string line;
        char c;
        while (peer_.ReadOutput(&c, 1) == 1 && c != '\n')
            line += c;
        ASSERT_EQ(line.rfind("READY ", 0), 0u) << line;
        VADSetLinkTimingForTest(50, 2000, 2000);
        StoreInstallPath(Nimb::File::Path(dir_.c_str()));
        VADOpenOptions options_;
        options_.flags[kVADOpenStartDaemon] = 0;
        options_.flags[kVADOpenRestartOnRequest] = 0;
        ASSERT_TRUE(VADOpenDatabase(options_));
        VADCreateHttpService();
    }

    void TearDown() override {
        VADDestroyHttpService();
        VADCloseDatabase();
        peer_.End();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // Every line the peer recorded so far.
    std::vector<std::string> Lines() {
        std::ifstream in(record_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    // The request frames recorded so far (the handshake and goodbye left out).
    std::vector<Frame> Frames() {
        std::vector<Frame> frames;
        for (const std::string& line : Lines()) {
            if (line.rfind("{\"code\": ", 0) != 0)
                continue;
            Frame f;
            f.code = std::atoi(line.c_str() + 9);
            f.id = std::atoi(line.c_str() + line.find("\"id\": ") + 6);
            size_t p = line.find("\"payload\": \"") + 12;
            f.payload = line.substr(p, line.find('"', p) - p);
            frames.push_back(f);
        }
        return frames;
    }

    std::vector<Frame> FramesWithCode(int32_t code) {
        std::vector<Frame> out;
        for (const Frame& f : Frames())
            if (f.code == code)
                out.push_back(f);
        return out;
    }

    // The value of the first recorded line starting {"<key>": "...
    std::string Recorded(const std::string& key) {
        const std::string head = "{\"" + key + "\": \"";
        for (const std::string& line : Lines()) {
            if (line.rfind(head, 0) == 0)
                return line.substr(head.size(), line.rfind('"') - head.size());
        }
        return "";
    }

    // Lines in which the peer reports a body that does not match.
    std::vector<std::string> Errors() {
        std::vector<std::string> out;
        for (const std::string& line : Lines())
            if (line.rfind("{\"error\"", 0) == 0)
                out.push_back(line);
        return out;
    }

    // A transaction after one-way sends: once it is answered, the peer has
    // recorded everything sent before it.
    void Barrier() { ASSERT_TRUE(VADIsReady()); }

    std::string dir_, userData_, record_;
    testutil::ScopedProcess peer_;
};

inline std::string Hex(const wire::Bytes& bytes) { return wire::Hex(bytes); }

}  // namespace peer
