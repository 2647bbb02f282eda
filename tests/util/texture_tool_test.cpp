// `compresstexture` as a child process: a tree compiled for the default
// list, and the lines and exit codes of its failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "tests/util/tool_run.h"

namespace fs = std::filesystem;

namespace {

// Runs the compresstexture command of the installed tool as a child process against folders under
// the editing folder, which the script given to ToolInstall names as the asset root. Describe
// builds a source description with its image beside it, Head reads the start of a produced file,
// and Names lists the regular files left in a tree, so tests can check both output bytes and side
// effects. The first test expects every description in a tree, whatever the case of its extension,
// to be compiled with status 0. The second covers an empty folder, a missing one, a folder outside
// the asset root and a description whose image is absent.
const std::string kOk = "OK (0 Errors, 0 Warnings)\n";
const char* kScript = R"({"asset_root": "@ROOT@/install/UserData/editing"})";

// Copies a fixture image and writes a description naming it.
void Describe(const fs::path& folder, const std::string& description, const char* fixture) {
    fs::create_directories(folder);
    // Two stems drop both extensions: "Brick.TEXTURE.TXT" gives "Brick", so the image is named
    // "Brick.png".
    const std::string image = fs::path(description).stem().stem().string() + ".png";
    fs::copy_file(fs::path(VELMAR_TEST_DATA "/texture") / fixture, folder / image);
    std::ofstream(folder / description) << "Primary=" << image << "\n";
}

std::string Head(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file shorter than 16 bytes yields all of its bytes.
    return b.substr(0, 16);
}

std::set<std::string> Names(const fs::path& root) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out.insert(fs::relative(e.path(), root).string());
    return out;
}

}  // namespace

TEST(ToolCompressTexture, CompilesEveryDescriptionOfTheTree) {
    ToolInstall install(true, kScript);
    const fs::path tree = install.Root() + "/install/UserData/editing/100-1";
    Describe(tree, "opaque.texture.txt", "opaque256.png");
    Describe(tree / "art", "Brick.TEXTURE.TXT", "graded256.png");
    const ToolResult run = install.Run({"compresstexture", tree.string()});
    EXPECT_EQ(WithoutRetryLine(run.output), kOk);
    EXPECT_EQ(run.status, 0);
    // NIRF, body size, FTMM, format: DXT1 for the opaque image, DXT5 for graded alpha.
    EXPECT_EQ(Head(tree / "opaque.texture").substr(8), std::string("FTMM\x0a\0\0\0", 8));
    EXPECT_EQ(Head(tree / "art" / "Brick.TEXTURE").substr(8), std::string("FTMM\x0c\0\0\0", 8));
    // No other files appear, so compiling writes only the .texture output next to each
    // description.
    EXPECT_EQ(Names(tree), (std::set<std::string>{"opaque.png", "opaque.texture",
                                                  "opaque.texture.txt", "art/Brick.png",
                                                  "art/Brick.TEXTURE", "art/Brick.TEXTURE.TXT"}));
}

TEST(ToolCompressTexture, FailuresAndTheirExitCodes) {
    ToolInstall install(true, kScript);
    const fs::path editing = install.Root() + "/install/UserData/editing";
    fs::create_directories(editing / "empty");
    {
        const ToolResult run = install.Run({"compresstexture", (editing / "empty").string()});
        EXPECT_EQ(WithoutRetryLine(run.output), kOk);
        EXPECT_EQ(run.status, 0);
    }
    {
        const std::string missing = (editing / "missing").string();
        const ToolResult run = install.Run({"compresstexture", missing});
        // A path that cannot be searched is one error, and the run ends with status 255.
        EXPECT_EQ(WithoutRetryLine(run.output), "- <NULL> : Unable to search path: '" + missing +
                                                    "'\nOK (1 Errors, 0 Warnings)\n");
        EXPECT_EQ(run.status, 255);
    }
    {
        const fs::path outside = install.Start() + "/loose";
        Describe(outside, "a.texture.txt", "opaque48.png");
        // "loose" resolves against the start folder, which lies outside the asset root, so the
        // description is found but reported with two errors.
        const ToolResult run = install.Run({"compresstexture", "loose"});
        const std::string out = WithoutRetryLine(run.output);
        EXPECT_NE(out.find("- <NULL> : Unable to determine relative path for '" +
                           (outside / "a.texture.txt").string() + "'\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("is not inside a known content folder"), std::string::npos) << out;
        EXPECT_NE(out.find("OK (2 Errors, 0 Warnings)"), std::string::npos) << out;
        EXPECT_EQ(run.status, 255);
    }
    {
        const fs::path folder = editing / "noimage";
        fs::create_directories(folder);
        std::ofstream(folder / "gone.texture.txt") << "Primary=gone.png\n";
        std::ofstream(folder / "gone.texture") << "old output";
        const ToolResult run = install.Run({"compresstexture", folder.string()});
        const std::string out = WithoutRetryLine(run.output);
        EXPECT_TRUE(out.find("could not be loaded") != std::string::npos ||
                    out.find("could not be read") != std::string::npos)
            << out;
        EXPECT_EQ(run.status, 255);
        // The old output has been removed and nothing new is written when the image cannot be
        // loaded.
        EXPECT_EQ(Names(folder), std::set<std::string>{"gone.texture.txt"});
    }
}
