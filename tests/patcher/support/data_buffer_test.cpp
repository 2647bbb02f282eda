// Memory and file data buffers, the copy helpers and the text reader.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "patcher/support/data_buffer.h"
#include "patcher/support/file_buffer.h"
#include "patcher/support/text_reader.h"
#include "test_util.h"

namespace {

using testutil::ScratchDir;

// Returns the whole content, whatever the position, with embedded zero bytes kept because the size
// is given explicitly.
std::string Bytes(BorinDataBufferMemoryDynamic& b) {
    return std::string(reinterpret_cast<const char*>(b.Data()), b.GetSize());
}

// After writing "abcd" the position is 4. Position 4, equal to the size, is allowed; 5 fails and
// leaves the position unchanged. Writing "XYZ" at position 2 overwrites "cd" and extends the
// buffer to "abXYZ".
TEST(MemoryBuffer, DynamicEdges) {
    BorinDataBufferMemoryDynamic b;
    EXPECT_EQ(b.GetSize(), 0u);
    EXPECT_EQ(b.Write("abcd", 4), BORINRESULT_OK);
    EXPECT_EQ(b.SetPosition(5), BORINRESULT_END_OF_DATA);
    EXPECT_EQ(b.GetPosition(), 4u);
    EXPECT_EQ(b.SetPosition(2), BORINRESULT_OK);
    EXPECT_EQ(b.Write("XYZ", 3), BORINRESULT_OK);
    EXPECT_EQ(Bytes(b), "abXYZ");
    EXPECT_EQ(b.GetPosition(), 5u);

    char out[8] = {};
    EXPECT_EQ(b.SetPosition(3), BORINRESULT_OK);
    // Worked case: a read of 5 at position 3 in 5 bytes gets only "YZ", moves the position to the
    // end, and returns END_OF_DATA. A zero-length read succeeds.
    EXPECT_EQ(b.Read(out, 5), BORINRESULT_END_OF_DATA);
    EXPECT_EQ(std::string(out, 2), "YZ");
    EXPECT_EQ(b.GetPosition(), 5u);
    EXPECT_EQ(b.Read(out, 0), BORINRESULT_OK);

    // Shrinking to 3 pulls position 5 back to 3; growing to 6 zero-fills the new bytes.
    EXPECT_EQ(b.SetSize(3), BORINRESULT_OK);
    EXPECT_EQ(b.GetPosition(), 3u);
    EXPECT_EQ(b.SetSize(6), BORINRESULT_OK);
    EXPECT_EQ(Bytes(b), std::string("abX\0\0\0", 6));
    // A size of 2^32 is refused with OUT_OF_MEMORY and the size stays at 6. A position of 2^32
    // past the end is refused and the position stays at 6.
    EXPECT_EQ(b.SetSize(uint64_t{1} << 32), BORINRESULT_OUT_OF_MEMORY);
    EXPECT_EQ(b.GetSize(), 6u);
    EXPECT_EQ(b.SetPosition(uint64_t{1} << 32), BORINRESULT_END_OF_DATA);
    EXPECT_EQ(b.GetPosition(), 6u);

    EXPECT_EQ(b.SetPosition(4), BORINRESULT_OK);
    // Worked case: with the position at 4, dropping 2 bytes leaves "X\0\0\0" and moves the
    // position back by 2 to 2. Dropping more than the size empties the buffer and zeroes the
    // position.
    b.DiscardFront(2);
    EXPECT_EQ(Bytes(b), std::string("X\0\0\0", 4));
    EXPECT_EQ(b.GetPosition(), 2u);
    b.DiscardFront(100);
    EXPECT_EQ(b.GetSize(), 0u);
    EXPECT_EQ(b.GetPosition(), 0u);
}

// A static buffer's size is fixed. Writing 6 bytes into 4 stores the first 4, leaves the position
// at the end, and reports OUT_OF_MEMORY. SetSize is refused with WRONG_MODE even for the current
// size.
TEST(MemoryBuffer, StaticEdges) {
    std::unique_ptr<BorinDataBufferMemoryStatic> b(
        BorinDataBufferMemoryStatic::CreateFromBytes("wxyz", 4));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->GetPosition(), 0u);
    EXPECT_EQ(b->Write("123456", 6), BORINRESULT_OUT_OF_MEMORY);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->Data()), 4), "1234");
    EXPECT_EQ(b->GetPosition(), 4u);
    EXPECT_EQ(b->SetSize(4), BORINRESULT_WRONG_MODE);
    EXPECT_EQ(b->SetSize(10), BORINRESULT_WRONG_MODE);
    EXPECT_EQ(b->GetSize(), 4u);
    EXPECT_EQ(b->SetPosition(5), BORINRESULT_END_OF_DATA);
    EXPECT_EQ(b->GetPosition(), 4u);
    char out[8];
    EXPECT_EQ(b->SetPosition(1), BORINRESULT_OK);
    // Reading 8 bytes from position 1 yields the 3 that remain, plus END_OF_DATA.
    EXPECT_EQ(b->Read(out, 8), BORINRESULT_END_OF_DATA);
    EXPECT_EQ(std::string(out, 3), "234");

    // Borrowed memory is left to its owner.
    char block[3] = {'a', 'b', 'c'};
    {
        // Built over the caller's array, writes go into that array and it stays in place after
        // destruction, so block[0] is 'Z'.
        BorinDataBufferMemoryStatic borrowed(block, 3);
        EXPECT_EQ(borrowed.Write("Z", 1), BORINRESULT_OK);
    }
    EXPECT_EQ(block[0], 'Z');

    BorinDataBufferMemoryDynamic source;
    EXPECT_EQ(source.Write("hello", 5), BORINRESULT_OK);
    EXPECT_EQ(source.SetPosition(1), BORINRESULT_OK);
    // Holds source's bytes from its position, 1, to its end ("ello"), and moves source's position
    // to the end, 5.
    std::unique_ptr<BorinDataBufferMemoryStatic> rest(
        BorinDataBufferMemoryStatic::CreateFromRemainder(source));
    ASSERT_TRUE(rest);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest->Data()), rest->GetSize()), "ello");
    EXPECT_EQ(source.GetPosition(), 5u);

    // An empty string still gives a valid buffer of size 0, not null.
    std::unique_ptr<BorinDataBufferMemoryStatic> text(
        BorinDataBufferMemoryStatic::CreateFromString(""));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->GetSize(), 0u);
}

