// VelmarIndexedMeshLODDefinition: the text LOD description (the syntax is in
// mesh/lod_mesh_definition.h) and the loading of its level meshes.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/config_parser.h"
#include "engine/kernel/ascii.h"
#include "mesh/lod_mesh_definition.h"
#include "mesh/mesh_read_helpers.h"

namespace Velmar {

namespace {

// The reference points by their names in a description; others give 0.
struct ReferencePointName {
    const char* name;
    int32_t value;
};
// Looked up only for the "calcPoint" key, after lowering its value, so "Near" gives 1; a value
// matching no entry leaves the reference point at 0.
constexpr ReferencePointName kReferencePoints[] = {{"center", 0}, {"near", 1}, {"far", 2}};

// A name from a description stays inside the description's folder.
bool IsContainedName(const std::string& name) {
    // An empty name, a name starting with a slash or backslash, or one with a colon as its second
    // character, such as "c:x", is refused before any segment is checked.
    if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'))
        return false;
    std::size_t start = 0;
    // Splits on both separators; "start <= size" also checks the last segment. For "a/../b" the
    // segments are "a", "..", "b", and the second fails; "a..b" is one segment, not "..", and
    // passes.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

bool EndsWithIgnoringCase(const std::string& text, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    // Only the text is lowered, so the suffix must be given in lower case; "ROCK.IMTXT" matches
    // ".imtxt".
    return text.size() >= n && Nimb::AsciiLowered(text.substr(text.size() - n)) == suffix;
}

}  // namespace

int VelmarIndexedMeshLODDefinition::LoadLevelMesh(const std::string& name, bool first) {
    auto mesh = std::make_unique<VelmarIndexedMeshDefinition>(options_);
    // The first level sets the bone table; each later level is loaded with the bones in that
    // order.
    if (!first) {
        // Every level gives its bones the palette order of the first.
        std::vector<Nimb::PString> order;
        for (const LodBone& bone : boneTable_)
            order.push_back(bone.name.c_str());
        mesh->SetBoneOrder(std::move(order));
    }
    // Checked after the mesh is built; a refused name returns kMeshNoData, and the mesh is
    // discarded.
    if (!IsContainedName(name))
        return kMeshNoData;
    const std::string folder = ResourceFolder();
    const std::string path = folder.empty() ? name : folder + "/" + name;
    // ".imtxt" files take the text loader; any other file is opened and then loaded. A nonzero
    // result is returned unchanged.
    if (EndsWithIgnoringCase(name, ".imtxt")) {
        if (int result = mesh->LoadText(display_, manager_, resource_, path.c_str(), defaultColor_))
            return result;
    } else {
        if (int result = mesh->OpenFile(resource_, path.c_str()))
            return result;
        if (int result = mesh->Load(display_, manager_, resource_, path.c_str(), defaultColor_))
            return result;
    }
    // The mesh passes to AddLevelMesh, which also decides the final result.
    return AddLevelMesh(std::move(mesh), first);
}

int VelmarIndexedMeshLODDefinition::LoadLodText(Nimb::Display* display,
                                                Nimb::MaterialManager* manager,
                                                Nimb::Resource* resource, const char* resourceName,
                                                uint32_t defaultColor) {
    display_ = display;
    manager_ = manager;
    resource_ = resource;
    defaultColor_ = defaultColor;
    // A null display means no hardware skinning.
    displayHardwareSkinning_ =
        display != nullptr && display->GetCapability(Nimb::kCapabilityHardwareSkinning);

    const char* name = resourceName ? resourceName : "";
    std::string path = name;
    if (resource != nullptr && resource->GetDatabase() != nullptr)
        path = resource->GetDatabase()->GetFileName(name).Text();
    Nimb::ConfigParser parser;
    if (path.empty() || parser.Parse(path.c_str()) != Nimb::ConfigParser::kParsed)
        return kMeshNoData;
    // Only 1.x versions whose first two decimals are 00 pass: 1.005 gives 100.5, truncated to 100,
    // and is accepted; 1.1 gives 110 and is refused.
    if (std::trunc(parser.GetVersion() * 100) != 100)
        return kMeshBadVersion;
    const Nimb::ConfigData* root = parser.GetRoot();
    const std::size_t meshes = root ? root->CountOf("mesh") : 0;
    if (meshes == 0)
        return kMeshBadData;
    levels_->reserve(meshes);
    namedLevels_->reserve(meshes);

    std::vector<std::string> loaded;
    std::size_t i = 0;
    // The first phase reads distance levels and stops at the first entry whose value is not
    // numeric. Every numeric entry must come before the named ones, because a numeric entry found
    // later fails the check in the second loop.
    for (; i < meshes; ++i) {
        const Nimb::ConfigData* entry = root->Find("mesh", i);
        if (!IsNumericText(entry->Value().c_str()))
            break;
        // Digits and dots: the number they start with (an empty value is 0).
        float distance = 0;
        const std::string& value = entry->Value();
        (void)std::from_chars(value.data(), value.data() + value.size(), distance);
        const Nimb::ConfigData* file = entry->Find("name");
        if (file == nullptr)
            return kMeshBadData;
        // Distances must strictly rise: "0", "50", "50" fails on the third entry.
        if (i > 0 && !(distance > distances_.back()))
            return kMeshBadData;
        if (int result = LoadLevelMesh(file->Value(), i == 0))
            return result;
        loaded.push_back(file->Value());
        distances_.push_back(distance);
    }
    // A description whose first mesh entry is named, not numeric, has no distance level and is
    // refused.
    if (distances_.empty())
        return kMeshBadData;

    for (; i < meshes; ++i) {
        const Nimb::ConfigData* entry = root->Find("mesh", i);
        LodNamedLevel level;
        const std::string levelName = Nimb::AsciiLowered(entry->Value());
        // Names are lowered first, so "Damaged" and "damaged" clash.
        if (HasNamedLevel(levelName.c_str()) || IsNumericText(levelName.c_str()))
            return kMeshBadData;
        level.name = levelName.c_str();
        bool animated = false;
        // True only when the key is present and set to true.
        level.animated = entry->GetBool("animated", animated) && animated;
        const Nimb::ConfigData* file = entry->Find("name");
        const std::string fileName = file ? file->Value() : std::string();
        // A file loaded earlier is reused by its position in "loaded". For levels "0" a, "50" b,
        // and "damaged" a, the named level gets 0. A missing "name" gives an empty file name,
        // which LoadLevelMesh refuses.
        std::size_t at = 0;
        while (at < loaded.size() && loaded[at] != fileName)
            ++at;
        if (at == loaded.size()) {
            if (int result = LoadLevelMesh(fileName, false))
                return result;
            loaded.push_back(fileName);
        }
        level.level = int32_t(at);
        namedLevels_->push_back(std::move(level));
    }

    SetName(name);
    referencePoint_ = 0;
    offset_ = 0.0f;
    multiplier_ = 1.0f;
    // The defaults are set first, because the results of the optional reads below are ignored.
    animationCutOff_ = renderCutOff_ = attachmentCutOff_ = 0.0f;
    (void)root->GetFloat("offset", offset_);
    (void)root->GetFloat("multiplier", multiplier_);
    (void)root->GetFloat("animationCutOff", animationCutOff_);
    (void)root->GetFloat("renderCutOff", renderCutOff_);
    (void)root->GetFloat("attachmentCutOff", attachmentCutOff_);
    if (const Nimb::ConfigData* point = root->Find("calcPoint")) {
        const std::string text = Nimb::AsciiLowered(point->Value());
        for (const auto& entry : kReferencePoints)
            if (text == entry.name)
                referencePoint_ = entry.value;
    }
    // Called only after every distance and named level has loaded.
    FinishLevels();
    return kMeshOk;
}

}  // namespace Velmar
