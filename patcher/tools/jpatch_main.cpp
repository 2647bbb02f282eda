// "jpatchl-w32.exe": applies a binary diff (old diff new), or with the word
// "create" makes one (create old new diff).
#include "patcher/tools/diff_format.h"

int main(int argc, char** argv) {
    VelmarDiff::LogInvocation(argc, argv);
    return VelmarDiff::RunJPatchTool(argc, argv);
}
