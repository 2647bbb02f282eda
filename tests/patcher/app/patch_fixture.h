// Fixtures for the patcher tests: scratch folders, file trees with their
// digests, install folders carrying the diff tools, and unpacked patches
// whose diffs are made with the tool's create command.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "patcher/support/application_mutex.h"
#include "patcher/support/md5.h"
#include "platform/codepage.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "tests/platform/named_objects.h"

namespace fixture {

namespace stdfs = std::filesystem;

class ScratchDir {
public:
    ScratchDir() { EXPECT_EQ(platform::fs::make_temp_directory("velmar-p4-", path_), 0); }
    ~ScratchDir() { EXPECT_EQ(platform::fs::remove_tree(path_), 0); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string str(const std::string& name = "") const {
        return name.empty() ? path_ : path_ + "/" + name;
    }

private:
    std::string path_;
};

// Points TMPDIR at a folder of the test's while it lives. Mendwell keeps
// the user's private temporary folder there from run to run: made under the
// test's folder, it goes with the test, and tests side by side do not share it.
class ScopedTempDir {
public:
    explicit ScopedTempDir(const std::string& folder) {
        if (const char* old = std::getenv("TMPDIR"))
            old_ = old;
        stdfs::create_directories(folder);
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~ScopedTempDir() {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

private:
    std::optional<std::string> old_;
};

inline std::u16string W(const std::string& utf8) { return platform::Utf8ToUtf16(utf8); }

// Removes the named objects that runs on the install leave behind: its
// database's ownership block and Mendwell's run lock.
inline void RemoveInstallObjects(const std::string& install) {
    testutil::RemoveOwnershipBlock(install + "/UserData/assets.vdx");
    testutil::RemoveNamedObject("MENDWELL_RUN_" + BorinUtil::ApplicationMutexName(W(install)));
}

inline std::string ReadFile(const stdfs::path& p) {
    // One block read: a character at a time through the sanitizers takes
    // seconds for the install's tool programs, which the digests read.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void WriteFile(const stdfs::path& p, const std::string& bytes) {
    stdfs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string Md5Hex(const std::string& bytes) {
    MD5 md5;
    md5.update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    md5.finalize();
    return md5.hex_digest().get();
}

// Relative path -> MD5 of every regular file below root.
using Tree = std::map<std::string, std::string>;

inline Tree Digests(const std::string& root) {
    Tree tree;
    for (auto& e : stdfs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            tree[stdfs::relative(e.path(), root).generic_string()] = Md5Hex(ReadFile(e.path()));
    return tree;
}

// Relative path -> what is there: every folder, file and symbolic link below
// root with its type, permission bits and content digest or link target.
// Links are described, never followed; the file named skip is left out.
inline Tree Snapshot(const std::string& root, const std::string& skip = "") {
    Tree tree;
    for (auto& e : stdfs::recursive_directory_iterator(root)) {
        if (!skip.empty() && stdfs::relative(e.path(), root).generic_string() == skip)
            continue;
        const stdfs::file_status st = e.symlink_status();
        const unsigned mode = unsigned(st.permissions()) & 07777;
        char bits[8];
        std::snprintf(bits, sizeof bits, "%04o", mode);
        std::string what;
        if (stdfs::is_symlink(st))
            what = "link -> " + stdfs::read_symlink(e.path()).string();
        else if (stdfs::is_directory(st))
            what = std::string("folder ") + bits;
        else
            what = std::string("file ") + bits + " " + Md5Hex(ReadFile(e.path()));
        tree[stdfs::relative(e.path(), root).generic_string()] = what;
    }
    return tree;
}

// Exit code of a program run to its end; -1 when it did not exit normally.
inline int RunProgram(const std::vector<std::string>& argv,
                      platform::ProcessStatus* status = nullptr) {
    platform::Process process;
    platform::ProcessStartOptions options;
    options.searchPath = true;
    if (!platform::StartProcess(argv, options, process))
        return -1;
    platform::ProcessStatus st;
    process.Wait(-1, &st);
    if (status)
        *status = st;
    return st.exited ? st.code : -1;
}

inline std::string BinDir() { return VELMAR_BIN_DIR; }
inline std::string TestBinDir() { return VELMAR_TEST_BIN_DIR; }
inline std::string ToolsDir() { return std::string(VELMAR_TEST_DATA) + "/../tools"; }

// A hard link where the file system allows it: the engine never writes into
// an existing file, so the build's program stays as it is.
inline void CopyProgram(const std::string& from, const std::string& to) {
    stdfs::create_directories(stdfs::path(to).parent_path());
    stdfs::remove(to);
    std::error_code ec;
    stdfs::create_hard_link(from, to, ec);
    if (ec)
        stdfs::copy_file(from, to);
}

// An install folder with the given files and the real diff tools in bin/.
inline void MakeInstall(const std::string& root, const std::map<std::string, std::string>& files,
                        bool archiveTool = false) {
    for (const auto& [path, bytes] : files)
        WriteFile(root + "/" + path, bytes);
    CopyProgram(BinDir() + "/jpatchl-w32.exe", root + "/bin/jpatchl-w32.exe");
    if (archiveTool)
        CopyProgram(BinDir() + "/NAConverter.exe", root + "/bin/NAConverter.exe");
}

// Builds an unpacked patch folder. Paths are given with "/" and written to
// the manifests with "\".
class PatchBuilder {
public:
    explicit PatchBuilder(std::string root) : root_(std::move(root)) {
        stdfs::create_directories(root_ + "/data");
    }

    void Add(const std::string& path, const std::string& bytes, bool withDigest = true) {
        WriteFile(root_ + "/data/" + path, bytes);
        added_ += Manifest(path) + "\r\n" + (withDigest ? Md5Hex(bytes) : "") + "\r\n\r\n";
    }
    void Delete(const std::string& path) { deleted_ += Manifest(path) + "\r\n\r\n\r\n"; }
    // The diff is made from old to new with the real tool.
    void Patch(const std::string& path, const std::string& oldBytes, const std::string& newBytes,
               const std::string& diffName = "") {
        ScratchDir work;
        WriteFile(work.str("old"), oldBytes);
        WriteFile(work.str("new"), newBytes);
        std::string diff = root_ + "/data/" + (diffName.empty() ? path + ".diff" : diffName);
        stdfs::create_directories(stdfs::path(diff).parent_path());
        EXPECT_EQ(RunProgram({BinDir() + "/jpatchl-w32.exe", "create", work.str("old"),
                              work.str("new"), diff}),
                  0);
        patched_ += Manifest(path) + "\n" + Md5Hex(newBytes) + "\n" + Md5Hex(oldBytes) + "\n";
    }
    void RawPatchedLine(const std::string& record) { patched_ += record; }
    void RawAddedLine(const std::string& record) { added_ += record; }
    void Params(const std::string& text) { WriteFile(root_ + "/patchParams.txt", text); }

    // Writes the three manifests; a name in skip is left out.
    void Write(const std::string& skip = "") const {
        if (skip != "addedFiles.txt")
            WriteFile(root_ + "/addedFiles.txt", added_);
        if (skip != "deletedFiles.txt")
            WriteFile(root_ + "/deletedFiles.txt", deleted_);
        if (skip != "patchedFiles.txt")
            WriteFile(root_ + "/patchedFiles.txt", patched_);
    }
    const std::string& root() const { return root_; }

private:
    static std::string Manifest(std::string path) {
        for (char& c : path)
            if (c == '/')
                c = '\\';
        return path;
    }
    std::string root_;
    std::string added_, deleted_, patched_;
};

}  // namespace fixture
