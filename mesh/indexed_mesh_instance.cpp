// VelmarIndexedMeshInstance and VelmarProgressiveMeshInstance.
#include "mesh/indexed_mesh_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/vector_math.h"
#include "mesh/mesh_routines.h"
#include "mesh/progressive_mesh_definition.h"

namespace Velmar {

namespace {

using Nimb::GeometryChunk;
using Nimb::Material;

// Length of the segment that stands in for a ray when testing the collision tree. Hits further
// away are not found, and a hit at fraction t lies at distance 5000 × t; t = 0.1 gives 500.
constexpr float kSegmentLength = 5000.0f;

// A zero-length vector is left as it is.
void Normalise(float v[3]) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0)
        for (int k = 0; k < 3; ++k)
            v[k] /= length;
}

}  // namespace

// Deep copy: each bone's name, frame and box are copied, then its children are copied recursively.
// Null children are skipped.
std::unique_ptr<Nimb::ParticleBone> CloneBoneTree(const Nimb::ParticleBone& from) {
    auto bone = std::make_unique<Nimb::ParticleBone>(from.GetName());
    bone->SetReferenceFrame(from.GetPosition(), from.GetOrientation());
    bone->SetBoundingBox(from.GetBoundingBox());
    for (std::size_t i = 0; i < from.GetNumChildren(); ++i)
        if (const Nimb::ParticleBone* child = from.GetChild(i))
            bone->AddChild(CloneBoneTree(*child));
    return bone;
}

std::vector<GeometryChunk*> VelmarIndexedMeshInstance::ChunkList() const {
    // Holds chunkCount_ entries; empty positions stay null.
    std::vector<GeometryChunk*> list(chunkCount_);
    for (uint32_t i = 0; i < chunkCount_; ++i)
        list[i] = chunks_.Get(i);
    return list;
}

VelmarIndexedMeshInstance::VelmarIndexedMeshInstance(Nimb::RenderKernel* kernel)
    : Nimb::Particle(""), kernel_(kernel) {}

VelmarIndexedMeshInstance::~VelmarIndexedMeshInstance() { SetResource(nullptr); }

void VelmarIndexedMeshInstance::SetResource(Nimb::Resource* resource) {
    // The new resource gains its reference before the old one is released. Passing the resource
    // already held therefore never drops it to zero in between.
    if (resource != nullptr)
        resource->AddRef();
    if (resource_ != nullptr)
        resource_->Release();
    resource_ = resource;
}

void VelmarIndexedMeshInstance::SetMesh(VelmarIndexedMeshDefinition* definition) {
    definition_ = definition;
    chunkCount_ = definition->GetChunkCount();
    // The chunk and material arrays are shared with the definition until a Make…Unique call
    // replaces them.
    chunks_ = definition->GetChunks();
    materials_ = definition->GetMaterials();
    textureDensity_ = definition->GetTextureDensity();
    std::copy(definition->GetMaxExtent(), definition->GetMaxExtent() + 3, maxExtent_);
    std::copy(definition->GetMinExtent(), definition->GetMinExtent() + 3, minExtent_);
    box_ = definition->GetBoundingBox();
    referencePoints_.clear();
    for (const MeshAttachment& attachment : definition->GetAttachments()) {
        const char first = attachment.name.c_str()[0];
        if (first == 'p' || first == 'P')
            referencePoints_.push_back(MakeMeshPoint(attachment));
    }
    // The volume must be rebuilt from the new box, with the current scale applied.
    UpdateBoundingVolume();
    MakePerInstanceChunksUnique();
}

void VelmarIndexedMeshInstance::MakePerInstanceChunksUnique() {
    // The chunk array is copied only once, before the first per-instance chunk is replaced. With
    // no such chunk, the array stays shared.
    bool first = true;
    for (uint32_t i = 0; i < chunkCount_; ++i) {
        const GeometryChunk* chunk = chunks_.Get(i);
        if (chunk == nullptr || !(chunk->GetFlags() & kChunkFlagPerInstance))
            continue;
        if (first)
            MakeChunkArrayUnique();
        first = false;
        MakeChunkUnique(i);
    }
}