TEST(CopyHelpers, CountsAndShortSources) {
    // Byte i is i*7 cut to a char, so the content varies along its length and a copy from the
    // wrong offset does not match.
    std::string data(20000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    BorinDataBufferMemoryDynamic src, dst;
    EXPECT_EQ(src.Write(data.data(), static_cast<uint32_t>(data.size())), BORINRESULT_OK);

    EXPECT_EQ(src.SetPosition(0), BORINRESULT_OK);
    // A count of 0 copies nothing and leaves the source position untouched.
    EXPECT_EQ(BorinUtil::CopyDataBuffer(dst, src, 0), BORINRESULT_OK);
    EXPECT_EQ(src.GetPosition(), 0u);
    EXPECT_EQ(dst.GetSize(), 0u);

    // Counts on each side of 4096 and 8192 each copy exactly the first count bytes.
    for (uint64_t count : {1u, 4096u, 8192u, 8193u, 20000u}) {
        BorinDataBufferMemoryDynamic out;
        EXPECT_EQ(src.SetPosition(0), BORINRESULT_OK);
        ASSERT_EQ(BorinUtil::CopyDataBuffer(out, src, count), BORINRESULT_OK) << count;
        EXPECT_EQ(Bytes(out), data.substr(0, count)) << count;
    }

    // A memory source that runs dry: its end code, after the rounds that completed.
    EXPECT_EQ(src.SetPosition(15000), BORINRESULT_OK);
    BorinDataBufferMemoryDynamic out;
    EXPECT_EQ(BorinUtil::CopyDataBuffer(out, src, 8000), BORINRESULT_END_OF_DATA);
    EXPECT_EQ(Bytes(out), data.substr(15000, 4096));

    EXPECT_EQ(src.SetPosition(5), BORINRESULT_OK);
    BorinDataBufferMemoryDynamic all;
    EXPECT_EQ(BorinUtil::CopyDataBufferRemainder(all, src), BORINRESULT_OK);
    EXPECT_EQ(Bytes(all), data.substr(5));

    // A destination that fills up reports its own code.
    char small[10];
    BorinDataBufferMemoryStatic tight(small, 10);
    EXPECT_EQ(src.SetPosition(0), BORINRESULT_OK);
    // The small destination fills first, so the result is its OUT_OF_MEMORY code, not the source's
    // end code.
    EXPECT_EQ(BorinUtil::CopyDataBuffer(tight, src, 100), BORINRESULT_OUT_OF_MEMORY);

    std::string text;
    EXPECT_EQ(src.SetPosition(19990), BORINRESULT_OK);
    // From position 19990, the last 10 bytes come back as text.
    EXPECT_EQ(BorinUtil::ReadAllText(text, src), BORINRESULT_OK);
    EXPECT_EQ(text, data.substr(19990));
}

// CRLF, LF, CR and LF CR each end one line. "p\n\rq\r\n" gives "p" and "q", so LF CR counts as one
// end, while "x\r\ry" gives "x" and "", so two CRs are two ends. A final line without an end is
// returned by the read that sets the failure.
TEST(TextReader, LineEnds) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> lines;  // lines read with result 0
        std::string last;                // the line read when the first failure is set
    } cases[] = {
        {"crlf, lf, lf lf", std::string("a\r\nb\n\nc"), {"a", "b", ""}, "c"},
        {"cr cr", std::string("x\r\ry"), {"x", ""}, "y"},
        {"no line end", std::string("abc"), {}, "abc"},
        {"lf cr pairs", std::string("p\n\rq\r\n"), {"p", "q"}, ""},
        {"empty", std::string(), {}, ""},
    };
    for (const auto& c : cases) {
        BorinDataBufferMemoryDynamic b;
        EXPECT_EQ(b.Write(c.input.data(), static_cast<uint32_t>(c.input.size())), BORINRESULT_OK);
        EXPECT_EQ(b.SetPosition(0), BORINRESULT_OK);
        DataBufferTextReader reader(b);
        std::vector<std::string> got;
        std::string line;
        // At most 20 reads, so a reader that never records a failure cannot loop forever.
        for (int guard = 0; guard < 20; ++guard) {
            BorinResult r = reader.ReadLine(line);
            // The loop stops on the first recorded failure; line then holds what that last call
            // read, which c.last checks.
            if (reader.FirstFailure() != BORINRESULT_OK)
                break;
            // The read after a final line end may fail without marking the text's end.
            if (r == BORINRESULT_OK || b.GetPosition() == b.GetSize())
                got.push_back(line);
        }
        EXPECT_EQ(got, c.lines) << c.name;
        EXPECT_EQ(line, c.last) << c.name;
        EXPECT_EQ(reader.FirstFailure(), BORINRESULT_END_OF_DATA) << c.name;
    }
}

