// The named data-buffer collection: lookups, its serialised form and the
// export into a directory.
#include <gtest/gtest.h>

#include "patcher/support/named_buffers.h"
#include "test_util.h"

namespace {

using testutil::ScratchDir;

// Copies the buffer's whole contents from Data(), whatever its current position is.
std::string Bytes(BorinDataBufferMemoryDynamic& b) {
    return std::string(reinterpret_cast<const char*>(b.Data()), b.GetSize());
}

// Little-endian four-byte length or count as used in the serialised form, e.g. U32(3) gives bytes
// 03 00 00 00.
std::string U32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// The buffer is rewound after writing so that a later ReadFrom or AddBuffer starts at the first
// byte. The EXPECTs record failures against the calling test.
BorinDataBufferMemoryDynamic Source(const std::string& bytes) {
    BorinDataBufferMemoryDynamic b;
    EXPECT_EQ(b.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), BORINRESULT_OK);
    EXPECT_EQ(b.SetPosition(0), BORINRESULT_OK);
    return b;
}

TEST(NamedBuffers, AddLookupRemove) {
    BorinDataBufferCollection c;
    auto src = Source("0123456789");
    // AddBuffer takes the bytes from the source's current position onward, so "bin" holds
    // "456789".
    EXPECT_EQ(src.SetPosition(4), BORINRESULT_OK);
    EXPECT_EQ(c.AddBuffer("bin", src), BORINRESULT_OK);
    EXPECT_EQ(c.AddText("t", "first"), BORINRESULT_OK);
    EXPECT_EQ(c.AddText("u", "other"), BORINRESULT_OK);
    // Adding an existing name replaces its entry instead of adding one: the count stays 3, and "t"
    // moves to the last index.
    EXPECT_EQ(c.AddText("t", "second"), BORINRESULT_OK);
    ASSERT_EQ(c.Count(), 3u);
    EXPECT_EQ(c.NameAt(0), "bin");
    EXPECT_EQ(c.NameAt(1), "u");
    EXPECT_EQ(c.NameAt(2), "t");
    // An index past the end gives an empty name instead of an error.
    EXPECT_EQ(c.NameAt(3), "");

    std::string text;
    EXPECT_EQ(c.ReadTextByName("t", text), BORINRESULT_OK);
    EXPECT_EQ(text, "second");
    // Lookups are case-sensitive.
    EXPECT_EQ(c.ReadTextByName("T", text), BORINRESULT_NOT_FOUND);

    // Copies rewind first, so a moved position does not shorten the copy.
    BorinDataBufferMemoryDynamic out;
    EXPECT_EQ(c.CopyByName("bin", out), BORINRESULT_OK);
    // The target is not cleared, so the second copy is appended after the first.
    EXPECT_EQ(c.CopyByName("bin", out), BORINRESULT_OK);
    EXPECT_EQ(Bytes(out), "456789456789");
    EXPECT_EQ(c.CopyByName("none", out), BORINRESULT_NOT_FOUND);

    EXPECT_EQ(c.Remove("u"), BORINRESULT_OK);
    EXPECT_EQ(c.Remove("u"), BORINRESULT_NOT_FOUND);
    EXPECT_EQ(c.Count(), 2u);

    testing::internal::CaptureStdout();
    EXPECT_EQ(c.PackDirectory(u"/tmp"), BORINRESULT_NOT_SUPPORTED);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "PackDirectory not implemented yet.\n");
}

TEST(NamedBuffers, SerialisesAndReadsBack) {
    BorinDataBufferCollection empty;
    BorinDataBufferMemoryDynamic form;
    EXPECT_EQ(empty.WriteTo(form), BORINRESULT_OK);
    // An empty collection writes only its zero entry count.
    EXPECT_EQ(Bytes(form), std::string(4, '\0'));

    BorinDataBufferCollection c;
    EXPECT_EQ(c.AddText("a.txt", "alpha"), BORINRESULT_OK);
    EXPECT_EQ(c.AddText("dir/b.bin", std::string("\0\1\2", 3)), BORINRESULT_OK);
    EXPECT_EQ(c.AddText("empty", ""), BORINRESULT_OK);
    BorinDataBufferMemoryDynamic out;
    EXPECT_EQ(c.WriteTo(out), BORINRESULT_OK);
    // The count comes first, then each entry as name length, name, data length, data, all in
    // insertion order. An empty text still writes its zero data length.
    EXPECT_EQ(Bytes(out), U32(3) + U32(5) + "a.txt" + U32(5) + "alpha" + U32(9) + "dir/b.bin" +
                              U32(3) + std::string("\0\1\2", 3) + U32(5) + "empty" + U32(0));

    BorinDataBufferCollection back;
    // ReadFrom replaces the existing contents: "old" is gone afterwards.
    EXPECT_EQ(back.AddText("old", "gone"), BORINRESULT_OK);
    EXPECT_EQ(out.SetPosition(0), BORINRESULT_OK);
    EXPECT_EQ(back.ReadFrom(out), BORINRESULT_OK);
    ASSERT_EQ(back.Count(), 3u);
    std::string text;
    EXPECT_EQ(back.ReadTextByName("dir/b.bin", text), BORINRESULT_OK);
    EXPECT_EQ(text, std::string("\0\1\2", 3));
    EXPECT_EQ(back.NameAt(2), "empty");

    EXPECT_EQ(form.SetPosition(0), BORINRESULT_OK);
    // Reading the zero-count form empties the collection.
    EXPECT_EQ(back.ReadFrom(form), BORINRESULT_OK);
    EXPECT_EQ(back.Count(), 0u);
}

