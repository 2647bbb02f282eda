// The patch engine on fixture installs: added, deleted and patched files,
// checksums, tool failures, rollback and refused manifests.
#include "patcher/app/patch_engine.h"

#include "patch_fixture.h"
#include "patcher/app/message_table.h"
#include "patcher/support/os_event.h"
#include "platform/environment.h"

using namespace fixture;

namespace {

// Collects everything the engine reports through its global callbacks, so a test can read it after
// the run. The handlers capture this, so a Recorder must outlive the Apply call it watches. Only
// one should exist at a time, because each constructor replaces the handlers the previous one set.
struct Recorder {
    // Each posted message as a (level, text) pair, in posting order. In these tests level 3
    // carries the failure texts, and level 2 the notes about files already removed or already
    // patched.
    std::vector<std::pair<int, std::u16string>> messages;
    // The first text of each retry-or-cancel question, in the order asked.
    std::vector<std::u16string> questions;
    // Counts calls to the start callback. Runs refused before any file is touched leave it at 0.
    int starts = 0;
    int steps = 0;
    // The reply to every question. The default declines, so a retry question ends in cancel unless
    // a test sets its own answer.
    std::function<bool()> answer = [] { return false; };
    // Called with the running step count on each counted progress report. This lets a test act
    // while the engine is midway, for example by removing a backup or setting the cancel event.
    std::function<void(int)> onStep = [](int) {};

    Recorder() {
        // Both start arguments are ignored; only the call itself is counted.
        SetPatcherCallbacks([this](uint32_t, uint32_t) { ++starts; },
                            [this](int32_t w) {
                                // Negative progress values are neither counted nor passed on, so
                                // the numbers onStep sees count only non-negative reports.
                                if (w >= 0)
                                    onStep(++steps);
                                // The progress callback returns true on every call, whatever
                                // onStep did.
                                return true;
                            },
                            [this](int32_t level, const std::u16string& text) {
                                messages.push_back({level, text});
                            });
        // The second text of each question is ignored; only the first is kept for comparison.
        SetRetryCancelHandler([this](const std::u16string& text, const std::u16string&) {
            questions.push_back(text);
            return answer();
        });
    }
    // Clearing the handlers stops the engine from calling lambdas that still hold this after the
    // Recorder is gone.
    ~Recorder() {
        SetPatcherCallbacks(nullptr, nullptr, nullptr);
        SetRetryCancelHandler(nullptr);
    }
    // Returns the texts posted at exactly the given level, in posting order. The vector is empty
    // when none were posted.
    std::vector<std::u16string> At(int level) const {
        std::vector<std::u16string> out;
        for (const auto& [l, t] : messages)
            if (l == level)
                out.push_back(t);
        return out;
    }
};

// Runs the engine on an install folder and an unpacked patch folder, converting both paths to
// UTF-16. The engine's extended-repair flag is copied out only when extended is given. The return
// value is the engine's own result.
bool Apply(const std::string& install, const std::string& patch, bool* extended = nullptr) {
    bool flag = false;
    bool ok = ApplyPatchFromFolder(W(install), W(patch), flag, std::u16string(kLauncherName));
    if (extended)
        *extended = flag;
    return ok;
}

// True when any file in the tree ends in the engine's backup suffix. The match is case-sensitive,
// and a Tree holds regular files only.
bool HasBackupFiles(const Tree& tree) {
    for (const auto& [path, digest] : tree)
        if (path.ends_with(".pbk"))
            return true;
    return false;
}

// Splits text at each '\n' and drops anything after the last newline. For example, "a\nb" gives
// {"a"}, and empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t begin = 0;
    for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        out.push_back(text.substr(begin, end - begin));
    return out;
}

}  // namespace

