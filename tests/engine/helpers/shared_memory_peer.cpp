// Child process for the shared-memory test: attaches the named block given as
// argument 1 (argument 2 bytes), checks the parent's marker and answers.
// Exit codes: 0 answered, 2 attach failed, 3 wrong marker, 4 usage.
#include "engine/kernel/shared_memory.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3)
        return 4;
    Nimb::SharedMemory shm(argv[1], static_cast<std::uint32_t>(std::atoi(argv[2])));
    if (!shm.ProcessAttach())
        return 2;
    auto* bytes = static_cast<char*>(shm.Data());
    if (std::strcmp(bytes, "parent") != 0)
        return 3;
    std::strcpy(bytes + 16, "child");
    return shm.ProcessDetach() ? 0 : 5;
}
