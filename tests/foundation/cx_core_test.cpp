// CX reference-count words, counted objects, CX strings and the format buffer.
#include "foundation/cx/cx_core.h"
#include "foundation/cx/cx_string.h"
#include "foundation/cx/format_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reads the count word of a string's block.
uint32_t Word(const CXString& s) { return CXRefCounted::CountWord(s.Block()); }

// Destroy counts the call and deletes the object, showing the default path Release takes at count
// zero.
struct Probe : CXCountedObject {
    int* destroyed;
    explicit Probe(int* d) : destroyed(d) {}
    void Destroy() override {
        ++*destroyed;
        delete this;
    }
};

}  // namespace

TEST(CXCore, CountWordsAndRelease) {
    CXString a("text");
    ASSERT_NE(a.Block(), nullptr);
    EXPECT_EQ(Word(a), 258u);  // count 1, type 2
    {
        CXString b(a);
        EXPECT_EQ(b.Block(), a.Block());
        // A copy shares the block, so the count goes to 2: 2 × 256 + 2 = 514.
        EXPECT_EQ(Word(a), 514u);
        // The other holder remains: nothing is freed.
        CXRefCounted::AddRef(const_cast<CXStringBlock*>(a.Block()));
        // AddRef makes the count 3, and Release returns 0 because a count of 2 remains; b's
        // destruction then brings it back to 1.
        EXPECT_EQ(CXRefCounted::Release(const_cast<CXStringBlock*>(a.Block())), 0);
    }
    EXPECT_EQ(Word(a), 258u);

    // The last release goes through the type table (ASan catches a leak or a double free).
    CXString c("x");
    CXStringBlock* block = const_cast<CXStringBlock*>(c.Block());
    CXRefCounted::AddRef(block);
    // c gives up its hold, which leaves the extra reference as the last one; Release returns 1
    // when it frees the block.
    c = CXString();
    EXPECT_EQ(CXRefCounted::Release(block), 1);
}

TEST(CXCore, CountedObjectDestroysOnceAndStaysAtZero) {
    struct Kept : CXCountedObject {
        int destroyed = 0;
        void Destroy() override { ++destroyed; }  // kept alive to look at afterwards
    } kept;
    // A new object starts at count 1, so AddRefIfAlive makes 2, and two Releases reach 0 with a
    // single Destroy call.
    EXPECT_TRUE(kept.AddRefIfAlive());
    EXPECT_EQ(kept.Count(), 2u);
    kept.Release();
    EXPECT_EQ(kept.destroyed, 0);
    kept.Release();
    EXPECT_EQ(kept.destroyed, 1);
    kept.Release();  // already 0: stays 0, nothing called
    EXPECT_EQ(kept.Count(), 0u);
    EXPECT_EQ(kept.destroyed, 1);
    // At zero AddRefIfAlive refuses, so the object's count cannot rise again.
    EXPECT_FALSE(kept.AddRefIfAlive());

    int destroyed = 0;
    auto* p = new Probe(&destroyed);
    p->Release();  // the default path deletes
    EXPECT_EQ(destroyed, 1);
}

TEST(CXCore, SpinLocksHashTheAddressAndCountsSurviveThreads) {
    alignas(64) static char area[64];
    // area is 64-byte aligned, so area and area + 1 differ only in the low two bits, while area +
    // 4 differs in bit 2 and gets another lock.
    EXPECT_EQ(&CXSpinLockFor(area), &CXSpinLockFor(area + 1));  // low two bits ignored
    EXPECT_NE(&CXSpinLockFor(area), &CXSpinLockFor(area + 4));

    CXString shared("shared");
    std::vector<std::thread> threads;
    // Four threads copy and drop the string 5000 times each; a lost count update would leave a
    // word other than 258 at the end.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                CXString copy(shared);
                ASSERT_EQ(copy.Length(), 6);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(Word(shared), 258u);
}