TEST(PatchEngine, AppliesAddedDeletedAndPatchedFiles) {
    ScratchDir dir;
    std::string install = dir.str("install"), patch = dir.str("patch");
    // Two 50000-byte files that differ in 20 bytes at offset 1000, so the diff covers a small
    // change inside a large file.
    std::string oldBig(50000, 'a'), newBig = oldBig;
    newBig.replace(1000, 20, "twenty changed bytes");
    MakeInstall(install, {{"keep.txt", "keep"},
                          {"replace.txt", "old content"},
                          {"gone.txt", "bye"},
                          {"sub/gone2.txt", "bye too"},
                          {"bin/BorinLauncher.exe", "launcher v1"},
                          {"data/big.bin", oldBig},
                          {"data/small.txt", "small v1"}});
    PatchBuilder p(patch);
    p.Add("replace.txt", "new content");
    // Added without a digest line, so its content is not compared on install.
    p.Add("new/dir/fresh.txt", "fresh", false);
    p.Delete("gone.txt");
    p.Delete("sub/gone2.txt");
    // Deleting a file that was never there gives a level-2 note, not a failure.
    p.Delete("never-there.txt");
    p.Patch("bin/BorinLauncher.exe", "launcher v1", "launcher v2");  // listed first, applied last
    p.Patch("data/big.bin", oldBig, newBig);
    p.Patch("data/small.txt", "small v1", "small v2");
    // The extended-repair word appears in two casings. The flag is still set, and its note is
    // posted only once.
    p.Params("something\nEXTENDED-DB-REPAIR\nextended-db-repair\n");
    p.Write();

    std::string log = dir.str("tools.log");
    // While this variable is set, each diff-tool run appends one tab-separated line naming its
    // program and arguments to the log file.
    platform::SetEnvironment("VELMAR_DIFF_TOOL_LOG", log);
    Recorder r;
    bool extended = false;
    bool ok = Apply(install, patch, &extended);
    // Unset before the assertions, because a failing ASSERT returns early and would leave the
    // variable set for later tests.
    platform::UnsetEnvironment("VELMAR_DIFF_TOOL_LOG");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(extended);
    EXPECT_EQ(r.starts, 1);
    EXPECT_EQ(r.At(0).size(), 1u);  // the extended-repair note, once
    EXPECT_EQ(r.At(2), std::vector<std::u16string>{u"File seems to have been removed already: " +
                                                   W(install) + u"/never-there.txt"});
    EXPECT_TRUE(r.At(3).empty());

    Tree tree = Digests(install);
    // No backup made for the run is left once it commits.
    EXPECT_FALSE(HasBackupFiles(tree));
    // The diff tool that MakeInstall put into bin is not part of the expected result.
    tree.erase("bin/jpatchl-w32.exe");
    EXPECT_EQ(tree, (Tree{{"keep.txt", Md5Hex("keep")},
                          {"replace.txt", Md5Hex("new content")},
                          {"new/dir/fresh.txt", Md5Hex("fresh")},
                          {"bin/BorinLauncher.exe", Md5Hex("launcher v2")},
                          {"data/big.bin", Md5Hex(newBig)},
                          {"data/small.txt", Md5Hex("small v2")}}));

    std::vector<std::string> calls = Lines(ReadFile(log));
    // Three tool runs, one per patched file; added and deleted files never call the tool.
    ASSERT_EQ(calls.size(), 3u);
    // Each run reads the file's backup. The launcher's run comes last even though its record is
    // listed first.
    EXPECT_NE(calls[0].find("data/big.bin.pbk"), std::string::npos);
    EXPECT_NE(calls[1].find("data/small.txt.pbk"), std::string::npos);
    EXPECT_NE(calls[2].find("BorinLauncher.exe.pbk"), std::string::npos);
    // The tool is started from the install's bin folder, and its path comes first on the line.
    EXPECT_EQ(calls[2].find(install + "/bin/jpatchl-w32.exe\t"), 0u) << calls[2];
}

