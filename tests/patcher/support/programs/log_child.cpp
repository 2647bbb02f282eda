// Child program for the log tests: logs the lines its arguments ask for.
#include <string>

#include "patcher/support/log.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "err")
            LogPrintf("MakeDirectory> CreateDirectoryW returned err %d", 5);
        else if (a == "wide")
            LogPrintfW(u"caf\u00E9 %s", u"\u2026");
        else if (a == "empty")
            LogPrintf("%s", "");
    }
    return 0;
}
