// Tests of ChildProcess, RunProcessCaptureOutput and the text formatters.
#include "patcher/support/child_process.h"
#include "patcher/support/printf_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// The helper path is built as a narrow string and widened by copying each byte into a char16_t.
const std::u16string kHelper = [] {
    std::string s = std::string(VELMAR_TEST_BIN_DIR) + "/process_helper";
    return std::u16string(s.begin(), s.end());
}();

// The rows expect the following: a nonzero exit code put in front as "ERROR n"; quotes grouping
// words and \" giving a literal quote, with no shell expansion of $HOME or *; standard error and
// output merged in the order written; and output that holds a zero byte cut at that zero within
// its chunk only.
TEST(ChildProcess, CapturedRuns) {
    struct Row {
        const char* name;
        std::string arguments;
        std::string expected;
    };
    const Row rows[] = {
        {"exit code in front", "exit 3 x", "ERROR 3\nx"},
        {"silent success", "exit 0", ""},
        {"quotes and blanks arrive whole", "args \"a b\" \\\"q\\\" $HOME *",
         "[a b]\n[\"q\"]\n[$HOME]\n[*]\n"},
        {"error and output interleaved", "interleave 4", "out0\nerr1\nout2\nerr3\n"},
        {"a zero byte cuts its chunk only", "zero", "abef"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(RunProcessCaptureOutput(kHelper, r.arguments), r.expected) << r.name;
    // A program that cannot be started gives this fixed error text instead of output.
    EXPECT_EQ(RunProcessCaptureOutput(u"/nonexistent/program", ""), "ERROR create-process\n");
}

// Reads until ReadOutput returns false, and checks that each call appends at most kReadSize bytes,
// so the 20000 bytes take several reads. Standard error then holds nothing.
TEST(ChildProcess, LargeOutputInBoundedReads) {
    ChildProcess* child = ChildProcess::Start(kHelper, "big 20000");
    ASSERT_NE(child, nullptr);
    std::string text;
    std::size_t reads = 0;
    for (;;) {
        const std::size_t before = text.size();
        if (!child->ReadOutput(text))
            break;
        EXPECT_LE(text.size() - before, ChildProcess::kReadSize);
        ++reads;
    }
    EXPECT_FALSE(child->ReadErrorOutput(text));
    ASSERT_EQ(text.size(), 20000u);
    EXPECT_EQ(text.substr(0, 4), "abcd");
    EXPECT_TRUE(child->Wait(0xFFFFFFFF));
    EXPECT_EQ(child->GetExitCode(), 0);
    child->Close();
    delete child;
}

TEST(ChildProcess, LongArgumentTextIsNotCut) {
    // Longer than the 4,096-byte formatter: the whole argument reaches the child.
    const std::string longArg(6000, 'q');
    EXPECT_EQ(RunProcessCaptureOutput(kHelper, "args " + longArg), "[" + longArg + "]\n");
}

// A 200 ms wait on a sleeping child returns false no sooner than about 190 ms later. Terminate
// then makes the given code its exit code.
TEST(ChildProcess, WaitTimesOutThenTerminate) {
    ChildProcess* child = ChildProcess::Start(kHelper, "sleep 20000");
    ASSERT_NE(child, nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(child->Wait(200));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
    // While the child still runs, the exit code reads as 259.
    EXPECT_EQ(child->GetExitCode(), 259);
    EXPECT_TRUE(child->Terminate(5));
    EXPECT_TRUE(child->Wait(30000));
    EXPECT_EQ(child->GetExitCode(), 5);
    child->Close();
    delete child;
}

// Both formatters give at most 4095 characters. In FormatWide, %s takes a wide string, %S a narrow
// one, and %c a wide character.
TEST(TextFormat, Formatters) {
    EXPECT_EQ(FormatNarrow("ERROR %d\n", 3), "ERROR 3\n");
    const std::string big(5000, 'z');
    EXPECT_EQ(FormatNarrow("%s", big.c_str()), big.substr(0, 4095));
    EXPECT_EQ(FormatWide(u"%s=%d %S %5.2f|%-4s|%c", u"wide\u00e9", -12, "narrow", 3.14159, u"ab",
                         u'\u0416'),
              u"wide\u00e9=-12 narrow  3.14|ab  |\u0416");
    const std::u16string wideBig(5000, u'w');
    EXPECT_EQ(FormatWide(u"%s", wideBig.c_str()).size(), 4095u);
    EXPECT_EQ(FormatWide(u"%.3s %x %lld %%", u"abcdef", 255u, 1LL << 40),
              u"abc ff 1099511627776 %");
}

// ParseInt skips leading blanks, takes an optional sign and then digits up to the first non-digit;
// with no digits it gives 0. SplitOnce splits at the first separator; when there is none, before
// and after are empty and rest holds the input. An empty separator splits at offset 0. PadLeft
// right-aligns to the width and keeps only the last width characters when the text is longer, so
// -123 at width 2 gives "23"; a width of zero or less gives "".
TEST(TextFormat, ParseSplitPad) {
    struct IntRow {
        const char* text;
        std::int32_t value;
    };
    for (const IntRow& r : {IntRow{"42", 42}, IntRow{"  -7x", -7}, IntRow{"+3", 3}, IntRow{"x1", 0},
                            IntRow{"", 0}, IntRow{"-", 0}})
        EXPECT_EQ(ParseInt(r.text), r.value) << r.text;

    std::string before, after, rest;
    EXPECT_TRUE(SplitOnce("key=value", "=", before, after, rest));
    EXPECT_EQ(before + "|" + after + "|" + rest, "key|value|");
    EXPECT_FALSE(SplitOnce("novalue", "=", before, after, rest));
    EXPECT_EQ(before + "|" + after + "|" + rest, "||novalue");
    EXPECT_TRUE(SplitOnce("a==b", "=", before, after, rest));
    EXPECT_EQ(before + "|" + after, "a|=b");
    EXPECT_TRUE(SplitOnce("abc", "", before, after, rest));
    EXPECT_EQ(before + "|" + after, "|abc");

    EXPECT_EQ(PadLeft("42", 5), "   42");
    EXPECT_EQ(PadLeftInt(-123, 2), "23");
    EXPECT_EQ(PadLeft("abc", 0), "");
    EXPECT_EQ(PadLeft("abc", -1), "");
    EXPECT_EQ(PadLeft("abc", 3), "abc");
}

}  // namespace