void VelmarIndexedMeshInstance::InitFromResource(Nimb::Resource* resource,
                                                 VelmarIndexedMeshDefinition* definition) {
    SetResource(resource);
    SetMesh(definition);
    if (const Nimb::ParticleBone* root = definition->GetRootBone()) {
        // The cloned tree hangs under this particle. chunkBones_ gets one entry per chunk, in
        // chunk order: the bone named like the chunk, or null when the chunk has no name or no
        // such bone exists.
        Nimb::Particle* copy = Add(CloneBoneTree(*root));
        for (uint32_t i = 0; i < chunkCount_; ++i) {
            const Nimb::PString* name = definition->GetChunkName(i);
            Nimb::Particle* bone = nullptr;
            if (name != nullptr && name->c_str()[0] != '\0')
                bone = copy->FindByName(*name);
            chunkBones_.push_back(bone);
        }
    }
    // Appends to attachmentPoints_ without clearing it.
    definition->AddAttachmentPoints(attachmentPoints_);
}

void VelmarIndexedMeshInstance::CopyFrom(const VelmarIndexedMeshInstance& from) {
    definition_ = from.definition_;
    chunks_ = from.chunks_;
    materials_ = from.materials_;
    chunkCount_ = from.chunkCount_;
    std::copy(from.maxExtent_, from.maxExtent_ + 3, maxExtent_);
    std::copy(from.minExtent_, from.minExtent_ + 3, minExtent_);
    // Through SetResource, so the copy takes its own reference on the resource.
    SetResource(from.resource_);
    opacity_ = from.opacity_;
    std::copy(from.scale_, from.scale_ + 3, scale_);
    scaled_ = from.scaled_;
    // Without the box every ray test of the copy would miss.
    box_ = from.box_;
    textureDensity_ = from.textureDensity_;
    referencePoints_ = from.referencePoints_;
    UpdateBoundingVolume();
    // Per-instance chunks are copied again here, so the new instance never writes into the
    // source's copies.
    MakePerInstanceChunksUnique();
}

std::unique_ptr<VelmarIndexedMeshInstance> VelmarIndexedMeshInstance::CreateInstance() const {
    // CopyFrom does not touch chunkBones_, so the copy's list stays empty and Render draws all its
    // chunks.
    auto copy = std::make_unique<VelmarIndexedMeshInstance>(kernel_);
    copy->CopyFrom(*this);
    return copy;
}

void VelmarIndexedMeshInstance::Render(Nimb::Display* display, Nimb::ViewPort* viewport,
                                       const Nimb::Matrix4& matrix) {
    Nimb::Matrix4 m = matrix;
    // Scale is applied to the matrix rows used for drawing.
    if (scaled_)
        Nimb::ScaleMatrixRows(m.data(), scale_);
    for (uint32_t i = 0; i < chunkCount_; ++i) {
        GeometryChunk* chunk = chunks_.Get(i);
        Material* material = materials_.Get(i);
        if (chunk == nullptr || material == nullptr || chunk->GetNumFaces() == 0)
            continue;
        // With per-chunk bones a chunk is drawn where its bone is, or not at all.
        if (!chunkBones_.empty() && (i >= chunkBones_.size() || chunkBones_[i] == nullptr))
            continue;
        material->CacheChunk(display, viewport, chunk, nullptr, &m);
    }
}

void VelmarIndexedMeshInstance::RenderGeometry(Nimb::Display* display, Nimb::ViewPort* viewport,
                                               const Nimb::Matrix4& matrix, bool lit) {
    for (uint32_t i = 0; i < chunkCount_; ++i) {
        GeometryChunk* chunk = chunks_.Get(i);
        if (chunk == nullptr || chunk->GetNumFaces() == 0)
            continue;
        if (display != nullptr)
            display->SetModelMatrix(matrix);
        Nimb::VertexProgram* program = chunk->GetVertexProgram(0);
        const Material* material = materials_.Get(i);
        if (lit && material != nullptr) {
            // Lighting uses the camera's view transform, or the identity when there is no viewport
            // or camera.
            const Nimb::Matrix4 view = viewport && viewport->GetCamera()
                                           ? viewport->GetCamera()->GetViewTransform()
                                           : Nimb::Matrix4::Identity();
            material->SetLightingState(display, &view, chunk, program, nullptr, &matrix, opacity_,
                                       1);
        }
        chunk->RenderGeometry(display, viewport, program, true, 0);
    }
}

