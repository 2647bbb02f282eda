// The checker's validation rules, the rule table and the helpers they share.
// File names that configs give are looked up only inside the asset folder and
// without regard to case, as the original file system would find them.
#include "validation/validation_rules.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "assetdb/interface_text.h"
#include "engine/kernel/ascii.h"
#include "foundation/data/file_utils.h"
#include "foundation/data/kuid.h"
#include "platform/file_system.h"
#include "validation/checker_tag.h"
#include "validation/container.h"
#include "validation/container_support.h"
#include "validation/data_manager.h"
#include "validation/mesh_data.h"

namespace VETLib {

namespace {

// Thresholds are the single-precision constants widened, as stored builds are.
constexpr float kBuild34 = 3.4f;
constexpr float kBuild349 = 3.49f;
constexpr float kBuild359 = 3.59f;

// The most running-number fonts the letter suffixes ('a' ... 'z') can name.
constexpr uint32_t kMaxFonts = 26;

// Exact, case-sensitive comparison of the text up to its first NUL with the literal.
bool Is(const Nimb::PString& text, const char* literal) {
    return std::strcmp(text.c_str(), literal) == 0;
}

// Both sides are widened to double, so a build stored as the same float constant as the threshold
// counts as not below it.
bool BuildBelow(float threshold) {
    return double(DataManager::Instance().GetAssetBuild()) < double(threshold);
}

// Every rule reports into the one collector held by the DataManager singleton.
ErrorHandler& Errors() { return DataManager::Instance().Errors(); }

// The length is passed explicitly, so the PString takes every byte of the string.
Nimb::PString Text(const std::string& text) { return Nimb::PString(text.c_str(), text.size()); }

// The interface text of a key with no fields filled in, so FormatInterfaceText can fill its %s and
// %d conversions.
std::string RawText(const char* key) { return GetInterfaceText(Nimb::PString(key)).Text(); }

// atof, with values beyond the float range as infinities (a plain
// conversion of those is undefined).
float ToFloat(const char* text) {
    // An empty or non-numeric text gives 0. For example, "1e40" exceeds FLT_MAX and comes back as
    // +infinity, while a NaN passes through unchanged.
    const double value = std::atof(text);
    if (value > double(FLT_MAX))
        return HUGE_VALF;
    if (value < -double(FLT_MAX))
        return -HUGE_VALF;
    return float(value);
}

// atoi without its undefined overflow: clamped to the int range.
int32_t ToInt(const char* text) { return ClampToInt(double(std::strtoll(text, nullptr, 10))); }

// The pieces of a list as ParseFloatList cuts them.
std::vector<std::string> SplitList(const char* text) {
    // Starting with one empty piece means "" yields one empty piece, and each separator opens a
    // new piece. So "1, 2" gives {"1", "", "2"}, and the empty piece counts as a value.
    std::vector<std::string> pieces(1);
    for (const char* p = text; *p; ++p) {
        if (*p == ' ' || *p == ',')
            pieces.emplace_back();
        else
            pieces.back() += *p;
    }
    return pieces;
}

// Linear search for the first tag whose name matches exactly. A null container finds nothing.
const Tag* FindTag(const Container* container, const char* name) {
    if (!container)
        return nullptr;
    for (const auto& tag : container->tags)
        if (Is(tag->name, name))
            return tag.get();
    return nullptr;
}

// Linear search for the first child container whose name matches exactly. A null container finds
// nothing.
const Container* FindChild(const Container* container, const char* name) {
    if (!container)
        return nullptr;
    for (const auto& child : container->children)
        if (Is(child->name, name))
            return child.get();
    return nullptr;
}

// Null when the tag has no owner or the owner has no parent. It is also null when that parent is
// itself a root.
Container* Grandparent(const Tag& tag) {
    return tag.owner && tag.owner->parent ? tag.owner->parent->parent : nullptr;
}

// ---- files named by a config

// The file relative to the asset folder, found without regard to case, or
// nothing. A name that could leave the folder (absolute, a drive, a ".."
// component) is never looked up and counts as missing.
std::optional<std::string> FindAssetFile(const std::string& relative) {
    // Empty or escaping names are rejected before the file system is touched at all.
    if (relative.empty() || !IsContentRelativePath(relative))
        return std::nullopt;
    // On success, the result is the path as found on disk below the asset path.
    return platform::fs::resolve_case_insensitive(DataManager::Instance().GetAssetPath(), relative);
}

bool AssetFileExists(const std::string& relative) { return FindAssetFile(relative).has_value(); }

// The asset is stored packed: its files are not looked at.
bool AssetIsPacked() {
    // Only the presence of an archive for the asset's folder name is checked.
    return DataFolderArchiveExists(DataManager::Instance().GetAssetFolderName());
}

// Position of the extension's dot in the last component, or npos.
size_t ExtensionDot(const std::string& path) {
    // The last dot or separator is found, and only a dot means an extension. "a.b/c" finds '/' and
    // gives npos, while "dir/tex.TGA" gives 7.
    const size_t dot = path.find_last_of("./\\");
    return dot != std::string::npos && path[dot] == '.' ? dot : std::string::npos;
}

std::string LowerExtension(const std::string& path) {
    const size_t dot = ExtensionDot(path);
    // "dir/tex.TGA" gives "tga", and a path without an extension gives "".
    return dot == std::string::npos ? std::string() : Nimb::AsciiLowered(path.substr(dot + 1));
}

std::string WithExtension(const std::string& path, const char* ext) {
    // With npos the whole path is kept, so the extension is either appended or replaces the old
    // one. "main" becomes "main.gs", and "main.gse" also becomes "main.gs".
    return path.substr(0, ExtensionDot(path)) + ext;
}

// ---- tag rules

bool ReportEmpty(Tag& tag) {
    // Always false, so callers can return its result directly.
    Errors().AddError(FillInterfaceText("$vet_val_emptyfield", {{"TAG_NAME", tag.name.c_str()}}),
                      &tag);
    return false;
}

// One message when any value of the list fails.
bool CheckEachValue(Tag& tag, bool (*fails)(float), const char* key) {
    // An empty value gets the empty-field message instead of the rule's own.
    if (tag.value.IsEmpty())
        return ReportEmpty(tag);
    // The loop stops at the first failing value, so a tag gets at most one message.
    for (float value : ParseFloatList(tag.value.c_str()))
        if (fails(value)) {
            Errors().AddError(FillInterfaceText(key, {{"TAG_NAME", tag.name.c_str()}}), &tag);
            return false;
        }
    return true;
}

bool IsNotZero(Tag& tag, const Soup&) {
    // Only an exact zero fails; -0.0 equals 0.0 and fails too, and NaN passes.
    return CheckEachValue(
        tag, [](float v) { return v == 0.0f; }, "$vet_val_notzero");
}

bool IsPositive(Tag& tag, const Soup&) {
    // Only negative values fail, so zero passes.
    return CheckEachValue(
        tag, [](float v) { return v < 0.0f; }, "$vet_val_notpositive");
}

std::string FormatBound(float bound) {
    char text[64];
    // snprintf returns the length the full text needs. When that length does not fit, the second
    // buffer is sized from it.
    const int n = std::snprintf(text, sizeof text, "%.2f", double(bound));
    if (n >= 0 && size_t(n) < sizeof text)
        return text;
    // One extra byte holds the terminator snprintf writes, and it is then cut off by the resize.
    std::string wide(size_t(n) + 1, '\0');
    std::snprintf(wide.data(), wide.size(), "%.2f", double(bound));
    wide.resize(size_t(n));
    return wide;
}

// A missing bound counts as 0, so a rule with only "min" fails every positive value.
bool Range(Tag& tag, const Soup& arguments) {
    if (tag.value.IsEmpty())
        return ReportEmpty(tag);
    // Both bounds are inclusive, so with min 0 and max 10 the value 10 passes and 10.5 fails. A
    // NaN value passes, because both comparisons are false.
    const float min = ToFloat(arguments.GetNamedText("min").c_str());
    const float max = ToFloat(arguments.GetNamedText("max").c_str());
    for (float value : ParseFloatList(tag.value.c_str()))
        if (min > value || max < value) {
            Errors().AddError(
                FillInterfaceText("$vet_val_notwithinrange", {{"TAG_NAME", tag.name.c_str()},
                                                              {"MIN", FormatBound(min)},
                                                              {"MAX", FormatBound(max)}}),
                &tag);
            return false;
        }
    return true;
}

// The count of values the array rules compare, or nothing when the rule
// passes or fails without looking (set in *result).
std::optional<size_t> ArrayCount(const Tag& tag, bool& result) {
    // The result starts as false, so an empty value fails without any message.
    result = false;
    if (tag.value.IsEmpty())
        return std::nullopt;
    // Before 3.49, array rules pass without counting.
    if (BuildBelow(kBuild349)) {
        result = true;
        return std::nullopt;
    }
    // Empty pieces count, so "1,,2" has three values.
    return ParseFloatList(tag.value.c_str()).size();
}

bool ArraySize(Tag& tag, const Soup& arguments) {
    // A rule with no "size" argument fails without a message.
    if (!arguments.HasNamedTag("size"))
        return false;
    // A non-numeric size parses as 0.
    return CheckArraySize(tag, std::strtol(arguments.GetNamedText("size").c_str(), nullptr, 10));
}

bool ArrayMaxSize(Tag& tag, const Soup& arguments) {
    if (!arguments.HasNamedTag("size"))
        return false;
    // A negative size can never be met. For example, with size 3, four values give the beyond-max
    // error naming 3 and 4.
    const long size = std::strtol(arguments.GetNamedText("size").c_str(), nullptr, 10);
    bool result;
    const std::optional<size_t> count = ArrayCount(tag, result);
    if (!count)
        return result;
    if (size >= 0 && *count <= size_t(size))
        return true;
    // The raw text is expected to take, in order, a %s for the tag name and two %d for the limit
    // and the count.
    const std::string text = FormatInterfaceText(
        RawText("$vet_val_arraybeyondmax"), {tag.name.c_str(), (long long)size, (long long)*count});
    Errors().AddError(Text(text), &tag);
    return false;
}

bool NotOwnParent(Tag& tag, const Soup&) {
    // Passes when there is no owner. Fails only when the tag's name equals its owner container's
    // name.
    if (!tag.owner || tag.name != tag.owner->name)
        return true;
    Errors().AddError(FillInterfaceText("$vet_val_notownparent", {}), &tag);
    return false;
}

bool NeedCollateMeshes(Tag& tag, const Soup&) {
    // The collate-meshes tag must sit in the same container; its value is not looked at.
    if (FindTag(tag.owner, "collate-meshes"))
        return true;
    Errors().AddError(FillInterfaceText("$vet_val_nocollatemeshes",
                                        {{"TAG_0", tag.name.c_str()}, {"TAG_1", "collate-meshes"}}),
                      &tag);
    return false;
}

bool IsNotTraincar(Tag& tag, const Soup&) {
    // The owner's "kind" tag text is compared exactly with "traincar".
    if (!tag.owner || tag.owner->GetTagContainer().GetNamedText("kind") != "traincar")
        return true;
    Errors().AddError(FillInterfaceText("$vet_val_not_type",
                                        {{"TAG_NAME", tag.name.c_str()}, {"KIND", "traincar"}}));
    return false;
}

bool IsTracksideType(Tag& tag, const Soup&) {
    // A "type" tag with the wrong value is reported on that tag. A missing "type" tag is reported
    // on this tag.
    const Tag* type = FindTag(tag.owner, "type");
    if (type && Is(type->value, "trackside"))
        return true;
    if (type) {
        Errors().AddError(FillInterfaceText("$vet_val_wrongtype", {{"TAG_0", "type"},
                                                                   {"KIND", "trackside"},
                                                                   {"TAG_1", tag.name.c_str()}}),
                          type);
    } else {
        Errors().AddError(FillInterfaceText("$vet_val_notype", {{"TAG_0", tag.name.c_str()},
                                                                {"TAG_1", "type"},
                                                                {"KIND", "trackside"}}),
                          &tag);
    }
    return false;
}

bool MustBePaired(Tag& tag, const Soup& arguments) {
    // Only the exact text "0" exempts initial-count; "00" does not.
    if (Is(tag.name, "initial-count") && Is(tag.value, "0"))
        return true;
    // The arguments named "0" and "1" give the two tag names. Each one missing from the owner gets
    // its own message, so two missing tags give two errors.
    const std::string first = arguments.GetNamedText("0");
    const std::string second = arguments.GetNamedText("1");
    const bool hasFirst = FindTag(tag.owner, first.c_str()) != nullptr;
    const bool hasSecond = FindTag(tag.owner, second.c_str()) != nullptr;
    if (!hasFirst)
        Errors().AddError(
            FillInterfaceText("$vet_val_mustbepaired", {{"TAG_0", second}, {"TAG_1", first}}),
            &tag);
    if (!hasSecond)
        Errors().AddError(
            FillInterfaceText("$vet_val_mustbepaired", {{"TAG_0", first}, {"TAG_1", second}}),
            &tag);
    return hasFirst && hasSecond;
}

bool MustBeInLightContainer(Tag& tag, const Soup&) {
    // The "lights" container is looked for among the children of the tag's grandparent.
    const Container* lights = FindChild(Grandparent(tag), "lights");
    if (!lights) {
        Errors().AddError(FillInterfaceText("$vet_val_musthavealightcontainer", {}), &tag);
        return false;
    }
    bool ok = true;
    // Each piece is normalised through an integer back to decimal text. So "03" looks for child
    // "3", and an empty or non-numeric piece looks for "0". Every missing number is reported.
    for (const std::string& piece : SplitList(tag.value.c_str())) {
        const std::string number = std::to_string(ToInt(piece.c_str()));
        if (FindChild(lights, number.c_str()))
            continue;
        Errors().AddError(FillInterfaceText("$vet_val_mustbeinlightcontainer", {{"NUM", number}}),
                          &tag);
        ok = false;
    }
    return ok;
}

// The mesh's file as the asset names it: its path below the asset folder.
std::string MeshFileInAsset(const MeshData& mesh) {
    // Trailing separators are stripped so the prefix test meets the separator in the mesh path.
    // For example, folder "/a/b/" and path "/a/b/mesh/x.im" give "mesh/x.im", while "/a/bc/x"
    // keeps its whole path.
    std::string folder = DataManager::Instance().GetAssetPath();
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    const std::string& path = mesh.Path();
    if (!folder.empty() && path.size() > folder.size() &&
        path.compare(0, folder.size(), folder) == 0 &&
        (path[folder.size()] == '/' || path[folder.size()] == '\\'))
        return path.substr(folder.size() + 1);
    return path;
}

bool MustBeOwnParent(Tag& tag, const Soup&) {
    // Without a grandparent or a mesh for it, the rule fails without a message.
    Container* holder = Grandparent(tag);
    const MeshData* mesh = holder ? DataManager::Instance().GetContainerMesh(holder) : nullptr;
    if (!mesh)
        return false;
    // The tag's value must name something the mesh finds by name.
    if (mesh->FindByName(tag.value.c_str()))
        return true;
    Errors().AddError(
        FillInterfaceText("$vet_val_mustbeownparent",
                          {{"ATT", tag.value.c_str()}, {"MESH", MeshFileInAsset(*mesh)}}),
        &tag);
    return false;
}

bool FileExists(Tag& tag, const Soup&) {
    if (tag.value.IsEmpty())
        return false;
    std::string relative = tag.value.c_str();
    // In a sound container of a root whose type is "map", relative names are looked up below
    // "sound/".
    if (tag.owner && Is(tag.owner->name, "sound") &&
        tag.owner->Root()->GetTagContainer().GetNamedText("type") == "map")
        relative = IsContentRelativePath(relative) ? "sound/" + relative : relative;
    if (AssetFileExists(relative))
        return true;
    const Nimb::PString text =
        FillInterfaceText("$vet_val_file_dne", {{"FILE", tag.value.c_str()}});
    // Below 3.4 the message is only a warning, but the rule still returns false.
    if (BuildBelow(kBuild34))
        Errors().AddWarning(text, &tag);
    else
        Errors().AddError(text, &tag);
    return false;
}

bool ScriptFileExists(Tag& tag, const Soup&) {
    if (tag.value.IsEmpty())
        return false;
    const std::string value = tag.value.c_str();
    // A global script, found by the game itself: never joined to the asset folder.
    if (value.front() == '/')
        return true;
    // For packed assets the rule passes without looking.
    if (AssetIsPacked())
        return true;
    // Any extension is replaced, and ".gse" is tried before ".gs". So "main.gs" checks "main.gse"
    // and then "main.gs".
    if (AssetFileExists(WithExtension(value, ".gse")) ||
        AssetFileExists(WithExtension(value, ".gs")))
        return true;
    Errors().AddError(FillInterfaceText("$vet_val_scriptfiledne", {{"FILE", value}}), &tag);
    return false;
}

// ---- container rules

// The elements whose name an earlier element has, in the order in which
// comparing each element with every later one first meets them. The pairs
// met after that repeat a report the collector already holds, so they are
// not formed: a config of many equal names stays cheap to check.
template <typename List>
std::vector<size_t> LaterDuplicates(const List& list) {
    std::map<Nimb::PString, size_t> first;
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t j = 0; j < list.size(); ++j) {
        // Only the first index of each name is stored. Each later equal name forms one pair with
        // that first index.
        const auto [at, added] = first.emplace(list[j]->name, j);
        if (!added)
            pairs.emplace_back(at->second, j);
    }
    // Sorting by first index and then by later index yields the stated order. For names a,b,a,b,a
    // the pairs (0,2),(1,3),(0,4) sort to give [2,4,3].
    std::sort(pairs.begin(), pairs.end());
    std::vector<size_t> later;
    for (const auto& pair : pairs)
        later.push_back(pair.second);
    return later;
}

bool UniqueNames(Container& container, const Soup&) {
    // owner is deduced either as a Container pointer or as a Tag pointer, so each report is
    // attached to the right kind of element.
    auto report = [&](const char* key, const Nimb::PString& name, auto owner) {
        Errors().AddError(FillInterfaceText(key, {{"TAG_NAME", name.c_str()},
                                                  {"CONT_NAME", container.name.c_str()}}),
                          owner);
    };
    const std::vector<size_t> children = LaterDuplicates(container.children);
    for (size_t j : children)
        report("$vet_val_duplicatecontainername", container.children[j]->name,
               static_cast<const Container*>(container.children[j].get()));
    const std::vector<size_t> tags = LaterDuplicates(container.tags);
    for (size_t j : tags)
        report("$vet_val_duplicatetagname", container.tags[j]->name,
               static_cast<const Tag*>(container.tags[j].get()));
    // Children and tags are checked in separate lists, so a child and a tag may share a name.
    return children.empty() && tags.empty();
}

bool HasValidTextureFile(Container& container, const Soup&) {
    // For packed assets the rule passes without looking.
    if (AssetIsPacked())
        return true;
    const Tag* texture = nullptr;
    // The first tag named "texture" or "asset-filename" is used.
    for (const auto& tag : container.tags)
        if (Is(tag->name, "texture") || Is(tag->name, "asset-filename")) {
            texture = tag.get();
            break;
        }
    if (!texture) {
        Errors().AddError(FillInterfaceText("$vet_val_texturefilenotspecified", {}));
        return false;
    }
    const std::string value = texture->value.c_str();
    const std::string ext = LowerExtension(value);
    // The extension is compared lower-cased, so "skin.JPG" counts as an image.
    if (ext == "tga" || ext == "bmp" || ext == "jpg") {
        // An image instead of a texture: tolerated before 3.49 when the file is there.
        const Nimb::PString text =
            FillInterfaceText("$vet_val_texturefilewrongformat", {{"FILE", value}});
        // From 3.49 on, or when the file is missing, the image is an error.
        if (!BuildBelow(kBuild349) || !AssetFileExists(value)) {
            Errors().AddError(text, texture);
            return false;
        }
        Errors().AddWarning(text, texture);
        return true;
    }
    // For example, "body.im" is looked for as "body.texture" or "body.texture.txt".
    const std::string described = WithExtension(value, ".texture");
    if (AssetFileExists(described) || AssetFileExists(described + ".txt"))
        return true;
    Errors().AddError(FillInterfaceText("$vet_val_texturefiledne", {{"FILE", value}}), texture);
    return false;
}

bool MeshTableHasVisibleMesh(Container& container, const Soup&) {
    // Only the root is checked, and an asset without a mesh-table passes.
    if (!container.isRoot)
        return true;
    const Container* table = FindChild(&container, "mesh-table");
    if (!table)
        return true;
    for (const auto& mesh : table->children) {
        // A mesh counts as visible only with an auto-create tag whose value is not exactly "0". A
        // mesh with no such tag does not count.
        const Tag* autoCreate = FindTag(mesh.get(), "auto-create");
        if (autoCreate && !Is(autoCreate->value, "0"))
            return true;
    }
    // A warning only, yet the rule fails.
    Errors().AddWarning(FillInterfaceText("$vet_val_no_visible_mesh", {}),
                        static_cast<const Container*>(&container));
    return false;
}

bool MeshTableHasShadow(Container& container, const Soup&) {
    if (!container.isRoot)
        return true;
    const Container* table = FindChild(&container, "mesh-table");
    // Passes when there is no mesh-table or when it has a child named "shadow".
    if (!table || FindChild(table, "shadow"))
        return true;
    Errors().AddWarning(FillInterfaceText("$vet_val_shadow_missing", {}),
                        static_cast<const Container*>(&container));
    return false;
}

bool ValidateRunningNumberFonts(Container& container, const Soup&) {
    if (!container.isRoot)
        return true;
    const Container* owner = &container;
    const Soup& data = container.GetTagContainer();
    // The count is read as an int and reinterpreted as unsigned. Six fonts warn and stay six,
    // while -1 becomes 4294967295, warns, and is cut to 26.
    uint32_t fonts = uint32_t(data.GetNamedInt("fonts", 0));
    if (fonts > 5) {
        Errors().AddWarning(FillInterfaceText("$vet_val_too_many_fonts", {}), owner);
        fonts = std::min(fonts, kMaxFonts);  // a negative count is a huge one
    }
    // Zero fonts, or a build below 3.59, pass after any warning.
    if (fonts == 0 || BuildBelow(kBuild359))
        return true;
    // A fonts-path of "numbers" gives the directory "numbers_alpha_numbers", which must exist as a
    // directory.
    const std::string dir = data.GetNamedText("fonts-path") + "_alpha_numbers";
    const std::optional<std::string> found = FindAssetFile(dir);
    if (!found || !platform::fs::is_directory(*found)) {
        Errors().AddError(FillInterfaceText("$vet_val_missing_font_dir", {{"DIR", dir}}), owner);
        return false;
    }
    bool ok = true;
    // Each font needs ten digit files. With one font these are alphanumber_0.tga to
    // alphanumber_9.tga. With two fonts they carry a suffix letter: alphanumber_0a.tga,
    // alphanumber_0b.tga, and so on. Every missing file is reported.
    for (uint32_t font = 0; font < fonts; ++font)
        for (int digit = 0; digit < 10; ++digit) {
            char file[32];
            if (fonts == 1)
                std::snprintf(file, sizeof file, "alphanumber_%d.tga", digit);
            else
                std::snprintf(file, sizeof file, "alphanumber_%d%c.tga", digit, char('a' + font));
            // Each file name is resolved without regard to case inside the directory that was
            // found.
            if (platform::fs::resolve_case_insensitive(*found, file))
                continue;
            Errors().AddError(
                FillInterfaceText("$vet_val_missing_font_file", {{"DIR", dir}, {"FILE", file}}),
                owner);
            ok = false;
        }
    return ok;
}

bool TrackSoundHasTarget(Container& container, const Soup&) {
    // The first of these tags with a non-empty value passes the rule.
    for (const char* name : {"track", "track-parent", "bogey"}) {
        const Tag* tag = FindTag(&container, name);
        if (tag && !tag->value.IsEmpty())
            return true;
    }
    Errors().AddWarning(
        FillInterfaceText("$vet_val_tracksound_notarget", {{"NAME", container.name.c_str()}}),
        static_cast<const Container*>(&container));
    // A missing target only warns, and the rule passes.
    return true;
}

bool SoundIsValid(Container& container, const Soup&) {
    const Tag* ambient = FindTag(&container, "ambient");
    // Passes when "ambient" is exactly "1" or when a "distance" tag exists with any value.
    if ((ambient && Is(ambient->value, "1")) || FindTag(&container, "distance"))
        return true;
    // The same text serves elsewhere as a "$(TAG_NAME)" template.
    std::string text = FormatInterfaceText(RawText("$vet_container_missingtag"), {"distance"});
    // Only the first occurrence of the field is replaced.
    const std::string field = "$(TAG_NAME)";
    if (const size_t at = text.find(field); at != std::string::npos)
        text.replace(at, field.size(), "distance");
    const Container* owner = &container;
    // From build 340 on the message is an error; below that it is a warning and the rule passes.
    if (BuildHundredths(DataManager::Instance().GetAssetBuild()) >= 340) {
        Errors().AddError(Text(text), owner);
        return false;
    }
    Errors().AddWarning(Text(text), owner);
    return true;
}

}  // namespace