TEST(PatchEngine, PatchedFileChecksums) {
    ScratchDir dir;
    std::string install = dir.str("install"), patch = dir.str("patch");
    // done.txt already holds the new content, and same.txt's record below has equal old and new
    // digests.
    MakeInstall(install, {{"done.txt", "v2"}, {"same.txt", "same"}, {"ok.txt", "v1"}});
    PatchBuilder p(patch);
    // Builder records are path, new digest, old digest. A file is patched only when it matches the
    // old digest.
    p.Patch("ok.txt", "v1", "v2");
    p.Patch("done.txt", "v1", "v2");  // already patched: warning, skipped
    p.RawPatchedLine("same.txt\n" + Md5Hex("same") + "\n" + Md5Hex("same") +
                     "\n");  // skipped silently
    p.Write();
    Recorder r;
    ASSERT_TRUE(Apply(install, patch));
    EXPECT_EQ(r.At(2),
              std::vector<std::u16string>{u"Existing file appears to have been patched already: " +
                                          W(install) + u"/done.txt"});
    EXPECT_EQ(ReadFile(install + "/ok.txt"), "v2");

    // Matching neither hash: damaged, and the whole run rolls back.
    ScratchDir dir2;
    std::string install2 = dir2.str("install"), patch2 = dir2.str("patch");
    // bad.txt matches neither digest in its record.
    MakeInstall(install2, {{"ok.txt", "v1"}, {"bad.txt", "tampered"}});
    PatchBuilder q(patch2);
    // The added file and the good patch come before the damaged file, so the rollback has work
    // from two phases to undo.
    q.Add("added.txt", "new");
    q.Patch("ok.txt", "v1", "v2");
    q.Patch("bad.txt", "v1", "v2");
    q.Write();
    Tree before = Digests(install2);
    Recorder r2;
    EXPECT_FALSE(Apply(install2, patch2));
    EXPECT_EQ(r2.At(3),
              std::vector<std::u16string>{u"Existing file is damaged and cannot be patched: " +
                                          W(install2) + u"/bad.txt"});
    // Digests covers every regular file, so this checks both the removal of added.txt and the
    // restore of ok.txt.
    EXPECT_EQ(Digests(install2), before);
}

TEST(PatchEngine, AFileNamedTwiceIsPatchedInTurn) {
    // The second entry reaches the first one's file through a folder link:
    // it must see what the first patch made of it.
    ScratchDir dir;
    std::string install = dir.str("install"), patch = dir.str("patch");
    MakeInstall(install, {{"a/p.bin", "v1"}});
    // A relative link target: install/link resolves to install/a.
    stdfs::create_directory_symlink("a", install + "/link");
    PatchBuilder p(patch);
    p.Patch("a/p.bin", "v1", "v2");
    // Its old digest is that of v2, so this record applies only if the first record's result was
    // written through to the same file.
    p.Patch("link/p.bin", "v2", "v3");
    p.Write();
    Recorder r;
    ASSERT_TRUE(Apply(install, patch));
    EXPECT_TRUE(r.At(3).empty());
    EXPECT_EQ(ReadFile(install + "/a/p.bin"), "v3");
}

TEST(PatchEngine, ToolFailuresRollBackEverything) {
    struct Case {
        int code;
        std::u16string text;
    } cases[] = {
        {7, u"An unknown error (7) occurred while patching file sub\\b.txt"},
        {1, u"Not enough Argument Specified to patch the file"},
        {2, u"Could not open data file sub\\b.txt for reading."},
        {3, u"Could not open patch file sub\\b.txt for reading."},
        {4, u"Could not open output file for writing."},
        // Success claimed, but the file is not the one the manifest promises.
        {0, u"Patched file does not have the checksum the patch expects: "},
    };
    // Each case gets a fresh install, so leftovers from one run cannot reach the next.
    for (const Case& c : cases) {
        ScratchDir dir;
        std::string install = dir.str("install"), patch = dir.str("patch");
        MakeInstall(
            install,
            {{"a.txt", "a1"}, {"sub/b.txt", "b1"}, {"replaced.txt", "r1"}, {"gone.txt", "g"}});
        // The program put in the diff tool's place does no patching; it exits with the code
        // written to bin/exit_code.txt.
        CopyProgram(TestBinDir() + "/exit_code_tool", install + "/bin/jpatchl-w32.exe");
        WriteFile(install + "/bin/exit_code.txt", std::to_string(c.code));
        PatchBuilder p(patch);
        // One change of each kind, so the rollback check covers replaced, added, deleted and
        // patched files.
        p.Add("replaced.txt", "r2");
        p.Add("brand/new.txt", "n");
        p.Delete("gone.txt");
        p.Patch("sub/b.txt", "b1", "b2");
        p.Write();
        Tree before = Digests(install);
        Recorder r;
        // Code 0 fails too, since the file after the tool run does not have the new digest the
        // manifest gives.
        EXPECT_FALSE(Apply(install, patch)) << c.code;
        // Exactly one error is posted, however many steps were undone.
        ASSERT_EQ(r.At(3).size(), 1u) << c.code;
        // Only the prefix is compared, because the checksum text continues with a path. The other
        // texts name the file in its manifest form, with backslashes.
        EXPECT_EQ(r.At(3)[0].substr(0, c.text.size()), c.text) << c.code;
        EXPECT_EQ(Digests(install), before) << c.code;
    }
}