bool VelmarIndexedMeshInstance::TestCollisionGeometry(const MeshRay& ray, float& distance,
                                                      MeshFace& face) {
    // distance is in and out: it holds the nearest hit found so far, and a hit counts only if it
    // is closer.
    MeshRay local = ray;
    if (scaled_) {
        for (int k = 0; k < 3; ++k) {
            if (scale_[k] == 0)
                return false;
            // Dividing by the scale takes the ray into unscaled mesh space for the box test; a
            // zero scale axis gives no hit.
            local.point[k] = ray.point[k] / scale_[k];
            local.direction[k] = ray.direction[k] / scale_[k];
        }
        Normalise(local.direction);
    }
    if (!box_.TestCollision(local.point, local.direction))
        return false;

    if (UsesCollisionTree() && definition_ != nullptr)
        if (const VLAxisBoxTree* tree = definition_->GetCollisionTree()) {
            float end[3];
            for (int k = 0; k < 3; ++k)
                end[k] = ray.point[k] + kSegmentLength * ray.direction[k];
            VLAxisBoxTree::SegmentHit hit{};
            if (!tree->IntersectSegment(hit, end, ray.point))
                return false;
            const float at = kSegmentLength * hit.t;
            // The negated test also rejects a NaN distance.
            if (!(distance > at))
                return false;
            distance = at;
            // The tree path reports no particular face, only chunk 0, face 0.
            face = {this, 0, 0};
            return true;
        }

    float best = distance;
    bool found = false;
    MeshFace nearest{this, 0, 0};
    for (uint32_t c = 0; c < chunkCount_; ++c) {
        GeometryChunk* chunk = chunks_.Get(c);
        if (chunk == nullptr)
            continue;
        const Material* material = materials_.Get(c);
        const bool twoSided = material != nullptr && (material->GetFlags() & Material::kTwoSided);
        for (uint32_t f = 0; f < chunk->GetNumFaces(); ++f) {
            float p[3][3];
            if (!GetTrianglePositions(*chunk, f, p))
                break;  // past the index array: no further face
            // Starting t at the best distance so far lets the test reject crossings that are not
            // closer.
            float t = best;
            // A crossing behind the ray's origin is no hit.
            if (IntersectRayTriangle(p[2], p[0], t, p[1], twoSided, ray.point, ray.direction) &&
                t < best && t >= 0) {
                best = t;
                nearest = {this, f, c};
                found = true;
            }
        }
    }
    if (!found || !(best < distance))
        return false;
    distance = best;
    face = nearest;
    return true;
}

void VelmarIndexedMeshInstance::SetOpacity(float opacity) {
    opacity_ = opacity;
    // Each chunk gets the opacity as well. A chunk not made unique is shared, so the change
    // reaches whatever else holds it.
    for (uint32_t i = 0; i < chunkCount_; ++i)
        if (GeometryChunk* chunk = chunks_.Get(i))
            chunk->SetOpacity(opacity);
}

void VelmarIndexedMeshInstance::MakeChunkArrayUnique() {
    ChunkArrayRef copy;
    copy.Create(chunks_.Count());
    for (uint32_t i = 0; i < chunks_.Count(); ++i) {
        copy.Append();
        if (GeometryChunk* chunk = chunks_.Get(i)) {
            // The new array holds its own reference to each chunk. The chunks themselves stay
            // shared; only the array is private.
            chunk->AddRef();
            copy.Set(i, chunk);
        }
    }
    chunks_ = copy;
}

void VelmarIndexedMeshInstance::MakeMaterialArrayUnique() {
    MaterialArrayRef copy;
    copy.Create(materials_.Count());
    for (uint32_t i = 0; i < materials_.Count(); ++i) {
        copy.Append();
        if (Material* material = materials_.Get(i)) {
            // Each material gains a reference for the new array, as in MakeChunkArrayUnique.
            material->AddRef();
            copy.Set(i, material);
        }
    }
    materials_ = copy;
}

void VelmarIndexedMeshInstance::MakeChunkUnique(uint32_t i) {
    GeometryChunk* chunk = chunks_.Get(i);
    if (i >= chunkCount_ || chunk == nullptr)
        return;
    // Set writes into the current array, so callers make the array unique first, as
    // MakePerInstanceChunksUnique and AppendChunkData do. Otherwise the copy would reach other
    // holders of the shared array.
    if (GeometryChunk* copy = chunk->CreateInstance())
        chunks_.Set(i, copy);
}

void VelmarIndexedMeshInstance::MakeMaterialUnique(uint32_t i) {
    Material* material = materials_.Get(i);
    if (i >= chunkCount_ || material == nullptr)
        return;
    // The clone replaces the material in the current array; that array must already be unique for
    // the change to stay in this instance.
    if (Material* copy = material->Clone())
        materials_.Set(i, copy);
}

bool VelmarIndexedMeshInstance::AddChunk(GeometryChunk* chunk, Material* material) {
    // An instance with no chunks at all takes no added chunk.
    if (chunk == nullptr || (chunk->GetFlags() & kChunkFlagNoSkinData) || chunks_.Count() == 0)
        return false;
    GeometryChunk* added = nullptr;
    if (chunk->GetFlags() & kChunkFlagPerInstance) {
        added = chunk->CreateInstance();
        if (added == nullptr)
            return false;
    } else {
        added = chunk;
        // The reference taken here belongs to the new array. AppendChunkAndMaterial therefore does
        // not add one for this chunk.
        added->AddRef();
    }
    AppendChunkAndMaterial(added, material);
    return true;
}