// ---- the table

const std::vector<ValidationRule>& ValidationRuleTable() {
    // Each entry sets exactly one of its two functions: the container rule or the tag rule. The
    // table is built once, on the first call.
    static const std::vector<ValidationRule> table = {
        {Nimb::PString("uniquenames"), &UniqueNames, nullptr},
        {Nimb::PString("hasvalidtexturefile"), &HasValidTextureFile, nullptr},
        {Nimb::PString("meshtablehasshadow"), &MeshTableHasShadow, nullptr},
        {Nimb::PString("meshtablehasvisiblemesh"), &MeshTableHasVisibleMesh, nullptr},
        {Nimb::PString("validaterunningnumberfonts"), &ValidateRunningNumberFonts, nullptr},
        {Nimb::PString("tracksoundhastarget"), &TrackSoundHasTarget, nullptr},
        {Nimb::PString("soundisvalid"), &SoundIsValid, nullptr},
        {Nimb::PString("istracksidetype"), nullptr, &IsTracksideType},
        {Nimb::PString("isnottraincar"), nullptr, &IsNotTraincar},
        {Nimb::PString("needcollatemeshes"), nullptr, &NeedCollateMeshes},
        {Nimb::PString("ispositive"), nullptr, &IsPositive},
        {Nimb::PString("isnotzero"), nullptr, &IsNotZero},
        {Nimb::PString("scriptfileexists"), nullptr, &ScriptFileExists},
        {Nimb::PString("fileexists"), nullptr, &FileExists},
        {Nimb::PString("range"), nullptr, &Range},
        {Nimb::PString("arraysize"), nullptr, &ArraySize},
        {Nimb::PString("arraymaxsize"), nullptr, &ArrayMaxSize},
        {Nimb::PString("notownparent"), nullptr, &NotOwnParent},
        {Nimb::PString("mustbeownparent"), nullptr, &MustBeOwnParent},
        {Nimb::PString("mustbeinlightcontainer"), nullptr, &MustBeInLightContainer},
        {Nimb::PString("mustbepaired"), nullptr, &MustBePaired},
    };
    return table;
}

