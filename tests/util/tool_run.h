// Runs the built VelmarUtil as a child process from an install layout of its
// own (bin/VelmarUtil.exe beside its interface texts, UserData beside bin),
// optionally with the daemon test peer publishing that UserData.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "tests/patcher/support/peer_process.h"
#include "tests/platform/named_objects.h"

struct ToolResult {
    std::string output;  // standard output and error together
    int status = -1;
};

class ToolInstall {
public:
    // script: JSON script of the daemon peer, in which "@ROOT@" stands for
    // the install's parent folder; withPeer false starts none.
    explicit ToolInstall(bool withPeer = true, const std::string& script = "") {
        static int serial = 0;
        // Lower case throughout: the ownership block's key is the lower-cased path.
        root_ = "/tmp/velmar-util-" + std::to_string(platform::CurrentProcessId()) + "-" +
                std::to_string(++serial);
        (void)platform::fs::remove_tree(root_);  // scratch clean-up
        EXPECT_EQ(platform::fs::make_directory(root_ + "/install/bin", true), 0);
        EXPECT_EQ(platform::fs::make_directory(root_ + "/install/UserData", true), 0);
        EXPECT_EQ(platform::fs::make_directory(root_ + "/start", true), 0);
        Copy(std::string(VELMAR_BIN_DIR) + "/VelmarUtil", Program());
        EXPECT_EQ(platform::fs::make_directory(root_ + "/install/Data", true), 0);
        Copy(std::string(VELMAR_BIN_DIR) + "/../Data/InterfaceText.txt",
             root_ + "/install/Data/InterfaceText.txt");
        std::filesystem::permissions(Program(), std::filesystem::perms::owner_all);
        if (withPeer)
            StartPeer(script);
    }

    ~ToolInstall() {
        peer_.End();
        testutil::RemoveOwnershipBlock(root_ + "/install/UserData/assets.vdx");
        (void)platform::fs::remove_tree(root_);  // scratch clean-up
    }

    // Starts the peer of an install made without one, for a script that
    // names the install's own paths.
    void StartPeerWith(const std::string& script) { StartPeer(script); }
    // Starts the peer of an install made without one so that it joins the
    // ownership block already there, as a daemon does, instead of writing it.
    void StartJoiningPeer() { StartPeer("", true); }

    std::string Program() const { return root_ + "/install/bin/VelmarUtil.exe"; }
    std::string Start() const { return root_ + "/start"; }
    std::string Bin() const { return root_ + "/install/bin"; }
    std::string Root() const { return root_; }
    int port() const { return port_; }

    ToolResult Run(std::vector<std::string> args, const std::string& folder = "",
                   int waitMs = 60000) const {
        args.insert(args.begin(), Program());
        platform::ProcessStartOptions options;
        options.captureOutput = true;
        options.workingDirectory = folder.empty() ? Start() : folder;
        platform::Process process;
        ToolResult result;
        if (!platform::StartProcess(args, options, process))
            return result;
        char buffer[4096];
        for (long n; (n = process.ReadOutput(buffer, sizeof buffer)) > 0;)
            result.output.append(buffer, static_cast<size_t>(n));
        platform::ProcessStatus status;
        if (process.Wait(waitMs, &status))
            result.status = status.exited ? status.code : 1000 + status.signal;
        return result;
    }

    // The request frames the peer recorded: {code, id, payload hex}.
    struct Frame {
        int code;
        int id;
        std::string payload;
    };
    std::vector<Frame> Frames() const {
        std::vector<Frame> frames;
        std::ifstream in(record_);
        static const std::regex re(
            R"re(\{"code": (-?\d+), "id": (-?\d+), "payload": "([0-9a-f]*)"\})re");
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, re))
                frames.push_back({std::stoi(m[1]), std::stoi(m[2]), m[3]});
        }
        return frames;
    }
    // The frames once at least n of them have the code: the peer records a
    // one-way request on its own time, possibly after the program has ended.
    std::vector<Frame> FramesWithCode(int code, size_t n) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            std::vector<Frame> found;
            for (const Frame& f : Frames())
                if (f.code == code)
                    found.push_back(f);
            if (found.size() >= n || std::chrono::steady_clock::now() > deadline)
                return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    std::string Record() const {
        std::ifstream in(record_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

private:
    static void Copy(const std::string& from, const std::string& to) {
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    }

    void StartPeer(const std::string& script, bool join = false) {
        record_ = root_ + "/record.jsonl";
        std::vector<std::string> args = {
            VELMAR_PYTHON, std::string(VELMAR_TEST_DATA) + "/../peers/vad_peer.py",
            "--userdata",  root_ + "/install/userdata",
            "--record",    record_};
        if (!script.empty()) {
            std::string text = script;
            for (size_t at; (at = text.find("@ROOT@")) != std::string::npos;)
                text.replace(at, 6, root_);
            Write(root_ + "/script.json", text);
            args.push_back("--script");
            args.push_back(root_ + "/script.json");
        }
        if (join)
            args.push_back("--join");
        platform::ProcessStartOptions options;
        options.captureOutput = true;
        options.searchPath = true;
        if (!platform::StartProcess(args, options, peer_))
            return;
        std::string line;
        char c;
        while (peer_.ReadOutput(&c, 1) == 1 && c != '\n')
            line += c;
        if (line.rfind("READY ", 0) == 0)
            port_ = std::stoi(line.substr(6));
    }

    std::string root_;
    std::string record_;
    testutil::ScopedProcess peer_;
    int port_ = 0;
};

// The output without the null renderer's retry line, which every run without
// "norender" writes on standard error.
inline std::string WithoutRetryLine(std::string text) {
    const std::string line = "Unable to load render kernel. Retrying with -NullRender.\n";
    for (size_t p; (p = text.find(line)) != std::string::npos;)
        text.erase(p, line.size());
    return text;
}

// Lower-case hex of the bytes, as the daemon peer records payloads.
inline std::string Hex(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(c));
        out += h;
    }
    return out;
}
