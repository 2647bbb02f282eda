// Splits arbitrary text into arguments, then quotes each argument the way a
// program's start-up code expects and splits again: the arguments must survive.
#include "platform/process.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Quote(const std::string& arg) {
    std::string out = "\"";
    std::size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            out.append(slashes * 2 + 1, '\\');
            out.push_back('"');
        } else {
            out.append(slashes, '\\');
            out.push_back(c);
        }
        slashes = 0;
    }
    out.append(slashes * 2, '\\');
    out.push_back('"');
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> args = platform::SplitCommandLine(text);
    std::string joined;
    for (const std::string& a : args) {
        if (!joined.empty())
            joined.push_back(' ');
        joined += Quote(a);
    }
    if (platform::SplitCommandLine(joined) != args)
        std::abort();
    return 0;
}