void VelmarIndexedMeshInstance::AppendChunkAndMaterial(GeometryChunk* chunk, Material* material) {
    ChunkArrayRef newChunks;
    MaterialArrayRef newMaterials;
    newChunks.Create(chunkCount_ + 1);
    newMaterials.Create(chunkCount_ + 1);
    for (uint32_t i = 0; i <= chunkCount_; ++i) {
        newChunks.Append();
        newMaterials.Append();
        // The position one past the old end holds the new chunk and material.
        GeometryChunk* c = i < chunkCount_ ? chunks_.Get(i) : chunk;
        Material* m = i < chunkCount_ ? materials_.Get(i) : material;
        // Old chunks gain a reference for the new array. The new chunk does not, because its
        // caller already took one. Every material gains one, the new material included.
        if (c != nullptr && i < chunkCount_)
            c->AddRef();
        if (m != nullptr)
            m->AddRef();
        newChunks.Set(i, c);
        newMaterials.Set(i, m);
    }
    chunks_ = newChunks;
    materials_ = newMaterials;
    // Raised last, after both arrays hold chunkCount_ + 1 entries.
    ++chunkCount_;
}

bool VelmarIndexedMeshInstance::AppendChunkData(GeometryChunk* source, uint32_t i) {
    GeometryChunk* chunk = chunks_.Get(i);
    const Material* material = materials_.Get(i);
    if (source == nullptr || chunk == nullptr || i >= chunkCount_ ||
        (source->GetFlags() & kChunkFlagNoSkinData) ||
        ChunkLayout(*source) != kLayoutTriangleList || ChunkLayout(*chunk) != kLayoutTriangleList ||
        (material != nullptr && material->GetNumPasses() != 1) ||
        source->GetVertexTypeID() != chunk->GetVertexTypeID())
        return false;
    // The array and chunk are made unique before appending, so the source's data goes only into
    // this instance's copy.
    MakeChunkArrayUnique();
    MakeChunkUnique(i);
    chunks_.Get(i)->AppendChunk(GetDisplay(), *source);
    return true;
}

void VelmarIndexedMeshInstance::SetScale(const float scale[3]) {
    std::copy(scale, scale + 3, scale_);
    // Any scale other than exactly 1, 1, 1 turns scaling on.
    scaled_ = !(scale[0] == 1 && scale[1] == 1 && scale[2] == 1);
    UpdateBoundingVolume();
}

void VelmarIndexedMeshInstance::UpdateBoundingVolume() {
    volume_ = box_;
    if (scaled_)
        for (int k = 0; k < 3; ++k)
            volume_.extents[k] *= scale_[k];
}

uint32_t VelmarIndexedMeshInstance::GetFaceCount() const {
    uint32_t faces = 0;
    for (uint32_t i = 0; i < chunkCount_; ++i)
        if (const GeometryChunk* chunk = chunks_.Get(i))
            faces += chunk->GetNumFaces();
    return faces;
}

void VelmarIndexedMeshInstance::ProjectVertices(std::vector<std::array<float, 2>>& points,
                                                const float m[9], const float offset[2]) const {
    for (uint32_t i = 0; i < chunkCount_; ++i) {
        const GeometryChunk* chunk = chunks_.Get(i);
        float p[3];
        // Appends to points without clearing it, and stops at the first vertex whose position
        // cannot be read.
        for (uint32_t v = 0; chunk != nullptr && GetVertexPosition(*chunk, v, p); ++v)
            points.push_back({m[0] * p[0] + m[3] * p[1] + m[6] * p[2] + offset[0],
                              m[1] * p[0] + m[4] * p[1] + m[7] * p[2] + offset[1]});
    }
}

bool VelmarIndexedMeshInstance::GetFaceVertex(const MeshFace& face, int corner,
                                              float out[3]) const {
    GeometryChunk* chunk = face.chunk < chunkCount_ ? chunks_.Get(face.chunk) : nullptr;
    uint32_t at[3];
    if (chunk == nullptr || corner < 0 || corner > 2 || chunk->GetIndexArray() == nullptr ||
        !GetTriangleCorners(*chunk, face.face, at))
        return false;
    // at holds positions in the index array, so the vertex index is read through it.
    return GetVertexPosition(*chunk, chunk->GetIndexArray()[at[corner]], out);
}

