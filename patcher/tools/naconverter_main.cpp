// "NAConverter.exe": patches a ".na" archive with the command word
// "patchapply" (old diff new); other command words are refused.
#include "patcher/tools/diff_format.h"

int main(int argc, char** argv) {
    VelmarDiff::LogInvocation(argc, argv);
    return VelmarDiff::RunNAConverterTool(argc, argv);
}
