// Tests of the kernel's reference-counted string.
#include "engine/kernel/ansi_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using Nimb::AnsiString;
using Nimb::String;

TEST(AnsiString, NullAndEmptyDiffer) {
    // A null pointer gives the shared empty string with a null text. "" gets its own block of
    // capacity 16, with Size 1 for the terminator.
    AnsiString null(nullptr);
    AnsiString empty("");
    EXPECT_EQ(static_cast<const char*>(null), nullptr);
    EXPECT_TRUE(null.IsSharedEmpty());
    ASSERT_NE(static_cast<const char*>(empty), nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(empty.Capacity(), 16u);
    EXPECT_EQ(null.Length(), 0u);
    EXPECT_EQ(empty.Length(), 0u);
    EXPECT_EQ(empty.Size(), 1u);
}

TEST(AnsiString, CapacityRoundsDownFromLengthPlus17) {
    // The capacity is length + 17 rounded down to a multiple of 16. For example, 14 gives 31,
    // which rounds down to 16; 15 gives 32; and 200 gives 217, which rounds down to 208. Every row
    // keeps at least two bytes past the text.
    const struct {
        std::size_t length;
        std::uint32_t capacity;
    } rows[] = {{0, 16}, {10, 16}, {14, 16}, {15, 32}, {30, 32}, {31, 48}, {200, 208}};
    for (const auto& r : rows) {
        const std::string text(r.length, 'a');
        AnsiString s(text.c_str());
        EXPECT_EQ(s.Capacity(), r.capacity) << "length " << r.length;
        EXPECT_EQ(s.Length(), r.length);
        EXPECT_GE(s.Capacity(), s.Length() + 2);
    }
}

TEST(AnsiString, CopiesShareUntilOneChanges) {
    AnsiString a("assets\\x.vdx");
    AnsiString b = a;
    EXPECT_TRUE(a.SharesBlockWith(b));
    // Changing a shared copy gives it its own block first, so a keeps its text.
    b.Left(6);
    EXPECT_FALSE(a.SharesBlockWith(b));
    EXPECT_STREQ(a, "assets\\x.vdx");
    EXPECT_STREQ(b, "assets");

    AnsiString c = a;
    c.Ins("C:\\", 0);
    EXPECT_STREQ(c, "C:\\assets\\x.vdx");
    EXPECT_STREQ(a, "assets\\x.vdx");

    // Copies of the shared empty string never allocate.
    AnsiString e1, e2 = e1;
    EXPECT_TRUE(e2.IsSharedEmpty());
}

TEST(AnsiString, PrivateBlockChangesInPlace) {
    AnsiString a("abc");
    const char* before = a;
    // An unshared block with room takes an insert at its end in place, so the text pointer is
    // unchanged.
    a.Ins("x", 3);
    EXPECT_EQ(static_cast<const char*>(a), before);
    EXPECT_STREQ(a, "abcx");
}

TEST(AnsiString, ReserveMakesRoomInAnOwnBlockAndKeepsTheText) {
    AnsiString a("abc");
    AnsiString shared = a;
    // Reserving on a shared copy moves a into its own block with the capacity CapacityFor gives. A
    // later, smaller Reserve neither shrinks the block nor moves it.
    a.Reserve(1000);
    EXPECT_FALSE(a.SharesBlockWith(shared));
    EXPECT_EQ(a.Capacity(), AnsiString::CapacityFor(1000));
    EXPECT_STREQ(a, "abc");
    EXPECT_STREQ(shared, "abc");
    // Room to spare: appends stay in the block; less asked keeps the room.
    const char* before = a;
    a.Ins("defg", 3);
    a.Reserve(10);
    EXPECT_EQ(static_cast<const char*>(a), before);
    EXPECT_EQ(a.Capacity(), AnsiString::CapacityFor(1000));
    EXPECT_STREQ(a, "abcdefg");

    AnsiString empty;
    // Reserve also moves the shared empty string into its own block.
    empty.Reserve(40);
    EXPECT_FALSE(empty.IsSharedEmpty());
    EXPECT_STREQ(empty, "");
}

TEST(AnsiString, Find) {
    const struct {
        const char* text;
        const char* what;
        unsigned start;
        int expected;
    } rows[] = {
        {"x\\assets.vdx", "assets", 0, 2},
        {"x\\assets.vdx", "assets", 3, -1},
        {"abcabc", "bc", 2, 4},
        {"abc", "", 3, 3},
        {"abc", "c", 4, -1},
        {nullptr, "a", 0, -1},
        {"", "", 0, 0},
    };
    for (const auto& r : rows) {
        AnsiString s(r.text);
        EXPECT_EQ(s.Find(r.what, r.start), r.expected)
            << (r.text ? r.text : "(null)") << " / " << r.what;
    }
    // A default string is the shared empty one, so even "" is not found there, unlike in
    // AnsiString("").
    EXPECT_EQ(AnsiString().Find(""), -1);
    EXPECT_EQ(AnsiString("Hello World").FindIgnoreCase("WORLD"), 6);
}

TEST(AnsiString, EditsAndCase) {
    AnsiString s("Hello, World");
    // A count past the end is cut to the text's end. An insert position past the length (9 into
    // "ello") leaves the string unchanged.
    s.Del(5, 100);
    EXPECT_STREQ(s, "Hello");
    s.Del(0, 1);
    EXPECT_STREQ(s, "ello");
    s.Ins("zz", 9);
    EXPECT_STREQ(s, "ello");
    s.ToUpper();
    EXPECT_STREQ(s, "ELLO");
    EXPECT_TRUE(s.EqualsIgnoreCase("eLLo"));
    // Case-insensitive equality needs equal lengths, so "ell" does not match "ELLO".
    EXPECT_FALSE(s.EqualsIgnoreCase("ell"));
    s.ToLower();
    EXPECT_STREQ(s, "ello");
    // Inserting the string's own text into itself.
    s.Ins(s.Text(), 2);
    EXPECT_STREQ(s, "elellolo");
}

TEST(AnsiString, TokenSkipsRunsOfDelimiters) {
    AnsiString s(";;a;bc;;d");
    std::string got;
    // Token consumes s from the front, skipping runs of delimiters; once s is used up it returns
    // an empty token.
    for (AnsiString t = s.Token(";"); !t.IsEmpty(); t = s.Token(";"))
        got += std::string(t.Text()) + "|";
    EXPECT_EQ(got, "a|bc|d|");
    EXPECT_TRUE(s.IsEmpty());
}

TEST(AnsiString, FormattingUsesHeapBuffersAndGivesUpPastTheLast) {
    AnsiString s("x");
    // Addf returns the number of characters added: 2000 here, so the length is 2001. A result of
    // 33554432 characters is too large, so Addf returns 0 and leaves the text as it was.
    EXPECT_EQ(s.Addf("%0*d", 2000, 7), 2000);
    EXPECT_EQ(s.Length(), 2001u);
    EXPECT_EQ(s.Text()[2000], '7');

    AnsiString big("keep");
    EXPECT_EQ(big.Addf("%*s", 33554432, "y"), 0);
    EXPECT_STREQ(big, "keep");
    // The largest buffer holds 33,554,431 characters.
    AnsiString edge;
    EXPECT_EQ(edge.Addf("%*s", 33554431, "y"), 33554431);

    // An empty result puts the string back on the shared empty string. Formatting from its own
    // text must still work.
    s.Setf("%s", "");
    EXPECT_TRUE(s.IsSharedEmpty());
    s.Setf("%d-%s", 4, "four");
    EXPECT_STREQ(s, "4-four");
    // Formatting from the string's own text.
    s.Setf("<%s>", s.Text());
    EXPECT_STREQ(s, "<4-four>");
}

TEST(AnsiString, StringIsTheSameType) {
    String s("abc");
    // String and AnsiString are the same type, so assignment shares the block. Giving s a new
    // value leaves a with "abc".
    AnsiString a = s;
    EXPECT_TRUE(a.SharesBlockWith(s));
    s = "d";
    EXPECT_STREQ(s, "d");
    EXPECT_STREQ(a, "abc");
}
