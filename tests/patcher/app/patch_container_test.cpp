// The appended patch container: scanning, lookups and extraction.
#include "patcher/app/patch_container.h"

#include "patch_fixture.h"

using namespace fixture;

namespace {

// Points to the Python script that builds test containers, found relative to the test data folder.
std::string Script() { return std::string(VELMAR_TEST_DATA) + "/../patcher/app/make_container.py"; }

// Runs python, the script, the output path and then args, searching PATH for the interpreter and
// waiting with no time limit. A failed start or a nonzero exit fails the test, though an ASSERT
// returns only from this helper.
void MakeContainer(const std::string& out, std::vector<std::string> args) {
    args.insert(args.begin(), {VELMAR_PYTHON, Script(), out});
    platform::Process process;
    platform::ProcessStartOptions options;
    options.searchPath = true;
    ASSERT_TRUE(platform::StartProcess(args, options, process));
    platform::ProcessStatus status;
    process.Wait(-1, &status);
    ASSERT_TRUE(status.exited && status.code == 0);
}

}  // namespace

TEST(PatchContainer, ListsBuildsAndExtractsThePackage) {
    ScratchDir dir;
    // The package is 70003 bytes and the other file 6 bytes; both entries start from build 100,
    // leading to 200 and 300.
    WriteFile(dir.str("package"), std::string(70000, 'p') + "end");
    WriteFile(dir.str("other"), "second");
    MakeContainer(dir.str("prog.exe"),
                  {"--image-bytes", "5000", "--entry", "100", "200", dir.str("package"), "--entry",
                   "100", "300", dir.str("other")});
    PatchContainer container;
    ASSERT_EQ(container.OpenPatchContainer(W(dir.str("prog.exe"))), 0u);
    // Entries are listed in file order with duplicates kept.
    EXPECT_EQ(container.ListPatchSourceBuilds(), (std::vector<std::string>{"100", "100"}));
    EXPECT_EQ(container.GetNextPatchBuild("100"), "200");  // first entry wins
    EXPECT_EQ(container.GetNextPatchBuild("200"), "");
    // Extracting build 100 copies the first entry's bytes, while an unknown build gives 4 and
    // writes nothing.
    ASSERT_EQ(container.ExtractPatchArchive("100", W(dir.str("out.zip"))), 0u);
    EXPECT_EQ(ReadFile(dir.str("out.zip")), ReadFile(dir.str("package")));
    EXPECT_EQ(container.ExtractPatchArchive("999", W(dir.str("none.zip"))), 4u);
    EXPECT_FALSE(stdfs::exists(dir.str("none.zip")));
}

TEST(PatchContainer, OpenResults) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        BorinResult expected;
    } cases[] = {
        {"valid", {"--image-bytes", "9000"}, 0},
        {"image of exactly one step", {"--image-bytes", "4096"}, 0},
        {"byte appended", {"--image-bytes", "9000", "--trailing-bytes", "1"}, 2},
        {"size field too small", {"--image-bytes", "9000", "--size-delta", "-1"}, 2},
        {"magic at 4096k+1", {"--image-bytes", "9000", "--magic-shift", "1"}, 6},
    };
    ScratchDir dir;
    WriteFile(dir.str("package"), "data");
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--entry", "1", "2", dir.str("package")});
        MakeContainer(dir.str("prog.exe"), args);
        PatchContainer container;
        EXPECT_EQ(container.OpenPatchContainer(W(dir.str("prog.exe"))), c.expected) << c.name;
    }
    WriteFile(dir.str("plain.exe"), std::string(20000, 'x'));
    PatchContainer container;
    // A file with no container gives 6, and a missing file gives 2, leaving the container closed.
    EXPECT_EQ(container.OpenPatchContainer(W(dir.str("plain.exe"))), 6u);
    EXPECT_EQ(container.OpenPatchContainer(W(dir.str("missing.exe"))), 2u);
    EXPECT_FALSE(container.IsOpen());
}

