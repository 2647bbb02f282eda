// Nimb::Display of the null renderer.
#include "engine/display.h"

#include <cstring>
#include <new>

namespace Nimb {

bool Display::GetCapability(int capability) {
    ++calls_.capabilityQueries;
    const auto it = capabilities_.find(capability);
    return it != capabilities_.end() && it->second;
}

void Display::ConvertColorArray(uint32_t*, std::size_t) { ++calls_.colorConversions; }

VertexBuffer* Display::CreateStaticVertexBuffer(uint32_t count, const VertexType* type) {
    if (failBufferCreation || type == nullptr)
        return nullptr;
    ++calls_.vertexBuffersCreated;
    return new (std::nothrow) VertexBuffer(count, type);
}

IndexBuffer* Display::CreateStaticIndexBuffer(uint32_t count) {
    if (failBufferCreation)
        return nullptr;
    ++calls_.indexBuffersCreated;
    return new (std::nothrow) IndexBuffer(count);
}

bool Display::UploadVertices(VertexBuffer* buffer, const void* vertices, uint32_t count,
                             const VertexType* type) {
    ++calls_.vertexUploads;
    const std::size_t bytes = std::size_t(count) * (type ? type->size : 0);
    if (failUploads || buffer == nullptr || type == nullptr || bytes > buffer->bytes.size())
        return false;
    if (bytes > 0)
        std::memcpy(buffer->bytes.data(), vertices, bytes);
    return true;
}

int Display::UploadIndices(IndexBuffer* buffer, const uint16_t* indices, uint32_t count) {
    ++calls_.indexUploads;
    if (failUploads || buffer == nullptr || count > buffer->indices.size())
        return -1;
    if (count > 0)
        std::memcpy(buffer->indices.data(), indices, std::size_t(count) * 2);
    return 0;
}

}  // namespace Nimb
