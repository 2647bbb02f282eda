// "NAConverter.exe": patches a ".na" archive with the command word
// "patchapply" (old diff new); other command words are refused.
#include <cstring>

#include "patcher/tools/diff_format.h"

int main(int argc, char** argv) {
    VelmarDiff::LogInvocation(argc, argv);
    if (argc != 5 || std::strcmp(argv[1], "patchapply") != 0)
        return VelmarDiff::kToolBadArguments;
    return VelmarDiff::ApplyDiff(argv[2], argv[3], argv[4]);
}
