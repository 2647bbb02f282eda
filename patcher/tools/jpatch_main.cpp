// "jpatchl-w32.exe": applies a binary diff (old diff new), or with the word
// "create" makes one (create old new diff).
#include <cstring>

#include "patcher/tools/diff_format.h"

int main(int argc, char** argv) {
    VelmarDiff::LogInvocation(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], "create") == 0)
        return VelmarDiff::CreateDiff(argv[2], argv[3], argv[4]);
    if (argc != 4)
        return VelmarDiff::kToolBadArguments;
    return VelmarDiff::ApplyDiff(argv[1], argv[2], argv[3]);
}
