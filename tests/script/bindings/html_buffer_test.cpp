// The HTMLBuffer script class (escaping, the empty flag, growth) and the
// ConstructorsBase natives, whose objects scripts own.
#include "data_classes_fixture.h"

namespace bindings_test {
namespace {

// Escape clears the buffer first, so it returns only the escaped form of its argument. Doubled
// doubles the string `times` times, giving 2^times characters: PrintBlocks prints 65536-character
// strings, and EscapeMany escapes 2^24 ampersands.
constexpr const char* kBufferScript = R"(
  public HTMLBuffer buf;
  public void New() { buf = HTMLBufferStatic.Construct(); }
  public void Drop() { buf = null; }
  public string Escape(string s) { buf.Clear(); buf.Escape(s); return buf.AsString(); }
  public bool Empty() { return buf.IsEmpty(); }
  public string Print(string s) { buf.Print(s); return buf.AsString(); }
  public string Cleared() { buf.Clear(); return buf.AsString(); }
  string Doubled(string s, int times) { int i; for (i = 0; i < times; i++) s = s + s; return s; }
  // Prints 64 KiB blocks.
  public void PrintBlocks(int blocks) {
    string s = Doubled("x", 16);
    int i;
    for (i = 0; i < blocks; i++) buf.Print(s);
  }
  public int Length() { return buf.AsString().size(); }
  // 16 MiB of "&" is 80 MiB escaped.
  public void EscapeMany() { buf.Escape(Doubled("&", 24)); }
  public int Made() {
    Soup s = NewSoup();
    KUIDList l = NewKUIDList();
    Image i = NewImage();
    if (s.IsLocked() or s.CountTags() != 0) return 1;
    if (l.IsLocked() or l.CountKUIDs() != 0) return 2;
    if (i.GetWidth() != 0) return 3;
    s.SetNamedTag("a", 1);
    l.AddKUID(K(1, 2, 0));
    return 0;
  }
)";

TEST(HTMLBuffer, PrintGrowsToLengthPlusTwiceTheCapacity) {
    // A buffer made with true starts with the 12-character "<HTML><BODY>" header and a capacity of
    // exactly that length.
    HTMLBuffer buffer(true);
    EXPECT_EQ(buffer.AsString(), Nimb::PString("<HTML><BODY>"));
    EXPECT_EQ(buffer.Capacity(), 12u);
    EXPECT_TRUE(buffer.Print("abc", 3));
    // 15 characters would overflow 12, so the capacity grows to the printed length plus twice the
    // old capacity: 3 + 24 = 27.
    EXPECT_EQ(buffer.Capacity(), 3u + 2 * 12);
    EXPECT_TRUE(buffer.Print("0123456789", 10));  // fits: 25 used of 27
    EXPECT_EQ(buffer.Capacity(), 27u);
    EXPECT_TRUE(buffer.Print("abc", 3));
    // 25 + 3 = 28 is more than 27, so the capacity becomes 3 + 54 = 57.
    EXPECT_EQ(buffer.Capacity(), 3u + 2 * 27);
    // A null pointer and a zero length both succeed and add nothing, so Used stays at 28. Print
    // never clears the empty flag.
    EXPECT_TRUE(buffer.Print(nullptr, 5));
    EXPECT_TRUE(buffer.Print("x", 0));
    EXPECT_EQ(buffer.Used(), 28u);
    EXPECT_TRUE(buffer.IsEmpty());

    // Clear(false) drops the capacity to 0 and writes no header, so the next text starts the
    // buffer.
    buffer.Clear(false);
    EXPECT_EQ(buffer.Capacity(), 0u);
    EXPECT_TRUE(buffer.Print("ab\0cd", 5));  // the text ends at the zero byte
    EXPECT_EQ(buffer.AsString(), Nimb::PString("ab"));
}

class HTMLBufferTest : public DataClassTest {
protected:
    // Each test gets a fresh script buffer from New(). TearDown drops it before the base teardown
    // so the script object is released first.
    void SetUp() override {
        DataClassTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(LoadT(kBufferScript));
        ASSERT_TRUE(Call("$void@T::New()").ok);
    }
    void TearDown() override {
        ASSERT_TRUE(Call("$void@T::Drop()").ok);
        DataClassTest::TearDown();
    }
    std::string Text(const char* signature, const char* argument) {
        // Wraps the C string as a script string before calling the method.
        return CallText(signature, {host_->String(context_, argument)});
    }
};

TEST_F(HTMLBufferTest, EscapeWritesEntitiesAndOneBreakPerLineEnd) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a<b\r\nc", "a&lt;b<br>c"},
        {"x & y > z", "x &amp; y &gt; z"},
        {"1\n2\r3\n\r4", "1<br>2<br>3<br>4"},
        {"\n\n\r\r", "<br><br><br>"},  // LF, LF CR, CR
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text("$string@T::Escape(string)", c.in), c.out) << c.in;
    // Escape's Clear sets the empty flag again, and escaping the empty text in the last case
    // leaves it set. Escaping "a" clears it.
    EXPECT_EQ(Call("$bool@T::Empty()").value, 1u);  // the empty text changed nothing
    Text("$string@T::Escape(string)", "a");
    EXPECT_EQ(Call("$bool@T::Empty()").value, 0u);
}