TEST(CXString, EmptyTextsHaveNoBlock) {
    struct Case {
        const char* name;
        CXString value;
    } cases[] = {
        {"null", CXString(nullptr)},
        {"empty", CXString("")},
        {"zero length", CXString("abc", 0)},
        {"default", CXString()},
    };
    // Null, empty, zero-length and default construction all end with no block, yet Text still
    // gives "" and null compares equal to empty.
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.Block(), nullptr) << c.name;
        EXPECT_EQ(c.value.Length(), 0) << c.name;
        EXPECT_STREQ(c.value.Text(), "") << c.name;
        EXPECT_TRUE(c.value.EqualsCString("")) << c.name;
        EXPECT_TRUE(c.value.EqualsCString(nullptr)) << c.name;
        EXPECT_FALSE(c.value.EqualsCString("a")) << c.name;
        EXPECT_EQ(c.value.EditHint(), -1) << c.name;
    }
}

TEST(CXString, CopyOnWriteKeepsTheFirstUnchanged) {
    CXString first("base");
    CXString second(first);
    // The append detaches second from the shared block. first keeps its own block with count 1,
    // and second's new block is sized exactly.
    second.AppendBytes("-more", 5);
    second.AppendChar('!');
    EXPECT_STREQ(first.Text(), "base");
    EXPECT_STREQ(second.Text(), "base-more!");
    EXPECT_EQ(Word(first), 258u);
    EXPECT_EQ(second.Block()->capacity, second.Block()->length + 1);  // exact after the edit

    CXString third(first);
    // Lowering a shared copy must not touch first. Only A-Z change, so digits and spaces stay as
    // they are.
    third.ToLowerASCII();
    CXString upper("MiXeD Case 123");
    upper.ToLowerASCII();
    EXPECT_STREQ(upper.Text(), "mixed case 123");
    EXPECT_STREQ(first.Text(), "base");
}

TEST(CXString, Comparisons) {
    CXString s("Hello World");
    EXPECT_TRUE(s.EqualsNoCase("hELLO wORLD"));
    EXPECT_FALSE(s.EqualsCString("hELLO wORLD"));
    EXPECT_TRUE(s.EqualsCString("Hello World"));
    // EqualsNoCase needs equal lengths, so one extra or one missing character fails.
    EXPECT_FALSE(s.EqualsNoCase("Hello World!"));
    EXPECT_FALSE(s.EqualsNoCase("Hello Worl"));
    EXPECT_TRUE(CXString().EqualsNoCase(nullptr));
    EXPECT_TRUE(CXString("\xC4").EqualsNoCase("\xC4"));
    EXPECT_FALSE(CXString("\xC4").EqualsNoCase("\xE4"));  // only A-Z fold

    // Equals compares every byte up to the length, an embedded NUL included, so "a\0b" differs
    // both from "a\0c" and from "a".
    CXString withNul("a\0b", 3);
    EXPECT_TRUE(withNul.Equals(CXString("a\0b", 3)));
    EXPECT_FALSE(withNul.Equals(CXString("a\0c", 3)));
    EXPECT_FALSE(withNul.Equals(CXString("a")));
    // The default string and "" both have no block, and they compare equal.
    EXPECT_TRUE(CXString().Equals(CXString("")));
}

TEST(CXString, FromHex) {
    struct Case {
        const char* source;
        std::string bytes;
    } cases[] = {
        {"0a, 1B\n", std::string("\x0a\x1b", 2)},          {"0g", ""}, {"abc", "\xab"},
        {"\t00 FF\r\n7f", std::string("\x00\xff\x7f", 3)}, {"", ""},   {"12 -34", ""},
    };
    // Commas, spaces, tabs and line ends are skipped. In "abc" the whole pair ab becomes one byte
    // and the lone c is dropped; a character such as g or - empties the whole result.
    for (const auto& c : cases) {
        CXString out = CXString::FromHex(CXString(c.source));
        EXPECT_EQ(std::string(out.Text(), static_cast<size_t>(out.Length())), c.bytes) << c.source;
        // Empty results have no block; every other result ends with a capacity of exactly length +
        // 1.
        if (c.bytes.empty())
            EXPECT_EQ(out.Block(), nullptr) << c.source;
        else
            EXPECT_EQ(out.Block()->capacity, out.Block()->length + 1u) << c.source;
    }
    // Long input grows in steps but ends exact.
    std::string hex;
    // 3000 pairs of digits give 3000 bytes.
    for (int i = 0; i < 3000; ++i)
        hex += "5a";
    CXString big = CXString::FromHex(CXString(hex.c_str()));
    EXPECT_EQ(big.Length(), 3000);
    EXPECT_EQ(std::string(big.Text()), std::string(3000, 'Z'));
}

