// The results summary, the console text conversion, batch-line tokenising
// and the exception guard.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "foundation/data/property.h"
#include "foundation/data/results_log.h"
#include "util/batch_file.h"
#include "util/command_table.h"
#include "util/results_summary.h"

// Checks four helpers in-process. The first is the summary text a ResultsLog formats, with a
// one-character prefix per message kind and the error and warning counts. The second converts
// UTF-8 to the code page, putting '?' for what cannot be shown. The third splits a batch line, and
// the skip decision is taken on its result. The last is RunGuarded, which passes a result through
// but turns any escaping exception or fault into exit status 156.
TEST(ResultsSummary, PrefixesKuidsAndCountsOfPrintedLines) {
    ResultsLog empty;
    EXPECT_EQ(FormatResultsSummary(empty), "OK (0 Errors, 0 Warnings)\n");

    ResultsLog log;
    log.AddMessage(1, VelmarPropertyRef(), Nimb::String("note"));
    log.AddMessage(2, VelmarPropertyRef(), Nimb::String("warn"));
    log.AddMessage(3,
                   VelmarPropertyRef::Adopt(
                       new VelmarPropertyAssetID(Nimb::PString("AssetID"), KUID(5, 6, 2))),
                   Nimb::String("bad"));
    log.AddMessage(4, VelmarPropertyRef(), Nimb::String("result"));
    // Kind 7 gets no prefix and is not counted, and the message keeps its own newline, so its line
    // is followed by a blank line; only kind 3 is counted as an error and kind 2 as a warning.
    log.AddMessage(7, VelmarPropertyRef(), Nimb::String("odd\n"));
    EXPECT_FALSE(log.IsReported());
    EXPECT_EQ(FormatResultsSummary(log),
              "; <NULL> : note\n"
              "! <NULL> : warn\n"
              "- <kuid2:5:6:2> : bad\n"
              "+ <NULL> : result\n"
              "<NULL> : odd\n\n"
              "OK (1 Errors, 1 Warnings)\n");
    EXPECT_TRUE(log.IsReported());
}

TEST(ResultsSummary, ConsoleText) {
    struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"", ""},
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80"},  // Windows-1252 holds both
        {"\xE4\xB8\xAD!", "?!"},                       // not in the code page
        {"a\xFF\xFE"
         "b\xC3",
         "a??b?"},  // not UTF-8 at all
    };
    // The last input is split into two literals because \xFE followed directly by b would be read
    // as one longer hex escape.
    for (const auto& row : rows)
        EXPECT_EQ(Utf8ToAnsiString(row.in), row.out) << row.in;
}

TEST(BatchLine, Tokenising) {
    using V = std::vector<std::string>;
    struct {
        const char* line;
        V args;
        bool skipped;
    } rows[] = {
        {"echo  a\n", {"echo", "", "a"}, false},
        {"installcdp \"C:/My Files/x.cdp\"\r\n", {"installcdp", "C:/My Files/x.cdp"}, false},
        {"\n", {"\n"}, true},
        {"\r\n", {"\r"}, true},
        {"version", {"version"}, false},
        {" version\n", {"version"}, false},
        {"echo \"unterminated text\n", {"echo"}, false},
        {"echo \" starts blank\"\n", {"echo", " starts blank"}, true},
        {"ab\"cd\" e\n", {"cd", "e"}, false},
        {"", {""}, false},  // runs with an empty command word
    };
    for (const auto& row : rows) {
        // Each row's tokens also go to SkipBatchLine, so the table shows, for instance, that a
        // line holding only "\n" is skipped while an empty string still runs.
        const V args = TokeniseBatchLine(row.line);
        EXPECT_EQ(args, row.args) << row.line;
        EXPECT_EQ(SkipBatchLine("VelmarUtil", args), row.skipped) << row.line;
    }
}

TEST(CommandGuard, AnEscapingExceptionEndsTheProcessWith156) {
    EXPECT_EQ(RunGuarded([] { return 7; }), 7);
    EXPECT_EXIT(RunGuarded([]() -> int { throw std::runtime_error("boom"); }),
                testing::ExitedWithCode(156), "");
    EXPECT_EXIT(RunGuarded([]() -> int { throw 3; }), testing::ExitedWithCode(156), "");
    // A fault counts as an exception too.
    EXPECT_EXIT(RunGuarded([]() -> int {
                    // Both the pointer and its target are volatile so the read of address 64
                    // really happens.
                    volatile int* volatile nowhere =
                        reinterpret_cast<volatile int*>(std::uintptr_t{64});
                    return *nowhere;
                }),
                testing::ExitedWithCode(156), "");
}