const std::vector<TagRule>& TagRuleTable() {
    // Keeps the names and order of the full table, taking only entries that have a tag function.
    static const std::vector<TagRule> table = [] {
        std::vector<TagRule> rules;
        for (const ValidationRule& rule : ValidationRuleTable())
            if (rule.tag)
                rules.push_back({rule.name, rule.tag});
        return rules;
    }();
    return table;
}

const std::vector<ContainerRule>& ContainerRuleTable() {
    // Keeps the names and order of the full table, taking only entries that have a container
    // function.
    static const std::vector<ContainerRule> table = [] {
        std::vector<ContainerRule> rules;
        for (const ValidationRule& rule : ValidationRuleTable())
            if (rule.container)
                rules.push_back({rule.name, rule.container});
        return rules;
    }();
    return table;
}

TagRuleFunction FindTagRule(const Nimb::PString& name) {
    // Linear search by PString equality; an unknown name gives nullptr.
    for (const TagRule& rule : TagRuleTable())
        if (rule.name == name)
            return rule.check;
    return nullptr;
}

ContainerRuleFunction FindContainerRule(const Nimb::PString& name) {
    // Linear search by PString equality; an unknown name gives nullptr.
    for (const ContainerRule& rule : ContainerRuleTable())
        if (rule.name == name)
            return rule.check;
    return nullptr;
}

