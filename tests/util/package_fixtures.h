// Wire and tag-file fixtures for the package commands: little-endian
// numbers, KUIDs as the daemon sends them, binary tag chunks and the package
// entry the daemon hands out for one asset (request 48).
#pragma once

#include <cstdint>
#include <string>

inline std::string I32(int32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return out;
}

inline std::string I64(int64_t v) {
    return I32(static_cast<int32_t>(v)) + I32(static_cast<int32_t>(v >> 32));
}

// Wire KUID: content id, then version << 25 | user id (25 bits).
inline std::string Kuid(int32_t user, int32_t content, int32_t version = 0) {
    return I32(content) +
           I32(static_cast<int32_t>((static_cast<uint32_t>(version) << 25) | (user & 0x1FFFFFF)));
}

inline std::string Str(const std::string& text) {
    return text.empty() ? I32(0)
                        : I32(static_cast<int32_t>(text.size() + 1)) + text + std::string(1, '\0');
}

// A binary tag chunk and a whole "OCS$" tree.
inline std::string Chunk(const std::string& name, int type, const std::string& payload) {
    const std::string body = std::string(1, static_cast<char>(name.size() + 1)) + name +
                             std::string(1, '\0') + std::string(1, static_cast<char>(type)) +
                             payload;
    return I32(static_cast<int32_t>(body.size())) + body;
}

inline std::string Tree(const std::string& chunks) {
    return "OCS$" + I32(1) + I32(0) + I32(static_cast<int32_t>(chunks.size())) + chunks;
}

// The package entry the daemon hands out for one asset (request 48); files
// holds the chunks of its "files" container (none when empty).
inline std::string ArchiveEntry(int32_t user, int32_t content, const std::string& kind,
                                const std::string& files = "") {
    // A KUID tag holds the packed word first, unlike the wire form.
    const std::string wire = Kuid(user, content);
    return Tree(Chunk("kuid", 13, wire.substr(4) + wire.substr(0, 4)) +
                Chunk("kind", 3, kind + std::string(1, '\0')) +
                Chunk("compression", 3, std::string("LZSS") + std::string(1, '\0')) +
                (files.empty() ? std::string() : Chunk("files", 0, files)));
}
