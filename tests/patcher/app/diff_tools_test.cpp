// The binary-diff tools: making and applying diffs, and their exit codes.
#include "patch_fixture.h"

using namespace fixture;

namespace {

// Test-binary paths are built from BinDir(), so both tools must sit in the same build output
// folder.
std::string Jpatch() { return BinDir() + "/jpatchl-w32.exe"; }
std::string Converter() { return BinDir() + "/NAConverter.exe"; }

// Gives reproducible pseudo-random bytes. Each step advances a linear congruential state and keeps
// its top 8 bits, so the same size and seed always give the same content.
std::string Pattern(size_t size, uint32_t seed) {
    std::string s(size, ' ');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = char(seed >> 24);
    }
    return s;
}

}  // namespace

TEST(DiffTools, RoundTripsAndStaysSmall) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::string oldBytes, newBytes;
    } cases[] = {
        {"small edit in a large file", Pattern(300000, 1), ""},
        {"from empty", "", "all new"},
        {"to empty", "all old", ""},
    };
    // The first case's new file is its old one with 10 bytes overwritten at offset 150000 and
    // "tail" appended. That makes 300004 bytes that differ from the old file in only 14 places.
    cases[0].newBytes = cases[0].oldBytes;
    cases[0].newBytes.replace(150000, 10, "0123456789");
    cases[0].newBytes += "tail";
    // Each case goes through both appliers from the same diff: jpatchl-w32.exe and the patchapply
    // mode of NAConverter.exe. Both must rebuild the new bytes exactly, and old, new and d are
    // rewritten each round.
    for (const Case& c : cases) {
        WriteFile(dir.str("old"), c.oldBytes);
        WriteFile(dir.str("new"), c.newBytes);
        ASSERT_EQ(RunProgram({Jpatch(), "create", dir.str("old"), dir.str("new"), dir.str("d")}), 0)
            << c.name;
        ASSERT_EQ(RunProgram({Jpatch(), dir.str("old"), dir.str("d"), dir.str("out")}), 0)
            << c.name;
        EXPECT_EQ(ReadFile(dir.str("out")), c.newBytes) << c.name;
        ASSERT_EQ(
            RunProgram({Converter(), "patchapply", dir.str("old"), dir.str("d"), dir.str("out2")}),
            0);
        EXPECT_EQ(ReadFile(dir.str("out2")), c.newBytes) << c.name;
    }
    // After the loop, d holds the diff of the last case, "all old" to empty, which must stay under
    // 200 bytes. The 300000-byte case is then diffed again, and its diff must stay under 1000
    // bytes.
    EXPECT_LT(stdfs::file_size(dir.str("d")), 200u);
    WriteFile(dir.str("old"), cases[0].oldBytes);
    WriteFile(dir.str("new"), cases[0].newBytes);
    ASSERT_EQ(RunProgram({Jpatch(), "create", dir.str("old"), dir.str("new"), dir.str("d")}), 0);
    EXPECT_LT(stdfs::file_size(dir.str("d")), 1000u);
}

TEST(DiffTools, ExitCodes) {
    ScratchDir dir;
    // The setup is a valid diff from old to new and an unrelated old file of the same size. It
    // adds a 100-byte file that is not a diff, the diff cut short by 5 bytes, and the diff with
    // one byte past its middle XORed with 0x55.
    std::string oldBytes = Pattern(5000, 2), newBytes = oldBytes + "more";
    WriteFile(dir.str("old"), oldBytes);
    WriteFile(dir.str("new"), newBytes);
    WriteFile(dir.str("other"), Pattern(5000, 3));
    WriteFile(dir.str("junk"), std::string(100, 'j'));
    ASSERT_EQ(RunProgram({Jpatch(), "create", dir.str("old"), dir.str("new"), dir.str("d")}), 0);
    std::string diff = ReadFile(dir.str("d"));
    WriteFile(dir.str("cut"), diff.substr(0, diff.size() - 5));
    std::string flipped = diff;
    flipped[flipped.size() / 2 + 28] ^= 0x55;
    WriteFile(dir.str("flipped"), flipped);
    // The cases expect 1 for wrong arguments or an old file the diff was not made from, and 2 for
    // a missing old file. They expect 3 for a missing, foreign, truncated or damaged diff, and 4
    // when the output path's folder does not exist.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {"too few arguments", {Jpatch(), dir.str("old"), dir.str("d")}, 1},
        {"other old file", {Jpatch(), dir.str("other"), dir.str("d"), dir.str("o")}, 1},
        {"archive tool without its word",
         {Converter(), "apply", dir.str("old"), dir.str("d"), dir.str("o")},
         1},
        {"archive tool, other old file",
         {Converter(), "patchapply", dir.str("other"), dir.str("d"), dir.str("o")},
         1},
        {"old file missing", {Jpatch(), dir.str("nope"), dir.str("d"), dir.str("o")}, 2},
        {"diff missing", {Jpatch(), dir.str("old"), dir.str("nope"), dir.str("o")}, 3},
        {"not a diff", {Jpatch(), dir.str("old"), dir.str("junk"), dir.str("o")}, 3},
        {"cut diff", {Jpatch(), dir.str("old"), dir.str("cut"), dir.str("o")}, 3},
        {"damaged diff", {Jpatch(), dir.str("old"), dir.str("flipped"), dir.str("o")}, 3},
        {"output folder missing",
         {Jpatch(), dir.str("old"), dir.str("d"), dir.str("no/such/o")},
         4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunProgram(c.args), c.code) << c.name;
        // No failing run may leave anything at the name o, whether partial or complete.
        EXPECT_FALSE(stdfs::exists(dir.str("o"))) << c.name;
    }
}