TEST(PatchEngine, UnrestorableBackupGivesTheRollbackLines) {
    ScratchDir dir;
    std::string install = dir.str("install"), patch = dir.str("patch");
    MakeInstall(install, {{"a.txt", "a1"}, {"b.txt", "b1"}, {"c.txt", "c1"}});
    // The diff tool is replaced and no exit-code file is written, so the patched phase does not
    // succeed and the rollback runs.
    CopyProgram(TestBinDir() + "/exit_code_tool", install + "/bin/jpatchl-w32.exe");
    PatchBuilder p(patch);
    // Two added files get backups before the patched file's turn comes.
    p.Add("a.txt", "a2");
    p.Add("b.txt", "b2");
    p.Patch("c.txt", "c1", "c2");
    p.Write();
    Recorder r;
    // While the patched phase runs, the first added file's backup vanishes.
    r.onStep = [&](int step) {
        // Step 3 is the third non-negative progress report, which comes after both added files.
        if (step == 3)
            stdfs::remove(install + "/a.txt.pbk");
    };
    EXPECT_FALSE(Apply(install, patch));
    std::vector<std::u16string> errors = r.At(3);
    // The first error is the failure that started the rollback. The four after it are the rollback
    // report, including a blank line.
    ASSERT_EQ(errors.size(), 5u);
    EXPECT_EQ(errors[1], u"Failed to restore backup file " + W(install) + u"/a.txt");
    EXPECT_EQ(errors[2], u"");
    EXPECT_EQ(errors[3], u"Failed to rollback one or more file backups.");
    EXPECT_EQ(errors[4], u"The Velmar installation may be corrupt and should be reinstalled.");
    // Restoring continues past the lost backup, so b.txt and c.txt are back.
    EXPECT_EQ(ReadFile(install + "/b.txt"), "b1");  // the others are still restored
    EXPECT_EQ(ReadFile(install + "/c.txt"), "c1");
    // The missing backup raises one question, and the default answer declines it.
    ASSERT_EQ(r.questions.size(), 1u);
    EXPECT_TRUE(r.questions[0].ends_with(PatcherText::kRetryOrCancel));
}

TEST(PatchEngine, AddedFileDigestMismatchRollsBack) {
    ScratchDir dir;
    std::string install = dir.str("install"), patch = dir.str("patch");
    MakeInstall(install, {{"a.txt", "a1"}});
    PatchBuilder p(patch);
    p.Add("a.txt", "a2");
    // A hand-written record whose digest line is a valid digest of different bytes, so the shipped
    // b.txt is refused.
    p.RawAddedLine("b.txt\n" + Md5Hex("not what is shipped") + "\n\n");
    WriteFile(patch + "/data/b.txt", "shipped");
    p.Write();
    Tree before = Digests(install);
    Recorder r;
    EXPECT_FALSE(Apply(install, patch));
    ASSERT_EQ(r.At(3).size(), 1u);
    EXPECT_TRUE(r.At(3)[0].starts_with(PatcherText::kAddedChecksumMismatch));
    // a.txt, replaced before the mismatch was found, is restored to its first content.
    EXPECT_EQ(Digests(install), before);
}

TEST(PatchEngine, MissingManifestTouchesNothing) {
    ScratchDir dir;
    std::string install = dir.str("install"), patch = dir.str("patch");
    MakeInstall(install, {{"a.txt", "a1"}, {"b.txt", "b1"}});
    PatchBuilder p(patch);
    p.Add("a.txt", "a2");
    p.Delete("b.txt");
    // Write skips deletedFiles.txt, so one of the three manifests is missing.
    p.Write("deletedFiles.txt");
    Tree before = Digests(install);
    Recorder r;
    EXPECT_FALSE(Apply(install, patch));
    EXPECT_EQ(r.At(3), std::vector<std::u16string>{
                           u"Could not open: " + W(patch) +
                           u"/deletedFiles.txt for reading. The file might not be present"});
    // The missing manifest is found before the run starts: no start callback fires and nothing
    // changes.
    EXPECT_EQ(r.starts, 0);
    EXPECT_EQ(Digests(install), before);
}