TEST_F(HTMLBufferTest, PrintLeavesTheEmptyFlagAndClearEmptiesTheText) {
    EXPECT_EQ(Text("$string@T::Print(string)", "abc"), "abc");
    EXPECT_EQ(Text("$string@T::Print(string)", "<b>"), "abc<b>");
    EXPECT_EQ(Call("$bool@T::Empty()").value, 1u);
    EXPECT_EQ(CallText("$string@T::Cleared()"), "");
    // Argument 0 passes a null string, which prints nothing and raises no error.
    EXPECT_EQ(Call("$string@T::Print(string)", {0}).ok, true);  // null prints nothing
}

TEST(HTMLBuffer, GrowthStopsAtTheStringCap) {
    const std::size_t cap = GSRuntime::GSString::kMaxLength;
    HTMLBuffer buffer(false);
    // One eighth of the cap times five; per the comment, the cap is 64 MiB.
    const std::string block(cap / 8 * 5, 'x');  // 40 MiB
    ASSERT_TRUE(buffer.Print(block.data(), block.size()));
    ASSERT_TRUE(buffer.Print("y", 1));
    // After the 40 MiB block, one more byte would grow the capacity to 1 + 2 * 40 MiB, more than
    // the cap, so it is held at the cap.
    EXPECT_EQ(buffer.Capacity(), cap);  // not 1 + 80 MiB
    // Fills the buffer exactly to the cap; after that both Print and Escape return false and leave
    // Used unchanged.
    EXPECT_TRUE(buffer.Print(block.data(), cap - buffer.Used()));
    EXPECT_FALSE(buffer.Print("z", 1));
    EXPECT_FALSE(buffer.Escape("z"));
    EXPECT_EQ(buffer.Used(), cap);
    EXPECT_EQ(buffer.Capacity(), cap);
    EXPECT_TRUE(buffer.IsEmpty());
}

TEST_F(HTMLBufferTest, TextPastTheStringCapFailsAndLeavesTheBuffer) {
    const std::uint32_t cap = GSRuntime::GSString::kMaxLength;
    // 1024 blocks of 64 KiB are exactly the cap, so one more block fails with ER_StringOutOfBounds
    // and the length stays at the cap.
    const script_host::Outcome full = Call("$void@T::PrintBlocks(int)", {1024});
    ASSERT_TRUE(full.ok) << full.result;
    EXPECT_EQ(Call("$void@T::PrintBlocks(int)", {1}).result, "ER_StringOutOfBounds");
    EXPECT_EQ(Call("$int@T::Length()").value, cap);

    EXPECT_EQ(CallText("$string@T::Cleared()"), "");
    // Each ampersand escapes to five bytes, so 16 MiB grows to 80 MiB, which is over the cap.
    // Nothing of the partial escape is kept: the length stays 0 and the empty flag stays set.
    EXPECT_EQ(Call("$void@T::EscapeMany()").result, "ER_StringOutOfBounds");
    EXPECT_EQ(Call("$int@T::Length()").value, 0u);
    EXPECT_EQ(Call("$bool@T::Empty()").value, 1u);
    // The overflow comes back as the call's result text and leaves no error message on the host.
    EXPECT_TRUE(host_->Errors().empty());
}

TEST_F(HTMLBufferTest, ConstructorsMakeUnlockedEmptyObjectsThatScriptsOwn) {
    const script_host::Counts before = script_host::ScriptHost::Live();
    const script_host::Outcome out = Call("$int@T::Made()");
    ASSERT_TRUE(out.ok) << out.result;
    EXPECT_EQ(out.value, 0u);
    // The three objects and the KUID are gone with the call's locals.
    EXPECT_TRUE(script_host::ScriptHost::Live() == before);
    EXPECT_EQ(GSOKUID::Count(), 0u);
}

}  // namespace
}  // namespace bindings_test
