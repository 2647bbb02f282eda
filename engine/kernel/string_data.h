// The string-data allocator behind string blocks and string-pool nodes:
// sizes rounded up to 8; up to 160 bytes from the "#StringData" packed heap,
// larger from Nimb::Alloc.
#pragma once

#include <cstddef>

namespace Nimb::StringData {

void* Alloc(std::size_t n);
// n is the size that was asked of Alloc.
void Free(void* p, std::size_t n);

}  // namespace Nimb::StringData
