// CRC-32 (ISO 3309, the reflected polynomial 0xEDB88320) of buffers and case-folded names.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t Crc32(const void* data, size_t length);
// CRC-32 of the text's bytes with A to Z lowered, NUL excluded.
uint32_t Crc32LowerCase(const char* text);
