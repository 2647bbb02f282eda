// Text tag format: value classification, the writer's exact layout, names,
// code pages and the reader's structure rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/kernel/pstring_cache.h"
#include "tags/binary_format.h"
#include "tags/tag_convert.h"
#include "tags/text_format.h"
#include "tests/tags/doubling_tree.h"

namespace {

using tags_test::Doubling;

TagName N(const char* s) { return TagName::Intern(s); }

// Reads the text into a fresh soup. With `utf8` false and no leading byte-order mark, the bytes
// are converted from the ANSI code page (see CodePages). The reader's own result is not kept: a
// read that stops shows up as a null or partial soup.
Soup Read(const std::string& text, bool utf8 = false) {
    Soup s;
    ReadTextSoup(s, text.data(), text.size(), utf8);
    return s;
}

// Writes with no limit, so the writer's result needs no check here; an empty soup gives "".
std::string Write(const Soup& s) {
    std::string out;
    WriteTextSoup(s, out);
    return out;
}

// "type:value" of one tag, the value as the text converters give it.
std::string Describe(const Ref<OCSChunk>& tag) {
    // Indexed by type code; code 5 has no name of its own and shows as "5".
    static const char* kTypes[] = {"null", "container", "raw", "float", "text", "5", "int", "kuid"};
    int32_t t = tag->GetType();
    std::string d = t >= 0 && t <= 7 ? kTypes[t] : "?";
    // A float tag of more than four bytes holds several floats. A number list read from text is
    // stored this way, so it is labelled "list" rather than "float".
    if (t == TagFloat && tag->GetDataSize() > 4)
        d = "list";
    OCSRawData text;
    // The converters turn the tag's bytes into text. If they give nothing, as for null or empty
    // text, only the type is shown, e.g. "v=text;".
    OCSConvert(t, OCSRawData::MakeView(tag), TagText, text);
    if (text)
        d += ":" + std::string(reinterpret_cast<const char*>(text.data()));
    return d;
}

// Walks the top-level tags in stored order, giving "name=description;" for each. A nested
// container shows only as "container", never its contents.
std::string Layout(const Soup& s) {
    std::string out;
    for (uint32_t i = 0; i < s.CountTags(); ++i) {
        TagName name;
        Ref<OCSChunk> tag;
        // Stored order is what the tests check. A name read again replaces the earlier tag and
        // moves to the end: "a 1, b 2, a 3" lays out as "b=int:2;a=int:3;".
        s.Chunk()->GetTagAt(i, name, tag);
        out += std::string(name.View()) + "=" + Describe(tag) + ";";
    }
    return out;
}

}  // namespace

TEST(TextFormat, ValueClasses) {
    struct Case {
        const char* line;
        const char* expect;
    } cases[] = {
        {"v \"x\"", "v=text:x;"},
        {"v 12", "v=int:12;"},
        {"v 1.5", "v=float:1.5;"},
        {"v 1 2 3", "v=list:1,2,3;"},
        {"v 1,2", "v=list:1,2;"},
        {"v <kuid:1:2>", "v=kuid:<kuid:1:2>;"},
        {"v \"<KUID2:1:2:3>\"", "v=kuid:<kuid2:1:2:3>;"},
        {"v <kuid:1:2> <kuid:3:4>", "v=text:<kuid:1:2> <kuid:3:4>;"},
        {"v <kuid:x>", "v=kuid:<NULL>;"},
        {"v", "v=null;"},
        {"v   \t", "v=null;"},
        {"v 12abc", "v=text:12abc;"},
        {"v 1e5", "v=text:1e5;"},
        {"v 1.5e+3", "v=text:1.5e+3;"},
        {"v -5   ", "v=int:-5;"},
        {"v -", "v=int:0;"},
        {"v 1.2.3", "v=float:1.2;"},
        {"v 00000000000000000000000000000000000000005", "v=int:0;"},
        {"v 99999999999", "v=int:2147483647;"},
        {"v --5", "v=float:0;"},
        {"v ,", ""},
        {"v \"\"", "v=text;"},
        {"v a\\nb", "v=text:a\r\nb;"},
        {"v \"a\\nb\"", "v=text:a\\nb;"},
        {"v say \"hi\"  ", "v=text:say \"hi\"  ;"},
        {"v \"two\r\nlines\nhere\"", "v=text:two\r\nlines\r\nhere;"},
        {"v \"open", "v=text:open;"},
        {"v \"a\" w 3", "v=text:a;w=int:3;"},
        {"V{ 3", "v{=int:3;"},
        {"a=b 3", "a=b=int:3;"},
        {"v 1 2\r\nv 5", "v=int:5;"},
        {"a 1\r\nb 2\r\na 3", "b=int:2;a=int:3;"},
        {"a 1\r\na ,", ""},
    };
    // Every case is read as UTF-8. The table pins the reader's classes. An exponent makes text,
    // not a number, and an integer too large clamps to 2147483647. Two KUIDs on one line are text.
    // The escape \n becomes CRLF only outside quotes. An unclosed quote runs to the line end, and
    // text after a closing quote starts a new tag. A value of "," leaves no tags at all.
    for (auto& c : cases)
        EXPECT_EQ(Layout(Read(c.line, true)), c.expect) << c.line;
    // An embedded NUL ends the input, so only "v 1" is read.
    EXPECT_EQ(Layout(Read(std::string("v 1\0w 2", 7))), "v=int:1;");
}

