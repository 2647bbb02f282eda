// Writes two program log lines with its standard output in the named file;
// "-nimblog" routes the log there.
#include "foundation/diagnostics/log.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2 || !std::freopen(argv[1], "w", stdout))
        return 2;
    bool toStdout = argc > 2 && std::strcmp(argv[2], "-nimblog") == 0;
    RouteProgramLog(toStdout);
    VelmarLog("Alpha::Run> first %d", 1);
    VelmarLogError("Beta::Check> second '%s'", "x");
    return 0;
}