TEST(NamedBuffers, EntryLimits) {
    // 129 entries on reading: refused, collection unchanged; 128 read.
    BorinDataBufferCollection c;
    EXPECT_EQ(c.AddText("keep", "me"), BORINRESULT_OK);
    // Each entry here is 8 zero bytes, an empty name and empty data. With 129 entries the count is
    // rejected before any entry changes the collection.
    auto tooMany = Source(U32(129) + std::string(129 * 8, '\0'));
    EXPECT_EQ(c.ReadFrom(tooMany), BORINRESULT_BAD_DATA);
    ASSERT_EQ(c.Count(), 1u);
    EXPECT_EQ(c.NameAt(0), "keep");
    // The 128 entries all have the empty name and are all kept, so ReadFrom does not merge
    // duplicates the way AddText does.
    auto limit = Source(U32(128) + std::string(128 * 8, '\0'));
    EXPECT_EQ(c.ReadFrom(limit), BORINRESULT_OK);
    EXPECT_EQ(c.Count(), 128u);

    // And on writing: nothing is written for 129.
    BorinDataBufferMemoryDynamic out;
    EXPECT_EQ(c.WriteTo(out), BORINRESULT_OK);
    // 4 bytes of count plus 8 per empty entry gives 1028.
    EXPECT_EQ(out.GetSize(), 4u + 128 * 8);
    // AddText does not enforce the limit, so a 129th entry is accepted here and refused only by
    // WriteTo.
    EXPECT_EQ(c.AddText("one more", "x"), BORINRESULT_OK);
    BorinDataBufferMemoryDynamic refused;
    EXPECT_EQ(c.WriteTo(refused), BORINRESULT_BAD_DATA);
    EXPECT_EQ(refused.GetSize(), 0u);
}

// After a failure, Count equals the header's entry count, except when no count could be read. A
// failure partway therefore leaves the declared number of entries instead of rolling back.
TEST(NamedBuffers, MalformedInput) {
    struct Case {
        const char* name;
        std::string bytes;
        BorinResult result;
        size_t count;
    } cases[] = {
        {"no count", "", BORINRESULT_END_OF_DATA, 0},
        {"name too long", U32(2) + U32(0x400001) + "xx", BORINRESULT_BAD_DATA, 2},
        {"short name", U32(1) + U32(10) + "abc", BORINRESULT_END_OF_DATA, 1},
        {"short data", U32(1) + U32(1) + "n" + U32(100) + "abc", BORINRESULT_END_OF_DATA, 1},
        {"huge data length", U32(1) + U32(1) + "n" + U32(0xFFFFFFFF) + "abc",
         BORINRESULT_END_OF_DATA, 1},
    };
    for (const auto& c : cases) {
        BorinDataBufferCollection col;
        auto src = Source(c.bytes);
        EXPECT_EQ(col.ReadFrom(src), c.result) << c.name;
        EXPECT_EQ(col.Count(), c.count) << c.name;
    }
}

TEST(NamedBuffers, WriteToDirectoryStaysInside) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "out");
    // "out/link" points back to the scratch directory, and "ln.bin" points to a file outside
    // "out".
    std::filesystem::create_symlink(dir.path(), dir.path() / "out" / "link");
    std::filesystem::create_symlink(dir.path() / "victim", dir.path() / "out" / "ln.bin");

    BorinDataBufferCollection c;
    EXPECT_EQ(c.AddText("sub/file.bin", "data"), BORINRESULT_OK);
    EXPECT_EQ(c.AddText("..\\up.bin", "u"), BORINRESULT_OK);
    EXPECT_EQ(c.WriteToDirectory(dir.wide("out")), BORINRESULT_OK);
    // Directory parts of a name are dropped: "sub/file.bin" lands as out/file.bin, and a backslash
    // also counts as a separator, as up.bin shows.
    EXPECT_EQ(testutil::ReadFile(dir.path() / "out" / "file.bin"), "data");
    EXPECT_EQ(testutil::ReadFile(dir.path() / "out" / "up.bin"), "u");

    struct Case {
        const char* name;
    } bad[] = {{".."}, {"sub/.."}, {"."}, {""}, {"ln.bin"}, {"x/"}};
    for (const auto& b : bad) {
        BorinDataBufferCollection one;
        EXPECT_EQ(one.AddText(b.name, "escape"), BORINRESULT_OK);
        EXPECT_EQ(one.WriteToDirectory(dir.wide("out")), BORINRESULT_BAD_DATA) << b.name;
    }
    // The symlink ln.bin was not followed, and nothing was written outside "out".
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "victim"));
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(e.path().filename() == "out") << e.path();

    // A directory that does not exist is not made: the first file fails.
    EXPECT_EQ(c.WriteToDirectory(dir.wide("missing")), BORINRESULT_NOT_OPEN);
}

}  // namespace