TEST(PatchEngine, PathsLeavingTheirFolderAreRefused) {
    // Parent steps, a nested climb out, rooted POSIX and backslash paths, a drive name, a folder
    // link leading out, and a file name that is itself a link to a file outside.
    const char* paths[] = {"..\\outside.txt", "sub\\..\\..\\outside.txt", "/tmp/outside.txt",
                           "\\outside.txt",   "C:\\outside.txt",          "link\\outside.txt",
                           "sub\\leaving.txt"};
    for (const char* path : paths) {
        // Each path is tried in each of the three manifests.
        for (const char* manifest : {"added", "deleted", "patched"}) {
            ScratchDir dir;
            std::string install = dir.str("install"), patch = dir.str("patch");
            MakeInstall(install, {{"a.txt", "a1"}, {"b.txt", "b1"}});
            // install/link points at the scratch folder, which holds both the install and
            // outside.txt.
            stdfs::create_directory_symlink(dir.str(), install + "/link");
            WriteFile(dir.str("outside.txt"), "outside");
            // A file's own name can be the link that leaves.
            stdfs::create_directories(install + "/sub");
            stdfs::create_symlink(dir.str("outside.txt"), install + "/sub/leaving.txt");
            PatchBuilder p(patch);
            p.Add("a.txt", "a2");
            p.Delete("b.txt");
            // Line three is outside.txt's digest, so in the patched manifest the outside file
            // would match as the old content.
            std::string record =
                std::string(path) + "\n" + Md5Hex("x") + "\n" + Md5Hex("outside") + "\n";
            if (std::string(manifest) == "added") {
                p.RawAddedLine(record);
                WriteFile(patch + "/data/x.txt", "x");
            } else if (std::string(manifest) == "patched") {
                p.RawPatchedLine(record);
            }
            p.Write();
            // Runs after Write, so it replaces the deleted manifest the builder wrote with b.txt's
            // record followed by the bad one.
            if (std::string(manifest) == "deleted")
                WriteFile(patch + "/deletedFiles.txt", "b.txt\n\n\n" + record);
            // Digests of the whole scratch folder, so a change outside the install shows up as
            // well as any change to a.txt or b.txt.
            Tree before = Digests(dir.str());
            Recorder r;
            EXPECT_FALSE(Apply(install, patch)) << path << " in " << manifest;
            EXPECT_EQ(Digests(dir.str()), before) << path << " in " << manifest;
            // Refused before the run starts, even though valid records precede the bad one.
            EXPECT_EQ(r.starts, 0);
        }
    }
}

// Three empty manifests make a successful run that still starts once.
TEST(PatchEngine, EmptyManifestsCommit) {
    ScratchDir dir;
    std::string install = dir.str("install"), patch = dir.str("patch");
    MakeInstall(install, {{"a.txt", "a1"}});
    PatchBuilder p(patch);
    p.Write();
    Recorder r;
    EXPECT_TRUE(Apply(install, patch));
    EXPECT_EQ(r.starts, 1);
}

TEST(PatchEngine, CancelEventStopsARunningTool) {
    ScratchDir dir;
    std::string install = dir.str("install"), patch = dir.str("patch");
    MakeInstall(install, {{"a.txt", "a1"}});
    // A tool that never ends on its own: the test's helper waiting on its input.
    CopyProgram(TestBinDir() + "/exit_code_tool", install + "/bin/jpatchl-w32.exe");
    WriteFile(install + "/bin/exit_code.txt", "hang");
    PatchBuilder p(patch);
    p.Patch("a.txt", "a1", "a2");
    p.Write();
    OS::Event cancel(false);
    // The engine is handed this event to watch while it runs.
    SetPatchCancelEvent(cancel.GetHandle());
    Recorder r;
    // The first progress report sets the event, so the cancel arrives while the tool is running.
    r.onStep = [&](int) { cancel.Set(); };
    EXPECT_FALSE(Apply(install, patch));
    // Cleared so that later tests run without a signalled event.
    SetPatchCancelEvent(OS::kNoHandle);
    // A cancelled run posts no error.
    EXPECT_TRUE(r.At(3).empty());
    // The file keeps its old content after the tool is stopped.
    EXPECT_EQ(ReadFile(install + "/a.txt"), "a1");
}

