// The description compiler's choice of output size and format, seen through
// the texture_probe helper over the fixture descriptions of tests/data/texture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace {

// The probe's one output line, or "exit <code>: <output>" when it failed.
std::string Probe(const std::string& description, const char* targets, const char* options,
                  const std::vector<std::string>& settings) {
    // The settings follow the three fixed arguments, one argument each.
    std::vector<std::string> args{VELMAR_TEST_BIN_DIR "/texture_probe",
                                  VELMAR_TEST_DATA "/texture/" + description, targets, options};
    args.insert(args.end(), settings.begin(), settings.end());
    platform::ProcessStartOptions start;
    start.captureOutput = true;
    platform::Process child;
    if (!platform::StartProcess(args, start, child))
        return "cannot start";
    std::string out;
    char buffer[512];
    long n;
    // All output is read before waiting, so the child is not left blocked on a full pipe. The loop
    // ends when ReadOutput returns zero or a negative value.
    while ((n = child.ReadOutput(buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    platform::ProcessStatus status;
    // Both a failed wait and an exit that is not normal give "did not exit", so they are kept
    // apart from a non-zero exit code.
    if (!child.Wait(-1, &status) || !status.exited)
        return "did not exit";
    // Trailing newlines are stripped so that the expected strings can be written without them.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    if (status.code != 0)
        return "exit " + std::to_string(status.code) + ": " + out;
    return out;
}

}  // namespace

// Each expected line gives the output size, format, alpha, kind, mip count and maximum size. The
// mip count is the number of halvings of the longer side down to 1, plus one: 512 gives 10, 48
// gives 6 (48, 24, 12, 6, 3, 1) and 1024 gives 11. In "android bias", a bias of -1 halves the 512
// limit to 256. In "bias wraps at 32", 33 acts as 1 and raises the 128 limit to 256. A bias large
// enough drives the maximum to 0x0 and the output to 1x1.
TEST(TextureDescriptionCompiler, SizesAndFormats) {
    struct Case {
        const char* name;
        const char* description;
        const char* targets;
        const char* options;
        std::vector<std::string> settings;
        const char* expected;
    } cases[] = {
        // Maximum size by targets; 4096 x 1024 keeps its aspect.
        {"android dxtc",
         "wide4096.texture.txt",
         "android;dxtc",
         "",
         {},
         "512x128 format 10 alpha 0 kind 0 mips 10 max 512x512"},
        {"ios",
         "wide4096.texture.txt",
         "ios",
         "",
         {},
         "256x256 format 1 alpha 1 kind 0 mips 9 max 256x256"},
        {"velmar dxtc",
         "wide4096.texture.txt",
         "velmar;dxtc",
         "",
         {},
         "2048x512 format 10 alpha 0 kind 0 mips 12 max 2048x2048"},
        // PVRTC squares first, then the limit applies.
        {"pvrtc unlimited",
         "wide1024.texture.txt",
         "ios;pvrtc",
         "-MaxTextureSize=4096,4096",
         {},
         "512x512 format 1 alpha 1 kind 0 mips 10 max 4096x4096"},
        {"pvrtc limited",
         "wide1024.texture.txt",
         "ios;pvrtc",
         "",
         {},
         "256x256 format 1 alpha 1 kind 0 mips 9 max 256x256"},
        // Squaring takes the largest power of two within the shorter side.
        {"pvrtc 96x64",
         "odd96x64.texture.txt",
         "ios",
         "",
         {},
         "64x64 format 1 alpha 1 kind 0 mips 7 max 256x256"},
        // Small textures: the long side must reach 64 (8 for etc1).
        {"dxtc 48 opaque",
         "opaque48.texture.txt",
         "dxtc",
         "",
         {},
         "48x48 format 3 alpha 0 kind 0 mips 6 max 2048x2048"},
        {"dxtc 48 alpha",
         "onebit48.texture.txt",
         "dxtc",
         "",
         {},
         "48x48 format 1 alpha 1 kind 2 mips 6 max 2048x2048"},
        {"etc1 48",
         "opaque48.texture.txt",
         "etc1",
         "",
         {},
         "48x48 format 28 alpha 0 kind 0 mips 6 max 2048x2048"},
        // Sides not multiples of 4 stay uncompressed whatever the grade; 100
        // is a multiple of 4 and compresses.
        {"100 opaque",
         "opaque100.texture.txt",
         "dxtc",
         "",
         {},
         "100x100 format 10 alpha 0 kind 0 mips 7 max 2048x2048"},
        {"102 opaque k1",
         "opaque102_k1.texture.txt",
         "dxtc",
         "",
         {},
         "102x102 format 3 alpha 0 kind 0 mips 7 max 2048x2048"},
        {"102 opaque k3",
         "opaque102_k3.texture.txt",
         "dxtc",
         "",
         {},
         "102x102 format 1 alpha 1 kind 0 mips 7 max 2048x2048"},
        {"102 graded k1",
         "graded102_k1.texture.txt",
         "dxtc",
         "",
         {},
         "102x102 format 1 alpha 1 kind 1 mips 7 max 2048x2048"},
        {"102 graded k2",
         "graded102_k2.texture.txt",
         "dxtc",
         "",
         {},
         "102x102 format 1 alpha 1 kind 1 mips 7 max 2048x2048"},
        // The grade table wins over the option unless options are forced.
        {"dxt5 not forced",
         "opaque256.texture.txt",
         "dxtc",
         "-Compression=dxt5",
         {},
         "256x256 format 10 alpha 0 kind 0 mips 9 max 2048x2048"},
        {"dxt5 forced",
         "opaque256.texture.txt",
         "dxtc",
         "-Compression=dxt5 -forceOptions",
         {},
         "256x256 format 12 alpha 1 kind 0 mips 9 max 2048x2048"},
        {"atc auto forced",
         "opaque256.texture.txt",
         "atc",
         "-Compression=auto -forceOptions",
         {},
         "256x256 format 25 alpha 0 kind 0 mips 9 max 2048x2048"},
        // One MaxTextureSize value sets only the width.
        {"max width only",
         "tall.texture.txt",
         "velmar;dxtc",
         "-MaxTextureSize=512",
         {},
         "256x1024 format 10 alpha 0 kind 0 mips 11 max 512x2048"},
        {"max both",
         "tall.texture.txt",
         "velmar;dxtc",
         "-MaxTextureSize=512,512",
         {},
         "128x512 format 10 alpha 0 kind 0 mips 10 max 512x512"},
        {"max wide",
         "wide4096.texture.txt",
         "velmar;dxtc",
         "-MaxTextureSize=512",
         {},
         "512x128 format 10 alpha 0 kind 0 mips 10 max 512x2048"},
        // Android edition settings.
        {"android bias",
         "opaque512.texture.txt",
         "android;velmar",
         "-MaxTextureSize=512,512",
         {"AndroidVelmarMaxTextureBias=-1"},
         "256x256 format 1 alpha 1 kind 0 mips 9 max 256x256"},
        {"android bias and size",
         "opaque512.texture.txt",
         "android;velmar",
         "-MaxTextureSize=512,512",
         {"AndroidVelmarMaxTextureBias=-1", "AndroidVelmarMaxTextureSize=128"},
         "128x128 format 1 alpha 1 kind 0 mips 8 max 128x128"},
        {"other edition's keys",
         "opaque512.texture.txt",
         "android;zekw",
         "-MaxTextureSize=512,512",
         {"AndroidVelmarMaxTextureBias=-1"},
         "512x512 format 1 alpha 1 kind 0 mips 10 max 512x512"},
        {"bias wraps at 32",
         "opaque512.texture.txt",
         "android;velmar",
         "-MaxTextureSize=128,128",
         {"AndroidVelmarMaxTextureBias=33"},
         "256x256 format 1 alpha 1 kind 0 mips 9 max 256x256"},
        {"bias to zero",
         "opaque512.texture.txt",
         "android;velmar",
         "",
         {"AndroidVelmarMaxTextureBias=-12"},
         "1x1 format 3 alpha 0 kind 0 mips 1 max 0x0"},
        // The default list with "auto"; "-Automip=none" reaches AutoMip.
        {"default opaque",
         "opaque256.texture.txt",
         "Velmar;DXTC",
         "-Automip=none -Compression=auto",
         {},
         "256x256 format 10 alpha 0 kind 0 mips 1 max 2048x2048"},
        {"default graded k3",
         "graded256.texture.txt",
         "Velmar;DXTC",
         "-Automip=none -Compression=auto",
         {},
         "256x256 format 12 alpha 1 kind 1 mips 1 max 2048x2048"},
        // A known option with a value outside its list fails the load.
        {"bad option value",
         "opaque256.texture.txt",
         "dxtc",
         "-MagFilter=fuzzy",
         {},
         "exit 1: load: bad value 'fuzzy' for MagFilter"},
    };
    // The case name labels each mismatch.
    for (const auto& c : cases)
        EXPECT_EQ(Probe(c.description, c.targets, c.options, c.settings), c.expected) << c.name;
}
