// VelmarIndexedMeshLODDefinition::Save: the "lm" writer (the layout is in
// mesh/lod_mesh_definition.h). The body is built in memory, each chunk's size
// filled in when the chunk is complete, and then written after the "NIRF"
// header.
#include <cstring>
#include <string>
#include <vector>

#include "mesh/lod_mesh_definition.h"
#include "mesh/mesh_read_helpers.h"

namespace Velmar {

namespace {

using Nimb::GeometryChunk;
using Nimb::Material;

// LmWriter collects the whole body in memory. Numbers go out least significant byte first, while
// Tag writes its four bytes most significant first, so Tag(0x11223344) appends 11 22 33 44 and
// U32(0x11223344) appends 44 33 22 11.
class LmWriter {
public:
    void U8(uint8_t v) { bytes.push_back(v); }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void U16(uint16_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    void F32(float f) {
        // memcpy moves the float's bit pattern into an integer, so the float is written in its
        // in-memory form, with the same byte order as U32.
        uint32_t v;
        std::memcpy(&v, &f, 4);
        U32(v);
    }
    void Floats(const float* f, int n) {
        for (int i = 0; i < n; ++i)
            F32(f[i]);
    }
    void Tag(uint32_t tag) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(uint8_t(tag >> shift));
    }
    // The padding rule for strings lives in the shared helper; every string field of the body goes
    // through here.
    void Str(const char* text) { Nimb::MeshFileSupport::AppendPaddedString(bytes, text); }
    // Writes the tag and a size to be filled in, then the version; returns
    // where the size goes.
    std::size_t MarkSizePos(uint32_t tag, uint32_t version) {
        Tag(tag);
        // at is the offset of the zero placeholder, right after the tag. The version follows the
        // placeholder, so the finished size counts the version too.
        const std::size_t at = bytes.size();
        U32(0);
        U32(version);
        return at;
    }
    // The size counts the bytes after the size field.
    void WriteSizeAtMark(std::size_t at) {
        // The size covers everything from the version up to the current end, nested chunks
        // included. Example: at = 4 and a 20-byte buffer give 20 - 8 = 12, that is a 4-byte
        // version plus 8 bytes of payload. The value is patched in the same byte order as U32.
        const uint32_t size = uint32_t(bytes.size() - (at + 4));
        for (int i = 0; i < 4; ++i)
            bytes[at + std::size_t(i)] = uint8_t(size >> (8 * i));
    }

