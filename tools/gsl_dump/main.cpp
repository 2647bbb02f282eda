// gsl_dump: prints a compiled script library (.gsl) readably.
//   gsl_dump <file.gsl>
// Exits 0 when the whole file was read, 1 when it is malformed or unreadable.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "script/compiler/library_dump.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: gsl_dump <file.gsl>\n", stderr);
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "gsl_dump: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    std::string listing;
    const bool ok = GSCompiler::DumpLibrary(data.data(), data.size(), listing);
    std::fputs(listing.c_str(), stdout);
    return ok ? 0 : 1;
}
