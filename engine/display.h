// Nimb::Display of the null renderer: capabilities that a test can set (all
// false by default), static vertex and index buffers in plain memory, the
// render kernel's uploads into them, and a count of every call made to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/kernel/counted.h"

namespace Nimb {

// The capability the mesh code reads as hardware-skinning support.
constexpr int kCapabilityHardwareSkinning = 29;

// A vertex type: its id and record size. The instances are static and live
// as long as the program.
struct VertexType {
    uint32_t id;
    uint32_t size;
};

class VertexBuffer : public ReferenceCount {
public:
    VertexBuffer(uint32_t count, const VertexType* vertexType)
        : type(vertexType), bytes(std::size_t(count) * vertexType->size) {}
    const VertexType* type;
    std::vector<uint8_t> bytes;
};

class IndexBuffer : public ReferenceCount {
public:
    explicit IndexBuffer(uint32_t count) : indices(count) {}
    std::vector<uint16_t> indices;
};

class Display {
public:
    struct Calls {
        int capabilityQueries = 0;
        int colorConversions = 0;
        int vertexBuffersCreated = 0;
        int indexBuffersCreated = 0;
        int vertexUploads = 0;
        int indexUploads = 0;
    };

    Display() = default;
    virtual ~Display() = default;
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    virtual bool GetCapability(int capability);
    void SetCapability(int capability, bool value) { capabilities_[capability] = value; }

    // Converts 32-bit colours in place from file order to display order; the
    // null renderer keeps the file's order.
    void ConvertColorArray(uint32_t* colors, std::size_t count);

    // The colour that new vertices receive.
    uint32_t DefaultColor() const { return defaultColor_; }
    void SetDefaultColor(uint32_t color) { defaultColor_ = color; }

    // A new buffer with one reference, or null (also when a test asked for
    // creation to fail).
    VertexBuffer* CreateStaticVertexBuffer(uint32_t count, const VertexType* type);
    IndexBuffer* CreateStaticIndexBuffer(uint32_t count);
    // The render kernel's uploads: the vertex upload answers false and the
    // index upload -1 on failure; otherwise the index upload answers 0.
    [[nodiscard]] bool UploadVertices(VertexBuffer* buffer, const void* vertices, uint32_t count,
                                      const VertexType* type);
    [[nodiscard]] int UploadIndices(IndexBuffer* buffer, const uint16_t* indices, uint32_t count);

    // Test switches.
    bool failBufferCreation = false;
    bool failUploads = false;

    const Calls& GetCalls() const { return calls_; }

private:
    std::map<int, bool> capabilities_;
    uint32_t defaultColor_ = 0xFFFFFFFF;
    Calls calls_;
};

}  // namespace Nimb