// Words are split by spaces and tabs, and ReadWord does not move past a line end. The call after
// "two" returns an empty word with the position unchanged, so the test steps over the LF itself.
// At the end of the file this source reports IO_ERROR, with "three" still filled in.
TEST(TextReader, WordsAndFileSourceEndCode) {
    ScratchDir dir;
    testutil::WriteFile(dir.path() / "w.txt", "one  \ttwo\nthree");
    BorinDataBufferFile f(dir.wide("w.txt"), BorinDataBufferFile::AccessRead);
    DataBufferTextReader reader(f);
    std::string word;
    EXPECT_EQ(reader.ReadWord(word), BORINRESULT_OK);
    EXPECT_EQ(word, "one");
    EXPECT_EQ(reader.ReadWord(word), BORINRESULT_OK);
    EXPECT_EQ(word, "two");
    // The LF that ended "two" is read again, by every later call.
    uint64_t at = f.GetPosition();
    EXPECT_EQ(reader.ReadWord(word), BORINRESULT_OK);
    EXPECT_EQ(word, "");
    EXPECT_EQ(f.GetPosition(), at);
    EXPECT_EQ(reader.FirstFailure(), BORINRESULT_OK);

    EXPECT_EQ(f.SetPosition(at + 1), BORINRESULT_OK);
    EXPECT_EQ(reader.ReadWord(word), BORINRESULT_IO_ERROR);
    EXPECT_EQ(word, "three");
    EXPECT_EQ(reader.FirstFailure(), BORINRESULT_IO_ERROR);
}