TEST(DiffTools, OutputNeverGoesThroughAPlantedLink) {
    ScratchDir dir;
    std::string oldBytes = Pattern(4000, 4), newBytes = oldBytes + "patched";
    WriteFile(dir.str("old"), oldBytes);
    WriteFile(dir.str("new"), newBytes);
    ASSERT_EQ(RunProgram({Jpatch(), "create", dir.str("old"), dir.str("new"), dir.str("d")}), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
    } cases[] = {
        {"jpatchl-w32.exe", {Jpatch(), dir.str("old"), dir.str("d"), dir.str("out")}},
        {"NAConverter.exe patchapply",
         {Converter(), "patchapply", dir.str("old"), dir.str("d"), dir.str("out")}},
    };
    for (const Case& c : cases) {
        // Each tool runs twice: once with a symlink to victim planted at the temporary name
        // out.~ptmp.pbk, and once with a stale regular file there. out is removed first, so each
        // run starts without an output.
        for (bool link : {true, false}) {
            stdfs::remove(dir.str("out"));
            WriteFile(dir.str("victim"), "victim");
            stdfs::remove(dir.str("out.~ptmp.pbk"));
            if (link)
                stdfs::create_symlink(dir.str("victim"), dir.str("out.~ptmp.pbk"));
            else
                WriteFile(dir.str("out.~ptmp.pbk"), "stale partial output");
            EXPECT_EQ(RunProgram(c.args), 0) << c.name;
            // The run must succeed without writing through the link. victim keeps its text, out is
            // a regular file holding the new bytes, and the temporary name is gone. symlink_status
            // makes a leftover dangling link still count as existing.
            EXPECT_EQ(ReadFile(dir.str("victim")), "victim")
                << c.name << (link ? " through a link" : "");
            EXPECT_FALSE(stdfs::is_symlink(dir.str("out"))) << c.name;
            EXPECT_EQ(ReadFile(dir.str("out")), newBytes) << c.name;
            EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir.str("out.~ptmp.pbk")))) << c.name;
        }
    }
}

// Called by hand without arguments or with "--help", each tool shows its
// usage on standard error, nothing on standard output, and ends with 2.
TEST(DiffTools, AskedForUsageTheyShowIt) {
    ScratchDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* usage;  // the usage's first line
    } cases[] = {
        {{Jpatch()}, "usage: jpatchl-w32.exe <old file> <diff file> <new file>\n"},
        {{Jpatch(), "--help"}, "usage: jpatchl-w32.exe <old file> <diff file> <new file>\n"},
        {{Converter()},
         "usage: NAConverter.exe patchapply <old archive> <diff file> <new archive>\n"},
        {{Converter(), "--help"},
         "usage: NAConverter.exe patchapply <old archive> <diff file> <new archive>\n"},
    };
    for (const Case& c : cases) {
        // The shell runs the tool with its arguments, sending standard output to out and standard
        // error to err. Both files sit in the scratch folder, passed as $0; exec keeps the tool's
        // own exit code.
        std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" >\"$0/out\" 2>\"$0/err\"",
                                      dir.str()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // The label is only used in failure messages; it is the tool path or "--help".
        const std::string name = c.args.back();
        EXPECT_EQ(RunProgram(argv), 2) << name;
        EXPECT_EQ(ReadFile(dir.str("out")), "") << name;
        const std::string err = ReadFile(dir.str("err"));
        // Only the usage's first line is compared exactly, as a prefix of err; the text "exit
        // status: 0 done" must also appear somewhere in err.
        EXPECT_EQ(err.substr(0, std::string(c.usage).size()), c.usage) << name;
        EXPECT_NE(err.find("exit status: 0 done"), std::string::npos) << name;
    }
}