    std::vector<uint8_t> bytes;
};

// The bare material name of a decorated one ("owner*folder*name").
std::string MaterialName(const Material& material) {
    // An empty request name falls back to the type name. Otherwise only the second part that the
    // split hands back is written.
    const char* request = material.GetRequestName().c_str();
    if (*request == '\0')
        return material.GetTypeName().c_str();
    std::string first, second;
    Nimb::MaterialManager::SplitDecoratedMaterialName(request, first, second);
    return second;
}

void WriteMaterial(LmWriter& w, const Material& material) {
    // The MATL chunk carries version 103.
    const std::size_t at = w.MarkSizePos(kTagMATL, 103);
    w.Str(MaterialName(material).c_str());
    const auto& properties = material.GetProperties();
    // The property count is written first, then each name and value pair in the container's
    // iteration order.
    w.U32(uint32_t(properties.size()));
    for (const auto& [name, value] : properties) {
        w.Str(name.c_str());
        w.Str(value.c_str());
    }
    // The flag takes a full 32-bit word holding 1 or 0.
    w.U32(material.GetFlagBit() ? 1 : 0);
    w.F32(material.GetValue());
    const Nimb::DisplayMaterial& m = material.GetDisplayMaterial();
    w.Floats(m.diffuse, 3);
    w.Floats(m.ambient, 3);
    w.Floats(m.specular, 3);
    // The reader halves the fourth colour.
    for (int k = 0; k < 3; ++k)
        w.F32(m.emissive[k] * 2.0f);
    // The power follows the doubled emissive values.
    w.F32(m.power);
    const auto& textures = material.GetTextureDefinitions();
    // A texture count is followed by slot, bare file name and value for each texture. The slot is
    // widened to 32 bits.
    w.U32(uint32_t(textures.size()));
    for (const auto& [slot, def] : textures) {
        w.U32(uint32_t(slot));
        // The reader places the file beside the mesh again.
        w.Str(meshread::BareName(def.fileName.c_str()));
        w.F32(def.value);
    }
    // Closing here makes the size span the name through the last texture.
    w.WriteSizeAtMark(at);
}

// Both the BONT table and the RBOT hierarchy use this one record: name, parent name, 3 position
// floats and 9 rotation floats.
void WriteBone(LmWriter& w, const char* name, const char* parent, const float position[3],
               const float rotation[9]) {
    w.Str(name);
    w.Str(parent);
    w.Floats(position, 3);
    w.Floats(rotation, 9);
}

// Depth first: each bone is written before its children and names its parent, and null children
// are skipped. Save passes an empty parent for the root.
void WriteHierarchy(LmWriter& w, const Nimb::ParticleBone& bone, const char* parent) {
    // The four orientation floats are taken in x, y, z, w order and turned into the 3x3 matrix
    // that the shared bone record holds.
    Nimb::Quaternion q;
    q.x = bone.GetOrientation()[0];
    q.y = bone.GetOrientation()[1];
    q.z = bone.GetOrientation()[2];
    q.w = bone.GetOrientation()[3];
    const Nimb::Matrix3 m = q.ToMatrix3();
    WriteBone(w, bone.GetName().c_str(), parent, bone.GetPosition(), m.m);
    for (std::size_t i = 0; i < bone.GetNumChildren(); ++i)
        if (const Nimb::ParticleBone* child = bone.GetChild(i))
            WriteHierarchy(w, *child, bone.GetName().c_str());
}

// Writes count strided items of n floats, or zeros where the item is absent.
void WriteItems(LmWriter& w, Nimb::VertexItemPtr item, uint32_t count, int n) {
    // Float k of item v is read at v * stride + 4 * k. With stride 24, v = 2 and n = 3 that is
    // offsets 48, 52 and 56. An absent array writes count * n zeros, so the block keeps the length
    // that its count promises.
    for (uint32_t v = 0; v < count; ++v)
        for (int k = 0; k < n; ++k) {
            float f = 0;
            if (item.pointer != nullptr)
                std::memcpy(&f,
                            static_cast<const uint8_t*>(item.pointer) +
                                std::size_t(v) * item.stride + 4 * std::size_t(k),
                            4);
            w.F32(f);
        }
}

void WriteGeometry(LmWriter& w, GeometryChunk& chunk, uint32_t influences, const char* name) {
    // The GEOM chunk carries version 201.
    const std::size_t at = w.MarkSizePos(kTagGEOM, 201);
    // Only the chunk-kind bits of the flags are stored.
    const uint32_t flags = chunk.GetFlags() & Nimb::kChunkKindMask;
    const Nimb::VertexItemPtr extra = chunk.GetVector3Array(Nimb::kItemExtraVector);
    const uint32_t vertices = chunk.GetNumVertices(), indices = chunk.GetNumIndices();
    // Face normals are counted only when the kind's low two bits are clear and the array exists.
    // Otherwise the count is 0 and no face-normal block follows.
    const uint32_t faceNormals =
        (flags & 3) == 0 && chunk.GetFaceNormalArray() != nullptr ? chunk.GetNumFaceNormals() : 0;
    w.U32(flags);
    // A 1 here announces the extra-vector block that follows the face normals.
    w.U32(extra.pointer != nullptr ? 1 : 0);
    w.F32(0.0f);  // the chunk hint value: the chunks here carry none
    // All the counts come before any data, and each block below is sized by one of them.
    w.U32(vertices);
    w.U32(chunk.GetNumFaces());
    w.U32(indices);
    w.U32(faceNormals);
    w.U32(influences);
    w.Str(name);
    const Nimb::VertexItemPtr positions = chunk.GetVector3Array(Nimb::kItemPosition);
    const Nimb::VertexItemPtr uvs = chunk.GetVector2Array(Nimb::kItemTexCoord0);
    // Each vertex is a 20-byte record: position xyz, then uv. A missing array leaves its part
    // zero.
    for (uint32_t v = 0; v < vertices; ++v) {
        float record[5] = {0, 0, 0, 0, 0};
        if (positions.pointer != nullptr)
            std::memcpy(
                record,
                static_cast<const uint8_t*>(positions.pointer) + std::size_t(v) * positions.stride,
                12);
        if (uvs.pointer != nullptr)
            std::memcpy(record + 3,
                        static_cast<const uint8_t*>(uvs.pointer) + std::size_t(v) * uvs.stride, 8);
        w.Floats(record, 5);
    }
    // Indices are 16-bit. A missing index array writes zeros so that the block still matches the
    // index count.
    const uint16_t* index = chunk.GetIndexArray();
    for (uint32_t i = 0; i < indices; ++i)
        w.U16(index != nullptr ? index[i] : 0);
    WriteItems(w, chunk.GetVector3Array(Nimb::kItemNormal), vertices, 3);
    // The face normals are read as packed records 12 bytes apart.
    WriteItems(w, Nimb::VertexItemPtr{12, chunk.GetFaceNormalArray()}, faceNormals, 3);
    // This block is written only when the flag at the top said 1.
    if (extra.pointer != nullptr)
        WriteItems(w, extra, vertices, 3);
    // GEOM is closed before NINF, so NINF sits next to it inside the caller's LCHK, not inside
    // GEOM.
    w.WriteSizeAtMark(at);

    const auto* neighbours = chunk.GetFaceNeighborArray();
    // NINF holds three neighbours per face. Faces past the end of the neighbour array get
    // 0xFFFFFFFF in each of their slots.
    if (chunk.GetNumFaces() > 0 && neighbours != nullptr) {
        const std::size_t n = w.MarkSizePos(kTagNINF, 100);
        for (uint32_t f = 0; f < chunk.GetNumFaces(); ++f)
            for (int e = 0; e < 3; ++e)
                w.U32(f < neighbours->size() ? (*neighbours)[f].neighbor[e] : 0xFFFFFFFFu);
        w.WriteSizeAtMark(n);
    }
}

}  // namespace

int VelmarIndexedMeshLODDefinition::Save(Nimb::NIRFFile& file) const {
    // It returns before anything is built, so the file is left untouched.
    if (levels_ == nullptr || levels_->empty())
        return kMeshNoLevels;
    const LodLevelTable& levels = *levels_;
    LmWriter w;

    // INFO holds position, the 4-float orientation, the level count, the reference point, five
    // settings and the named levels.
    std::size_t at = w.MarkSizePos(kTagINFO, 100);
    w.Floats(position_, 3);
    w.Floats(orientation_, 4);
    w.U32(uint32_t(levels.size()));
    w.I32(referencePoint_);
    const float settings[5] = {offset_, multiplier_, animationCutOff_, renderCutOff_,
                               attachmentCutOff_};
    w.Floats(settings, 5);
    w.U32(uint32_t(namedLevels_->size()));
    for (const LodNamedLevel& entry : *namedLevels_) {
        // Each named level is its index, its name, and the animated flag, the only single-byte
        // field in the body.
        w.I32(entry.level);
        w.Str(entry.name.c_str());
        w.U8(entry.animated ? 1 : 0);
    }
    w.WriteSizeAtMark(at);

    // Every distinct material object once, in order of first use.
    std::vector<Material*> table;
    // Materials are deduplicated by pointer. Levels that use A, B and then A, C give the table A,
    // B, C, and LCHK later stores each chunk's index into this table.
    for (const LodLevel& level : levels)
        for (uint32_t c = 0; c < level.chunkCount; ++c)
            if (Material* m = level.materials.Get(c);
                m != nullptr && FindMaterialIndex(table, m) < 0)
                table.push_back(m);
    // MATT holds the count followed by one nested MATL chunk per table entry.
    at = w.MarkSizePos(kTagMATT, 100);
    w.U32(uint32_t(table.size()));
    for (const Material* m : table)
        WriteMaterial(w, *m);
    w.WriteSizeAtMark(at);

    // A non-empty bone table takes precedence: at most one of BONT and RBOT is written, and
    // neither when both are absent.
    if (!boneTable_.empty()) {
        at = w.MarkSizePos(kTagBONT, 100);
        w.U32(uint32_t(boneTable_.size()));
        for (const LodBone& bone : boneTable_)
            WriteBone(w, bone.name.c_str(), bone.parentName.c_str(), bone.position, bone.rotation);
        w.WriteSizeAtMark(at);
    } else if (rootBone_ != nullptr) {
        at = w.MarkSizePos(kTagRBOT, 100);
        w.U32(CountBones(rootBone_.get()));
        WriteHierarchy(w, *rootBone_, "");
        w.WriteSizeAtMark(at);
    }

    if (!attachments_.empty()) {
        at = w.MarkSizePos(kTagATCH, 100);
        // Each attachment is its name, with ":Cull" appended when it appears in cullList_, then 9
        // rotation floats and then 3 position floats. This order is the reverse of the bone
        // record.
        w.U32(uint32_t(attachments_.size()));
        for (const MeshAttachment& a : attachments_) {
            std::string name = a.name.c_str();
            for (const Nimb::PString& culled : cullList_)
                if (culled == a.name) {
                    name += ":Cull";
                    break;
                }
            w.Str(name.c_str());
            w.Floats(a.rotation, 9);
            w.Floats(a.position, 3);
        }
        w.WriteSizeAtMark(at);
    }

    // There is one MESH chunk per level, in level order. Each holds an optional LODB and then one
    // LCHK for each chunk that is present.
    for (uint32_t i = 0; i < levels.size(); ++i) {
        const LodLevel& level = levels[i];
        at = w.MarkSizePos(kTagMESH, 100);
        w.U32(level.chunkCount);
        w.U32(GetMaxInfluencesPerVertex(i));
        w.U32(GetBonesPerChunk(i));
        // When distances_ is shorter than the level list, kNamedLevelDistance is written for this
        // level.
        w.F32(i < distances_.size() ? distances_[i] : kNamedLevelDistance);
        if (!boneTable_.empty()) {
            // LODB follows bone-table order. A bone with no entry for this level writes a group
            // count of 0, so every bone still takes a slot.
            const std::size_t b = w.MarkSizePos(kTagLODB, 100);
            for (const LodBone& bone : boneTable_) {
                const LodBone::LevelInfluences* entry = bone.ForLevel(i);
                w.U32(entry ? uint32_t(entry->groups.size()) : 0);
                if (entry == nullptr)
                    continue;
                for (const auto& group : entry->groups) {
                    w.I32(int32_t(group.chunkIndex));
                    w.U32(uint32_t(group.records.size()));
                    for (const auto& r : group.records) {
                        w.I32(int32_t(r.vertex));
                        w.F32(r.weight);
                        w.Floats(r.position, 3);
                    }
                }
            }
            w.WriteSizeAtMark(b);
        }
        for (uint32_t c = 0; c < level.chunkCount; ++c) {
            GeometryChunk* chunk = level.chunks.Get(c);
            // Absent chunks are skipped. The explicit index c written next lets a gap be seen.
            if (chunk == nullptr)
                continue;
            const std::size_t l = w.MarkSizePos(kTagLCHK, 100);
            w.U32(c);
            w.U32(uint32_t(FindMaterialIndex(table, level.materials.Get(c))));
            // Chunks without a name get an empty string.
            const char* name = c < level.chunkNames.size() ? level.chunkNames[c].c_str() : "";
            WriteGeometry(w, *chunk, GetMaxInfluencesPerVertex(i, c), name);
            w.WriteSizeAtMark(l);
        }
        // MESH is closed last, so its size spans LODB and every LCHK.
        w.WriteSizeAtMark(at);
    }

    // The header and the body reach the file only after the body is complete.
    Nimb::NIRFWriteHeader(file, kTagLODM);
    file.WriteBytes(w.bytes.data(), w.bytes.size());
    return kMeshOk;
}

}  // namespace Velmar