TEST(FileBuffer, ModesAndResults) {
    ScratchDir dir;
    auto path = dir.path() / "f.bin";
    testutil::WriteFile(path, "0123456789");

    {
        // In read mode, writes get WRONG_MODE. Reading 10 bytes from position 6 gets "6789", stops
        // at 10, and reports IO_ERROR, this source's end code.
        BorinDataBufferFile r(dir.wide("f.bin"), BorinDataBufferFile::AccessRead);
        ASSERT_TRUE(r.IsOpen());
        EXPECT_EQ(r.GetSize(), 10u);
        EXPECT_EQ(r.Write("x", 1), BORINRESULT_WRONG_MODE);
        EXPECT_EQ(r.Read(nullptr, 0), BORINRESULT_OK);
        EXPECT_EQ(r.GetPosition(), 0u);
        char buf[10];
        EXPECT_EQ(r.SetPosition(6), BORINRESULT_OK);
        EXPECT_EQ(r.Read(buf, 10), BORINRESULT_IO_ERROR);
        EXPECT_EQ(r.GetPosition(), 10u);
        EXPECT_EQ(std::string(buf, 4), "6789");
        EXPECT_EQ(r.SetSize(2), BORINRESULT_IO_ERROR);  // a read-only descriptor cannot truncate
        EXPECT_EQ(r.GetSize(), 10u);
    }
    {
        // Truncating to 2 with the position at 8 pulls the position back to 2 and leaves "01" on
        // disk.
        BorinDataBufferFile u(dir.wide("f.bin"), BorinDataBufferFile::AccessUpdate);
        EXPECT_EQ(u.SetPosition(8), BORINRESULT_OK);
        EXPECT_EQ(u.SetSize(2), BORINRESULT_OK);
        EXPECT_EQ(u.GetPosition(), 2u);
        EXPECT_EQ(u.GetSize(), 2u);
    }
    EXPECT_EQ(testutil::ReadFile(path), "01");

    {
        // On an existing file this mode keeps the content, starts at position 0 and is write-only,
        // so writing "A" turns "01" into "A1".
        BorinDataBufferFile u(dir.wide("f.bin"), BorinDataBufferFile::AccessUpdateOrCreate);
        ASSERT_TRUE(u.IsOpen());
        EXPECT_EQ(u.GetSize(), 2u);
        EXPECT_EQ(u.GetPosition(), 0u);
        char c;
        EXPECT_EQ(u.Read(&c, 1), BORINRESULT_WRONG_MODE);
        EXPECT_EQ(u.Write("A", 1), BORINRESULT_OK);
    }
    EXPECT_EQ(testutil::ReadFile(path), "A1");

    {
        // On a missing name this mode creates an empty file.
        BorinDataBufferFile n(dir.wide("new.bin"), BorinDataBufferFile::AccessUpdateOrCreate);
        ASSERT_TRUE(n.IsOpen());
        EXPECT_EQ(n.GetSize(), 0u);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "new.bin"));

    {
        // Mode 3: reads and writes see each other at the tracked position.
        BorinDataBufferFile u(dir.wide("f.bin"), BorinDataBufferFile::AccessUpdate);
        char c;
        EXPECT_EQ(u.Read(&c, 1), BORINRESULT_OK);
        EXPECT_EQ(c, 'A');
        EXPECT_EQ(u.Write("BC", 2), BORINRESULT_OK);
        EXPECT_EQ(u.GetSize(), 3u);
        EXPECT_EQ(u.SetPosition(2), BORINRESULT_OK);
        EXPECT_EQ(u.Read(&c, 1), BORINRESULT_OK);
        EXPECT_EQ(c, 'C');
        // Worked case: the file holds 3 bytes, and writing 1 byte at position 5 makes it 6 bytes.
        // Bytes 3 and 4 read back as zeros.
        EXPECT_EQ(u.SetPosition(5), BORINRESULT_OK);  // past the end is allowed
        EXPECT_EQ(u.Write("Z", 1), BORINRESULT_OK);
        EXPECT_EQ(u.GetSize(), 6u);
        u.Flush();
    }
    EXPECT_EQ(testutil::ReadFile(path), std::string("ABC\0\0Z", 6));

    {
        // Create mode empties an existing file and is write-only.
        BorinDataBufferFile c(dir.wide("f.bin"), BorinDataBufferFile::AccessCreate);
        EXPECT_EQ(c.GetSize(), 0u);
        char x;
        EXPECT_EQ(c.Read(&x, 1), BORINRESULT_WRONG_MODE);
        EXPECT_EQ(c.Write("new", 3), BORINRESULT_OK);
    }
    EXPECT_EQ(testutil::ReadFile(path), "new");
}