TEST(TextFormat, BlocksAndBraces) {
    struct Case {
        const char* text;
        const char* expect;
    } cases[] = {
        {"b\r\n{\r\n  c 1\r\n}\r\nd 2", "b=container;d=int:2;"},
        {"b {\r\n}\r\n", "b=container;"},
        {"b\r\n\r\n   {\r\n}", "b=container;"},
        {"b\r\n{\r\nc 1", "b=container;"},                // missing '}' at the end
        {"b\r\n{ v 5 }\r\nx 1", "b=container;x=int:1;"},  // "5 " is a string in the block
        {"a 1\r\n}\r\nb 2", "a=int:1;"},                  // a top-level '}' ends the read
        {"a}\r\nb 2", "a=null;"},
        {"", ""},
        {"\r\n\t  \r\n", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(Layout(Read(c.text, true)), c.expect) << c.text;

    // Inside a one-line block the value runs up to the closing brace. "5 " keeps its blank and so
    // is text, not an int.
    Soup s = Read("b\r\n{ v 5 }\r\n", true);
    Soup b = s.GetNamedSoup(N("b"));
    EXPECT_EQ(b.GetNamedTagType(N("v")), TagText);
    EXPECT_EQ(std::string(b.GetNamedString(N("v")).View()), "5 ");
    // With no blank, the brace becomes part of the name "b{"; with a blank, "b {}" is an empty
    // container.
    EXPECT_EQ(Layout(Read("b{}", true)), "b{=null;");
    EXPECT_EQ(Read("b {}", true).GetNamedSoup(N("b")).CountTags(), 0u);
}

TEST(TextFormat, NamesAreLoweredAndCut) {
    std::string longName(600, 'X');
    // The reader lowers names and cuts them to 511 characters; the writer cuts them at 1024.
    Soup s = Read(longName + " 1\r\n", true);
    ASSERT_EQ(s.CountTags(), 1u);
    EXPECT_EQ(s.GetIndexedTagName(0).View(), std::string(511, 'x'));

    Soup w;
    w.SetNamedInt(TagName::Intern(std::string(2000, 'a')), 1);
    w.SetNamedInt(N("Mixed Case\x01\xC3"), 2);
    std::string text = Write(w);
    EXPECT_NE(text.find(std::string(1024, 'a') + " 1\r\n"), std::string::npos);
    EXPECT_EQ(text.find(std::string(1025, 'a')), std::string::npos);
    // The blank, the control byte and the byte 0xC3 are each written as an underscore, and the
    // letters are lowered.
    EXPECT_NE(text.find("mixed_case__"), std::string::npos);
}

TEST(TextFormat, CodePages) {
    // With no mark and no flag, 0xE9 is converted from the ANSI code page into the two-byte UTF-8
    // form. The KUID line gives the text something other than one value to be read with.
    Soup ansi = Read("v caf\xE9\r\nk <kuid:1:2>\r\n");
    EXPECT_EQ(ansi.GetNamedText(N("v")), "caf\xC3\xA9");
    // A UTF-8 byte-order mark, like the flag below, keeps the bytes as they are, even when they
    // are not valid UTF-8. The mark does not become part of the first name.
    Soup marked = Read("\xEF\xBB\xBFv caf\xE9\r\n");
    EXPECT_EQ(marked.GetNamedText(N("v")), "caf\xE9");
    Soup flagged = Read("v caf\xE9\r\n", true);
    EXPECT_EQ(flagged.GetNamedText(N("v")), "caf\xE9");
    // Quoted text is converted too: 0x80, the euro sign in code page 1252, becomes E2 82 AC.
    Soup quoted = Read("v \"\x80 euro\"\r\n");
    EXPECT_EQ(quoted.GetNamedText(N("v")), "\xE2\x82\xAC euro");
}

TEST(TextFormat, WriterLayout) {
    Soup s;
    s.SetNamedInt(N("a"), 1);
    Soup b;
    b.SetNamedText(N("c"), "x");
    s.SetNamedSoup(N("b"), b);
    // The writer opens with a byte-order mark and a blank line. It pads each name to column 40
    // ("a" plus 39 blanks), and each level indents two blanks, so "  c" takes 37. A container gets
    // a blank line before it and its braces on lines of their own. Text is quoted.
    std::string expect = "\xEF\xBB\xBF\r\n";
    expect += "a" + std::string(39, ' ') + "1\r\n";
    expect += "\r\nb\r\n{\r\n";
    expect += "  c" + std::string(37, ' ') + "\"x\"\r\n";
    expect += "}\r\n";
    EXPECT_EQ(Write(s), expect);

    // An empty soup gives no output at all, not even the byte-order mark.
    EXPECT_EQ(Write(Soup()), "");
}

TEST(TextFormat, WriterValues) {
    struct Case {
        const char* name;
        int32_t type;
        std::string bytes;
        const char* written;  // what follows the padding
    } cases[] = {
        {"text", TagText, std::string("a\"b\0", 4), "\"a'b\""},
        {"text without nul", TagText, "plain", "\"plain\""},
        {"empty text", TagText, "", ""},
        {"ints", TagInt, std::string("\1\0\0\0\xFE\xFF\xFF\xFF", 8), "1,-2"},
        {"float 2.0", TagFloat, std::string("\0\0\0\x40", 4), "2"},
        {"kuid", TagKUID, std::string("\x0C\0\0\0\x22\0\0\0", 8), "<kuid:12:34>"},
        {"raw", TagRaw, "xyz", ""},
        {"type 5", 5, std::string("q\0", 2), ""},
        {"null", TagNull, "", ""},
    };
    for (auto& c : cases) {
        Soup s;
        // Gives the soup a container chunk for AddTag to add to.
        s.EnsureContainer();
        s.Chunk()->AddTag(
            N("v"),
            s.Chunk()->CreateTag(c.type, OCSRawData::MakeCopy(static_cast<uint32_t>(c.bytes.size()),
                                                              c.bytes.data())));
        EXPECT_EQ(Write(s), "\xEF\xBB\xBF\r\nv" + std::string(39, ' ') + c.written + "\r\n")
            << c.name;
    }
    // A float written as 2 reads back as an int; an int list reads back as floats.
    Soup s = Read(Write(Read("f 2.0\r\nl 1,2\r\n", true)), true);
    EXPECT_EQ(Layout(s), "f=int:2;l=list:1,2;");
}

// The measure counts what the writer writes, to the byte, at every depth:
// the indent grows with it and the padding to the value column shrinks to
// one blank, so a container shared at several depths has a text of its own
// at each.
TEST(TextFormat, MeasureGivesTheWritersLength) {
    auto leaves = TDBContainerTag::Create();
    auto add = [&](const std::string& name, int32_t type, const std::string& bytes) {
        leaves->AddTag(
            TagName::Intern(name),
            leaves->CreateTag(
                type, OCSRawData::MakeCopy(static_cast<uint32_t>(bytes.size()), bytes.data())));
    };
    // Several ints in one tag; the measure must count every one and its comma.
    add("int", TagInt, std::string("\1\0\0\0\xFE\xFF\xFF\xFF\x00\xCA\x9A\x3B", 12));
    add("float", TagFloat, std::string("\0\0\0\x40\xDB\x0F\x49\x40", 8));
    add("kuid", TagKUID, std::string("\x0C\0\0\0\x22\0\0\0", 8));
    // A KUID of four bytes, shorter than the eight a full KUID takes; the measure must match
    // whatever the writer does with it.
    add("short kuid", TagKUID, "1234");
    add("text", TagText, std::string("a \"b\0tail", 9));
    add("empty text", TagText, std::string("\0", 1));
    add("raw", TagRaw, "xyz");
    add("null", TagNull, "");
    // Names of 39 and 40 characters both leave a single blank before the value at the top level.
    add(std::string(39, 'n'), TagInt, std::string(4, '\0'));
    add(std::string(40, 'N'), TagInt, std::string(4, '\0'));
    leaves->AddTag(N("box"), TDBContainerTag::Create());
    // Names the binary form cannot store: none, and one cut when written.
    auto odd = TDBContainerTag::Create();
    // A tag with no name and one named 1100 characters, which the writer cuts to 1024.
    odd->AddTag(TagName(), TDBDataTag::CreateInline(TagInt, "\7\0\0\0", 4));
    odd->AddTag(TagName::Intern(std::string(1100, 'L')), TDBContainerTag::Create());
    odd->AddTag(N("leaves"), leaves);

    // A chain past the value column, a leaf at each level whose name ends
    // near the column there.
    auto deep = TDBContainerTag::Create();
    Ref<TDBContainerTag> at = deep;
    for (int level = 0; level < 26; ++level) {
        // At level L the indent is 2L and the name has 39 - 2L + L % 3 characters, so name and
        // indent end at column 39, 40 or 41. From level 20 on, the name is held at one character:
        // at level 21 the formula gives -3, so the name takes 1.
        at->AddTag(TagName::Intern(std::string(
                       static_cast<size_t>(std::max(1, 39 - 2 * level + level % 3)), 'x')),
                   TDBDataTag::CreateInline(TagInt, "\7\0\0\0", 4));
        auto next = TDBContainerTag::Create();
        at->AddTag(N("down"), next);
        at = next;
    }
    // At depth 26 the indent alone is 52 blanks, past the value column.
    at->AddTag(N("leaves"), leaves);

    // The leaves shared at depths on both sides of the value column.
    auto shared = TDBContainerTag::Create();
    shared->AddTag(N("top"), leaves);
    shared->AddTag(N("deep"), deep);
    shared->AddTag(N("doubled"), Doubling(6, leaves));

    Soup view;  // the same through the views of a loaded file
    {
        std::string bytes;
        // A round trip through the binary form gives the same tree as loaded views; the measure
        // must agree for those too.
        ASSERT_TRUE(WriteBinarySoup(Soup(shared), bytes));
        ASSERT_TRUE(
            ReadBinarySoup(view, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    const struct {
        const char* name;
        Soup tree;
    } cases[] = {
        {"null", Soup()},         {"empty", Soup(TDBContainerTag::Create())},
        {"leaves", Soup(leaves)}, {"odd names", Soup(odd)},
        {"deep", Soup(deep)},     {"shared", Soup(shared)},
        {"loaded", view},
    };
    for (const auto& c : cases) {
        const std::string text = Write(c.tree);
        EXPECT_EQ(TextSoupSize(c.tree, UINT64_MAX - 1), text.size()) << c.name;
        EXPECT_EQ(TextSoupSize(c.tree, text.size()), text.size()) << c.name;
        if (!text.empty()) {
            EXPECT_EQ(TextSoupSize(c.tree, text.size() - 1), text.size()) << c.name;
        }
        // A null soup has no chunk for the tag-level functions.
        if (!c.tree.Chunk())
            continue;
        // These depths bracket depth 20, where two blanks a level reach column 40.
        for (const int depth : {1, 19, 20, 21, 40}) {
            std::string part;
            ASSERT_TRUE(WriteTextTags(*c.tree.Chunk(), part, depth, SIZE_MAX));
            EXPECT_EQ(TextTagsSize(*c.tree.Chunk(), depth, UINT64_MAX - 1), part.size())
                << c.name << " at " << depth;
        }
    }
}

// A container shared at 2^n places is measured in a walk of n containers,
// however large its text; a tree that holds itself has no end to its text.
TEST(TextFormat, MeasureOfHugeAndEndlessTrees) {
    auto end = TDBContainerTag::Create();
    end->AddTag(N("v"), TDBDataTag::CreateInline(TagInt, "\7\0\0\0", 4));
    const Soup huge(Doubling(60, end));
    // The measure stops at the limit and reports 2^62 + 1. The text is longer than that, yet the
    // measure does not walk it.
    EXPECT_EQ(TextSoupSize(huge, uint64_t{1} << 62), (uint64_t{1} << 62) + 1);

    auto loop = TDBContainerTag::Create();
    loop->AddTag(N("x"), end);
    end->AddTag(N("loop"), loop);
    // The loop is measured until it passes 1000, then gives 1001 instead of running forever.
    EXPECT_EQ(TextSoupSize(Soup(loop), 1000), 1001u);
    end->RemoveTag(loop);  // the cycle would keep the tree alive
}

// The writer with a limit measures first and writes nothing past it, so
// that a text far larger than memory is never begun.
TEST(TextFormat, LimitedWriterWritesNothingPastTheLimit) {
    auto end = TDBContainerTag::Create();
    end->AddTag(N("v"), TDBDataTag::CreateInline(TagInt, "\7\0\0\0", 4));
    const Soup tree(Doubling(4, end));
    const std::string whole = Write(tree);
    std::string out = "kept";
    // The limit bounds the whole of `out`, including the four bytes of "kept" already in it. So
    // whole + 3 fails and whole + 4 succeeds.
    EXPECT_FALSE(WriteTextSoup(tree, out, whole.size() + 3));
    EXPECT_EQ(out, "kept");
    EXPECT_TRUE(WriteTextSoup(tree, out, whole.size() + 4));
    EXPECT_EQ(out, "kept" + whole);
    // Too large to write: false, and `out` is left as it was.
    EXPECT_FALSE(WriteTextSoup(Soup(Doubling(40, end)), out, size_t{1} << 30));
    EXPECT_EQ(out, "kept" + whole);
}

// The reader's short cuts for plain floats and KUIDs give what the full parsers give.
TEST(TextFormat, PlainValuesReadAsTheFullParsersGiveThem) {
    for (const char* t :
         {"0.1", "-0.0", "-0", "3.14159", "16777215", "16777217", "1677721.9", "0.0000000001",
          "0.00000000001", "123456.789", "1.", "99999999999999999999", "-7.125", "1e5", ".5"}) {
        float want = 0;
        // The full parser gives the expected bits, which the reader's result is compared to
        // exactly.
        ScanFloat(t, want);
        for (const std::string& text :
             {std::string("v ") + t + "\r\n", std::string("v 1,") + t + "\r\n"}) {
            Ref<OCSChunk> tag = Read(text, true).Chunk()->GetTag(N("v"));
            if (tag->GetType() != TagFloat)
                continue;  // an int or a text: not read as a float
            float got;
            // The value read is the last four bytes, so the same check serves a lone float and the
            // second item of a list.
            std::memcpy(&got, tag->GetData() + tag->GetDataSize() - 4, 4);
            EXPECT_EQ(std::memcmp(&got, &want, 4), 0) << text;
        }
    }
    for (const char* t :
         {"<kuid:12:34>", "<kuid:-3:5>", "<kuid2:12:34:5>", "<kuid2:-5:3:127>", "<kuid2:1:2:200>",
          "<kuid:33554432:1>", "<kuid:16777215:7>", "<kuid:-16777216:7>", "<kuid2:0:0:0>",
          "<kuid:1234567890:1>", "<KUID:1:2>", "<kuid:1:2>x", "<kuid:-:2>", "<kuid:1:2:3>"}) {
        Soup s = Read(std::string("v ") + t + "\r\n", true);
        Ref<OCSChunk> tag = s.Chunk()->GetTag(N("v"));
        ASSERT_EQ(tag->GetType(), TagKUID) << t;
        uint32_t want[2];
        // Even lenient forms, such as an upper-case prefix, trailing text or a third field, must
        // read as a KUID. They must pack to the same eight bytes the lenient parser gives.
        PackKUID(ParseKUIDLenient(t), want);
        EXPECT_EQ(std::memcmp(tag->GetData(), want, 8), 0) << t;
    }
}

// Names read share pool references taken in batches, and values are written
// without interning: the pool's counts end where they began.
TEST(TextFormat, ReadingAndWritingLeaveThePoolAsItWas) {
    std::string text;
    // Each block holds three names, "block-i" and the two batch names. 3000 blocks thus give the
    // 9000 references released below.
    for (int i = 0; i < 3000; ++i)
        text += "block-" + std::to_string(i) +
                "\r\n{\r\nbatch-name-a <kuid:987654:" + std::to_string(i) +
                ">\r\nBatch-Name-B 2\r\n}\r\n";
    auto before = Nimb::PStringCache::GetStats();
    {
        Soup s = Read(text, true);
        ASSERT_EQ(s.CountTags(), 3000u);
        EXPECT_EQ(s.Chunk()->GetTag(N("block-7"))->GetTag(N("batch-name-b"))->GetType(), TagInt);
        // The count is taken again after reading, so it includes the tree's names; writing must
        // add nothing to it.
        before = Nimb::PStringCache::GetStats();  // now holding the names met
        std::string out = Write(s);
        EXPECT_NE(out.find("<kuid:987654:2999>"), std::string::npos);
        EXPECT_EQ(Nimb::PStringCache::GetStats().nodes, before.nodes);
        EXPECT_EQ(Nimb::PStringCache::GetStats().references, before.references);
    }
    auto after = Nimb::PStringCache::GetStats();
    // Dropping the soup releases one reference for each name in the tree.
    EXPECT_EQ(after.references, before.references - 9000);  // the 9,000 names of the tree
    Soup again = Read(text, true);
    // A second read and drop returns both the references and the live nodes to the same counts.
    again = Soup();
    EXPECT_EQ(Nimb::PStringCache::GetStats().references, after.references);
    EXPECT_EQ(Nimb::PStringCache::GetStats().liveNodes, after.liveNodes);
}

TEST(TextFormat, DeepNestingStopsTheRead) {
    std::string text;
    for (int i = 0; i < 100000; ++i)
        text += "a\r\n{\r\n";
    Soup s = Read(text, true);
    // Nesting too deep gives a null soup, not a partial tree.
    EXPECT_TRUE(s.IsNull());
    std::string ok = "x 1\r\n";
    for (int i = 0; i < 100; ++i)
        ok += "a\r\n{\r\n";
    // Blocks left open at the end are accepted; the tags counted are "x" and the outer "a".
    EXPECT_EQ(Read(ok, true).CountTags(), 2u);
}

TEST(TextFormat, GoldenFile) {
    std::ifstream in(std::string(VELMAR_TEST_DATA) + "/tags/golden.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string golden = ss.str();
    ASSERT_FALSE(golden.empty());
    // Read without the UTF-8 flag. A nonempty file written by the writer begins with the
    // byte-order mark, so an exact match means the golden file was read as UTF-8.
    EXPECT_EQ(Write(Read(golden)), golden);
}

TEST(TextFormat, UTF8Helpers) {
    int n = 0;
    // Returns the code point and sets `n` to the number of bytes it took.
    EXPECT_EQ(DecodeUTF8Char(reinterpret_cast<const unsigned char*>("\xC3\xA9"), n), 0xE9u);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(DecodeUTF8Char(reinterpret_cast<const unsigned char*>("\xF0\x9F\x98\x80"), n),
              0x1F600u);
    EXPECT_EQ(n, 4);
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {{"plain", true},
                 {"caf\xC3\xA9", true},
                 {"\xC0\x80", false},
                 {"\xE0\x80\x80", false},
                 {"\xED\xA0\x80", true},
                 {"\xF4\x90\x80\x80", false},
                 {"\xF0\x90\x80\x80", true},
                 {"\xC3", false}};
    // Overlong forms, code points above U+10FFFF and a cut sequence are rejected. The surrogate
    // form ED A0 80 is accepted.
    for (auto& c : cases)
        EXPECT_EQ(IsValidUTF8(c.text), c.valid) << c.text;

    char buf[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // With no NUL in the eight bytes it returns false and leaves buf[0] as NUL, so the second call
    // finds a terminator; a null pointer gives false.
    EXPECT_FALSE(IsTerminatedWithin(buf, 8));
    EXPECT_EQ(buf[0], 0);
    EXPECT_TRUE(IsTerminatedWithin(buf, 8));
    EXPECT_FALSE(IsTerminatedWithin(nullptr, 8));

    char small[5] = "\xE9\xE9\xE9";
    // Three two-byte characters and a NUL need 7 bytes. The 5-byte buffer is too small, and the
    // call returns the 7 needed; the 8-byte buffer converts in place and returns 0.
    EXPECT_EQ(ConvertACPToUTF8(small, sizeof small), 7);
    char big[8] = "\xE9\xE9\xE9";
    EXPECT_EQ(ConvertACPToUTF8(big, sizeof big), 0);
    EXPECT_STREQ(big, "\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(ConvertUTF8ToCodePage(big, sizeof big, kCodePage1252), 0);
    EXPECT_STREQ(big, "\xE9\xE9\xE9");
    char odd[4] = "a\xE9";
    // From code page 437 to UTF-8 the call returns -1 and leaves "a?" in the buffer.
    EXPECT_EQ(ConvertCodePageInPlace(odd, sizeof odd, 437, kCodePageUTF8), -1);
    EXPECT_STREQ(odd, "a?");
}
