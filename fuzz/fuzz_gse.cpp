// Fuzzes the ".gse" reader with arbitrary files, and checks that any text
// encodes into a payload that decodes back to it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/runtime/source_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The path is built once per process, under TMPDIR or /tmp, with the process id, so parallel
    // workers don't share the file.
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-gse-" + std::to_string(getpid()) +
               ".gse";
    }();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    GSSourceFile file;
    // A load that fails must leave the length at zero, and a decode that succeeds must yield text.
    if (file.Load(nullptr, path, Nimb::PString())) {
        if (file.Decode() && file.Text() == nullptr)
            abort();
    } else if (file.Length() != 0) {
        abort();
    }

    // The same bytes as plain text: encoding and decoding restore them.
    GSSourceFile text;
    const std::string plain(reinterpret_cast<const char*>(data), size);
    std::string normalised;
    // Each CR, LF, CRLF or LFCR becomes one '\n'. For example, "a\r\n\n" gives "a\n\n": the CR
    // swallows the LF after it, and the last LF stands alone.
    for (size_t i = 0; i < plain.size(); ++i) {
        char c = plain[i];
        if (c == '\r' || c == '\n') {
            if (i + 1 < plain.size() && (plain[i + 1] == '\r' || plain[i + 1] == '\n') &&
                plain[i + 1] != c)
                ++i;
            c = '\n';
        }
        normalised += c;
    }
    // Dropping the final 'e' turns ".gse" into ".gs", so the same bytes load as plain source.
    const std::string gs = path.substr(0, path.size() - 1);
    if (FILE* f = std::fopen(gs.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    if (!text.Load(nullptr, gs, Nimb::PString()))
        abort();
    if (std::string(text.Data(), text.Length()) != normalised)
        abort();
    if (!text.Encode())
        abort();
    const bool decoded = text.Decode();
    // An empty text must fail to decode, and any other text must decode back exactly.
    if (normalised.empty() ? decoded : !decoded)
        abort();
    if (decoded && std::string(text.Text(), text.TextLength()) != normalised)
        abort();
    return 0;
}