// However the open fails, the object behaves the same: size and position 0, NOT_OPEN from every
// operation, and Flush with no effect. Only modes 5 and -1 print a message, on standard output.
TEST(FileBuffer, UnopenedAnswersNotOpen) {
    ScratchDir dir;
    struct Case {
        const char* name;
        std::u16string path;
        int32_t mode;
        std::string stdoutText;
    } cases[] = {
        {"missing file", dir.wide("missing"), 0, ""},
        {"update of missing", dir.wide("missing"), 3, ""},
        {"a folder", dir.wide(""), 0, ""},
        {"mode 5", dir.wide("x"), 5, "BorinDataBufferFile> unknown access mode 5\n"},
        {"mode -1", dir.wide("x"), -1, "BorinDataBufferFile> unknown access mode -1\n"},
        // A character outside Windows-1252 does not open (nor create) a '?' name.
        {"unmappable name", dir.wide("") + u"/caf\u00E9", 1, ""},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        BorinDataBufferFile f(c.path, c.mode);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.stdoutText) << c.name;
        char b;
        EXPECT_EQ(f.GetSize(), 0u) << c.name;
        EXPECT_EQ(f.GetPosition(), 0u) << c.name;
        EXPECT_EQ(f.SetPosition(0), BORINRESULT_NOT_OPEN) << c.name;
        EXPECT_EQ(f.SetSize(0), BORINRESULT_NOT_OPEN) << c.name;
        EXPECT_EQ(f.Read(&b, 1), BORINRESULT_NOT_OPEN) << c.name;
        EXPECT_EQ(f.Write(&b, 1), BORINRESULT_NOT_OPEN) << c.name;
        f.Flush();
    }
    // No failed open, the unmappable name included, left anything in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Backslashes are taken as separators, so the file lands in sub/w.txt.
TEST(FileBuffer, BackslashPathsReachTheFileSystemWithSlashes) {
    ScratchDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    std::u16string path = dir.wide() + u"\\sub\\w.txt";
    {
        BorinDataBufferFile f(path, BorinDataBufferFile::AccessCreate);
        ASSERT_TRUE(f.IsOpen());
        EXPECT_EQ(f.Write("ok", 2), BORINRESULT_OK);
    }
    EXPECT_EQ(testutil::ReadFile(dir.path() / "sub" / "w.txt"), "ok");
}

}  // namespace
