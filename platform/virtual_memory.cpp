// Memory blocks over anonymous private mappings.
#include "platform/virtual_memory.h"

#include <sys/mman.h>

namespace platform {

void* ReserveMemory(std::size_t size)
{
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool ReleaseMemory(void* block, std::size_t size)
{
    return block && munmap(block, size) == 0;
}

} // namespace platform