TEST(PatchEngine, ArchiveEntriesUseTheArchiveToolWhenPresent) {
    for (bool converter : {true, false}) {
        ScratchDir dir;
        std::string install = dir.str("install"), patch = dir.str("patch");
        // The archive tool is put into bin only when converter is true.
        MakeInstall(install, {{"maps/world.na", "archive v1"}}, converter);
        PatchBuilder p(patch);
        // With the archive tool, the record's diff is named maps/world-diff.na; without it, the
        // default name path.diff is used.
        p.Patch("maps/world.na", "archive v1", "archive v2", converter ? "maps/world-diff.na" : "");
        p.Write();
        std::string log = dir.str("tools.log");
        platform::SetEnvironment("VELMAR_DIFF_TOOL_LOG", log);
        Recorder r;
        bool ok = Apply(install + "/", patch);  // a trailing separator gives no doubled one
        platform::UnsetEnvironment("VELMAR_DIFF_TOOL_LOG");
        EXPECT_TRUE(ok) << converter;
        EXPECT_EQ(ReadFile(install + "/maps/world.na"), "archive v2");
        std::vector<std::string> calls = Lines(ReadFile(log));
        ASSERT_EQ(calls.size(), 1u);
        // Program first, then each argument followed by a tab. The archive tool gets a patchapply
        // verb first. Both tools read the backup and the diff and write the file in place.
        std::string expected =
            converter ? install + "/bin/NAConverter.exe\tpatchapply\t" + install +
                            "/maps/world.na.pbk\t" + patch + "/data/maps/world-diff.na\t"
                      : install + "/bin/jpatchl-w32.exe\t" + install + "/maps/world.na.pbk\t" +
                            patch + "/data/maps/world.na.diff\t";
        EXPECT_EQ(calls[0], expected + install + "/maps/world.na") << converter;
    }
}

TEST(PatchEngine, FileInUseAsksRetryOrCancel) {
    for (bool retry : {true, false}) {
        ScratchDir dir;
        std::string install = dir.str("install"), patch = dir.str("patch");
        MakeInstall(install, {{"a.txt", "a1"}, {"busy.txt", "busy"}});
        PatchBuilder p(patch);
        p.Add("a.txt", "a2");
        p.Delete("busy.txt");
        p.Write();
        Tree before = Digests(install);
        // An open reading stream on busy.txt makes its deletion raise the question.
        auto holder = std::make_unique<std::ifstream>(install + "/busy.txt");
        Recorder r;
        // The reply releases the file before it answers, so a retry can succeed.
        r.answer = [&] {
            holder.reset();  // the other program lets go
            return retry;
        };
        EXPECT_EQ(Apply(install, patch), retry);
        ASSERT_EQ(r.questions.size(), 1u);
        std::u16string text = u"Could not delete: " + W(install) + u"/busy.txt";
        // The question is the failure text followed by the retry-or-cancel text.
        EXPECT_EQ(r.questions[0], text + PatcherText::kRetryOrCancel.data());
        if (retry) {
            EXPECT_FALSE(stdfs::exists(install + "/busy.txt"));
        } else {
            // Declining turns the question into one level-3 error with the same text.
            EXPECT_EQ(r.At(3), std::vector<std::u16string>{text});
            EXPECT_EQ(Digests(install), before);  // the added file is rolled back too
        }
    }
}

TEST(PatchEngine, CommitMarkerThatCannotBeMadeRollsBack) {
    ScratchDir dir;
    std::string install = dir.str("install"), patch = dir.str("patch");
    MakeInstall(install, {{"a.txt", "a1"}, {"gone.txt", "g"}});
    // A folder in the marker's place: the marker cannot be created.
    stdfs::create_directory(install + "/~pcommit.pbk");
    PatchBuilder p(patch);
    p.Add("a.txt", "a2");
    p.Add("new/b.txt", "b");
    p.Delete("gone.txt");
    p.Write();
    // Snapshot rather than Digests, so folders such as new/, permissions and the folder in the
    // marker's place are compared too.
    const Tree before = Snapshot(install);
    Recorder r;
    EXPECT_FALSE(Apply(install, patch));
    ASSERT_EQ(r.At(3).size(), 1u);
    EXPECT_TRUE(r.At(3)[0].starts_with(PatcherText::kCommitMarkerFailed));
    // The marker failure raises one retry question, and the default answer declines it.
    EXPECT_EQ(r.questions.size(), 1u);
    EXPECT_EQ(Snapshot(install), before);
}

