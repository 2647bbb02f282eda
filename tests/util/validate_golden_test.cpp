// `validate` end to end against the daemon test peer: the summary of each
// fixture asset is its golden file; a batch that validates one asset twice
// prints the same lines twice; the command host's validation request returns
// the same findings in its reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kernel/dynamic_buffer.h"
#include "foundation/data/results_log.h"
#include "foundation/data/tbuffer.h"
#include "tests/util/package_fixtures.h"
#include "tests/util/tool_run.h"
#include "tests/util/validate_fixture.h"
#include "util/results_summary.h"

namespace {

using validate_fixture::Golden;

struct Case {
    const char* golden;
    const char* kuid;
    const char* folder;  // below "editing"
};

// User 1003 is unknown to the peer; the asset-level checks decide by build
// and kind whether its user id is looked at.
const Case kCases[] = {
    {"future_build", "<kuid:1003:4>", "1003-4"},
    {"no_build", "<kuid:1003:3>", "1003-3"},
    {"water", "<kuid:1003:5>", "1003-5"},
    {"unknown_user_29", "<kuid:1003:1>", "1003-1"},
    {"unknown_user_28", "<kuid:1003:2>", "1003-2"},
    {"negative_user", "<kuid:-2:3>", "-2-3"},
    {"textures_and_export", "<kuid:100:26>", "100-26"},
    {"failed_config", "<kuid:100:27>", "100-27"},
    {"clean", "<kuid:100:28>", "100-28"},
};

std::string HostStr(const std::string& text) {
    return I32(static_cast<int32_t>(text.size() + 1)) + text + std::string(1, '\0');
}

std::string Unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The summary of a results log in its stream form (the command host's reply
// without its result byte).
std::string SummaryOfStream(const std::string& bytes) {
    TBuffer in(new Nimb::DynamicBuffer(0, 512), true);
    EXPECT_EQ(in.Write(bytes.data(), bytes.size()), bytes.size());
    in.Seek(0, 0);
    ResultsLog log;
    log.ReadFromStream(in);
    return FormatResultsSummary(log);
}

TEST(ToolValidateGolden, SummariesMatchTheGoldenFiles) {
    ToolInstall install(true, validate_fixture::kScript);
    validate_fixture::Install(install);
    size_t reported = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.golden);
        const ToolResult r = install.Run({"validate", c.kuid, "norender"});
        EXPECT_EQ(r.status, 0);
        const std::string golden = Golden(c.golden);
        ASSERT_FALSE(golden.empty());
        EXPECT_EQ(WithoutRetryLine(r.output), golden);
        // Only an asset without errors goes to the daemon as checked.
        const size_t now = install.FramesWithCode(64, 0).size();
        EXPECT_EQ(now - reported, golden.find("(0 Errors") != std::string::npos ? 1u : 0u);
        reported = now;
    }
    EXPECT_EQ(install.Record().find("\"error\""), std::string::npos) << install.Record();
}

TEST(ToolValidateGolden, TheSameAssetTwiceInABatchPrintsTheSameLines) {
    ToolInstall install(true, validate_fixture::kScript);
    validate_fixture::Install(install);
    ToolInstall::Write(install.Start() + "/twice.txt",
                       "validate <kuid:100:26> norender\nvalidate <kuid:1003:1> norender\n"
                       "validate <kuid:100:26> norender\n");
    const ToolResult r = install.Run({"@twice.txt"});
    const std::string once = Golden("textures_and_export") + "\n";
    EXPECT_EQ(WithoutRetryLine(r.output), once + Golden("unknown_user_29") + "\n" + once);
}

TEST(ToolValidateGolden, TheCommandHostRepliesWithTheSameFindings) {
    ToolInstall host(false);
    validate_fixture::Install(host);
    std::string list;
    for (const Case& c : kCases) {
        const std::string folder = validate_fixture::Editing(host) + "/" + c.folder;
        list += std::string(list.empty() ? "" : ", ") + "\"" +
                Hex(I32(0) + HostStr("") + HostStr(folder)) + "\"";
    }
    host.StartPeerWith(
        std::string(validate_fixture::kScript)
            .insert(1, "\"host_then\": \"disconnect\", \"host_requests\": [" + list + "], "));
    const ToolResult run = host.Run({"vadcommandhost", "norender"});
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<std::string> replies;
    for (const auto& f : host.Frames())
        if (f.code == 141)
            replies.push_back(Unhex(f.payload));
    ASSERT_EQ(replies.size(), std::size(kCases));
    for (size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE(kCases[i].golden);
        ASSERT_FALSE(replies[i].empty());
        const std::string golden = Golden(kCases[i].golden);
        EXPECT_EQ(SummaryOfStream(replies[i].substr(0, replies[i].size() - 1)), golden);
        // Valid: no errors, and the daemon took the folder.
        EXPECT_EQ(replies[i].back(), golden.find("(0 Errors") != std::string::npos ? 1 : 0);
    }
}

}  // namespace