// ---- shared helpers

bool RunTagRules(Tag& tag) {
    // Every rule runs even after a failure, so all messages are collected. ruleArguments is
    // indexed in step with ruleFunctions.
    bool ok = true;
    for (size_t i = 0; i < tag.ruleFunctions.size(); ++i)
        if (!tag.ruleFunctions[i](tag, tag.ruleArguments[i]))
            ok = false;
    return ok;
}

std::vector<float> ParseFloatList(const char* text) {
    // There is one float per piece, and an empty piece gives 0. For example, "1,,2" gives {1, 0,
    // 2}, and "" gives {0}.
    std::vector<float> values;
    for (const std::string& piece : SplitList(text))
        values.push_back(ToFloat(piece.c_str()));
    return values;
}

bool CheckArraySize(Tag& tag, long size) {
    bool result;
    const std::optional<size_t> count = ArrayCount(tag, result);
    if (!count)
        return result;
    // Only an exact count matches, and a negative size never does.
    if (size >= 0 && *count == size_t(size))
        return true;
    // NUM_0 is the expected size and NUM_1 the actual count, both clamped to int for display.
    Errors().AddError(FillInterfaceText("$vet_val_arraywrongsize",
                                        {{"TAG_NAME", tag.name.c_str()},
                                         {"NUM_0", std::to_string(ClampToInt(double(size)))},
                                         {"NUM_1", std::to_string(ClampToInt(double(*count)))}}),
                      &tag);
    return false;
}

std::string FormatInterfaceText(std::string_view format, const std::vector<FormatArgument>& args) {
    std::string out;
    size_t next = 0;
    // Arguments are used in order. A conversion whose type does not match the next argument is
    // copied as literal text, and that argument waits for a later conversion. So "%s=%d" with {3}
    // gives "%s=3".
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && next < args.size()) {
            const char conversion = format[i + 1];
            const FormatArgument& arg = args[next];
            if (conversion == 's' && arg.isText) {
                out += arg.text;
                ++next;
                ++i;
                continue;
            }
            if (conversion == 'd' && !arg.isText) {
                out += std::to_string(arg.number);
                ++next;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

// ---- the null-KUID warning of the KUID checks

bool Tag::WarnNullKUID() {
    // Entries of an obsolete-table never warn.
    if (owner && Is(owner->name, "obsolete-table"))
        return true;
    KUID kuid;
    kuid.Parse(value.c_str(), false);
    // A null KUID only adds a warning; the check always returns true.
    if (kuid == NULL_KUID)
        Errors().AddWarning(
            FillInterfaceText("$vet_val_nullkuidwarn", {{"TAG_NAME", name.c_str()}}), this);
    return true;
}

}  // namespace VETLib
