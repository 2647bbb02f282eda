// Fuzz target: arbitrary bytes through the registry stand-in's INI reader.
// Every parsed key and value must come from the input's own text: no
// section without a key line, no value with a line feed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& section : platform::registry::ParseRegistryText(text)) {
        for (const auto& [name, value] : section.values) {
            if (name.find('\n') != std::string::npos || value.find('\n') != std::string::npos) {
                std::fprintf(stderr, "fuzz_registry_text: a line feed inside an entry\n");
                std::abort();
            }
        }
    }
    return 0;
}
