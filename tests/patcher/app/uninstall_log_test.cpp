// The uninstall-log update, checked with the independent log tool.
#include "patcher/app/uninstall_log.h"

#include <cstring>

#include "patch_fixture.h"

using namespace fixture;

namespace {

std::string LogTool() { return std::string(VELMAR_TEST_DATA) + "/../tools/uninstall_log.py"; }

// The tool's standard output, or "failed: <code>".
std::string RunLogTool(std::vector<std::string> args) {
    // Prepends the interpreter and script path, so callers pass only the tool's own arguments.
    args.insert(args.begin(), {VELMAR_PYTHON, LogTool()});
    platform::Process process;
    platform::ProcessStartOptions options;
    options.searchPath = true;
    options.captureOutput = true;
    if (!platform::StartProcess(args, options, process))
        return "failed: start";
    std::string text;
    char buffer[4096];
    // Reads output until ReadOutput returns zero or less, then collects the exit status.
    for (long n; (n = process.ReadOutput(buffer, sizeof buffer)) > 0;)
        text.append(buffer, size_t(n));
    platform::ProcessStatus status;
    process.Wait(-1, &status);
    if (!status.exited || status.code != 0)
        return "failed: " + std::to_string(status.code) + ": " + text;
    return text;
}

void MakeLog(const std::string& path, int streamBytes) {
    // make prints nothing on success, so any output or "failed:" text fails this assertion.
    ASSERT_EQ(RunLogTool({"make", path, "--stream-bytes", std::to_string(streamBytes)}), "");
}

void AddedManifest(const std::string& patch, const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& p : paths)
        text += p + "\r\n\r\n\r\n";
    WriteFile(patch + "/addedFiles.txt", text);
}

}  // namespace

TEST(UninstallLog, AppendsDeleteRecordsBeforeTheTail) {
    // Stream sizes around block borders: a last block under 28 bytes, one
    // exactly full, and a stream that needs new blocks for the records.
    for (int streamBytes : {4096 + 4, 8192, 12000}) {
        ScratchDir dir;
        std::string install = dir.str("install"), patch = dir.str("patch");
        stdfs::create_directories(install);
        MakeLog(install + "/unins000.dat", streamBytes);
        std::string old = ReadFile(install + "/unins000.dat");
        std::vector<std::string> paths = {"bin\\new.dll", "maps\\added.txt"};
        // Only the 12000-byte stream gets 120 extra paths; the other two sizes log just the two
        // paths.
        for (int i = 0; i < (streamBytes == 12000 ? 120 : 0); ++i)
            paths.push_back("many\\file" + std::to_string(i) + ".bin");
        AddedManifest(patch, paths);

        BackupList backups;
        ASSERT_TRUE(UpdateUninstallLog(W(install), W(patch), &backups)) << streamBytes;
        std::string log = install + "/unins000.dat";
        std::string now = ReadFile(log);
        size_t stream = size_t(streamBytes);
        for (const std::string& p : paths)
            stream += 10 + install.size() + 1 + p.size() + 2;
        EXPECT_EQ(RunLogTool({"check", log}), "records=" + std::to_string(17 + paths.size()) +
                                                  " end=" + std::to_string(now.size()) +
                                                  " stream=" + std::to_string(stream) + "\n")
            << streamBytes;
        std::string tail = RunLogTool({"tail", log, "2"});
        EXPECT_EQ(tail, install + "/" + paths[paths.size() - 2] + "\n" + install + "/" +
                            paths.back() + "\n")
            << streamBytes;
        // The first 324 bytes of the log must be unchanged.
        EXPECT_EQ(now.compare(0, 324, old, 0, 324), 0);
        EXPECT_FALSE(stdfs::exists(install + "/unins000_temp.dat"));
        // Exactly one backup is recorded, and the .pbk file holds the log as it was before the
        // update.
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(ReadFile(install + "/unins000.dat.pbk"), old);
    }
}

TEST(UninstallLog, LongPathUsesTheWordLengthForm) {
    ScratchDir dir;
    std::string install = dir.str("install"), patch = dir.str("patch");
    stdfs::create_directories(install);
    MakeLog(install + "/unins000.dat", 500);
    // Sized so the full path is exactly 300 characters, a length one byte cannot hold.
    std::string relative = std::string(300 - install.size() - 1, 'x');
    AddedManifest(patch, {relative});
    ASSERT_TRUE(UpdateUninstallLog(W(install), W(patch)));
    std::string log = ReadFile(install + "/unins000.dat");
    std::string full = install + "/" + relative;
    ASSERT_EQ(full.size(), 300u);
    std::string expected("\x82\0\0\0\0\0", 6);
    expected += std::string("\x30\x01\0\0", 4);  // data size 304
    // FD, then 300 as a little-endian word (2C 01), the path, and FF: 3 + 300 + 1 = 304 data
    // bytes.
    expected += std::string("\xFD\x2C\x01", 3) + full + "\xFF";
    EXPECT_NE(log.find(expected), std::string::npos);
    EXPECT_EQ(RunLogTool({"tail", install + "/unins000.dat", "1"}), full + "\n");
}

TEST(UninstallLog, NothingToDo) {
    ScratchDir dir;
    std::string install = dir.str("install"), patch = dir.str("patch");
    stdfs::create_directories(install);
    AddedManifest(patch, {"a.txt"});
    // Without unins000.dat the update still succeeds and creates nothing.
    EXPECT_TRUE(UpdateUninstallLog(W(install), W(patch)));  // no log
    EXPECT_TRUE(stdfs::is_empty(install));

    // A record stream shorter than its tail is left alone.
    MakeLog(install + "/unins000.dat", 20);
    std::string old = ReadFile(install + "/unins000.dat");
    EXPECT_TRUE(UpdateUninstallLog(W(install), W(patch)));
    EXPECT_EQ(ReadFile(install + "/unins000.dat"), old);
    EXPECT_FALSE(stdfs::exists(install + "/unins000_temp.dat"));

    // No added files: the log is not rewritten.
    MakeLog(install + "/unins000.dat", 300);
    old = ReadFile(install + "/unins000.dat");
    // The manifest is rewritten as empty against a fresh 300-byte log.
    AddedManifest(patch, {});
    EXPECT_TRUE(UpdateUninstallLog(W(install), W(patch)));
    EXPECT_EQ(ReadFile(install + "/unins000.dat"), old);
}

TEST(UninstallLog, Crc32MatchesZlib) {
    // The nine ASCII digits are the usual CRC-32 check input, and 0xCBF43926 is the value zlib's
    // crc32 returns for them. The test compares value straight after one update from the all-ones
    // start.
    const uint8_t text[] = "123456789";
    uint32_t value = 0xFFFFFFFFu;
    Crc32Update(value, text, 9);
    EXPECT_EQ(value, 0xCBF43926u);
}
