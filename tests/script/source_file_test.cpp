// Script source files: line ends, the encoded form's header and payload,
// and the bounds a damaged ".gse" file is held to.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/lzss.h"
#include "script/runtime/source_file.h"

namespace fs = std::filesystem;

namespace {

// Each test gets an empty directory of its own under the system temp path. Write and Read work on
// files in it by name only, and TearDown removes the whole directory.
class SourceFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The counter is shared by every test in the process, so each SetUp in one run gets a new
        // name. The process id keeps separate runs apart.
        static int serial = 0;
        dir_ = fs::temp_directory_path() /
               ("velmar-source-" + std::to_string(getpid()) + "-" + std::to_string(++serial));
        // This clears anything left under the same name by an earlier run before the directory is
        // created again.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The error-code overload is used so that a cleanup that fails does not throw out of
        // TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    void Write(const std::string& name, const std::string& bytes) {
        // Binary mode writes every "\r" exactly as given, which the line-end cases depend on.
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
};

// This builds a little-endian 32-bit word with the low byte first, so 1 becomes the bytes 01 00 00
// 00.
std::string Word(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(v >> (8 * i));
    return out;
}

// This reads back a word laid out by Word, starting at byte at+3 and shifting each lower byte in.
// The string must hold at least at+4 bytes.
uint32_t WordAt(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

// A ".gse" file around a payload given before scrambling.
std::string EncodedFile(std::string payload, uint32_t claimed) {
    // The payload is scrambled in place on this copy. Then a 16-byte header is put in front of it:
    // the words 1, 0, the claimed payload size and 0, the same layout the save test reads back.
    GSSourceFile::Scramble(reinterpret_cast<uint8_t*>(payload.data()), payload.size());
    return Word(1) + Word(0) + Word(claimed) + Word(0) + payload;
}

}  // namespace

TEST_F(SourceFile, LineEndsNormalise) {
    Write("t.gs", "a\r\nb\n\rc\r\rd\re\nf\n\ng");
    GSSourceFile source;
    ASSERT_TRUE(source.Load(nullptr, Path("t.gs"), Nimb::PString()));
    EXPECT_FALSE(source.IsEncoded());
    // "\r\n" and "\n\r" each become a single "\n", and any other "\r" becomes "\n" on its own. So
    // "c\r\rd" keeps two line ends, and "f\n\ng" keeps its empty line.
    EXPECT_EQ(std::string(source.Text(), source.TextLength()), "a\nb\nc\n\nd\ne\nf\n\ng");
    EXPECT_EQ(source.Version(), 1);

    // Lone "\n" line ends before the first "\r", and a "\n" that pairs with it.
    const struct {
        const char* text;
        const char* normalised;
    } kCases[] = {{"", ""},
                  {"a\nb\n", "a\nb\n"},
                  {"\n\rz", "\nz"},
                  {"x\n\n\ry", "x\n\ny"},
                  {"\n\n\r\n", "\n\n\n"},
                  {"a\n\n\r\rb", "a\n\n\nb"},
                  {"a\r", "a\n"}};
    // One source object is reloaded for every case, so each expected text also shows that a load
    // replaces the previous text rather than adding to it.
    for (const auto& c : kCases) {
        Write("t.gs", c.text);
        ASSERT_TRUE(source.Load(nullptr, Path("t.gs"), Nimb::PString())) << c.text;
        EXPECT_EQ(std::string(source.Text(), source.TextLength()), c.normalised) << c.text;
    }
}

// Load accepts only the .gs and .gse extensions and fails for a missing file. Save fails for
// another extension and for an empty path.
TEST_F(SourceFile, OnlyGsAndGseLoad) {
    Write("t.txt", "class A {};");
    GSSourceFile source;
    EXPECT_FALSE(source.Load(nullptr, Path("t.txt"), Nimb::PString()));
    EXPECT_FALSE(source.Load(nullptr, Path("missing.gs"), Nimb::PString()));
    EXPECT_FALSE(source.Save(nullptr, Path("t.txt")));
    EXPECT_FALSE(source.Save(nullptr, ""));
}

