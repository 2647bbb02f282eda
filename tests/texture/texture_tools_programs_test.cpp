// Our stand-in tools run as programs: the command lines they accept, what
// they refuse (with no output file left), and the files they write.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "texture/bitmap_file.h"
#include "tools/pvrtc_encoder.h"

namespace {

// Each test gets a fresh temporary root holding two square bitmaps, 16 and 12 pixels wide, each
// saved as both BMP and TGA. The 12-pixel one lets a test show that a side that is not a power of
// two is refused.
class ToolProgramsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // make_temp_directory reports success as 0 and fills root_. The ASSERT ends SetUp early,
        // so no test body runs without a root.
        ASSERT_EQ(platform::fs::make_temp_directory("tool-programs", root_), 0);
        for (uint32_t side : {16u, 12u}) {
            auto b = Nimb::Bitmap::Create(side, side, Nimb::kPixelBGRA32);
            // A row holds side * 4 bytes because BGRA32 pixels take four bytes. The pattern x*7 +
            // y*13, cut to eight bits, varies across the image: byte 1 of row 2 is 7 + 26 = 33.
            for (uint32_t y = 0; y < side; ++y)
                for (uint32_t x = 0; x < side * 4; ++x)
                    b->Row(y)[x] = uint8_t(x * 7 + y * 13);
            const std::string stem = root_ + "/s" + std::to_string(side);
            ASSERT_TRUE(texture_files::SaveBitmapFile(stem + ".bmp", *b));
            ASSERT_TRUE(texture_files::SaveBitmapFile(stem + ".tga", *b));
        }
    }
    // Removes the whole root, including any output the tools wrote, and expects the removal to
    // succeed.
    void TearDown() override { EXPECT_EQ(platform::fs::remove_tree(root_), 0); }

    // The tool's exit code; -1 when it could not be run.
    int Run(const char* tool, std::vector<std::string> args) {
        // The tool's full path becomes argv[0]. VELMAR_BIN_DIR is a string literal joined to "/"
        // at compile time.
        args.insert(args.begin(), std::string(VELMAR_BIN_DIR "/") + tool);
        platform::ProcessStartOptions options;
        options.captureOutput = true;  // keeps the usage texts out of the test's output
        platform::Process process;
        if (!platform::StartProcess(args, options, process))
            return -1;
        char buffer[512];
        // Output is read until ReadOutput gives 0 or less, so a tool that writes more than the
        // pipe holds cannot stall before it exits.
        while (process.ReadOutput(buffer, sizeof buffer) > 0) {
        }
        platform::ProcessStatus status;
        // Wait(-1) waits with no time limit. A process that ended without a normal exit, such as
        // by a signal, also gives -1.
        return process.Wait(-1, &status) && status.exited ? status.code : -1;
    }
    std::vector<uint8_t> Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // Reads the whole file as bytes. A missing file gives an empty vector.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string root_;
};

}  // namespace

TEST_F(ToolProgramsTest, RefusedCommandLinesLeaveNoOutput) {
    const std::string out = root_ + "/out";
    const struct {
        const char* name;
        const char* tool;
        std::vector<std::string> args;
    } cases[] = {
        {"pvr: no format", "PVRTexTool.exe", {"-o", out, "-i", root_ + "/s16.bmp"}},
        {"pvr: other format",
         "PVRTexTool.exe",
         {"-f", "PVRTC2", "-o", out, "-i", root_ + "/s16.bmp"}},
        {"pvr: side not a power of two",
         "PVRTexTool.exe",
         {"-f", "PVRTC4", "-o", out, "-i", root_ + "/s12.bmp"}},
        {"pvr: missing input",
         "PVRTexTool.exe",
         {"-f", "PVRTC4", "-o", out, "-i", root_ + "/x.bmp"}},
        {"pvr: unknown switch", "PVRTexTool.exe", {"-f", "PVRTC4", "-q", "-o", out, "-i", "x"}},
        {"atc: unknown code",
         "TheCompressonator.exe",
         {"-convert", root_ + "/s16.tga", out, "+fourCC", "DXT1"}},
        {"atc: no -convert", "TheCompressonator.exe", {root_ + "/s16.tga", out, "+fourCC", "ATCI"}},
        {"atc: one file", "TheCompressonator.exe", {"-convert", out, "+fourCC", "ATCI"}},
    };
    // Each refused command line must exit with 1. Because out is never created in this loop, a
    // case that wrote it would also fail the check for every later case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.tool, c.args), 1);
        EXPECT_FALSE(platform::fs::exists(out));
    }
    // Without -overwrite an existing output stays as it was.
    std::ofstream(out) << "old";
    EXPECT_EQ(
        Run("TheCompressonator.exe", {"-convert", root_ + "/s16.tga", out, "+fourCC", "ATC "}), 1);
    EXPECT_EQ(Read(out), std::vector<uint8_t>({'o', 'l', 'd'}));
}

TEST_F(ToolProgramsTest, FilesHoldTheHeaderAndTheLevels) {
    const std::string pvr = root_ + "/a.pvr";
    ASSERT_EQ(Run("PVRTexTool.exe", {"-f", "PVRTC4", "-m", "-o", pvr, "-i", root_ + "/s16.bmp"}),
              0);
    std::vector<uint8_t> file = Read(pvr);
    // 16, 8, 4, 2, 1: 128 bytes, then four levels of at least 32.
    ASSERT_EQ(file.size(), 52u + 128 + 4 * 32);
    // Bytes 0–3 hold the header length, 12–15 the mip count and 20–23 the data size. Bytes 44–47
    // spell "PVR!".
    EXPECT_EQ(platform::LoadLE32(&file[0]), 52u);
    EXPECT_EQ(platform::LoadLE32(&file[12]), 4u);  // mips below the top
    EXPECT_EQ(platform::LoadLE32(&file[20]), 128u + 4 * 32);
    EXPECT_EQ(std::string(file.begin() + 44, file.begin() + 48), "PVR!");

    // Without -m only the top level is written: 52 + 128 = 180 bytes.
    ASSERT_EQ(Run("PVRTexTool.exe", {"-f", "PVRTC4", "-o", pvr, "-i", root_ + "/s16.bmp"}), 0);
    EXPECT_EQ(Read(pvr).size(), 52u + 128);

    const std::string dds = root_ + "/a.dds";
    const struct {
        const char* code;
        size_t bytes;
    } codes[] = {{"ATC ", 16 * 16 / 2}, {"ATCE", 16 * 16}, {"ATCI", 16 * 16}};
    for (const auto& c : codes) {
        SCOPED_TRACE(c.code);
        // -overwrite lets each pass replace the file left by the previous pass. Without it the run
        // would exit 1, as the refusal test shows.
        ASSERT_EQ(Run("TheCompressonator.exe",
                      {"-convert", "-overwrite", root_ + "/s16.tga", dds, "+fourCC", c.code}),
                  0);
        file = Read(dds);
        ASSERT_EQ(file.size(), 52 + c.bytes);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "DDS ");
        // The four-character code given on the command line appears at bytes 20–23.
        EXPECT_EQ(std::string(file.begin() + 20, file.begin() + 24), c.code);
    }
}
