// VelmarUtil as the daemon's command host, against the daemon test peer: the
// registration, the replies to scripted requests byte for byte, the archive
// round trip, the heartbeat and the ends of the loop.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/patcher/support/peer_process.h"
#include "tests/util/package_fixtures.h"
#include "tests/util/tool_run.h"

namespace {

// Strings in host requests always carry their terminating zero.
std::string HostStr(const std::string& text) {
    // The length prefix counts the terminating zero. For example, HostStr("ab") is I32(3), then
    // "ab", then '\0': 7 bytes in all.
    return I32(static_cast<int32_t>(text.size() + 1)) + text + std::string(1, '\0');
}

// Layout of an archive request: command, stamp, path, the KUID count, then the 8-byte KUIDs back
// to back.
std::string Archive(int32_t command, int32_t stamp, const std::string& path,
                    const std::vector<std::string>& kuids) {
    std::string out =
        I32(command) + I32(stamp) + HostStr(path) + I32(static_cast<int32_t>(kuids.size()));
    for (const std::string& k : kuids)
        out += k;
    return out;
}

// An empty results log in its stream form.
const std::string kNoMessages = I32(0) + I32(0);

// Builds the peer script: the asset root, the requests in hex, and "host_then": "disconnect". The
// disconnect comes after the last request and is what ends the tool's loop.
std::string HostScript(const std::vector<std::string>& requests) {
    std::string list;
    for (const std::string& r : requests)
        list += std::string(list.empty() ? "" : ", ") + "\"" + Hex(r) + "\"";
    return R"({"asset_root": "@ROOT@/install/UserData/editing", "host_then": "disconnect", "host_requests": [)" +
           list + "]}";
}

// Turns each pair of hex digits into one byte. The loop needs i + 1 < size, so an odd trailing
// digit is dropped.
std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ToolCommandHost, ServesRequestsOneAfterAnotherUntilTheLinkDrops) {
    // Paths are taken from the program folder, where the tool works.
    const std::string saved = "../../start/saved.crak";
    const std::string kept = "../../start/kept.crak";
    // Replies match requests by index. The first four requests are unknown, cut short, claim too
    // many KUIDs, or lack a command id, and each must get an empty reply.
    const std::vector<std::string> requests = {
        I32(7),                                                             // unknown command
        I32(2) + I32(77) + I32(1000),                                       // path cut short
        I32(3) + I32(77) + HostStr(saved) + I32(0x10000000),                // count beyond the body
        "",                                                                 // no command id
        Archive(2, 77, saved, {Kuid(100, 1), Kuid(100, 3)}),                // save
        Archive(3, 77, saved, {Kuid(100, 1), Kuid(100, 3), Kuid(100, 2)}),  // install
        Archive(3, 78, saved, {Kuid(100, 1)}),                              // another stamp
        Archive(2, 5, kept, {Kuid(100, 1), Kuid(999, 9)}),                  // one without "kuid"
        Archive(3, 1, "../../start/v5.crak", {Kuid(100, 1)}),               // format 5
        I32(1) + HostStr("editing") + HostStr("Textures") + HostStr("dxtc"),  // texture conversion
        I32(0) + HostStr("editing") + HostStr("not/in/userdata"),             // validation
    };
    ToolInstall install(true, HostScript(requests));
    std::filesystem::create_directories(install.Root() + "/install/UserData/editing/100-1");
    // A container with the magic "crak", version 5 and 20 zero bytes. It lets the install request
    // report an unknown format.
    ToolInstall::Write(install.Start() + "/v5.crak", "crak" + I32(5) + std::string(20, '\0'));

    const ToolResult run = install.Run({"vadcommandhost", "-nimblog", "norender"});
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* line :
         {"VADCommandHost\n", "CommandHostCallback> unsupported commandID=7\n",
          "CommandHostCallback> VAD_CMDHOST_VALIDATE\n",
          "CommandHostCallback> VAD_CMDHOST_ARCHIVE_SAVETODISK\n",
          "CommandHostCallback> VAD_CMDHOST_ARCHIVE_INSTALL\n",
          "CommandHostCallback> VAD_CMDHOST_TEXTURECONVERT\n", "CommandHostCallback> complete\n",
          "VADCommandHost shutting down...\n"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << run.output;

    const auto frames = install.Frames();
    size_t registered = 0;
    // Finds the first registration frame (code 140). The ASSERT keeps frames[registered] within
    // range.
    while (registered < frames.size() && frames[registered].code != 140)
        ++registered;
    ASSERT_LT(registered, frames.size());
    EXPECT_EQ(frames[registered].id, 0);
    EXPECT_EQ(frames[registered].payload, "");
    std::vector<std::string> replies;
    for (const auto& f : frames)
        if (f.code == 141) {
            EXPECT_EQ(f.id, 0);
            replies.push_back(Unhex(f.payload));
        }
    ASSERT_EQ(replies.size(), requests.size());
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(replies[i], "") << i;
    // The save reply is an empty results log followed by int32 1.
    EXPECT_EQ(replies[4], kNoMessages + I32(1));
    // Both installed (with a results message each); the asset not in the file comes back.
    EXPECT_EQ(replies[5].substr(0, 8), I32(0) + I32(2));
    EXPECT_TRUE(EndsWith(replies[5], I32(1) + Kuid(100, 2))) << Hex(replies[5]);
    // With a different stamp there is one message, whose next int32 is 3 and whose text says the
    // archive cannot be read. <kuid:100:1> comes back.
    EXPECT_EQ(replies[6].substr(0, 12), I32(0) + I32(1) + I32(3));
    EXPECT_NE(replies[6].find("cannot be read"), std::string::npos);
    EXPECT_TRUE(EndsWith(replies[6], I32(1) + Kuid(100, 1)));
    // The save with the KUID lacking "kuid" returns an empty log and a count of 0.
    EXPECT_EQ(replies[7], kNoMessages + I32(0));
    EXPECT_NE(replies[8].find("unknown format version 5."), std::string::npos);
    EXPECT_TRUE(EndsWith(replies[8], I32(1) + Kuid(100, 1)));
    EXPECT_EQ(replies[9].substr(0, 12), I32(0) + I32(1) + I32(3));
    EXPECT_TRUE(EndsWith(replies[9], I32(0)));
    // The validation reply is an empty log followed by one zero byte.
    EXPECT_EQ(replies[10], kNoMessages + std::string(1, '\0'));

    // The install of the asset that was not local committed with the flag 8
    // of a writer of the same protocol.
    int commits = 0;
    for (const auto& f : frames)
        if (f.code == 34) {
            ++commits;
            // The payload's ninth byte (hex characters 16–17) must have bit 8 set. Exactly one
            // commit frame is allowed.
            EXPECT_NE(std::stoi(f.payload.substr(16, 2), nullptr, 16) & 8, 0) << f.payload;
        }
    EXPECT_EQ(commits, 1);

    // The second file holds the one asset whose container named itself.
    std::ifstream in(install.Start() + "/kept.crak", std::ios::binary);
    const std::string kept_bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    ASSERT_GT(kept_bytes.size(), 36u);
    // Bytes 12–15 hold the file size and 16–19 the value 5. Bytes 20–27 hold <kuid:100:1>, 28–31
    // the size minus 8, and 32–35 "OCS$". The file ends with eight 0xff bytes.
    EXPECT_EQ(kept_bytes.substr(12, 8), I32(static_cast<int32_t>(kept_bytes.size())) + I32(5));
    EXPECT_EQ(kept_bytes.substr(20, 8), Kuid(100, 1));
    EXPECT_EQ(kept_bytes.substr(28, 4), I32(static_cast<int32_t>(kept_bytes.size() - 8)));
    EXPECT_EQ(kept_bytes.substr(32, 4), "OCS$");
    EXPECT_EQ(kept_bytes.substr(kept_bytes.size() - 8), std::string(8, '\xff'));
    EXPECT_EQ(install.Record().find("\"error\""), std::string::npos) << install.Record();
}

// Polls the peer's record until the text appears; false after the deadline.
bool AwaitRecord(const ToolInstall& install, const std::string& text, int seconds) {
    // Re-reads the record every 20 ms until the text appears or the deadline passes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (install.Record().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(ToolCommandHost, SendsAHeartbeatAndStopsOnTerminate) {
    ToolInstall install;
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    options.workingDirectory = install.Start();
    testutil::ScopedProcess host;
    ASSERT_TRUE(platform::StartProcess(
        {install.Program(), "vadcommandhost", "-nimblog", "norender"}, options, host));
    // Waits first for registration and then for the first code-0 frame. The heartbeat must come at
    // least 4 seconds after registration.
    ASSERT_TRUE(AwaitRecord(install, "\"command_host\": true", 60));
    const auto registered = std::chrono::steady_clock::now();
    ASSERT_TRUE(AwaitRecord(install, "{\"code\": 0, \"id\": ", 60));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - registered).count();
    EXPECT_GE(seconds, 4.0);
    for (const auto& f : install.Frames())
        if (f.code == 0) {
            // Every heartbeat frame carries a non-zero id and an empty payload.
            EXPECT_NE(f.id, 0);
            EXPECT_EQ(f.payload, "");
        }

    ASSERT_TRUE(host.Signal(SIGTERM));
    std::string output;
    char buffer[4096];
    // Output is read to its end before Wait, so a full pipe cannot keep the host from exiting.
    for (long n; (n = host.ReadOutput(buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    platform::ProcessStatus status;
    // Gives the host up to 30 seconds to exit after SIGTERM. It must then exit with 0 and print
    // its shutdown line.
    ASSERT_TRUE(host.Wait(30000, &status));
    EXPECT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_NE(output.find("VADCommandHost shutting down...\n"), std::string::npos) << output;
}

}  // namespace

TEST(ToolCommandHost, TextureRequestConvertsForItsList) {
    const std::vector<std::string> requests = {
        I32(1) + HostStr("editing") + HostStr("tex") + HostStr("android;etc1"),
        I32(1) + HostStr("editing") + HostStr("bad") + HostStr("android;etc1"),
    };
    ToolInstall install(true, HostScript(requests));
    const std::filesystem::path editing = install.Root() + "/install/UserData/editing";
    std::filesystem::create_directories(editing / "tex");
    std::filesystem::create_directories(editing / "bad");
    std::filesystem::copy_file(VELMAR_TEST_DATA "/texture/opaque512.png", editing / "tex/big.png");
    // CompressionKind=1 in this description is what leads to the ETC1 output checked below.
    std::ofstream(editing / "tex/big.texture.txt") << "Primary=big.png\nCompressionKind=1\n";
    std::ofstream(editing / "bad/broken.texture.txt") << "Primary=nothing.png\n";

    const ToolResult run = install.Run({"vadcommandhost", "-nimblog", "norender"});
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> replies;
    for (const auto& f : install.Frames())
        if (f.code == 141)
            replies.push_back(Unhex(f.payload));
    ASSERT_EQ(replies.size(), 2u);
    // The successful conversion replies with an empty log and int32 2.
    EXPECT_EQ(replies[0], kNoMessages + I32(2));
    // One error naming the description's resource, then the answer 0.
    EXPECT_EQ(replies[1].substr(0, 12), I32(0) + I32(1) + I32(3));
    // The broken description's error message must contain "broken.convert-tex".
    EXPECT_NE(replies[1].find("broken.convert-tex"), std::string::npos) << Hex(replies[1]);
    EXPECT_TRUE(EndsWith(replies[1], I32(0)));

    // ETC1 (28) at no more than 256 x 256.
    std::ifstream in(editing / "tex/big.texture", std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(b.size(), 24u);
    // Bytes 8–15 hold "FTMM" and the format number 28. Bytes 16–23 hold 256 by 256, which is
    // smaller than the 512-pixel source.
    EXPECT_EQ(b.substr(8, 8), "FTMM" + I32(28));
    EXPECT_EQ(b.substr(16, 8), I32(256) + I32(256));
}
