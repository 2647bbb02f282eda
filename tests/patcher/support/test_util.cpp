// Scratch folders and child commands for the support-layer tests.
#include "test_util.h"

#include <cstdio>
#include <cstdlib>
#include <random>

namespace testutil {

// Drops the last six characters of the pattern (the "XXXXXX" that ScratchDir passes) and appends
// six random letters or digits in their place. It tries up to 100 names before giving up with
// runtime_error.
std::string ScratchDir::mkdtempCopy(std::string pattern) {
    // Names come from a random source; create_directory fails when taken.
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = pattern.substr(0, pattern.size() - 6);
        static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        for (int i = 0; i < 6; ++i)
            name += kChars[rd() % 36];
        // create_directory returns false when the name is already taken, so that attempt just
        // moves on to the next name; other failures throw filesystem_error out of this function.
        if (std::filesystem::create_directory(name))
            return name;
    }
    throw std::runtime_error("no scratch folder");
}

std::string RunCapture(const std::string& command, int* status) {
    // The counter keeps the names of successive calls apart even if the random number repeats.
    static int serial = 0;
    auto out = std::filesystem::temp_directory_path() /
               ("velmar-p1-out-" + std::to_string(std::random_device{}()) + "-" + std::to_string(++serial));
    // The shell redirects the command's standard output into the file, and *status gets the raw
    // value of std::system.
    int rc = std::system((command + " > '" + out.string() + "'").c_str());
    if (status)
        *status = rc;
    std::string text = ReadFile(out);
    // The capture file is removed once it has been read, so no output files pile up in the
    // temporary folder.
    std::filesystem::remove(out);
    return text;
}

}  // namespace testutil