bool VelmarIndexedMeshInstance::GetFaceNormal(const MeshFace& face, float out[3]) const {
    GeometryChunk* chunk = face.chunk < chunkCount_ ? chunks_.Get(face.chunk) : nullptr;
    if (chunk == nullptr)
        return false;
    // A stored face normal is used when present and in range; otherwise the normal is built from
    // the corners.
    if (const float* normals = chunk->GetFaceNormalArray();
        normals != nullptr && face.face < chunk->GetNumFaceNormals()) {
        std::memcpy(out, normals + 3 * std::size_t(face.face), 12);
        return true;
    }
    float c[3][3];
    if (!GetTrianglePositions(*chunk, face.face, c))
        return false;
    const float a[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
    const float b[3] = {c[2][0] - c[1][0], c[2][1] - c[1][1], c[2][2] - c[1][2]};
    // Cross product of (c1 − c0) and (c2 − c1). Example: corners (0,0,0), (1,0,0), (1,1,0) give a
    // = (1,0,0), b = (0,1,0), n = (0,0,1).
    float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    // A degenerate face gets (1, 0, 0) rather than a zero vector.
    if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] <= 1e-9f) {
        out[0] = 1, out[1] = 0, out[2] = 0;
        return true;
    }
    Normalise(n);
    std::copy(n, n + 3, out);
    return true;
}

bool VelmarIndexedMeshInstance::GetFaceCentre(const MeshFace& face, float out[3]) const {
    GeometryChunk* chunk = face.chunk < chunkCount_ ? chunks_.Get(face.chunk) : nullptr;
    float c[3][3];
    if (chunk == nullptr || !GetTrianglePositions(*chunk, face.face, c))
        return false;
    for (int k = 0; k < 3; ++k)
        out[k] = (c[0][k] + c[1][k] + c[2][k]) * 0.33333334f;
    return true;
}

bool VelmarIndexedMeshInstance::GetFaceNeighbour(const MeshFace& face, int edge,
                                                 MeshFace& out) const {
    const GeometryChunk* chunk = face.chunk < chunkCount_ ? chunks_.Get(face.chunk) : nullptr;
    if (chunk == nullptr || edge < 0 || edge > 2)
        return false;
    const auto* neighbours = chunk->GetFaceNeighborArray();
    if (neighbours == nullptr || face.face >= neighbours->size())
        return false;
    const uint32_t word = (*neighbours)[face.face].neighbor[edge];
    // The all-ones word means that edge has no neighbour.
    if (word == 0xFFFFFFFFu)
        return false;
    // The words come from the file: they must name a face that exists.
    const uint32_t c = word >> 16, f = word & 0xFFFF;
    const GeometryChunk* other = c < chunkCount_ ? chunks_.Get(c) : nullptr;
    if (other == nullptr || f >= other->GetNumFaces())
        return false;
    out = {this, f, c};
    return true;
}

Material* VelmarIndexedMeshInstance::GetFaceMaterial(const MeshFace& face) const {
    // An out-of-range chunk gives nullptr.
    return face.chunk < chunkCount_ ? materials_.Get(face.chunk) : nullptr;
}

bool VelmarIndexedMeshInstance::HasLargeChunk(const VelmarIndexedMeshInstance* instance) {
    if (instance == nullptr)
        return false;
    for (uint32_t i = 0; i < instance->chunkCount_; ++i)
        if (const GeometryChunk* chunk = instance->chunks_.Get(i);
            chunk != nullptr && chunk->GetNumIndices() > kLargeChunkIndices)
            return true;
    return false;
}

void VelmarProgressiveMeshInstance::InitFromResource(Nimb::Resource* resource,
                                                     VelmarProgressiveMeshDefinition* definition) {
    // Set before the base initialisation runs.
    progressive_ = definition;
    VelmarIndexedMeshInstance::InitFromResource(resource, definition);
}

std::unique_ptr<VelmarIndexedMeshInstance> VelmarProgressiveMeshInstance::CreateInstance() const {
    auto copy = std::make_unique<VelmarProgressiveMeshInstance>(GetKernel());
    copy->CopyFrom(*this);
    copy->progressive_ = progressive_;
    // CopyFrom only copied per-instance chunks. Here every chunk is copied and given its own index
    // array, so no index data is shared with the source.
    copy->MakeChunkArrayUnique();
    for (uint32_t i = 0; i < copy->GetChunkCount(); ++i) {
        copy->MakeChunkUnique(i);
        if (Nimb::GeometryChunk* chunk = copy->GetChunks().Get(i))
            chunk->DuplicateIndexArray(copy->GetDisplay());
    }
    return copy;
}

}  // namespace Velmar
