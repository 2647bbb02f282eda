// Binary tag format: header and chunk layout, validation of damaged input,
// the lazy views with their overlay, and the writer's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/kernel/dynamic_buffer.h"
#include "foundation/data/tbuffer.h"
#include "tags/binary_format.h"
#include "tags/text_format.h"
#include "tests/tags/doubling_tree.h"

namespace {

using tags_test::Doubling;

// Interns a name; lookups compare names exactly, as the "I" row shows.
TagName N(const char* s) { return TagName::Intern(s); }

// Reads a whole file from the test data's tags folder; a missing file gives an empty string, which
// GoldenFiles asserts against.
std::string Slurp(const std::string& name) {
    std::ifstream in(std::string(VELMAR_TEST_DATA) + "/tags/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The word's four bytes in host order.
std::string W(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A size word counting everything after it, then a name-length byte that includes the NUL, the
// name, the NUL, a type byte and the payload. Chunk("a", 1, W(5)) has 1+1+1+1+4 = 8 bytes after
// its size word, 12 in all.
std::string Chunk(const std::string& name, uint8_t type, const std::string& payload) {
    std::string body;
    body += static_cast<char>(name.size() + 1);
    body += name;
    body += '\0';
    body += static_cast<char>(type);
    body += payload;
    return W(static_cast<uint32_t>(body.size())) + body;
}

// A 16-byte header: the magic, the version, a zero word and the body length; then the body.
std::string File(const std::string& body, uint32_t version = 1) {
    return "OCS$" + W(version) + W(0) + W(static_cast<uint32_t>(body.size())) + body;
}

// Success and a tree are separate outcomes: a header-only file loads fine with no tree.
struct Loaded {
    bool ok;
    Soup soup;
};

Loaded Load(const std::string& bytes) {
    Loaded l;
    l.ok = ReadBinarySoup(l.soup, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return l;
}

// Fails the current test if writing fails, then returns whatever was written.
std::string Binary(const Soup& s) {
    std::string out;
    EXPECT_TRUE(WriteBinarySoup(s, out));
    return out;
}

std::string Text(const Soup& s) {
    std::string out;
    WriteTextSoup(s, out);
    return out;
}

}  // namespace

TEST(BinaryFormat, GoldenFiles) {
    // Both directions must match byte for byte: text to binary gives the stored chump, and chump
    // back to text gives the stored text.
    std::string text = Slurp("golden.txt"), chump = Slurp("golden.chump");
    ASSERT_FALSE(text.empty());
    ASSERT_FALSE(chump.empty());
    Soup fromText;
    ReadTextSoup(fromText, text.data(), text.size(), false);
    EXPECT_EQ(Binary(fromText), chump);
    Loaded fromChump = Load(chump);
    ASSERT_TRUE(fromChump.ok);
    EXPECT_EQ(Text(fromChump.soup), text);
    EXPECT_EQ(Binary(fromChump.soup), chump);
}

TEST(BinaryFormat, LoadResults) {
    // The 12-byte good chunk is the base for the table: stray trailing bytes up to five still
    // leave a tree, six don't, and versions 0 and 1 load while version 2 gives no tree. Bad
    // framing inside a sound header loads ok with no tree, while a bad header or a body length
    // past the stream fails the load.
    std::string good = Chunk("a", 1, W(5));
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        bool tree;
    } cases[] = {
        {"empty stream", "", false, false},
        {"wrong magic", "OCS#" + W(1) + W(0) + W(0), false, false},
        {"header only", File(""), true, false},
        {"magic only", "OCS$", true, false},
        {"body beyond stream", "OCS$" + W(1) + W(0) + W(100) + good, false, false},
        {"body of 2 GiB", "OCS$" + W(1) + W(0) + W(0x80000000u) + good, false, false},
        {"good", File(good), true, true},
        {"version 0", File(good, 0), true, true},
        {"version 2", File(good, 2), true, false},
        {"1 byte rest", File(good + "x"), true, true},
        {"5 byte rest", File(good + "xxxxx"), true, true},
        {"6 byte rest", File(good + "xxxxxx"), true, false},
        {"name length 0", File(W(2) + std::string("\0\1", 2)), true, false},
        {"name without nul", File(W(4) + std::string("\2ab\1", 4)), true, false},
        {"size below name", File(W(3) + std::string("\2a\0", 3)), true, false},
        {"size past end", File(W(50) + std::string("\2a\0\1", 4)), true, false},
        {"bad child", File(Chunk("box", 0, W(2) + std::string("\0\1", 2))), true, false},
        {"chunk size 1", File(W(1) + std::string("\1\0", 2) + "xxxx"), true, false},
    };
    for (auto& c : cases) {
        Loaded l = Load(c.bytes);
        EXPECT_EQ(l.ok, c.ok) << c.name;
        EXPECT_EQ(!l.soup.IsNull(), c.tree) << c.name;
    }
}

TEST(BinaryFormat, NestingHasADepthLimit) {
    // 300 nested containers load ok with no tree, while 100 load fully, so the depth limit lies
    // between them.
    std::string body = Chunk("v", 1, W(1));
    for (int i = 0; i < 300; ++i)
        body = Chunk("a", 0, body);
    Loaded deep = Load(File(body));
    EXPECT_TRUE(deep.ok);
    EXPECT_TRUE(deep.soup.IsNull());
    std::string shallow = Chunk("v", 1, W(1));
    for (int i = 0; i < 100; ++i)
        shallow = Chunk("a", 0, shallow);
    EXPECT_FALSE(Load(File(shallow)).soup.IsNull());
}

TEST(BinaryFormat, ValuesFromChunks) {
    // Type bytes as these rows show them: 1 int, 2 float, 3 text, 4 raw, 5 null with its payload
    // dropped, 13 a KUID from two words; an unknown code such as 9 reads as null.
    std::string body = Chunk("i", 1, W(7)) +             // offset 0: aligned payload
                       Chunk("odd", 2, W(0x3FC00000)) +  // misaligned: copied
                       Chunk("t", 3, std::string("hi\0", 3)) + Chunk("nonul", 3, "abc") +
                       Chunk("e", 3, "") + Chunk("raw", 4, "xyz") + Chunk("n", 5, "ignored") +
                       Chunk("weird", 9, "zz") + Chunk("k", 13, W(12) + W(34));
    Loaded l = Load(File(body));
    ASSERT_TRUE(l.ok);
    Soup& s = l.soup;
    EXPECT_EQ(s.GetNamedInt(N("i"), 0), 7);
    EXPECT_EQ(s.GetNamedFloat(N("odd"), 0), 1.5f);
    EXPECT_EQ(s.GetNamedText(N("t")), "hi");
    Ref<OCSChunk> nonul = s.Chunk()->GetTag(N("nonul"));
    // Text without a NUL gets one added: three bytes stored, four read back.
    ASSERT_EQ(nonul->GetDataSize(), 4u);
    EXPECT_EQ(std::memcmp(nonul->GetData(), "abc", 4), 0);
    EXPECT_EQ(s.GetNamedTagType(N("e")), TagText);
    EXPECT_EQ(s.Chunk()->GetTag(N("e"))->GetDataSize(), 0u);
    EXPECT_EQ(s.GetNamedTagType(N("raw")), TagRaw);
    EXPECT_EQ(s.GetNamedTagType(N("n")), TagNull);
    EXPECT_EQ(s.GetNamedTagType(N("weird")), TagNull);
    EXPECT_EQ(s.GetNamedKUID(N("k"), KUID()), (KUID{12, 34, 0}));
    EXPECT_EQ(s.GetNamedTagType(N("I")), TagNull);  // names compare exactly
}

TEST(BinaryFormat, OldVersionTextIsConverted) {
    // In version 0 files the text byte E9 is widened to C3 A9, and a NUL is added, 6 bytes in all;
    // plain ASCII text is unchanged.
    Loaded l = Load(File(Chunk("t", 3, "caf\xE9") + Chunk("u", 3, std::string("ok\0", 3)), 0));
    ASSERT_FALSE(l.soup.IsNull());
    Ref<OCSChunk> t = l.soup.Chunk()->GetTag(N("t"));
    ASSERT_EQ(t->GetDataSize(), 6u);
    EXPECT_EQ(std::memcmp(t->GetData(), "caf\xC3\xA9\0", 6), 0);
    EXPECT_EQ(l.soup.GetNamedText(N("u")), "ok");
}

TEST(BinaryFormat, AlignedRawSkipsItsPadding) {
    // The payload of "r" starts at body offset 8: 8 padding bytes lead to offset 16.
    std::string body = Chunk("r", 12, std::string(8, '\0') + "DATA") + Chunk("s", 12, "ab");
    Loaded l = Load(File(body));
    ASSERT_FALSE(l.soup.IsNull());
    Ref<OCSChunk> r = l.soup.Chunk()->GetTag(N("r"));
    ASSERT_EQ(r->GetDataSize(), 4u);
    EXPECT_EQ(std::memcmp(r->GetData(), "DATA", 4), 0);
    // The payload of s starts at body offset 28, so it needs 4 padding bytes to reach 32, more
    // than its 2 bytes, and it reads as empty.
    EXPECT_EQ(l.soup.Chunk()->GetTag(N("s"))->GetDataSize(), 0u);  // shorter than its padding
    // Written back as plain raw bytes; a setter replaces it in place of the body chunk.
    l.soup.SetNamedInt(N("r"), 1);
    // The first and last match of "r " coincide, so the text holds a single r line.
    EXPECT_EQ(Text(l.soup).find("r "), Text(l.soup).rfind("r "));
}

TEST(BinaryFormat, OverlayOfChanges) {
    std::string body =
        Chunk("a", 1, W(1)) + Chunk("b", 1, W(2)) + Chunk("box", 0, Chunk("c", 1, W(3)));
    Loaded l = Load(File(body));
    Soup& s = l.soup;
    ASSERT_EQ(s.CountTags(), 3u);

    // Setters remove the body child and append the new value.
    s.SetNamedInt(N("a"), 10);
    EXPECT_EQ(s.CountTags(), 3u);
    // Index 2 is the last of three, so the new value went to the end.
    EXPECT_EQ(s.GetIndexedTagName(2).View(), "a");
    EXPECT_EQ(s.GetNamedInt(N("a"), 0), 10);

    // Removing a body child and adding it back under another name puts it last.
    Ref<OCSChunk> b = s.Chunk()->GetTag(N("b"));
    s.Chunk()->RemoveTag(b);
    s.Chunk()->AddTag(N("bee"), b);
    s.Chunk()->AddTag(N("bee"), b);  // already held: nothing
    EXPECT_EQ(s.CountTags(), 3u);
    EXPECT_EQ(s.GetIndexedTagName(2).View(), "bee");
    EXPECT_EQ(s.GetNamedInt(N("bee"), 0), 2);

    // A body child is found before an added child of the same name.
    s.Chunk()->AddTag(N("box"), s.Chunk()->CreateTag(TagInt, OCSRawData::MakeCopy(4, "\5\0\0\0")));
    EXPECT_EQ(s.GetNamedTagType(N("box")), TagContainer);

    // Changes are seen through every view of the same container.
    Soup box = s.GetNamedSoup(N("box"));
    box.SetNamedInt(N("d"), 4);
    EXPECT_EQ(s.GetNamedSoup(N("box")).GetNamedInt(N("d"), 0), 4);
    // Two tags: c from the file and d from the setter.
    EXPECT_EQ(s.GetNamedSoup(N("box")).CountTags(), 2u);

    // The merged view is what gets written.
    Loaded again = Load(Binary(s));
    // Writing and reloading gives the same text, so the overlay's order survives the round trip.
    EXPECT_EQ(Text(again.soup), Text(s));
    EXPECT_EQ(again.soup.GetNamedSoup(N("box")).GetNamedInt(N("d"), 0), 4);

    // A tag that is not a child, or the empty chunk, is not removed.
    s.Chunk()->RemoveTag(GetEmptyChunk());
    s.Chunk()->RemoveTag(TDBDataTag::Create(TagInt, OCSRawData()));
    Loaded other = Load(File(body));
    s.Chunk()->RemoveTag(other.soup.Chunk()->GetTag(N("a")));  // a view of another file
    // Four tags: box, a, bee and the added int named box; none of the three removals changed the
    // count.
    EXPECT_EQ(s.CountTags(), 4u);
}

TEST(BinaryFormat, LargeLoadedContainer) {
    std::string body;
    const int n = 10000;
    for (int i = 0; i < n; ++i)
        body += Chunk("k" + std::to_string(i), 1, W(static_cast<uint32_t>(i)));
    Loaded l = Load(File(body));
    ASSERT_EQ(l.soup.CountTags(), static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(l.soup.GetNamedInt(TagName::Intern("k" + std::to_string(i)), -1), i);
    for (int i = 0; i < n; i += 2)
        l.soup.SetNamedInt(TagName::Intern("k" + std::to_string(i)), -i);
    EXPECT_EQ(l.soup.GetNamedInt(N("k4"), 0), -4);
    // Each setter moved an even key to the end, so k1 now comes first.
    EXPECT_EQ(l.soup.GetIndexedTagName(0).View(), "k1");
    EXPECT_EQ(l.soup.CountTags(), static_cast<uint32_t>(n));
}

TEST(BinaryFormat, WriterRefusesNamesItCannotStore) {
    struct Case {
        std::string name;
        bool ok;
    } cases[] = {{std::string(254, 'n'), true}, {std::string(255, 'n'), false}, {"", false}};
    for (auto& c : cases) {
        Soup s;
        Soup box;
        box.SetNamedInt(TagName::Intern(c.name), 1);
        s.SetNamedSoup(N("box"), box);
        std::string out, error;
        EXPECT_EQ(WriteBinarySoup(s, out, &error), c.ok) << c.name.size();
        if (c.ok) {
            // Offset 30 is past the 16-byte header, box's size word, length byte, "box" with its
            // NUL, its type byte and the inner chunk's size word: the inner name's length byte.
            EXPECT_EQ(static_cast<uint8_t>(out[16 + 4 + 1 + 4 + 1 + 4]),
                      255);  // name length with its NUL
            EXPECT_EQ(Load(out).soup.GetNamedSoup(N("box")).GetNamedInt(TagName::Intern(c.name), 0),
                      1);
        } else {
            EXPECT_NE(error.find("WriteBinaryChunk>"), std::string::npos);
        }
    }
}

// The measure counts the writer's bytes, header and chunk framing included,
// walking each shared container once.
TEST(BinaryFormat, MeasureGivesTheWritersLength) {
    Soup values;
    values.SetNamedInt(N("i"), 7);
    values.SetNamedText(N("a-longer-name"), "text");
    values.SetNamedKUID(N("k"), KUID(12, 34, 0));
    values.SetNamedFloatArray(N("f"), {1.0f, 2.0f, 3.0f});
    values.SetNamedNull(N("n"));
    values.Chunk()->AddTag(N("r"), TDBDataTag::Create(TagRaw, OCSRawData::MakeCopy(3, "xyz")));
    values.Chunk()->AddTag(N("box"), TDBContainerTag::Create());
    const Soup shared(Doubling(5, values.Chunk()));
    const Soup loaded = Load(Binary(shared)).soup;
    const struct {
        const char* name;
        Soup tree;
    } cases[] = {
        {"null", Soup()},   {"empty", Soup(TDBContainerTag::Create())},
        {"values", values}, {"shared", shared},
        {"loaded", loaded},
    };
    for (const auto& c : cases) {
        const std::string bytes = Binary(c.tree);
        // Past the limit the measure stops and returns the limit plus one, so with a limit of
        // bytes.size() - 1 the result is still the true size.
        EXPECT_EQ(BinarySoupSize(c.tree, UINT64_MAX - 1), bytes.size()) << c.name;
        EXPECT_EQ(BinarySoupSize(c.tree, bytes.size()), bytes.size()) << c.name;
        EXPECT_EQ(BinarySoupSize(c.tree, bytes.size() - 1), bytes.size()) << c.name;
    }
    // The 60-level tree reports the limit plus one, 2^40 + 1, rather than its full size.
    EXPECT_EQ(BinarySoupSize(Soup(Doubling(60, TDBContainerTag::Create())), uint64_t{1} << 40),
              (uint64_t{1} << 40) + 1);
}

// A tree whose shared containers expand past the format's limit stops the
// writer there, instead of after writing all of it.
TEST(BinaryFormat, WriterStopsAtTheFormatsLimit) {
    // Counts what it is given and keeps none of it.
    class Counter : public BinarySink {
    public:
        uint64_t Size() const override { return size_; }
        void Append(const void*, size_t count) override { size_ += count; }
        // Nothing is stored, so there is nothing to patch.
        void Patch(uint64_t, uint32_t) override {}

    private:
        uint64_t size_ = 0;
    };
    // One MiB at 2^13 places: 8 GiB, past a chunk's 4 GiB.
    auto end = TDBContainerTag::Create();
    const std::string mib(size_t{1} << 20, 'm');
    end->AddTag(N("v"), TDBDataTag::Create(TagRaw, OCSRawData::MakeCopy(1u << 20, mib.data())));
    const Ref<OCSChunk> tree = Doubling(13, end);
    Counter sink;
    std::string error;
    EXPECT_FALSE(WriteBinaryChunk(*tree, N("t"), 0, sink, &error));
    EXPECT_EQ(error, "WriteBinaryChunk> Tag too large for the format");
    // The writer fails soon after passing 2^32 bytes, within 2 MiB of it, rather than after the
    // whole 8 GiB.
    EXPECT_GT(sink.Size(), uint64_t{1} << 32);
    EXPECT_LT(sink.Size(), (uint64_t{1} << 32) + (uint64_t{2} << 20));
}

TEST(BinaryFormat, TypeCodesOnTheWayBack) {
    Soup s;
    s.EnsureContainer();
    auto add = [&](const char* name, int32_t type, const std::string& bytes) {
        s.Chunk()->AddTag(
            N(name),
            s.Chunk()->CreateTag(
                type, OCSRawData::MakeCopy(static_cast<uint32_t>(bytes.size()), bytes.data())));
    };
    add("five", 5, std::string("x\0", 2));
    add("high", 42, "abcd");
    add("neg", -3, "abcd");
    add("raw", TagRaw, "\x01\x02");
    std::string out = Binary(s);
    // In-memory type 42 is written with code 5, found by the search.
    EXPECT_NE(out.find(Chunk("high", 5, "abcd")), std::string::npos);
    Soup back = Load(out).soup;
    // In-memory type 5 comes back as text, while 42 and -3 come back null; all four tags survive,
    // so unknown types are kept as null, not dropped.
    EXPECT_EQ(back.GetNamedTagType(N("five")), TagText);
    EXPECT_EQ(back.GetNamedTagType(N("high")), TagNull);
    EXPECT_EQ(back.GetNamedTagType(N("neg")), TagNull);
    EXPECT_EQ(back.GetNamedTagType(N("raw")), TagRaw);
    EXPECT_EQ(back.CountTags(), 4u);
}

TEST(BinaryFormat, EveryTruncationOfAGoodFileIsSafe) {
    std::string chump = Slurp("golden.chump");
    for (size_t n = 0; n < chump.size(); ++n) {
        std::string cut = chump.substr(0, n);
        if (n >= 16)
            std::memcpy(&cut[12], W(static_cast<uint32_t>(n - 16)).data(), 4);
        Loaded l = Load(cut);
        if (!l.soup.IsNull())
            Text(l.soup);  // whatever validates must also walk
    }
}

TEST(BinaryFormat, StreamsCarryBothFormats) {
    Soup s;
    s.SetNamedInt(N("a"), 1);
    s.SetNamedText(N("t"), "x y");
    Nimb::DynamicBuffer db(0, 512);
    TBuffer buf(&db, false);
    buf.WriteInt32(99);  // something before the tree, as in a request body
    ASSERT_TRUE(WriteBinarySoup(s, buf));
    buf.Rewind();
    int32_t lead = 0;
    buf.ReadInt32(lead, 0);
    EXPECT_EQ(lead, 99);
    Soup bin, text;
    // The binary reader starts at the buffer's position, after the leading int, and leaves no
    // error.
    EXPECT_TRUE(ReadBinarySoup(bin, buf));
    EXPECT_EQ(bin.GetNamedInt(N("a"), 0), 1);
    EXPECT_EQ(buf.GetError(), 0);

    Nimb::DynamicBuffer tdb(0, 512);
    TBuffer tbuf(&tdb, false);
    WriteTextSoup(s, tbuf);
    tbuf.WriteBytes("}tail", 5);
    tbuf.Rewind();
    ReadTextSoup(text, tbuf, false);
    EXPECT_EQ(Text(text), Text(s));
    char rest[5] = {};
    EXPECT_EQ(tbuf.ReadBytes(rest, 5), 5u);  // left at the top-level '}'
    EXPECT_EQ(std::string(rest, 5), "}tail");

    Nimb::DynamicBuffer empty(0, 512);
    TBuffer none(&empty, false);
    // An empty buffer fails and leaves bin null, replacing the tree it held.
    EXPECT_FALSE(ReadBinarySoup(bin, none));
    EXPECT_TRUE(bin.IsNull());
}
