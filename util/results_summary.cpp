// The results summary, the console's code-page conversion and the script
// log hook.
#include "util/results_summary.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/data/kuid.h"
#include "foundation/data/results_log.h"
#include "foundation/diagnostics/log.h"
#include "platform/codepage.h"

namespace {

// A severity outside the four named ones gets no prefix.
const char* PrefixOf(int32_t severity) {
    switch (severity) {
    case ResultsLog::kNote:
        return "; ";
    case ResultsLog::kWarning:
        return "! ";
    case ResultsLog::kError:
        return "- ";
    case ResultsLog::kResult:
        return "+ ";
    default:
        return "";
    }
}

// Checks structure only: the lead byte gives the count of continuation bytes. For example, 0xC3
// 0xA9 gives n = 1, and 0xA9 >> 6 is 2, so it passes. A stray continuation byte or a byte of 0xF8
// or above gives n = 4 and fails. So does a sequence cut off at the end: a lone 0xC3 leaves 1 byte
// for n = 1.
bool IsUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80         ? 0
                         : (c >> 5) == 6  ? 1
                         : (c >> 4) == 14 ? 2
                         : (c >> 3) == 30 ? 3
                                          : 4;
        if (n == 4 || n >= text.size() - i)
            return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2)
                return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

std::string Utf8ToAnsiString(std::string_view text) {
    if (text.empty())
        return std::string();
    // Text that is not UTF-8 keeps its ASCII bytes, and every other byte becomes '?'.
    if (!IsUtf8(text)) {
        std::string out(text);
        for (char& c : out)
            if (static_cast<unsigned char>(c) >= 0x80)
                c = '?';
        return out;
    }
    return platform::Utf8ToCp1252(text, '?');
}

std::string FormatResultsSummary(ResultsLog& log) {
    std::string out;
    // The lock is held for the whole loop, so the count and the messages read stay consistent.
    CXLockGuard lock(log.Lock());
    log.SetReported();
    int errors = 0;
    int warnings = 0;
    for (uint32_t i = 0, n = log.GetMessageCount(); i < n; ++i) {
        const ResultsLog::Message message = log.GetMessage(i);
        Nimb::PString value;
        message.property.GetValueString(value);
        KUID kuid;
        // The message's property text is read as a KUID, and its tag string heads the line.
        kuid.Parse(value.c_str(), false);
        // Only errors and warnings are counted; notes and results are printed but do not add to
        // the totals.
        if (message.severity == ResultsLog::kError)
            ++errors;
        else if (message.severity == ResultsLog::kWarning)
            ++warnings;
        out += PrefixOf(message.severity);
        out += kuid.GetTagString().c_str();
        out += " : ";
        out += Utf8ToAnsiString(std::string_view(message.text.Text(), message.text.Length()));
        out += '\n';
    }
    // The footer begins with "OK" whatever the counts are.
    out +=
        "OK (" + std::to_string(errors) + " Errors, " + std::to_string(warnings) + " Warnings)\n";
    return out;
}

void PrintResultsSummary(ResultsLog& log) {
    const std::string text = FormatResultsSummary(log);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void ScriptLogOutput(const char* format, ...) {
    char buffer[16384];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts longer output to 16383 characters and still ends it with a NUL.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    VelmarLog("ScriptLog> %s", buffer);
}
