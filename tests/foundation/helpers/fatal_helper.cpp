// Ends through the fatal-error path with a text that holds double quotes.
#include "foundation/diagnostics/fatal_error.h"
#include "foundation/diagnostics/log.h"

#include <cstring>

int main(int argc, char** argv) {
    RouteProgramLog(argc > 1 && std::strcmp(argv[1], "-nimblog") == 0);
    VelmarFatalError("Main> cannot open \"%s\" for \"%s\"", "a b.txt", "reading");
}
