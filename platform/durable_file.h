// Whole-file reads and writes that report every failure, with an optional
// flush to the disk, and a rename that replaces its target atomically.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Reads the whole file. False when it cannot be opened or read, or is larger
// than maxSize bytes (*tooLarge is then set when given).
bool ReadWholeFile(const std::string& path, uint64_t maxSize, std::string& out, std::string* error = nullptr,
                   bool* tooLarge = nullptr);

// Creates or truncates the file and writes all bytes; with sync the data is
// on the disk when it returns true. False on any failure (open, short
// write, flush, close), with the reason in *error.
bool WriteWholeFile(const std::string& path, const void* data, size_t size, bool sync, std::string* error = nullptr);

// Renames from over to in one step (an existing target is replaced, never
// deleted first) and flushes the folder entry to the disk.
bool RenameReplacing(const std::string& from, const std::string& to, std::string* error = nullptr);

}  // namespace platform
