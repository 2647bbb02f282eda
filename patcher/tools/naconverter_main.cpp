// "NAConverter.exe": patches a ".na" archive with the command word
// "patchapply" (old diff new); other command words are refused.
#include <cstring>

#include "patcher/tools/diff_format.h"

namespace {

const char kUsage[] =
    "usage: NAConverter.exe patchapply <old archive> <diff file> <new archive>\n"
    "         writes the new archive from the old one and the diff\n"
    "exit status: 0 done, 1 wrong arguments or not the old archive the diff was made from,\n"
    "  2 old archive unreadable (also: this usage), 3 diff missing or damaged,\n"
    "  4 output not written\n";

}  // namespace

int main(int argc, char** argv) {
    VelmarDiff::LogInvocation(argc, argv);
    if (VelmarDiff::AsksForUsage(argc, argv))
        return VelmarDiff::PrintUsage(kUsage);
    if (argc != 5 || std::strcmp(argv[1], "patchapply") != 0)
        return VelmarDiff::kToolBadArguments;
    return VelmarDiff::ApplyDiff(argv[2], argv[3], argv[4]);
}
