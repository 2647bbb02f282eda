// VelmarIndexedMeshDefinition: the steps that finish a loaded definition
// (skeleton, skinning data, extents, texture density, bounding box) and its
// collision tree, built by a background job.
//
// Skinning data per vertex: a 4-byte blend-index word and one to four float
// weights or a packed weight word. Index byte k names the palette slot (× 3)
// of weight k; the byte 0xFE marks the vertex's next free slot.
#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/indexed_mesh_definition.h"
#include "mesh/mesh_routines.h"

namespace Velmar {

using Nimb::GeometryChunk;

namespace {

// Start value for the running minimum in ComputeExtents; any real vertex coordinate replaces it,
// and the negated value starts the running maximum.
constexpr float kFloatMax = 3.4028235e38f;
// Index-word byte that marks the slot the next influence of a vertex goes into. AddVertexWeight
// keeps at most one such byte, the one after the last filled slot.
constexpr uint8_t kNextFree = 0xFE;

// The weight layouts a chunk can carry, in the order they are looked for.
enum class WeightLayout { kPacked, kOne, kTwo, kThree, kFour };

// Euclidean length of a 3-vector. ComputeTextureDensity uses it for both world-space and
// texture-space edges.
float Length(const float v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// A weight as a packed byte: w × 255 truncated toward zero, kept to its low
// byte. A file may hold any float; one no int can hold gives 0.
uint8_t PackedWeight(float w) {
    // Example: 0.5 gives 127.5, truncated to 127; 1.0 gives 255; -0.5 gives -127, whose low byte
    // is 129.
    const float x = w * 255.0f;
    // Written as a negated range test so that NaN also fails it and yields 0, just like a value
    // too large for int32_t.
    if (!(x > -2147483648.0f && x < 2147483648.0f))
        return 0;
    return uint8_t(int32_t(x));
}

// Writes one influence {slot byte, weight} into a vertex's skinning data.
void AddVertexWeight(WeightLayout layout, uint8_t* indexWord, uint8_t* weights, uint8_t slot,
                     float w) {
    // Packed layouts hold one byte per weight. Float layouts hold a 4-byte float per weight, so
    // weight k starts at byte 4 × k.
    auto setWeight = [&](int k, float value) {
        if (layout == WeightLayout::kPacked)
            weights[k] = PackedWeight(value);
        else
            std::memcpy(weights + 4 * k, &value, 4);
    };
    // Restarts the vertex with this influence as its only one: weight 0 gets w, the other weights
    // become zero, byte 0 gets the slot, and byte 1 gets the next-free mark.
    auto startOver = [&] {
        // kPacked has enum value 0 but carries four weights. The other layouts' enum values equal
        // their weight counts (kOne 1 to kFour 4).
        const int count = layout == WeightLayout::kPacked ? 4 : int(layout);
        for (int k = 0; k < count; ++k)
            setWeight(k, k == 0 ? w : 0.0f);
        indexWord[0] = slot;
        indexWord[1] = kNextFree;
        indexWord[2] = indexWord[3] = 0;
    };
    // Fills slot k. It marks byte k + 1 as next free only if the layout has another slot after k.
    // For kThree, fill(1) marks byte 2. For kFour, fill(3) marks nothing, so a fifth influence
    // starts over.
    auto fill = [&](int k) {
        setWeight(k, w);
        indexWord[k] = slot;
        if (k < 3 && (layout == WeightLayout::kPacked || k + 1 < int(layout)))
            indexWord[k + 1] = kNextFree;
    };
    switch (layout) {
    // A single-weight vertex keeps only the latest influence, whatever it held before.
    case WeightLayout::kOne:
        setWeight(0, w);
        indexWord[0] = slot;
        indexWord[1] = indexWord[2] = indexWord[3] = 0;
        return;
    case WeightLayout::kTwo:
        // The second slot is the last one: filling it leaves the mark in byte 2.
        if (indexWord[1] == kNextFree) {
            setWeight(1, w);
            indexWord[1] = slot;
            indexWord[2] = kNextFree;
        } else {
            // Reached on a vertex's first influence, or once both slots are used. In the second
            // case a third influence replaces the earlier two.
            startOver();
        }
        return;
    case WeightLayout::kThree:
        // The highest marked byte is checked first. Only one byte carries the mark at a time, so
        // this finds the slot that follows the last one filled.
        if (indexWord[2] == kNextFree) {
            setWeight(2, w);
            indexWord[2] = slot;
            indexWord[3] = kNextFree;
        } else if (indexWord[1] == kNextFree) {
            fill(1);
        } else {
            startOver();
        }
        return;
    case WeightLayout::kFour:
    case WeightLayout::kPacked:
        // Trace for kFour. The first call finds no mark and starts over: {s0, FE, 0, 0}. The
        // second call fills slot 1: {s0, s1, FE, 0}. The third gives {s0, s1, s2, FE}. The fourth
        // fills slot 3 with no new mark. A fifth call starts over.
        if (indexWord[3] == kNextFree)
            fill(3);
        else if (indexWord[2] == kNextFree)
            fill(2);
        else if (indexWord[1] == kNextFree)
            fill(1);
        else
            startOver();
        return;
    }
}

}  // namespace

// Bone index b follows boneOrder_ when b is in range: the first influence whose boneName matches
// boneOrder_[b] is used. With no order entry or no match, the influence at position b is used, so
// b must be less than influences_.size().
const Nimb::InfluenceDefinition& VelmarIndexedMeshDefinition::InfluenceForBone(uint32_t b) const {
    if (b < boneOrder_.size())
        for (const auto& influence : influences_)
            if (influence.boneName == boneOrder_[b].c_str())
                return influence;
    return influences_[b];
}

void VelmarIndexedMeshDefinition::BuildSkeleton() {
    const std::size_t n = influences_.size();
    if (n == 0)
        return;
    // The root is the first influence with no parent name. Later influences without a parent name
    // are attached under it.
    std::size_t root = n;
    for (std::size_t i = 0; i < n && root == n; ++i)
        if (influences_[i].secondName.empty())
            root = i;
    if (root == n)
        return;  // no root: the definition keeps the bone it had
    const std::string rootName = influences_[root].boneName;

    // Each bone's parent: the first influence of its parent's name, else the root.
    std::vector<std::size_t> parent(n, root);
    for (std::size_t i = 0; i < n; ++i) {
        if (i == root)
            continue;
        auto& influence = influences_[i];
        if (influence.secondName.empty())
            influence.secondName = rootName;
        // Parent lookup by name takes the first influence with that name. A bone that names itself
        // can find itself here; the ring check below handles that case.
        std::size_t p = n;
        for (std::size_t j = 0; j < n && p == n; ++j)
            if (influences_[j].boneName == influence.secondName)
                p = j;
        if (p == n) {
            influence.secondName = rootName;
            p = root;
        }
        parent[i] = p;
    }
    // A bone that would end up below itself (its own name as parent, or a
    // ring of names) could never reach the root: it goes to the root instead.
    for (std::size_t i = 0; i < n; ++i) {
        if (i == root)
            continue;
        std::size_t p = parent[i];
        // Walks up the parent chain for at most n + 1 steps, so a ring that does not contain i
        // cannot loop forever. Example: with a → b → a, processing a visits b and then a, so a
        // moves under the root. Processing b then reaches the root through a.
        for (std::size_t steps = 0; p != root && steps <= n; ++steps) {
            if (p == i) {
                parent[i] = root;
                influences_[i].secondName = rootName;
                break;
            }
            p = parent[p];
        }
    }

    // bones owns each new bone until it is moved into its parent. raw keeps pointers that stay
    // valid after those moves, because moving a unique_ptr does not move the bone itself.
    std::vector<std::unique_ptr<Nimb::ParticleBone>> bones(n);
    std::vector<Nimb::ParticleBone*> raw(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& influence = influences_[i];
        Nimb::Quaternion q;
        Nimb::Matrix3 m;
        std::memcpy(m.m, influence.rotation, sizeof m.m);
        q.Set(m);
        // The rotation matrix becomes a quaternion, passed in x, y, z, w order.
        const float orientation[4] = {q.x, q.y, q.z, q.w};
        bones[i] = std::make_unique<Nimb::ParticleBone>(influence.boneName.c_str());
        bones[i]->SetReferenceFrame(influence.position, orientation);
        Nimb::ParticleVisibleBoundingBox bounds;
        for (int k = 0; k < 3; ++k) {
            // Each bone starts with a tiny box of ±0.01 about its frame.
            bounds.box.min[k] = -0.01f;
            bounds.box.max[k] = 0.01f;
        }
        bones[i]->SetBoundingBox(bounds);
        raw[i] = bones[i].get();
    }
    // After the ring check every non-root bone reaches the root through its parents. The root
    // therefore owns the whole tree, and only bones[root] is left for rootBone_.
    for (std::size_t i = 0; i < n; ++i)
        if (i != root)
            raw[parent[i]]->AddChild(std::move(bones[i]));
    rootBone_ = std::move(bones[root]);
}

void VelmarIndexedMeshDefinition::SetupSkinning() {
    // The palette index passed on is b, the position in bone order, while the influence data comes
    // from InfluenceForBone.
    for (uint32_t b = 0; b < influences_.size(); ++b) {
        const Nimb::InfluenceDefinition& influence = InfluenceForBone(b);
        for (const auto& group : influence.groups)
            WriteGroupSkinning(chunks_.Get(group.chunkIndex), b, group);
    }
}

void VelmarIndexedMeshDefinition::WriteGroupSkinning(
    GeometryChunk* chunk, uint32_t bone, const Nimb::InfluenceDefinition::Group& group) {
    // A group naming more vertices than the chunk has is skipped whole.
    if (chunk == nullptr || (chunk->GetFlags() & kChunkFlagNoSkinData) ||
        chunk->GetNumVertices() < group.records.size())
        return;
    const Nimb::VertexItemPtr indexItem = chunk->GetUDwordArray(Nimb::kItemBlendIndices);
    Nimb::VertexItemPtr weights = chunk->GetUDwordArray(Nimb::kItemPackedWeights);
    // Packed weights are looked for first, then one to four float weights. layout is set on every
    // attempt, so it ends as the one found. Example: with only kItemWeights1 + 2 present, k = 2
    // succeeds and layout becomes WeightLayout(3), kThree.
    WeightLayout layout = WeightLayout::kPacked;
    for (int k = 0; k < 4 && weights.pointer == nullptr; ++k) {
        weights = chunk->GetFloatArray(Nimb::kItemWeights1 + k);
        layout = WeightLayout(k + 1);
    }
    if (indexItem.pointer == nullptr || weights.pointer == nullptr)
        return;
    // The index byte stores the palette slot times 3; palette index 5 is stored as 15.
    const uint8_t slot = uint8_t(chunk->AddInfluenceMatrix(int(bone)) * 3);
    for (const auto& record : group.records) {
        // The file may name any vertex; only the chunk's own take data.
        if (record.vertex >= chunk->GetNumVertices())
            continue;
        const std::size_t v = record.vertex;
        // Each vertex's index word and weights are found through their own item's stride.
        AddVertexWeight(layout, static_cast<uint8_t*>(indexItem.pointer) + v * indexItem.stride,
                        static_cast<uint8_t*>(weights.pointer) + v * weights.stride, slot,
                        record.weight);
    }
}

void VelmarIndexedMeshDefinition::ComputeExtents() {
    float lo[3] = {kFloatMax, kFloatMax, kFloatMax};
    float hi[3] = {-kFloatMax, -kFloatMax, -kFloatMax};
    for (uint32_t c = 0; c < chunks_.Count(); ++c) {
        const GeometryChunk* chunk = chunks_.Get(c);
        if (chunk == nullptr)
            continue;
        float p[3];
        // Reads vertices until GetVertexPosition reports none at index v.
        for (uint32_t v = 0; GetVertexPosition(*chunk, v, p); ++v)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
    }
    // With no vertex in any chunk, the minimum is still kFloatMax, and both extents become the
    // origin.
    if (lo[0] == kFloatMax)
        std::fill(lo, lo + 3, 0.0f), std::fill(hi, hi + 3, 0.0f);
    std::copy(lo, lo + 3, minExtent_);
    std::copy(hi, hi + 3, maxExtent_);
}

void VelmarIndexedMeshDefinition::ComputeTextureDensity() {
    double sum = 0, weight = 0, largest = 0;
    for (uint32_t c = 0; c < chunks_.Count(); ++c) {
        GeometryChunk* chunk = chunks_.Get(c);
        if (chunk == nullptr)
            continue;
        const Nimb::VertexItemPtr uv = chunk->GetVector2Array(Nimb::kItemTexCoord0);
        const uint16_t* indices = chunk->GetIndexArray();
        if (uv.pointer == nullptr || indices == nullptr)
            continue;
        // Only whole triangles are read; one or two trailing indices are ignored.
        const uint32_t triangles = chunk->GetNumIndices() / 3;
        for (uint32_t t = 0; t < triangles; ++t) {
            float p[3][3], q[3][2];
            bool ok = true;
            for (int k = 0; k < 3 && ok; ++k) {
                const uint32_t v = indices[3 * t + k];
                ok = GetVertexPosition(*chunk, v, p[k]);
                if (ok)
                    std::memcpy(
                        q[k], static_cast<const uint8_t*>(uv.pointer) + std::size_t(v) * uv.stride,
                        8);
            }
            if (!ok)
                continue;
            const float e1[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            const float e2[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
            const float t1[3] = {q[1][0] - q[0][0], q[1][1] - q[0][1], 0};
            const float t2[3] = {q[2][0] - q[0][0], q[2][1] - q[0][1], 0};
            const double lt1 = Length(t1), lt2 = Length(t2);
            // Triangles whose texture edges are degenerate, or whose product is NaN, give no
            // ratio.
            if (!(lt1 * lt2 > 0.00001))
                continue;
            const double le1 = Length(e1), le2 = Length(e2);
            // Each ratio is world edge length over texture edge length, weighted by a, which is
            // half the product of the two world edge lengths.
            const double r1 = le1 / lt1, r2 = le2 / lt2, a = 0.5 * le1 * le2;
            sum += a * r1 + a * r2;
            weight += 2 * a;
            largest = std::max({largest, r1, r2});
        }
    }
    // The result is the largest ratio, unless it exceeds 8 × the weighted mean. Example: one
    // triangle with world edges 2 and 2 and texture edges 0.5 and 0.5 gives r1 = r2 = 4 and a = 2.
    // Then sum = 16 and weight = 4, so the mean is 4, and min(4, 32) = 4. No usable triangle gives
    // 0.
    textureDensity_ = weight > 0 ? float(std::min(largest, 8 * (sum / weight))) : 0.0f;
}

void VelmarIndexedMeshDefinition::ComputeBoundingBox() {
    std::vector<std::array<float, 3>> corners;
    for (uint32_t c = 0; c < chunks_.Count(); ++c) {
        const GeometryChunk* chunk = chunks_.Get(c);
        if (chunk == nullptr)
            continue;
        // Vertices whose position cannot be read count as the origin, so the point count always
        // equals GetNumVertices.
        std::vector<std::array<float, 3>> points(chunk->GetNumVertices());
        for (uint32_t v = 0; v < points.size(); ++v)
            if (!GetVertexPosition(*chunk, v, points[v].data()))
                points[v] = {0, 0, 0};
        const auto box = Nimb::OrientedBox::FromPoints(
            reinterpret_cast<const float(*)[3]>(points.data()), points.size());
        float eight[8][3];
        box.GetCorners(eight);
        // The final box is fitted over the eight corners of each chunk's own oriented box, not
        // over every vertex.
        for (const auto& corner : eight)
            corners.push_back({corner[0], corner[1], corner[2]});
    }
    boundingBox_ = Nimb::OrientedBox::FromPoints(
        reinterpret_cast<const float(*)[3]>(corners.data()), corners.size());
}

void VelmarIndexedMeshDefinition::BindTextures() {
    // A material that carries this flag may lack a texture file.
    constexpr uint32_t kOptionalTextures = 0x8;
    // Result code for a texture file that could not be found. On materials with kOptionalTextures
    // it is not reported.
    constexpr int kNoFile = 2;
    Nimb::ResourceDatabase* database = resource_ ? resource_->GetDatabase() : nullptr;
    // Without a resource there is no database, and the key is an empty string.
    const char* key = resource_ ? resource_->GetKey().c_str() : "";
    for (PendingBinding& binding : pending_) {
        for (const auto& def : binding.textures) {
            const int result = binding.material->SetTexture(def.slot, database,
                                                            def.fileName.c_str(), def.value, key);
            if (result != 0 &&
                !(result == kNoFile && (binding.material->GetFlags() & kOptionalTextures)))
                missingTextures_.push_back({binding.name, def.fileName});
        }
        // Each binding's material is released once, after all its textures are set. Clearing
        // pending_ below means a second call binds nothing.
        binding.material->Release();
    }
    pending_.clear();
}

int VelmarIndexedMeshDefinition::CreateBuffers(Nimb::Display* display) {
    // Without a display there is nothing to create, and the call counts as a success.
    if (display == nullptr)
        return kMeshOk;
    int result = kMeshOk;
    // Every chunk is tried even after one fails; any failure makes the result kMeshBufferFailed.
    for (uint32_t i = 0; i < chunks_.Count(); ++i)
        if (GeometryChunk* chunk = chunks_.Get(i);
            chunk != nullptr && !chunk->InitializeBuffers(display, true))
            result = kMeshBufferFailed;
    return result;
}

uint64_t VelmarIndexedMeshDefinition::EstimateDataSize() const {
    // Fixed 264 bytes, plus 300 per influence and 52 per attachment, plus vertex data and 2 bytes
    // per 16-bit index. Example: two influences and one chunk of 100 vertices of 32 bytes with 300
    // indices give 264 + 600 + 3200 + 600 = 4664.
    uint64_t size = 264 + 300 * uint64_t(influences_.size()) + 52 * uint64_t(attachments_.size());
    for (uint32_t i = 0; i < chunks_.Count(); ++i)
        if (const GeometryChunk* chunk = chunks_.Get(i))
            size += uint64_t(chunk->GetVertexSize()) * chunk->GetNumVertices() +
                    2 * uint64_t(chunk->GetNumIndices());
    return size;
}

void VelmarIndexedMeshDefinition::Finish(bool withDensity) {
    // Skeleton and skinning run only for a skinned definition. Extents and the bounding box are
    // always computed, and texture density only on request.
    if (!influences_.empty()) {
        BuildSkeleton();
        SetupSkinning();
    }
    ComputeExtents();
    if (withDensity)
        ComputeTextureDensity();
    ComputeBoundingBox();
}

bool VelmarIndexedMeshDefinition::GetTriangle(uint32_t c, uint32_t first,
                                              float corners[3][3]) const {
    GeometryChunk* chunk = chunks_.Get(c);
    // Added in 64 bits so that a first index near UINT32_MAX cannot wrap round. In 32 bits,
    // 4294967295 + 3 would wrap to 2 and pass the test.
    if (chunk == nullptr || uint64_t(first) + 3 > chunk->GetNumIndices())
        return false;
    const uint16_t* indices = chunk->GetIndexArray();
    for (uint32_t k = 0; k < 3; ++k)
        if (indices == nullptr || !GetVertexPosition(*chunk, indices[first + k], corners[k]))
            return false;
    return true;
}

void CollisionGeometrySharingInterface::GetTriangle(VLTriangleKey key, float corners[3][3]) {
    // The key carries the chunk and first index. A triangle that cannot be read is returned as
    // three points at the origin.
    if (!definition_->GetTriangle(TriangleKeyChunk(key), TriangleKeyIndex(key), corners))
        std::memset(corners, 0, sizeof(float) * 9);
}

std::unique_ptr<VLAxisBoxTree> VelmarIndexedMeshDefinition::BuildCollisionTree() {
    // The tree fetches triangles back by key through sharing_, so it must exist before the build
    // begins.
    if (sharing_ == nullptr)
        sharing_ = std::make_unique<CollisionGeometrySharingInterface>(this);
    auto tree = std::make_unique<VLAxisBoxTree>();
    tree->BeginBuild(sharing_.get());
    for (uint32_t c = 0; c < chunks_.Count(); ++c) {
        const GeometryChunk* chunk = chunks_.Get(c);
        if (chunk == nullptr)
            continue;
        // A chunk of fewer than 3 indices holds no triangle.
        for (uint32_t o = 0; o + 2 < chunk->GetNumIndices(); o += 3) {
            float corners[3][3];
            if (GetTriangle(c, o, corners))
                tree->AddTriangle(corners, MakeTriangleKey(c, o));
        }
    }
    (void)tree->Build();
    // The tree is returned whatever Build reports.
    return tree;
}

bool VelmarIndexedMeshDefinition::RunCollisionJob(void* data) {
    auto* self = static_cast<VelmarIndexedMeshDefinition*>(data);
    // The tree travels to CompleteCollisionJob as a raw pointer in the job's result, and that
    // function takes ownership.
    self->collisionJob_->result = self->BuildCollisionTree().release();
    return true;
}

bool VelmarIndexedMeshDefinition::CompleteCollisionJob(void* data) {
    auto* self = static_cast<VelmarIndexedMeshDefinition*>(data);
    if (self->collisionJob_ != nullptr && self->collisionJob_->result != nullptr) {
        // collisionTree_ takes ownership. Clearing result keeps a second completion from adopting
        // the same tree again.
        self->collisionTree_.reset(static_cast<VLAxisBoxTree*>(self->collisionJob_->result));
        self->collisionJob_->result = nullptr;
    }
    return true;
}

VLAxisBoxTree* VelmarIndexedMeshDefinition::GetCollisionTree() {
    // A finished tree is returned at once. Until the job has completed, callers get nullptr.
    if (collisionTree_ != nullptr)
        return collisionTree_.get();
    if (collisionJob_ == nullptr) {
        OverlappedResourceSystem* system = OverlappedResourceSystem::Get();
        if (system == nullptr)
            return nullptr;
        // Created here, before the job starts, so that BuildCollisionTree on the job finds it
        // already set and does not assign it.
        if (sharing_ == nullptr)
            sharing_ = std::make_unique<CollisionGeometrySharingInterface>(this);
        collisionJob_ = std::make_unique<Overlapped>();
        (void)OverlappedResourceCallback::Start(collisionJob_.get(), name_.c_str(), system, this,
                                                &RunCollisionJob, &CompleteCollisionJob);
    }
    // The completion runs only on a thread that waits for the job; once the
    // work is done waiting costs nothing, so the caller completes it here.
    OverlappedResource* job = collisionJob_->job;
    if (job != nullptr && job->GetState() == OverlappedResource::kFinished)
        (void)job->system->Wait(job);
    // The job is dropped once finished, whether or not it left a tree.
    if (collisionJob_->IsFinished())
        collisionJob_.reset();
    return collisionTree_.get();
}

}  // namespace Velmar

namespace Velmar {

void GetSubNames(const char* name, Nimb::PString& first, Nimb::PString& second) {
    // Splits at the first colon only: "a:b:c" gives "a" and "b:c". A name with no colon gives the
    // whole name and an empty second part.
    const char* colon = std::strchr(name, ':');
    if (colon == nullptr) {
        first = name;
        second = "";
        return;
    }
    first = std::string(name, colon).c_str();
    second = colon + 1;
}

MeshPoint MakeMeshPoint(const MeshAttachment& attachment) {
    MeshPoint point;
    GetSubNames(attachment.name.c_str(), point.name, point.secondName);
    std::copy(attachment.position, attachment.position + 3, point.position);
    Nimb::Matrix3 m;
    std::memcpy(m.m, attachment.rotation, sizeof m.m);
    Nimb::Quaternion q;
    // The rotation matrix is turned into a quaternion, stored in x, y, z, w order.
    q.Set(m);
    point.orientation[0] = q.x, point.orientation[1] = q.y, point.orientation[2] = q.z,
    point.orientation[3] = q.w;
    return point;
}

void VelmarIndexedMeshDefinition::AddAttachmentPoints(std::vector<MeshPoint>& points) const {
    for (const MeshAttachment& attachment : attachments_) {
        const char first = attachment.name.c_str()[0];
        // Only attachments whose names start with a or A become attachment points. SetMesh
        // collects those starting with p or P as reference points.
        if (first == 'a' || first == 'A')
            points.push_back(MakeMeshPoint(attachment));
    }
}

}  // namespace Velmar
