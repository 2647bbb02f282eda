// Tests of the kernel exceptions, the file object and the static file
// operations, on a private temporary folder.
#include "engine/kernel/file.h"
#include "engine/kernel/compressed_file.h"
#include "engine/kernel/exception.h"
#include "engine/kernel/file_find.h"
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace pfs = platform::fs;
using Nimb::File;

namespace {

// Each test gets a fresh temporary folder under root_, and every path the test uses is built
// inside it. TearDown drops the "data" name before deleting the tree, so a test that stops midway
// cannot leave that name pointing at a deleted folder for the next test. The value Subst returns
// there is not checked, because the test may already have removed the name itself.
class KernelFileTest : public ::testing::Test {
protected:
    // The ASSERT stops the test when the folder cannot be made, so no later step runs with an
    // empty root_.
    void SetUp() override { ASSERT_EQ(pfs::make_temp_directory("nimbfile", root_), 0); }
    void TearDown() override {
        File::Subst("data", nullptr, true);
        (void)pfs::remove_tree(root_);  // scratch clean-up
    }

    // The relative part is appended as given, backslashes included, so tests can pass mixed
    // separators through to File.
    std::string At(const std::string& rel) const { return root_ + "/" + rel; }

    // A file that does not exist leaves the stream failed and the iterator pair empty, so Slurp
    // then returns an empty vector rather than throwing.
    std::vector<uint8_t> Slurp(const std::string& rel) const {
        std::ifstream in(At(rel), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // The temporary ofstream creates or truncates the file and closes at the end of the statement,
    // so the bytes are on disk before the next line runs. It does not create parent folders, which
    // is why tests call Md first.
    void Put(const std::string& rel, const std::vector<uint8_t>& bytes) const {
        std::ofstream(At(rel), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    std::string root_;
};

// Builds data in alternating 4096-byte blocks: even blocks repeat the six-character text, and odd
// blocks take random bytes from a generator with a fixed seed. For example, i = 100 is in block 0
// and gets "rails "[4] = 's', while i = 5000 is in block 1 and gets a random byte. The generator
// advances only on random blocks, so the content is the same on every run.
std::vector<uint8_t> Mixed(size_t n) {
    std::mt19937 gen(7);
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (i / 4096) % 2 ? static_cast<uint8_t>(gen()) : static_cast<uint8_t>("rails "[i % 6]);
    return v;
}

TEST(KernelException, CarriesItsTexts) {
    const std::string longReason(300, 'r');
    Nimb::Exception e("src/x.cpp", 42, longReason.c_str());
    EXPECT_STREQ(e.TypeName(), "Unknown");
    EXPECT_STREQ(e.Description(), "No call stack available\r\n");
    // A 300-character reason comes back cut to its first 255 characters.
    EXPECT_EQ(std::string(e.Reason()), longReason.substr(0, 255));
    EXPECT_FALSE(e.IsHardwareException());
    EXPECT_EQ(e.Line(), 42);
    EXPECT_STREQ(e.File(), "src/x.cpp");

    Nimb::FileEx f("nimbbase/File", 7, "Write() File not open");
    // The copy, seen through an Exception reference, still reports the type name "File" along with
    // the reason and line of the original.
    Nimb::FileEx copy(f);
    const Nimb::Exception& base = copy;
    EXPECT_STREQ(base.TypeName(), "File");
    EXPECT_STREQ(base.Reason(), "Write() File not open");
    EXPECT_EQ(base.Line(), 7);
    // A null reason reads back as an empty string rather than a null pointer.
    Nimb::Exception none("f", 1, nullptr);
    EXPECT_STREQ(none.Reason(), "");
}

TEST_F(KernelFileTest, WriteAndSeekFailuresThrowFileEx) {
    struct Case {
        const char* name;
        // A nonzero mode is passed to Open unchanged; 0 skips Open, so the File object is used
        // unopened.
        unsigned mode;  // 0: never opened
        bool seek;
        const char* reason;
    } cases[] = {
        {"closed", 0, false, "Write() File not open"},
        {"read only", File::kReadPlain, false, "Write() File not open for writing"},
        {"compressed writing", 0x302, true, "Seek() Can't seek writing compressed file"},
    };
    // The file has to exist so that the read-only case can open it.
    Put("existing", {1, 2, 3});
    for (const Case& c : cases) {
        File f;
        if (c.mode) {
            ASSERT_GE(f.Open(At("existing").c_str(), c.mode, 0), 0) << c.name;
        }
        try {
            if (c.seek) {
                f.Seek(0);
            } else {
                (void)f.Write("x", 1);  // throws
            }
            // This line is reached only when neither Seek nor Write threw.
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const Nimb::Exception& e) {
            EXPECT_STREQ(e.TypeName(), "File") << c.name;
            EXPECT_STREQ(e.Reason(), c.reason) << c.name;
            // Whatever the failing case, the source name recorded in the exception is the fixed
            // "nimbbase/File", not this test's file.
            EXPECT_STREQ(e.File(), "nimbbase/File") << c.name;
        }
    }
}

TEST_F(KernelFileTest, CompressedWritingBecomesCfilAndReadsBack) {
    // With 20000 bytes, the blocks run text 0..4095, random 4096..8191, text 8192..12287, random
    // 12288..16383, and text 16384..19999.
    const std::vector<uint8_t> data = Mixed(20000);
    {
        File f;
        ASSERT_GE(f.Open(At("lib.gse").c_str(), 0x302, 0), 0);
        // Small pieces through the buffer, then one that goes straight out.
        EXPECT_EQ(f.Write(data.data(), 100), 100u);
        // A zero-length write returns 0 and must not disturb the buffered 100 bytes.
        EXPECT_EQ(f.Write(data.data() + 100, 0), 0u);
        EXPECT_EQ(f.Write(data.data() + 100, 3000), 3000u);
        EXPECT_EQ(f.Write(data.data() + 3100, 16900), 16900u);
        // Size counts uncompressed bytes written so far: 100 + 0 + 3000 + 16900 = 20000.
        EXPECT_EQ(f.Size(), 20000);
        EXPECT_EQ(f.Close(), 0);
        EXPECT_EQ(f.Close(), 0) << "closing twice";
    }
    const std::vector<uint8_t> image = Slurp("lib.gse");
    uint32_t length = 0;
    // IsHeader reports the uncompressed length stored in the image on disk, not the compressed
    // size.
    ASSERT_TRUE(Nimb::CompressedFile::IsHeader(image.data(), image.size(), &length));
    EXPECT_EQ(length, 20000u);
    std::vector<uint8_t> back;
    ASSERT_TRUE(Nimb::CompressedFile::Decompress(image.data(), image.size(), back, 1 << 20));
    EXPECT_EQ(back, data);
    std::vector<pfs::DirEntry> entries;
    ASSERT_EQ(pfs::list_directory(root_, entries), 0);
    // The only entry expected is lib.gse itself, so anything written beside it while compressing
    // must be gone once Close returns.
    EXPECT_EQ(entries.size(), 1u) << "no temporary file left";

    // Reading sees the content, also after seeks across chunks.
    File f;
    ASSERT_GE(f.Open(At("lib.gse").c_str(), File::kReadPlain, 0), 0);
    // The file is opened with the plain read mode, yet it is recognised as compressed and read
    // through transparently.
    EXPECT_TRUE(f.IsCompressed());
    EXPECT_EQ(f.Size(), 20000);
    std::vector<uint8_t> got(20000);
    EXPECT_EQ(f.Read(got.data(), 20000), 20000u);
    EXPECT_EQ(got, data);
    EXPECT_EQ(f.Read(got.data(), 10), 0u) << "at the end";
    // The seeks go backward as well as forward: 16383 and 16384 sit on either side of a 16384-byte
    // boundary, and 19999 is the last byte.
    for (int64_t at : {17000, 100, 16383, 16384, 19999}) {
        ASSERT_EQ(f.Seek(at), at);
        uint8_t two[2] = {};
        // At 19999 only 20000 - 19999 = 1 byte remains, so a two-byte read returns 1.
        const unsigned want = at == 19999 ? 1 : 2;
        ASSERT_EQ(f.Read(two, 2), want) << at;
        EXPECT_EQ(two[0], data[static_cast<size_t>(at)]) << at;
    }
    EXPECT_EQ(f.Close(), 0);

    // An empty file converts too, and compressed reading wants CFIL.
    ASSERT_GE(f.Open(At("empty").c_str(), 0x302, 0), 0);
    EXPECT_EQ(f.Close(), 0);
    ASSERT_GE(f.Open(At("empty").c_str(), 0x30, 0), 0);
    // Closing a compressed-writing file with no bytes written still leaves a header, so reopening
    // it in mode 0x30 succeeds with size 0.
    EXPECT_EQ(f.Size(), 0);
    EXPECT_EQ(f.Close(), 0);
    Put("plain", {1, 2, 3});
    EXPECT_EQ(f.Open(At("plain").c_str(), 0x30, 0), -1);
}

TEST_F(KernelFileTest, CorruptCfilEndsTheContent) {
    // 40000 identical bytes compress well, so cutting 3 bytes damages only the end of the image.
    std::vector<uint8_t> data(40000, 'k');
    std::vector<uint8_t> image = Nimb::CompressedFile::Compress(data.data(), data.size());
    image.resize(image.size() - 3);  // the last chunk is cut
    Put("broken", image);
    File f;
    ASSERT_GE(f.Open(At("broken").c_str(), File::kReadPlain, 0), 0);
    // The size comes from the header at open time, before any chunk is decoded.
    EXPECT_EQ(f.Size(), 40000);
    std::vector<uint8_t> got(40000);
    // Only the 32768 bytes before the damaged data decode; the remaining 7232 are not returned.
    EXPECT_EQ(f.Read(got.data(), 40000), 32768u);
    // After the failed decode the file reports size 0, so later reads treat the content as ended.
    EXPECT_EQ(f.Size(), 0);
    EXPECT_EQ(f.Seek(35000), 35000) << "beyond the (now empty) size";
    EXPECT_EQ(f.Read(got.data(), 1), 0u);
}

TEST_F(KernelFileTest, PlainBufferedWritesAndReads) {
    const std::vector<uint8_t> data = Mixed(50000);
    File f;
    // The three writes of 10, 40000 and 9990 bytes total 50000, and the middle one is larger than
    // the others combined.
    ASSERT_GE(f.Open(At("plain.bin").c_str(), 0x121, 0), 0);
    EXPECT_EQ(f.Write(data.data(), 10), 10u);
    EXPECT_EQ(f.Write(data.data() + 10, 40000), 40000u);
    EXPECT_EQ(f.Write(data.data() + 40010, 9990), 9990u);
    EXPECT_EQ(f.Seek(5), 5);
    // Writing after Seek(5) overwrites bytes 5 and 6 in place, so the size stays 50000.
    EXPECT_EQ(f.Write("XY", 2), 2u);
    EXPECT_EQ(f.Size(), 50000);
    std::vector<uint8_t> want = data;
    want[5] = 'X';
    want[6] = 'Y';
    EXPECT_EQ(f.Seek(0), 0);
    std::vector<uint8_t> got(50000);
    // Reading back on the same handle must see the overwrite, even though it may still be
    // buffered.
    EXPECT_EQ(f.Read(got.data(), 50000), 50000u);
    EXPECT_EQ(got, want);
    // WriteLine adds "\r\n", so "end" counts as 5 bytes.
    EXPECT_EQ(f.WriteLine("end"), 5u);
    EXPECT_TRUE(f.Commit());
    // After Commit, the 50000 + 5 bytes are on disk while the file is still open.
    EXPECT_EQ(Slurp("plain.bin").size(), 50005u) << "committed lines are on disk";
    EXPECT_EQ(f.Close(), 0);
    want.insert(want.end(), {'e', 'n', 'd', '\r', '\n'});
    EXPECT_EQ(Slurp("plain.bin"), want);

    // Re-creating replaces; writing without the create bit keeps the rest.
    ASSERT_GE(f.Open(At("plain.bin").c_str(), 0x001, 0), 0);
    // Mode 0x001 writes over the first byte without truncating, so the length stays 50005.
    EXPECT_EQ(f.Write("Q", 1), 1u);
    EXPECT_EQ(f.Close(), 0);
    EXPECT_EQ(Slurp("plain.bin").size(), want.size());
    ASSERT_GE(f.Open(At("plain.bin").c_str(), 0x101, 0), 0);
    EXPECT_EQ(f.Close(), 0);
    // Mode 0x101, by contrast, empties the existing file on open.
    EXPECT_TRUE(Slurp("plain.bin").empty());
    // Neither mode creates a file that does not exist; both return -1.
    EXPECT_EQ(f.Open(At("missing").c_str(), 0x10, 0), -1);
    EXPECT_EQ(f.Open(At("missing").c_str(), 0x001, 0), -1);
}

TEST_F(KernelFileTest, StaticOperations) {
    const std::string tree = At("a\\b/c");
    // Md accepts a mix of backslash and slash and creates every folder on the way: a, a/b and
    // a/b/c.
    EXPECT_EQ(File::Md(tree.c_str()), 0);
    EXPECT_TRUE(File::IsDirectory(At("a/b/c").c_str()));
    // Rd refuses a folder that is not empty and reports kAlreadyExists.
    EXPECT_EQ(File::Rd(At("a").c_str()), File::kAlreadyExists) << "not empty";
    Put("a/b/f.txt", {1});
    Put("g.txt", {2});
    // Rename never replaces an existing target; g.txt stays in place for the next rename.
    EXPECT_EQ(File::Rename(At("g.txt").c_str(), At("a/b/f.txt").c_str()), File::kAlreadyExists);
    EXPECT_EQ(File::Rename(At("g.txt").c_str(), At("a/h.txt").c_str()), 0);
    EXPECT_NE(File::Unlink(At("a/b").c_str()), 0) << "a folder is not unlinked";
    EXPECT_NE(File::Prune(At("a/h.txt").c_str()), 0) << "a file is not pruned";
    EXPECT_EQ(File::Unlink(At("a/h.txt").c_str()), 0);
    EXPECT_EQ(File::Unlink(At("a/h.txt").c_str()), File::kNotFound);
    EXPECT_EQ(File::Rd(At("a/b/c").c_str()), 0);
    // Prune removes a with everything under it, including a/b/f.txt, which no other call removed.
    EXPECT_EQ(File::Prune(At("a").c_str()), 0);
    EXPECT_FALSE(pfs::exists(At("a")));
    EXPECT_EQ(File::Prune(At("a").c_str()), File::kNotFound);
}

TEST_F(KernelFileTest, NamedDataFolders) {
    ASSERT_EQ(File::Md(At("Data/Sub").c_str()), 0);
    Put("Data/Sub/Config.TXT", {'c'});
    // From here "data" names the Data folder, and the final argument is true.
    ASSERT_TRUE(File::Subst("data", At("Data").c_str(), true));

    File f;
    // Reading finds a name whose case differs; writing uses the name as given.
    ASSERT_GE(f.Open("data", "sub\\config.txt", 0x10, 0), 0);
    char c = 0;
    EXPECT_EQ(f.Read(&c, 1), 1u);
    EXPECT_EQ(c, 'c');
    EXPECT_EQ(f.Close(), 0);
    // Exists returns 0 when found and kNotFound otherwise, and it matches the name without regard
    // to case.
    EXPECT_EQ(File::Exists("data", "SUB/CONFIG.txt"), 0);
    EXPECT_EQ(File::Exists("data", "sub/none.txt"), File::kNotFound);
    // The single-argument "name:rest" form resolves like the two-argument form.
    EXPECT_EQ(File::Exists("data:sub\\config.txt"), 0);
    EXPECT_EQ(File::Exists("data:sub/none.txt"), File::kNotFound);
    EXPECT_TRUE(File::IsDirectory("data", "sub"));
    // A slash after the colon is still taken relative to the named folder, so the file lands in
    // Data/Sub.
    ASSERT_GE(f.Open("data:/Sub/new.txt", 0x101, 0), 0);
    EXPECT_EQ(f.Close(), 0);
    EXPECT_TRUE(pfs::is_file(At("Data/Sub/new.txt")));
    EXPECT_EQ(File::Md("data:x/y"), 0);
    EXPECT_TRUE(pfs::is_directory(At("Data/x/y")));

    EXPECT_EQ(f.Open("other", "Sub/new.txt", 0x10, 0), -1) << "unknown name";
    ASSERT_TRUE(File::Subst("pack", At("pack.na").c_str(), false));
    // "pack" maps to a path that is not a folder, so opening through it fails.
    EXPECT_EQ(f.Open("pack", "x", 0x10, 0), -1) << "archives are not paths";
    EXPECT_TRUE(File::Subst("pack", nullptr, false));
    // A folder target is a folder whatever the flag says.
    ASSERT_TRUE(File::Subst("scripts", (At("Data") + "/").c_str(), false));
    EXPECT_EQ(File::Exists("scripts:sub/config.txt"), 0);
    // Mapping a name again replaces its target, so "scripts:" now starts at Data/Sub.
    ASSERT_TRUE(File::Subst("scripts", At("Data/Sub").c_str(), false));
    EXPECT_EQ(File::Exists("scripts:config.txt"), 0);
    EXPECT_TRUE(File::Subst("scripts", nullptr, false));
    EXPECT_TRUE(File::Subst("data", nullptr, true));
    // Once the name is removed, the file on disk can no longer be reached through it.
    EXPECT_EQ(f.Open("data", "Sub/new.txt", 0x10, 0), -1);
    EXPECT_EQ(File::Exists("data:Sub/new.txt"), File::kNotFound);
}

TEST_F(KernelFileTest, FindListsMatchingEntries) {
    ASSERT_EQ(File::Md(At("list/Sub").c_str()), 0);
    for (const char* name : {"list/a.txt", "list/B.TXT", "list/c.im"})
        Put(name, {1, 2});
    struct Case {
        const char* pattern;
        // The expected names are in byte order (upper case before lower, "." and ".." first), so
        // Find must report them in that order.
        std::string want;  // names, "/" after a folder
    } cases[] = {
        {"list/*", "./ ../ B.TXT Sub/ a.txt c.im "},
        {"list\\*.*", "./ ../ B.TXT Sub/ a.txt c.im "},
        {"list/*.txt", "B.TXT a.txt "},
        {"list/?.IM", "c.im "},
        {"list/sub", "Sub/ "},
        {"list/none*", ""},
        {"missing/*", ""},
    };
    for (const Case& c : cases) {
        File::Find find;
        std::string got;
        for (bool more = find.Open(At(c.pattern).c_str()); more; more = find.Next())
            got += std::string(find.Name()) + (find.Attributes() & 0x10 ? "/ " : " ");
        EXPECT_EQ(got, c.want) << c.pattern;
    }
    File::Find find;
    ASSERT_TRUE(find.Open(At("list/a.txt").c_str()));
    // The 2 bytes that Put wrote to a.txt.
    EXPECT_EQ(find.Size(), 2u);
    EXPECT_FALSE(find.IsFolder());
    EXPECT_FALSE(find.Next());
    // Next keeps returning false once the single match has been used.
    EXPECT_FALSE(find.Next());

    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } masks[] = {{"*", "", true},         {"a*b", "axxb", true}, {"a*b", "axxbc", false},
                 {"*.gs", "x.GS", true},  {"?", "", false},      {"a?c*", "abcdef", true},
                 {"*a*a", "banana", true}};
    for (const auto& m : masks)
        EXPECT_EQ(File::Find::Matches(m.pattern, m.name), m.match) << m.pattern << " " << m.name;
}

}  // namespace

TEST_F(KernelFileTest, LocateAndUnlinkInDataFolders) {
    ASSERT_EQ(File::Md(At("Data/Sub").c_str()), 0);
    Put("Data/Sub/Lib.GS", {'x'});
    std::string found;
    // Names written in content find the file whatever their case.
    ASSERT_TRUE(File::Locate(nullptr, At("Data/Sub/Lib.GS").c_str(), found));
    EXPECT_EQ(found, At("Data/Sub/Lib.GS"));
    // Only the part after root_ is written differently here, in lower case and with backslashes.
    ASSERT_TRUE(File::Locate(nullptr, At("data\\sub\\lib.gs").c_str(), found));
    EXPECT_EQ(found, At("Data/Sub/Lib.GS"));
    EXPECT_FALSE(File::Locate(nullptr, At("data/sub/other.gs").c_str(), found));
    // An empty name finds nothing.
    EXPECT_FALSE(File::Locate(nullptr, "", found));

    ASSERT_TRUE(File::Subst("data", At("Data").c_str(), true));
    ASSERT_TRUE(File::Locate("data", "sub/lib.gs", found));
    // Through a named folder, found holds the relative name exactly as given, not the spelling on
    // disk.
    EXPECT_EQ(found, "sub/lib.gs");
    EXPECT_FALSE(File::Locate("data", "sub/none.gs", found));
    EXPECT_EQ(File::Unlink("data", "Sub/Lib.GS"), 0);
    EXPECT_FALSE(pfs::is_file(At("Data/Sub/Lib.GS")));
    // A second unlink of the same name reports kNotFound instead of succeeding.
    EXPECT_EQ(File::Unlink("data", "Sub/Lib.GS"), File::kNotFound);
}