TEST(CXString, EditProtocolSizes) {
    CXString s;
    // BeginEdit(8) opens an edit with 8 bytes of slack; a second begin while editing returns
    // false.
    ASSERT_TRUE(s.BeginEdit(8));
    EXPECT_FALSE(s.BeginEdit(0));  // a nested edit changes nothing
    s.Resize(4);                   // no block: room 4 + 8, capacity recorded 4
    EXPECT_EQ(s.Block()->capacity, 4u);
    // Resize counts the terminator, so a size of 4 leaves a length of 3.
    EXPECT_EQ(s.Block()->length, 3u);
    std::memcpy(s.EditText(), "abc", 4);
    s.Resize(6);  // grows: capacity 6 + 8, old bytes kept
    EXPECT_EQ(s.Block()->capacity, 14u);
    EXPECT_EQ(std::string(s.EditText(), 3), "abc");
    s.Resize(2);  // 14 < 2 + 16: kept
    EXPECT_EQ(s.Block()->capacity, 14u);
    // A NUL at index 1 cuts the text to "a"; EndEdit takes the length from that and trims the
    // capacity to 2.
    s.EditText()[1] = 0;
    s.EndEdit();
    EXPECT_EQ(s.Block()->capacity, 2u);
    EXPECT_STREQ(s.Text(), "a");
    EXPECT_EQ(s.EditHint(), -1);

    // Resizing to 0 and then ending the edit drops the block.
    ASSERT_TRUE(s.BeginEdit(0));
    s.Resize(0);
    s.EndEdit();
    EXPECT_EQ(s.Block(), nullptr);
}

TEST(CXString, FormatConcatAndAssign) {
    CXString f = CXString::Format("%s-%03d", "id", 7);
    EXPECT_STREQ(f.Text(), "id-007");
    // Formatting to empty text yields no block.
    EXPECT_EQ(CXString::Format("%s", "").Block(), nullptr);
    CXString c = CXString::Concat("pre:", f);
    EXPECT_STREQ(c.Text(), "pre:id-007");
    CXString::AssignFormat(c, "%d", 42);
    EXPECT_STREQ(c.Text(), "42");
    // "42" plus "/" plus 700 x characters gives 703.
    c.AppendFormat("/%s", std::string(700, 'x').c_str());
    EXPECT_EQ(c.Length(), 703);
    // Self-assignment keeps the text.
    c = c;
    EXPECT_EQ(c.Length(), 703);
}

TEST(CXFormatBuffer, GrowsFromInlineToHeapAndKeepsText) {
    CXFormatBuffer buf;
    EXPECT_TRUE(buf.IsInline());
    // A new buffer starts on 512 bytes of inline storage.
    EXPECT_EQ(buf.Capacity(), 512);
    buf.AppendF("head:");
    buf.Reserve(512);
    EXPECT_TRUE(buf.IsInline());
    std::string tail(600, 'y');
    // 5 bytes plus 600 plus "|5" pass 512, so the text moves to a 4096-byte heap block and is kept
    // whole.
    buf.AppendF("%s|%d", tail.c_str(), 5);
    EXPECT_FALSE(buf.IsInline());
    EXPECT_EQ(buf.Capacity(), 4096);
    EXPECT_EQ(std::string(buf.Data(), static_cast<size_t>(buf.Length())), "head:" + tail + "|5");

    CXFormatBuffer r;
    r.AppendF("abc");
    // Reserve(600) leaves inline storage for 4096 bytes; Reserve(5000) then doubles that to 8192,
    // and the text is kept each time.
    r.Reserve(600);
    EXPECT_FALSE(r.IsInline());
    EXPECT_EQ(r.Capacity(), 4096);
    EXPECT_EQ(std::string(r.Data(), 3), "abc");
    r.Reserve(5000);
    EXPECT_EQ(r.Capacity(), 8192);
    EXPECT_EQ(std::string(r.Data(), 3), "abc");
    // Exactly filling the inline storage needs room for the NUL of the formatter.
    CXFormatBuffer exact;
    exact.AppendF("%s", std::string(511, 'e').c_str());
    EXPECT_TRUE(exact.IsInline());
    // The 512th byte lands at index 511.
    exact.AppendF("f");
    EXPECT_EQ(exact.Length(), 512);
    EXPECT_EQ(exact.Data()[511], 'f');
}
