// Holds a database the way the patch installer does: attached alone, owning
// it and refusing others. Prints "HELD" once it does and then waits to be
// killed; it is started to end with its parent, so a failed test leaves
// nothing behind.
#include <unistd.h>

#include <cstdio>

#include "assetdb/ownership_block.h"

int main(int argc, char** argv) {
    if (argc != 2 || !VADAttachOwnershipBlock(argv[1]) || VADGetAttachCount() != 1 ||
        !VADRefuseOthers())
        return 1;
    std::printf("HELD\n");
    std::fflush(stdout);
    for (;;)
        ::pause();
}