TEST_F(SourceFile, EncodeSaveAndLoadBack) {
    const std::string text =
        "class A { int x; };\r\n// a comment that repeats, repeats, repeats\r\n";
    const std::string normalised =
        "class A { int x; };\n// a comment that repeats, repeats, repeats\n";
    Write("t.gs", text);
    // The old .gse contents must be replaced, because the size check against the header's third
    // word counts every byte of the file.
    Write("t.gse", "old contents");
    GSSourceFile source;
    ASSERT_TRUE(source.Load(nullptr, Path("t.gs"), Nimb::PString()));
    ASSERT_TRUE(source.Save(nullptr, Path("t.gse")));

    const std::string file = Read("t.gse");
    ASSERT_GE(file.size(), 20u);
    EXPECT_EQ(WordAt(file, 0), 1u);
    EXPECT_EQ(WordAt(file, 4), 0u);
    // The third header word is the payload size, meaning everything after the 16 header bytes.
    EXPECT_EQ(WordAt(file, 8), file.size() - 16);
    EXPECT_EQ(WordAt(file, 12), 0u);
    std::string payload = file.substr(16);
    // Scrambling the payload again brings back the plain length word, so Scramble undoes itself
    // here.
    GSSourceFile::Scramble(reinterpret_cast<uint8_t*>(payload.data()), payload.size());
    // The length stored is the length of the normalised text, not of the original with its "\r\n"
    // pairs.
    EXPECT_EQ(WordAt(payload, 0), normalised.size());

    GSSourceFile back;
    ASSERT_TRUE(back.Load(nullptr, Path("t.gse"), Nimb::PString()));
    EXPECT_TRUE(back.IsEncoded());
    EXPECT_EQ(back.Version(), 1);
    ASSERT_NE(back.Text(), nullptr);
    EXPECT_EQ(std::string(back.Text(), back.TextLength()), normalised);
    // Saving a loaded .gse to a .gs path writes the plain normalised text back out.
    ASSERT_TRUE(back.Save(nullptr, Path("u.gs")));
    EXPECT_EQ(Read("u.gs"), normalised);
}

// An empty text still encodes to at least a four-byte length word of zero. Decode refuses that
// zero and leaves no text behind.
TEST_F(SourceFile, EmptyTextEncodesToALengthThatDoesNotDecode) {
    Write("e.gs", "");
    GSSourceFile source;
    ASSERT_TRUE(source.Load(nullptr, Path("e.gs"), Nimb::PString()));
    ASSERT_TRUE(source.Encode());
    ASSERT_GE(source.Length(), 4u);
    std::string payload(source.Data(), source.Length());
    GSSourceFile::Scramble(reinterpret_cast<uint8_t*>(payload.data()), payload.size());
    EXPECT_EQ(WordAt(payload, 0), 0u);
    EXPECT_FALSE(source.Decode());
    EXPECT_EQ(source.Text(), nullptr);
    EXPECT_EQ(source.TextLength(), 0u);
}

TEST_F(SourceFile, DamagedEncodedFilesAreRefused) {
    // A good payload is the text's length word followed by its LZSS block. That is the layout that
    // remains once the payload is unscrambled.
    std::vector<uint8_t> block;
    const std::string text = "class A {};";
    Nimb::LZSSCompress::CompressBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                      block);
    const std::string good =
        Word(static_cast<uint32_t>(text.size())) + std::string(block.begin(), block.end());
    const struct {
        const char* name;
        std::string file;
        bool loads;
    } rows[] = {
        {"good", EncodedFile(good, static_cast<uint32_t>(good.size())), true},
        {"zero payload", EncodedFile("", 0), false},
        {"payload above the cap", EncodedFile(good, 0x2000001), false},
        {"payload beyond the file", EncodedFile(good, static_cast<uint32_t>(good.size()) + 1),
         false},
        {"short header", std::string("\x01\0\0\0\0\0", 6), false},
        {"plain length above the cap",
         EncodedFile(Word(0x4000001) + good.substr(4), static_cast<uint32_t>(good.size())), true},
        {"plain length beyond the block",
         EncodedFile(Word(200) + good.substr(4), static_cast<uint32_t>(good.size())), true},
        {"plain length short of the block",
         EncodedFile(Word(3) + good.substr(4), static_cast<uint32_t>(good.size())), true},
        {"garbage block", EncodedFile(Word(64) + std::string(40, '\xFF'), 44), true},
        {"length word cut", EncodedFile("ab", 2), true},
    };
    // Header faults make Load itself fail: a zero payload, a payload above the cap or past the end
    // of the file, or a header cut short. Damage inside the payload still loads and is only caught
    // by Decode.
    for (const auto& row : rows) {
        Write("d.gse", row.file);
        GSSourceFile source;
        EXPECT_EQ(source.Load(nullptr, Path("d.gse"), Nimb::PString()), row.loads) << row.name;
        if (!row.loads) {
            // A refused load keeps no data.
            EXPECT_EQ(source.Length(), 0u) << row.name;
            continue;
        }
        const bool isGood = std::string(row.name) == "good";
        // Only the untouched file decodes. Decode fails for a length word above the cap, above or
        // below what the block gives, a garbage block, or a payload too short to hold the length
        // word.
        EXPECT_EQ(source.Decode(), isGood) << row.name;
        if (isGood) {
            EXPECT_EQ(std::string(source.Text(), source.TextLength()), text);
        }
    }
}
