// Log line formatting and its sinks: standard output, the capture pipe and
// the observers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patcher/support/log.h"
#include "test_util.h"

namespace {

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

std::string CapturedLine(void (*log)()) {
    testing::internal::CaptureStdout();
    log();
    return testing::internal::GetCapturedStdout();
}

TEST(LogPrintf, LinesReachStandardOutput) {
    struct Case {
        const char* name;
        void (*log)();
        std::string expected;
    } cases[] = {
        {"narrow", [] { LogPrintf("MakeDirectory> CreateDirectoryW returned err %d", 5); },
         "MakeDirectory> CreateDirectoryW returned err 5\n"},
        {"empty", [] { LogPrintf("%s", ""); }, "\n"},
        {"null format", [] { LogPrintf(nullptr); }, ""},
        {"stdout bit off", [] { LogPrintfTo(LOG_OBSERVERS, "x"); }, ""},
        {"wide", [] { LogPrintfW(u"caf\u00E9 %s %d%%", u"\u201Cq\u201D", -3); },
         "caf? \x93q\x94 -3%\n"},
        {"wide narrow args",
         [] {
             LogPrintfToW(LOG_STDOUT, u"%S|%5.2f|%-3c|%x|%lld", "nar", 1.5, u'w', 255u, 1ll << 40);
         },
         "nar| 1.50|w  |ff|1099511627776\n"},
        {"zero ends the line", [] { LogPrintf("ab%cdef", 0); }, "ab\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CapturedLine(c.log), c.expected) << c.name;
}

TEST(LogPrintf, LongLinesAreCut) {
    std::string big(100000, 'x');
    testing::internal::CaptureStdout();
    LogPrintf("%s", big.c_str());
    std::string narrow = testing::internal::GetCapturedStdout();
    EXPECT_EQ(narrow, std::string(kMaxLogLine, 'x') + "\n");

    std::u16string wideBig(70000, u'y');
    testing::internal::CaptureStdout();
    LogPrintfW(u"%s", wideBig.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(kMaxLogLine, 'y') + "\n");

    std::string fits(kMaxLogLine - 1, 'z');
    testing::internal::CaptureStdout();
    LogPrintf("%s!", fits.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), fits + "!\n");
}

struct Recorder : BorinSystemLogObserver {
    ~Recorder() override { UnregisterLogObserver(this); }
    void OnLog(const std::u16string& line) override {
        lines.push_back(line);
        if (echo)
            LogPrintfTo(LOG_STDOUT | LOG_OBSERVERS, "echo from observer");
    }
    std::vector<std::u16string> lines;
    bool echo = false;
};

TEST(LogObservers, ReceiveWideLinesButNotTheirOwn) {
    Recorder a, b;
    RegisterLogObserver(&a);
    RegisterLogObserver(&b);
    a.echo = true;
    testing::internal::CaptureStdout();
    LogPrintfW(u"n\u00E9 %s", u"\u2026");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "n? \x85\necho from observer\n");
    std::vector<std::u16string> expected = {u"n? \u2026\n"};
    EXPECT_EQ(a.lines, expected);
    EXPECT_EQ(b.lines, expected);

    UnregisterLogObserver(&b);
    LogPrintfTo(LOG_OBSERVERS, "second");
    EXPECT_EQ(a.lines.size(), 2u);
    EXPECT_EQ(b.lines.size(), 1u);
}

TEST(LogPrintf, CapturePipeGetsUtf16) {
    const std::string child = std::string(VELMAR_TEST_BIN_DIR) + "/log_child";
    int status = 0;
    std::string out = testutil::RunCapture(
        {VELMAR_PYTHON, std::string(VELMAR_TEST_DATA) + "/../peers/capture_child_output.py", child,
         "err", "wide", "empty"},
        &status);
    ASSERT_EQ(status, 0) << out;
    std::string expected = Utf16Le("MakeDirectory> CreateDirectoryW returned err 5\n") +
                           Utf16Le("caf? ") + std::string("\x26\x20", 2) + Utf16Le("\n") +
                           Utf16Le("\n");
    // First line: what the FIFO carried; second: the child's own standard output.
    EXPECT_EQ(out, Hex(expected) + "\n\n");

    // Without a FIFO the same lines go to standard output in narrow form.
    std::string plain = testutil::RunCapture({child, "err", "wide"});
    EXPECT_EQ(plain, "MakeDirectory> CreateDirectoryW returned err 5\ncaf? \x85\n");
}

}  // namespace
