// Nimb::GeometryConfigData: reading a text geometry description's tree.
#include "engine/geometry_config.h"

#include <algorithm>
#include <cmath>

namespace Nimb {

namespace {

// An optional list of n floats (or between n and max): false when present
// and malformed; out keeps its default when absent.
bool ReadFixed(const ConfigData& entry, const char* key, float* out, size_t n, size_t max = 0) {
    // An absent key is not an error; out keeps whatever default the caller's struct already holds.
    const ConfigData* child = entry.Find(key);
    if (!child)
        return true;
    std::vector<float> list;
    // The length must lie between n and the larger of n and max, so a max of 0 means exactly n.
    // For example, a diffuse of r g b a with n 3 and max 4 passes and writes 4 floats, while r g
    // alone fails.
    if (!child->AsFloats(list) || list.size() < n || list.size() > std::max(n, max))
        return false;
    // Only list.size() floats are written, so a 3-float colour leaves the caller's fourth element
    // (its default alpha) untouched.
    std::copy(list.begin(), list.end(), out);
    return true;
}

// An optional list whose length is a multiple of stride (out empty when absent).
bool ReadList(const ConfigData& entry, const char* key, size_t stride, std::vector<float>& out) {
    // Cleared first so that an absent key yields an empty list rather than values left from an
    // earlier call.
    out.clear();
    const ConfigData* child = entry.Find(key);
    if (!child)
        return true;
    // A present but empty list passes, since 0 is a multiple of every stride.
    return child->AsFloats(out) && out.size() % stride == 0;
}

// An optional unsigned count; false when present and not one.
bool ReadCount(const ConfigData& entry, const char* key, uint32_t& out) {
    const ConfigData* child = entry.Find(key);
    // Absent leaves out unchanged; present must parse as an unsigned value.
    return !child || child->AsUInt(out);
}

// A list of whole numbers from 0 to max.
bool ToWhole(const std::vector<float>& list, uint32_t max, std::vector<uint32_t>& out) {
    out.clear();
    out.reserve(list.size());
    for (float f : list) {
        // The negated comparison also rejects NaN, since any comparison with NaN is false. With
        // max 0xFFFF, 2.5 fails the floor test and 65536 fails the range test.
        if (!(f >= 0) || f > float(max) || std::floor(f) != f)
            return false;
        out.push_back(uint32_t(f));
    }
    return true;
}

// A text value without the trailing blanks a bare value keeps before a '}'.
std::string Text(const ConfigData& entry, const char* key) {
    const ConfigData* child = entry.Find(key);
    if (!child)
        return {};
    std::string text = child->Value();
    // Only spaces and tabs at the end are dropped; leading blanks stay.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// Clamps to 0..1, then rounds. 0.5 gives 127.5, which rounds to 128; 1.7 clamps to 255; -0.2 gives
// 0.
uint32_t ColorByte(float c) { return uint32_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

// Empties the three vectors; position_, orientation_ and the two counts keep whatever was read
// before the failure.
bool GeometryConfigData::Fail(std::string what) {
    error_ = std::move(what);
    chunks_.clear();
    influences_.clear();
    attachments_.clear();
    return false;
}

uint32_t GeometryConfigData::GetMaxVertices() const {
    // Starting at 0 makes an empty chunk list report 0.
    uint32_t most = 0;
    for (const Chunk& c : chunks_)
        most = std::max(most, c.vertexCount);
    return most;
}

bool GeometryConfigData::LoadConfigData(const ConfigData& config, bool materials, bool geometry,
                                        bool skinning, const char* name) {
    *this = GeometryConfigData();
    // A null name gives a label of just ": ".
    const std::string label = std::string(name ? name : "") + ": ";
    if (!ReadFixed(config, "position", position_, 3) ||
        !ReadFixed(config, "orientation", orientation_, 4))
        return Fail(label + "bad placement");

    // FindAll order sets chunk order, and chunks_ is sized up front so index i matches the i-th
    // chunk entry.
    const std::vector<const ConfigData*> chunks = config.FindAll("chunk");
    chunks_.resize(chunks.size());
    for (size_t i = 0; i < chunks.size(); ++i) {
        const ConfigData& entry = *chunks[i];
        const std::string at = label + "chunk " + std::to_string(i) + ": ";
        // With materials false, or without a material block, the chunk keeps a default
        // ChunkMaterial.
        if (materials) {
            const ConfigData* material = entry.Find("material");
            if (material && !ReadMaterial(*material, chunks_[i].material))
                return Fail(at + "bad material");
        }
        if (geometry && !ReadGeometry(entry, chunks_[i]))
            return Fail(at + "bad geometry");
    }

    if (skinning) {
        const std::vector<const ConfigData*> bones = config.FindAll("influence");
        // Rejects 1024 or more entries, so at most 1023 bones are read.
        if (bones.size() >= kMaxInfluences)
            return Fail(label + "too many influences");
        influences_.resize(bones.size());
        for (size_t i = 0; i < bones.size(); ++i)
            if (!ReadInfluence(*bones[i], influences_[i]))
                return Fail(label + "bad influence " + std::to_string(i));
        // Set before ReadCount, so an absent boneCount key leaves the number of influences, while
        // an explicit key replaces it with any unsigned value.
        boneCount_ = uint32_t(bones.size());
        if (!ReadCount(config, "influencesPerVertex", influencesPerVertex_) ||
            !ReadCount(config, "boneCount", boneCount_))
            return Fail(label + "bad skinning limits");

        const std::vector<const ConfigData*> points = config.FindAll("attachment");
        attachments_.resize(points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            const ConfigData& entry = *points[i];
            Attachment& a = attachments_[i];
            // An attachment without a name gets an empty string.
            a.name = Text(entry, "name");
            if (!ReadFixed(entry, "position", a.position, 3) ||
                !ReadFixed(entry, "orientation", a.orientation, 4))
                return Fail(label + "bad attachment " + std::to_string(i));
        }
    }
    return true;
}

bool GeometryConfigData::ReadMaterial(const ConfigData& entry, ChunkMaterial& out) {
    out.name = Text(entry, "name");
    if (const ConfigData* flag = entry.Find("flag"); flag && !flag->AsBool(out.flag))
        return false;
    if (const ConfigData* value = entry.Find("value"); value && !value->AsFloat(out.value))
        return false;
    DisplayMaterial& m = out.displayMaterial;
    // Each colour takes 3 or 4 floats; power takes exactly one.
    if (!ReadFixed(entry, "diffuse", m.diffuse, 3, 4) ||
        !ReadFixed(entry, "ambient", m.ambient, 3, 4) ||
        !ReadFixed(entry, "specular", m.specular, 3, 4) ||
        !ReadFixed(entry, "emissive", m.emissive, 3, 4) || !ReadFixed(entry, "power", &m.power, 1))
        return false;
    for (const ConfigData* each : entry.FindAll("texture")) {
        const ConfigData& texture = *each;
        Material::TextureDef def;
        // A texture without a slot key uses slot 0.
        int32_t slot = 0;
        if (const ConfigData* s = texture.Find("slot"); s && !s->AsInt(slot))
            return false;
        if (!ReadFixed(texture, "value", &def.value, 1))
            return false;
        def.slot = slot;
        def.fileName = Text(texture, "file").c_str();
        out.textures.push_back(std::move(def));
    }
    for (const ConfigData* each : entry.FindAll("property")) {
        const ConfigData& property = *each;
        // An absent name or value becomes an empty string.
        out.properties.emplace_back(Text(property, "name"), Text(property, "value"));
    }
    return true;
}

bool GeometryConfigData::ReadGeometry(const ConfigData& entry, Chunk& out) {
    std::vector<float> list;
    // The vertex count is positions divided by 3, and it must not exceed kMaxElements (262144).
    if (!ReadList(entry, "positions", 3, out.positions) || out.positions.size() / 3 > kMaxElements)
        return false;
    const size_t vertices = out.positions.size() / 3;
    out.vertexCount = uint32_t(vertices);
    // Normals are either absent or exactly three per vertex.
    if (!ReadList(entry, "normals", 3, out.normals) ||
        (!out.normals.empty() && out.normals.size() != 3 * vertices))
        return false;
    // Vertices past the colours given keep the default colour.
    if (!ReadList(entry, "colors", 4, list) || list.size() > 4 * vertices)
        return false;
    // Each colour packs as A<<24 | R<<16 | G<<8 | B. For example, r 1, g 0, b 0, a 1 gives
    // 0xFFFF0000.
    for (size_t v = 0; v < list.size() / 4; ++v) {
        const float* c = &list[4 * v];
        out.colors.push_back(ColorByte(c[3]) << 24 | ColorByte(c[0]) << 16 | ColorByte(c[1]) << 8 |
                             ColorByte(c[2]));
    }
    const std::vector<const ConfigData*> sets = entry.FindAll("uv");
    // More than kMaxSets (8) uv entries fail the chunk.
    if (sets.size() > kMaxSets)
        return false;
    for (const ConfigData* set : sets) {
        out.uvSets.emplace_back();
        // Unlike colours, each uv set must hold exactly 2 floats per vertex; a short set fails.
        if (!set->AsFloats(out.uvSets.back()) || out.uvSets.back().size() != 2 * vertices)
            return false;
    }
    std::vector<uint32_t> whole;
    // Stride 1 accepts any length. ToWhole rejects fractions, negatives and values above 0xFFFF,
    // so the uint16_t cast below cannot truncate.
    if (!ReadList(entry, "indices", 1, list) || list.size() > kMaxElements ||
        !ToWhole(list, 0xFFFF, whole))
        return false;
    for (uint32_t i : whole) {
        // Every index must name an existing vertex, so with no positions any index fails.
        if (i >= vertices)
            return false;
        out.indices.push_back(uint16_t(i));
    }
    if (!ReadList(entry, "faceNormals", 3, out.faceNormals) ||
        out.faceNormals.size() / 3 > kMaxElements)
        return false;
    // An absent blendCount keeps 0; a present one must be 0 to 4.
    return ReadCount(entry, "blendCount", out.blendCount) && out.blendCount <= 4;
}

bool GeometryConfigData::ReadInfluence(const ConfigData& entry, Influence& out) {
    out.name = Text(entry, "name");
    out.parent = Text(entry, "parent");
    if (!ReadFixed(entry, "position", out.position, 3) ||
        !ReadFixed(entry, "orientation", out.orientation, 4))
        return false;
    std::vector<float> list;
    for (const ConfigData* each : entry.FindAll("group")) {
        const ConfigData& group = *each;
        InfluenceDefinition::Group read;
        // The chunk index must read through GetUInt, and records must be a multiple of 5 floats.
        if (!group.GetUInt("chunk", read.chunkIndex) || !ReadList(group, "records", 5, list))
            return false;
        // list is reused for each group; ReadList clears it on every call.
        for (size_t r = 0; r < list.size(); r += 5) {
            const float v = list[r];
            // The vertex field must be a whole number from 0 to below kMaxElements before it is
            // cast to uint32_t.
            if (!(v >= 0) || v >= float(kMaxElements) || std::floor(v) != v)
                return false;
            // Record layout: vertex, weight, then the x y z offset.
            read.records.push_back(
                {uint32_t(v), list[r + 1], {list[r + 2], list[r + 3], list[r + 4]}});
        }
        out.groups.push_back(std::move(read));
    }
    return true;
}

}  // namespace Nimb