TEST(PatchEngine, RollbackRemovesTheFoldersItCreated) {
    ScratchDir dir;
    std::string install = dir.str("install"), patch = dir.str("patch");
    MakeInstall(install, {{"a.txt", "a1"}, {"old/keep.txt", "k"}});
    PatchBuilder p(patch);
    // new/ and new/deep are made by the run. old/ already exists, and only old/inner is new.
    p.Add("new/deep/n.txt", "n");
    p.Add("old/inner/m.txt", "m");
    p.Add("a.txt", "a2");
    // The patch of an absent file fails after the added files are already in place.
    p.Patch("missing.bin", "x", "y");  // fails: the file is not there
    p.Write();
    const Tree before = Snapshot(install);
    Recorder r;
    EXPECT_FALSE(Apply(install, patch));
    // Snapshot lists folders, so this shows that the created folders are removed while old/ is
    // kept.
    EXPECT_EQ(Snapshot(install), before);
}

TEST(PatchEngine, AddedFileLineTwoIsCheckedOnlyWhenItIsADigest) {
    const std::string shipped = "shipped bytes";
    std::string upper = Md5Hex(shipped);
    // Casting through unsigned char keeps toupper defined for every byte value.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // Line two is compared with the shipped file only when it is exactly 32 hex digits, in either
    // case. Any other text is ignored and the file installs.
    struct Row {
        const char* name;
        std::string line;
        bool installs;
    } rows[] = {
        {"its digest", Md5Hex(shipped), true},
        {"its digest in capitals", upper, true},
        {"empty", "", true},
        {"a word", "not used", true},
        {"a size", "12345", true},
        {"31 digits", Md5Hex(shipped).substr(1), true},
        {"33 characters", Md5Hex(shipped) + "0", true},
        {"32 characters, not all digits", std::string(31, 'a') + "g", true},
        {"its digest with a blank", " " + Md5Hex(shipped), true},
        {"another file's digest", Md5Hex("other bytes"), false},
    };
    for (const Row& row : rows) {
        ScratchDir dir;
        std::string install = dir.str("install"), patch = dir.str("patch");
        MakeInstall(install, {{"a.txt", "a1"}});
        PatchBuilder p(patch);
        // A backslash path and CRLF line ends, matching what the builder writes.
        p.RawAddedLine("sub\\b.txt\r\n" + row.line + "\r\n\r\n");
        WriteFile(patch + "/data/sub/b.txt", shipped);
        p.Write();
        Recorder r;
        EXPECT_EQ(Apply(install, patch), row.installs) << row.name;
        // A refused file is not left behind in the install.
        EXPECT_EQ(stdfs::exists(install + "/sub/b.txt"), row.installs) << row.name;
        if (row.installs) {
            EXPECT_EQ(ReadFile(install + "/sub/b.txt"), shipped) << row.name;
        }
    }
}

TEST(PatchEngine, LeftoversOfAKilledRunAreSettledBeforeTheNextPatch) {
    ScratchDir dir;
    std::string install = dir.str("install"), patch = dir.str("patch"),
                expected = dir.str("expected");
    const std::map<std::string, std::string> files = {
        {"r.txt", "old r"}, {"d.txt", "old d"}, {"keep.txt", "k"}};
    MakeInstall(expected, files);
    MakeInstall(install, files);
    // What a run killed midway leaves: r.txt replaced, d.txt deleted, a new
    // file in a new folder, a partial copy and a half-written uninstall log.
    stdfs::rename(install + "/r.txt", install + "/r.txt.pbk");
    WriteFile(install + "/r.txt", "new r");
    // d.txt exists only as its backup.
    stdfs::rename(install + "/d.txt", install + "/d.txt.pbk");
    // Empty markers name the folder and the file that the killed run created.
    WriteFile(install + "/new.~pnew.pbk", "");
    WriteFile(install + "/new/n.txt.~pnew.pbk", "");
    WriteFile(install + "/new/n.txt", "n");
    // A partial copy from the killed run.
    WriteFile(install + "/new/x.txt.~ptmp.pbk", "part");
    WriteFile(install + "/unins000_temp.dat", "half");

    // The next patch changes r.txt as it was before the killed run.
    PatchBuilder p(patch);
    // The old digest is that of the content before the killed run, so this patch applies only if
    // r.txt is first restored from its backup.
    p.Patch("r.txt", "old r", "newer r");
    p.Write();
    Recorder r;
    EXPECT_TRUE(Apply(install, patch));
    WriteFile(expected + "/r.txt", "newer r");
    // expected holds the same files and tool, with r.txt patched. So everything the killed run
    // made is gone and d.txt is back.
    EXPECT_EQ(Snapshot(install), Snapshot(expected));
}
