// Memory for the small objects of tag trees (tags, value bytes, views): size
// classes of 16 bytes up to 256, served from per-thread free lists and bump
// blocks, so that building and dropping large trees stays off the general
// heap's slow paths. Blocks are kept for reuse, never returned.
#pragma once

#include <cstddef>

void* TagAlloc(std::size_t n);
// n must be the size given to TagAlloc.
void TagFree(void* p, std::size_t n);

// Class-level operators for the tag objects.
#define TAG_MEMORY_OPERATORS                                         \
    static void* operator new(std::size_t n) { return TagAlloc(n); } \
    static void operator delete(void* p, std::size_t n) { TagFree(p, n); }
