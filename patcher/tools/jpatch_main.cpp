// "jpatchl-w32.exe": applies a binary diff (old diff new), or with the word
// "create" makes one (create old new diff).
#include <cstring>

#include "patcher/tools/diff_format.h"

namespace {

const char kUsage[] =
    "usage: jpatchl-w32.exe <old file> <diff file> <new file>\n"
    "         writes the new file from the old file and the diff\n"
    "       jpatchl-w32.exe create <old file> <new file> <diff file>\n"
    "         writes the diff that turns the old file into the new one\n"
    "exit status: 0 done, 1 wrong arguments or not the old file the diff was made from,\n"
    "  2 old file unreadable (also: this usage), 3 diff missing or damaged,\n"
    "  4 output not written\n";

}  // namespace

int main(int argc, char** argv) {
    VelmarDiff::LogInvocation(argc, argv);
    if (VelmarDiff::AsksForUsage(argc, argv))
        return VelmarDiff::PrintUsage(kUsage);
    if (argc == 5 && std::strcmp(argv[1], "create") == 0)
        return VelmarDiff::CreateDiff(argv[2], argv[3], argv[4]);
    if (argc != 4)
        return VelmarDiff::kToolBadArguments;
    return VelmarDiff::ApplyDiff(argv[1], argv[2], argv[3]);
}