// The program's own bytes may hold the magic at a step (the reader's
// constant does): such a place, whose size field is not the file's, is not
// taken for the header.
TEST(PatchContainer, AMagicInsideTheProgramIsPassedOver) {
    ScratchDir dir;
    WriteFile(dir.str("package"), "data");
    std::string image(9000, 'i');
    // The 9000-byte image carries the magic at offset 4096, one step in. With it, shifting the
    // appended magic gives 2 rather than the 6 seen in OpenResults.
    image.replace(4096, 8, "B0o1r2i3");
    WriteFile(dir.str("image"), image);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        BorinResult expected;
    } cases[] = {
        {"container behind", {}, 0},
        {"byte appended", {"--trailing-bytes", "1"}, 2},
        {"no container at the step", {"--magic-shift", "1"}, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(),
                    {"--image", dir.str("image"), "--entry", "1", "2", dir.str("package")});
        MakeContainer(dir.str("prog.exe"), args);
        PatchContainer container;
        EXPECT_EQ(container.OpenPatchContainer(W(dir.str("prog.exe"))), c.expected) << c.name;
        // Once the header behind the image is taken, its single entry is listed and extracts
        // exactly.
        if (c.expected == 0) {
            EXPECT_EQ(container.ListPatchSourceBuilds(), std::vector<std::string>{"1"});
            EXPECT_EQ(container.ExtractPatchArchive("1", W(dir.str("out"))), 0u);
            EXPECT_EQ(ReadFile(dir.str("out")), "data");
        }
    }
}

TEST(PatchContainer, ClosedOrEmptyContainerAnswersNothing) {
    ScratchDir dir;
    PatchContainer container;
    // Before any open, extraction gives 7, the list is empty and no next build is known.
    EXPECT_EQ(container.ExtractPatchArchive("1", W(dir.str("a"))), 7u);
    EXPECT_TRUE(container.ListPatchSourceBuilds().empty());
    EXPECT_EQ(container.GetNextPatchBuild("1"), "");

    // A container with no entries opens with 0 but lists nothing, and extraction gives 4, as it
    // does for an unknown build.
    MakeContainer(dir.str("empty.exe"), {"--image-bytes", "100"});
    ASSERT_EQ(container.OpenPatchContainer(W(dir.str("empty.exe"))), 0u);
    EXPECT_TRUE(container.ListPatchSourceBuilds().empty());
    EXPECT_EQ(container.ExtractPatchArchive("1", W(dir.str("a"))), 4u);
}

TEST(PatchContainer, LongNamesAndOversizedEntries) {
    ScratchDir dir;
    WriteFile(dir.str("package"), "data");
    std::string longName(40, '7');
    MakeContainer(dir.str("prog.exe"),
                  {"--image-bytes", "10", "--entry", longName, "2", dir.str("package")});
    PatchContainer container;
    ASSERT_EQ(container.OpenPatchContainer(W(dir.str("prog.exe"))), 0u);
    // The 40-character build name comes back cut to its first 31 characters, and lookups use the
    // cut form.
    EXPECT_EQ(container.ListPatchSourceBuilds(), std::vector<std::string>{longName.substr(0, 31)});
    EXPECT_EQ(container.GetNextPatchBuild(longName.substr(0, 31)), "2");

    // An entry claiming more bytes than the file holds creates no file.
    MakeContainer(dir.str("bad.exe"), {"--image-bytes", "10", "--entry", "1", "2",
                                       dir.str("package"), "--bad-entry-size"});
    ASSERT_EQ(container.OpenPatchContainer(W(dir.str("bad.exe"))), 0u);
    // --bad-entry-size makes the entry claim more bytes than the file holds; extraction then gives
    // 8.
    EXPECT_EQ(container.ExtractPatchArchive("1", W(dir.str("out"))), 8u);
    EXPECT_FALSE(stdfs::exists(dir.str("out")));
}
