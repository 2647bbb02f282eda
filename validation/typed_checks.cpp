// The typed tag checks: the type table, typing a new tag from its definition,
// the list tests, and the typed check-and-export operations with the export
// pass that calls them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/data/file_utils.h"
#include "foundation/data/kuid.h"
#include "platform/file_system.h"
#include "tags/tag_names.h"
#include "validation/container.h"
#include "validation/container_support.h"
#include "validation/data_manager.h"
#include "validation/mesh_data.h"

namespace VETLib {

namespace {

// Pairs a definition's type text with its type code.
struct TypeName {
    const char* name;
    int32_t code;
};

// Matched exactly, with case counting. "rgb" and "vector3" give the same code, so both export as
// three-float arrays.
const TypeName kTypes[] = {
    {"float", kTypeFloat},
    {"string", kTypeString},
    {"string-token", kTypeStringToken},
    {"int", kTypeInt},
    {"bool", kTypeBool},
    {"vector2", kTypeVector2},
    {"vector3", kTypeVector3},
    {"rgb", kTypeVector3},
    {"vector4", kTypeVector4},
    {"vector5", kTypeVector5},
    {"vector6", kTypeVector6},
    {"floatlist", kTypeFloatList},
    {"combobox", kTypeComboBox},
    {"intcombobox", kTypeIntComboBox},
    {"listbox", kTypeListBox},
    {"doublestring", kTypeDoubleString},
    {"kuid", kTypeKUID},
    {"filepath", kTypeFilePath},
    {"filepathedit", kTypeFilePathEdit},
    {"stringkuid", kTypeStringKUID},
    {"kuidbrowser", kTypeKUIDBrowser},
    {"stringkuidbrowser", kTypeStringKUIDBrowser},
};

// String tags that a tag made from its definition alone fills from the
// author's personal details.
struct PersonalField {
    const char* tag;
    // A pointer to a member of PersonalDetails, applied with .* in SetTagType.
    std::string PersonalDetails::*field;
};
// "contact-website" and "website" both take the same website field.
const PersonalField kPersonalFields[] = {
    {"license", &PersonalDetails::license},
    {"author", &PersonalDetails::author},
    {"contact-email", &PersonalDetails::email},
    {"contact-website", &PersonalDetails::website},
    {"organisation", &PersonalDetails::organisation},
    {"website", &PersonalDetails::website},
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// Compares whole strings exactly, with case counting.
bool Is(const Nimb::PString& text, const char* literal) {
    return std::strcmp(text.c_str(), literal) == 0;
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The extension after the last '.' of the last component, lower-cased.
std::string ExtensionOf(const std::string& path) {
    // The last '.', '/' or '\' decides. "dir.v2/mesh" ends on '/', so it has no extension;
    // "a/Body.IM" gives "im"; "name." gives "".
    const size_t dot = path.find_last_of("./\\");
    if (dot == std::string::npos || path[dot] != '.')
        return std::string();
    return Lower(path.substr(dot + 1));
}

// CONT_NAME is empty for a tag with no owner.
Fields TagFields(const Tag& tag) {
    return {{"TAG_NAME", tag.name.c_str()},
            {"CONT_NAME", tag.owner ? tag.owner->name.c_str() : ""}};
}

// The message is filled from key and fields and recorded against the tag; TagWarning does the same
// as a warning.
void TagError(const Tag& tag, const char* key, const Fields& fields) {
    DataManager::Instance().Errors().AddError(FillInterfaceText(key, fields), &tag);
}

void TagWarning(const Tag& tag, const char* key, const Fields& fields) {
    DataManager::Instance().Errors().AddWarning(FillInterfaceText(key, fields), &tag);
}

float AssetBuild() { return DataManager::Instance().GetAssetBuild(); }

KUID ParseKUID(const Nimb::PString& text) {
    KUID kuid;
    kuid.Parse(text.c_str(), false);
    return kuid;
}

// Whether some entry of the definition's list has the value as its key.
bool ListHas(const Soup& definition, std::string_view value) {
    // The list is named by the definition's "source" text. An unknown list means no value is
    // valid.
    const std::vector<ListEntry>* list =
        DataManager::Instance().GetList(definition.GetNamedText("source"));
    if (!list)
        return false;
    for (const ListEntry& entry : *list) {
        std::string_view key(entry.key.c_str(), entry.key.Length());
        // Lengths must match, then bytes are compared without regard to case, so "Red" matches the
        // key "red".
        if (key.size() == value.size() &&
            std::equal(key.begin(), key.end(), value.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return true;
    }
    return false;
}

// The mesh's file as the asset names it: its path inside the asset folder
// (the resource path without its database and asset folder elements).
std::string ShortMeshName(const MeshData& mesh) {
    std::string folder = DataManager::Instance().GetAssetPath();
    // Trailing separators are dropped, so an asset path of "x/" or "x" prefixes "x/body.im" the
    // same way.
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    const std::string& path = mesh.Path();
    // The path must go past folder plus one separator. "x/" alone falls through to the branch
    // below.
    if (!folder.empty() && path.size() > folder.size() + 1 &&
        path.compare(0, folder.size(), folder) == 0 &&
        (path[folder.size()] == '/' || path[folder.size()] == '\\'))
        return path.substr(folder.size() + 1);
    // Otherwise the first two path elements are dropped: "db/asset/body.im" gives "body.im", and a
    // path with fewer than two separators gives "".
    std::string rest = path;
    for (int i = 0; i < 2; ++i) {
        const size_t slash = rest.find_first_of("/\\");
        rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    }
    return rest;
}

}  // namespace

// Unknown text, an empty string or a differently cased name such as "Float" gives kTypeUntyped.
int32_t TagTypeCodeOf(const std::string& type) {
    for (const TypeName& entry : kTypes)
        if (type == entry.name)
            return entry.code;
    return kTypeUntyped;
}

// ---- typing a new tag

bool Container::IsComboBoxValue(const Nimb::PString& value, const Soup& definition) {
    return ListHas(definition, std::string_view(value.c_str(), value.Length()));
}

// Values are compared as text, so "07" does not match a key "7".
bool Container::IsIntComboBoxValue(const Nimb::PString& value, const Soup& definition) {
    return ListHas(definition, std::string_view(value.c_str(), value.Length()));
}

// True when at least one ';'-separated piece of the value is a key of the definition's list.
bool Container::IsListBoxValue(const Nimb::PString& value, const Soup& definition) {
    std::string_view rest(value.c_str(), value.Length());
    for (;;) {
        const size_t cut = rest.find(';');
        // "a;b" tests "a" and then "b". An empty piece, such as the one after a trailing ';', is
        // tested as "".
        if (ListHas(definition, rest.substr(0, cut)))
            return true;
        if (cut == std::string_view::npos)
            return false;
        rest.remove_prefix(cut + 1);
    }
}

// Records the tag's definition and type code, then prepares each type. It fills defaults, sets
// flags, registers list tags with the data manager, clears values that are not listed, and reports
// boolean and untyped problems before export.
bool Container::SetTagType(Tag& tag, const Soup* definition, const Soup* config,
                           Container& target) {
    DataManager& manager = DataManager::Instance();
    // The tag's previous definition is replaced even when none is given.
    tag.definition = definition ? *definition : Soup();
    const Soup def = tag.definition;
    const int32_t code = TagTypeCodeOf(def.GetNamedText(AssetTags::Type));
    tag.typeCode = code;
    switch (code) {
    case kTypeString:
        // With no config, these tags take the personal details, replacing any value they had.
        if (!config)
            for (const PersonalField& field : kPersonalFields)
                if (Is(tag.name, field.tag))
                    tag.value = Nimb::PString((manager.GetPersonalDetails().*field.field).c_str());
        if (def.GetNamedInt("disabled", 0) != 0)
            tag.disabled = 1;
        if (def.HasNamedTag("filter"))
            tag.filter = def.GetNamedString("filter");
        break;
    case kTypeStringToken:
    case kTypeInt:
    case kTypeFloat:
        if (def.GetNamedInt("disabled", 0) != 0)
            tag.disabled = 1;
        break;
    case kTypeBool:
        // Only "", "0" and "1" pass. "true" warns but is kept, and ExportBool later writes it as
        // 0.
        if (!tag.value.IsEmpty() && !Is(tag.value, "0") && !Is(tag.value, "1"))
            TagWarning(tag, "$vet_container_notboolean", TagFields(tag));
        break;
    case kTypeListBox:
        // An unlisted value is cleared without a report, so ExportListBox then sees an empty
        // value.
        if (!tag.value.IsEmpty() && !IsListBoxValue(tag.value, def))
            tag.value = Nimb::PString();
        break;
    case kTypeComboBox: {
        const Nimb::PString source = def.GetNamedString("source");
        // Attachment tags go to the unique or the ordinary registry, depending on the definition's
        // "unique" flag.
        if (Is(source, "attachment")) {
            if (def.GetNamedInt("unique", 0) != 0)
                manager.RegisterUniqueTag(&tag);
            else
                manager.RegisterTag(&tag);
        } else if (Is(source, "mesh-table") || Is(source, "attached-track") ||
                   Is(source, "queues")) {
            // These three sources are registered under the source name itself.
            manager.RegisterInSecondRegistry(source, &tag);
        } else {
            // Other sources are checked against their list now, and an unlisted value is cleared.
            if (!tag.value.IsEmpty() && !IsComboBoxValue(tag.value, def))
                tag.value = Nimb::PString();
            // Leaves the switch before sourceName and sourceRegistered are set, so
            // CheckRegisteredValue lets these tags pass.
            break;
        }
        tag.sourceName = source;
        tag.sourceRegistered = 1;
        break;
    }
    case kTypeIntComboBox:
        if (!tag.value.IsEmpty() && !IsIntComboBoxValue(tag.value, def))
            tag.value = Nimb::PString();
        break;
    case kTypeKUID:
        // An empty KUID becomes NULL_KUID's tag string, so ExportKUID always has text to parse.
        if (tag.value.IsEmpty())
            tag.value = NULL_KUID.GetTagString();
        break;
    case kTypeFilePath:
    case kTypeFilePathEdit:
        tag.dataType = def.GetNamedString("datatype");
        tag.fileReference = 1;
        // Script tags are marked as file references but load no mesh.
        if (Is(tag.name, "script"))
            break;
        if (config && config->HasNamedTag("mesh-asset")) {
            // With a mesh-asset config, the final not-possible report in CheckRegisteredValue is
            // skipped.
            manager.aliasFlag = true;
        } else {
            // A name that could leave the asset folder is never loaded; the
            // export reports it as not found.
            const std::string relative = Lower(tag.value.c_str());
            // The data manager keeps the mesh for the container.
            if (IsContentRelativePath(relative))
                (void)manager.LoadMeshForContainer(relative, &target);
        }
        break;
    case kTypeKUIDBrowser:
        if (def.HasNamedTag("category"))
            tag.category = def.GetNamedString("category");
        if (def.HasNamedTag("filter"))
            tag.filter = def.GetNamedString("filter");
        break;
    case kTypeUntyped: {
        // Comment tags are skipped without a report only while BuildHundredths of the asset build
        // is below 250.
        const int32_t build = BuildHundredths(manager.GetAssetBuild());
        if ((Is(tag.name, "!") || Is(tag.name, "rem") || Is(tag.name, ";")) && build < 250)
            break;
        // Exact-name matches against the root container's obsolete list, plus the two category
        // prefixes, whose lengths 16 and 13 are those of the prefixes.
        const auto& obsolete = Root()->obsoleteNames;
        const Fields fields = {{"TAG_NAME", tag.name.c_str()}, {"CONT_NAME", target.name.c_str()}};
        if (std::find(obsolete.begin(), obsolete.end(), tag.name) != obsolete.end() ||
            std::strncmp(tag.name.c_str(), "category-region-", 16) == 0 ||
            std::strncmp(tag.name.c_str(), "category-era-", 13) == 0) {
            // A build of 3.0 gives 300, which is reported as an error; 2.5 gives 250, which is a
            // warning.
            if (ClampToInt(double(manager.GetAssetBuild()) * 100.0) >= 290)
                TagError(tag, "$vet_container_obsoletetag", fields);
            else
                TagWarning(tag, "$vet_container_obsoletetag", fields);
        } else {
            TagError(tag, "$vet_container_nodefinition", fields);
        }
        break;
    }
    default:
        break;
    }
    // False only for the double-string, string-KUID and string-KUID-browser types; every other
    // code, including untyped, gives true.
    return code != kTypeDoubleString && code != kTypeStringKUID && code != kTypeStringKUIDBrowser;
}

// ---- typed check-and-export operations

bool Container::ExportFloat(Tag& tag, Soup& output) {
    // The rules run first, and the value is written whatever they decide.
    const bool ok = RunTagRules(tag);
    output.SetNamedFloat(tag.name,
                         tag.value.IsEmpty() ? 0.0f : std::strtof(tag.value.c_str(), nullptr));
    return ok;
}

bool Container::ExportInt(Tag& tag, Soup& output) {
    const bool ok = RunTagRules(tag);
    // An empty value gives 0, and so does text that strtol cannot read.
    const long value = tag.value.IsEmpty() ? 0 : std::strtol(tag.value.c_str(), nullptr, 10);
    output.SetNamedInt(tag.name, ClampToInt(double(value)));
    return ok;
}

bool Container::ExportBool(Tag& tag, Soup& output) {
    const bool ok = RunTagRules(tag);
    // Only exactly "1" writes 1; any other text, including "true" or "01", writes 0.
    output.SetNamedInt(tag.name, Is(tag.value, "1") ? 1 : 0);
    return ok;
}

bool Container::ExportUntyped(Tag& tag, Soup& output) {
    // Always passes and runs no rules, even when SetTagType reported the tag as having no
    // definition.
    output.SetNamedString(tag.name, tag.value);
    return true;
}

bool Container::ExportKUID(Tag& tag, Soup& output) {
    const bool ok = RunTagRules(tag);
    output.SetNamedKUID(tag.name, ParseKUID(tag.value));
    return ok;
}

bool Container::ExportKUIDBrowser(Tag& tag, Soup& output) {
    const bool ok = RunTagRules(tag);
    // Called after the rules and before the value is written, whatever the rules decided.
    tag.WarnNullKUID();
    output.SetNamedKUID(tag.name, ParseKUID(tag.value));
    return ok;
}

bool Container::ExportFloatList(Tag& tag, Soup& output) {
    const bool ok = RunTagRules(tag);
    const std::vector<float> values = ParseFloatList(tag.value.c_str());
    // A value with no numbers writes no tag at all.
    if (!values.empty())
        output.SetNamedFloatArray(tag.name, values);
    return ok;
}

bool Container::ExportVector(Tag& tag, Soup& output, int count) {
    // Both checks run, so a tag can report both a rule failure and a size error. The array is
    // written even when its size is wrong.
    const bool rules = RunTagRules(tag);
    const bool size = CheckArraySize(tag, count);
    output.SetNamedFloatArray(tag.name, ParseFloatList(tag.value.c_str()));
    return rules && size;
}

bool Container::ExportIntComboBox(Tag& tag, Soup& output) {
    bool ok = true;
    if (tag.value.IsEmpty()) {
        TagError(tag, "$vet_container_emptycombobox", TagFields(tag));
        ok = false;
    }
    if (!RunTagRules(tag))
        ok = false;
    // An empty value is still written, as strtol's 0.
    const long value = std::strtol(tag.value.c_str(), nullptr, 10);
    output.SetNamedInt(tag.name, ClampToInt(double(value)));
    return ok;
}

namespace {

// Named string tags need their name: an error on the tag when it has none.
bool HasName(const Tag& tag) {
    if (!tag.name.IsEmpty())
        return true;
    TagError(tag, "$vet_container_emptyname", TagFields(tag));
    return false;
}

}  // namespace

bool Container::ExportDoubleString(Tag& tag, Soup& output) {
    // A missing name is reported, but the rules and the export still run.
    bool ok = HasName(tag);
    if (tag.value.IsEmpty())
        TagWarning(tag, "$vet_container_emptystringwarn", TagFields(tag));
    if (!RunTagRules(tag))
        ok = false;
    // The tag's own name is lower-cased in place, so later uses of the tag see the lower-cased
    // name.
    tag.name.ToLower();
    output.SetNamedString(tag.name, tag.value);
    return ok;
}

bool Container::ExportStringKUID(Tag& tag, Soup& output) {
    bool ok = HasName(tag);
    if (!RunTagRules(tag))
        ok = false;
    tag.name.ToLower();
    output.SetNamedKUID(tag.name, ParseKUID(tag.value));
    return ok;
}

bool Container::ExportStringKUIDBrowser(Tag& tag, Soup& output) {
    bool ok = HasName(tag);
    if (!RunTagRules(tag))
        ok = false;
    // Unlike the other two named types, the name keeps its case here.
    tag.WarnNullKUID();
    output.SetNamedKUID(tag.name, ParseKUID(tag.value));
    return ok;
}

bool Container::ExportString(Tag& tag, Soup& output) {
    bool ok = true;
    if (tag.value.IsEmpty()) {
        // Empty sound values are silent for builds below 3.10; for example, 3.0 gives 300. At 3.5
        // (350) they are an error like any other.
        const bool quietSound =
            double(AssetBuild()) * 100.0 < 310.0 && tag.owner && Is(tag.owner->name, "sound");
        if (!quietSound) {
            TagError(tag, "$vet_container_emptystringerr", TagFields(tag));
            ok = false;
        }
    } else {
        // The rules run only for non-empty values, and the value is written in both cases.
        ok = RunTagRules(tag);
    }
    output.SetNamedString(tag.name, tag.value);
    return ok;
}

bool Container::ExportStringToken(Tag& tag, Soup& output) {
    bool ok;
    if (tag.value.IsEmpty()) {
        TagError(tag, "$vet_container_emptystringerr", TagFields(tag));
        ok = false;
    } else {
        // The string table comes from the owner's root container, falling back to this container's
        // root when the tag has no owner.
        Container* root = tag.owner ? tag.owner->Root() : Root();
        Soup table = root->GetTagContainer().GetNamedSoup("string-table");
        // A token counts as valid only when the table holds non-empty text under that name.
        if (table.GetNamedText(tag.value).empty()) {
            TagError(tag, "$vet_container_invalid_string_token",
                     {{"VALUE", tag.value.c_str()}, {"TAG", tag.name.c_str()}});
            ok = false;
        } else {
            ok = RunTagRules(tag);
        }
    }
    output.SetNamedString(tag.name, tag.value);
    return ok;
}

namespace {

// Checks a list-type value whose tag was registered under its source against
// the names the check has seen; false when it is not a valid possibility.
bool CheckRegisteredValue(Tag& tag) {
    DataManager& manager = DataManager::Instance();
    // Tags never registered under a source pass, as do values the data manager knows under that
    // source.
    if (!tag.sourceRegistered || manager.IsKnownName(tag.value, tag.sourceName))
        return true;
    Container* owner = tag.owner;
    auto notPossible = [&](const MeshData& mesh) {
        Fields fields = TagFields(tag);
        fields.push_back({"MESH_NAME", ShortMeshName(mesh)});
        TagError(tag, "$vet_container_notavalidpossibility", fields);
    };
    // For a mesh-element, each of its "att-parent" tags names sibling containers under the owner's
    // parent. Every named sibling that has a mesh reports the value as not possible there, with
    // that mesh's name.
    if (owner && Is(tag.sourceName, "attachment") && Is(owner->typeName, "mesh-element")) {
        bool anyParent = false;
        bool ok = true;
        for (const auto& sibling : owner->tags) {
            if (!Is(sibling->name, "att-parent"))
                continue;
            // Set before the parent test, so an att-parent tag counts even when the owner has no
            // parent.
            anyParent = true;
            if (!owner->parent)
                continue;
            for (const auto& child : owner->parent->children)
                if (child->name == sibling->value)
                    if (MeshData* mesh = manager.GetContainerMesh(child.get())) {
                        notPossible(*mesh);
                        ok = false;
                    }
        }
        // A mesh-element with no att-parent tag at all reports that instead.
        if (!anyParent) {
            TagError(tag, "$vet_container_noattparent", {{"CONT_NAME", owner->name.c_str()}});
            return false;
        }
        return ok;
    }
    // Coronas and effect attachments look to their grandparent's mesh. With no grandparent or no
    // mesh, the value passes.
    if (owner && Is(tag.sourceName, "attachment") &&
        (Is(owner->typeName, "effect-corona") || Is(owner->typeName, "effect-attachment"))) {
        Container* grandparent = owner->parent ? owner->parent->parent : nullptr;
        if (grandparent)
            if (MeshData* mesh = manager.GetContainerMesh(grandparent)) {
                notPossible(*mesh);
                return false;
            }
        return true;
    }
    // After any mesh load failure, or when a mesh-asset config was seen, no further report is
    // made.
    if (manager.meshFailure || manager.aliasFlag)
        return true;
    std::string path;
    // Joins container names from the owner upward with '\', leaving out the topmost container:
    // owner "b" under "a" under the root gives "a\b".
    for (const Container* c = owner; c && c->parent; c = c->parent)
        path = path.empty() ? std::string(c->name.c_str())
                            : std::string(c->name.c_str()) + "\\" + path;
    TagError(tag, "$vet_container_notavalidpossibility2",
             {{"TAG_NAME", tag.name.c_str()}, {"TAG_VAL", tag.value.c_str()}, {"CONT_NAME", path}});
    return false;
}

}  // namespace

bool Container::ExportComboBox(Tag& tag, Soup& output) {
    bool ok = true;
    if (tag.value.IsEmpty()) {
        TagError(tag, "$vet_container_emptycombobox", TagFields(tag));
        ok = false;
    }
    // All three checks run, so one tag can report an empty value, an impossible value and rule
    // failures together.
    if (!CheckRegisteredValue(tag))
        ok = false;
    if (!RunTagRules(tag))
        ok = false;
    output.SetNamedString(tag.name, tag.value);
    return ok;
}

bool Container::ExportListBox(Tag& tag, Soup& output) {
    bool ok = true;
    if (tag.value.IsEmpty()) {
        // Build 3.5 gives 350.5, which is an error; 3.4 gives about 340.5, which is only a
        // warning.
        if (ClampToInt(double(AssetBuild()) * 100.0 + 0.5) >= 350) {
            TagError(tag, "$vet_container_emptylistbox", TagFields(tag));
            ok = false;
        } else {
            TagWarning(tag, "$vet_container_emptylistbox", TagFields(tag));
        }
    }
    if (!CheckRegisteredValue(tag))
        ok = false;
    if (!RunTagRules(tag))
        ok = false;
    output.SetNamedString(tag.name, tag.value);
    return ok;
}

bool Container::ExportFilePath(Tag& tag, Soup& output) {
    bool ok = true;
    // The platform separator is "/": a value keeps its slashes, and a "\" is
    // read as a separator when the file is looked up.
    const std::string path = tag.value.c_str();
    // An empty path fails the tag, but its rules still run and an empty string is still written.
    if (path.empty()) {
        TagError(tag, "$vet_container_emptystringwarn", TagFields(tag));
        ok = false;
    } else {
        const std::string ext = ExtensionOf(path);
        const char* prepared = nullptr;
        bool testExists = true;
        // Mesh (im, lm, pm, srt) and animation (kin) names are only checked for their extension.
        // Script names are not checked. Image names must be bmp, tga, jpg or texture and must
        // exist. Any other datatype is checked only for existence.
        if (Is(tag.dataType, "meshes")) {
            testExists = false;
            if (ext != "im" && ext != "lm" && ext != "pm" && ext != "srt")
                prepared = "$vet_container_nomeshext";
        } else if (Is(tag.dataType, "image")) {
            if (ext != "bmp" && ext != "tga" && ext != "jpg" && ext != "texture")
                prepared = "$vet_container_nopictureext";
        } else if (Is(tag.dataType, "animation")) {
            testExists = false;
            if (ext != "kin")
                prepared = "$vet_container_noanimationext";
        } else if (Is(tag.dataType, "script")) {
            testExists = false;
        }
        // Existence is tested only when the extension passed, so a tag reports at most one of
        // these errors.
        if (!prepared && testExists) {
            // Only names that stay inside the asset folder are looked up, and
            // without regard to case, as the original file system would.
            const std::string& folder = DataManager::Instance().GetAssetPath();
            bool exists = false;
            // A path that is not content-relative is never looked up and is reported as not found.
            if (IsContentRelativePath(path)) {
                exists = platform::fs::resolve_case_insensitive(folder, path).has_value();
                // A .texture name also counts as found when its name.texture.txt description
                // exists.
                if (!exists && ext == "texture")
                    exists =
                        platform::fs::resolve_case_insensitive(folder, path + ".txt").has_value();
            }
            if (!exists)
                prepared = "$vet_container_filenotfound";
        }
        if (prepared) {
            Fields fields = TagFields(tag);
            fields.push_back({"FILENAME", path});
            TagError(tag, prepared, fields);
        }
    }
    if (!RunTagRules(tag))
        ok = false;
    // Written as the text the tag holds, whatever the checks found.
    output.SetNamedString(tag.name, Nimb::PString(path.c_str()));
    return ok;
}

// ---- the export pass

bool Container::Export(Soup& output) {
    // A container with extensions writes only its own copy under "extensions", replacing any
    // earlier one, and exports no tags or children.
    if (extensions) {
        output.EnsureContainer();
        output.RemoveNamedTag("extensions");
        Soup shared = *extensions;
        output.SetNamedSoup("extensions", shared);
        return true;
    }
    output.EnsureContainer();
    bool result = true;
    for (const auto& tagPointer : tags) {
        Tag& tag = *tagPointer;
        if (Is(tag.name, "kind")) {
            // Lower-cased in place, so "Tunnel" becomes "tunnel" and then maps to "bridge".
            tag.value.ToLower();
            static const std::pair<const char*, const char*> kSelectedKinds[] = {
                {"double-track", "bridge"},  {"tunnel", "bridge"},
                {"chunky-track", "track"},   {"mesh-reducing-track", "track"},
                {"obsolete-track", "track"}, {"scenery-trackside", "scenery"}};
            // No mapped kind is itself a selector, so at most one pair applies.
            for (const auto& [selected, kind] : kSelectedKinds)
                if (Is(tag.value, selected))
                    tag.value = Nimb::PString(kind);
        }
        bool ok = true;
        switch (tag.typeCode) {
        case kTypeFloat:
            // Float, string and string-token tags are exported only while every earlier tag has
            // passed; after a failure they are neither checked nor written.
            if (result)
                ok = ExportFloat(tag, output);
            break;
        case kTypeString:
            if (result)
                ok = ExportString(tag, output);
            break;
        case kTypeStringToken:
            if (result)
                ok = ExportStringToken(tag, output);
            break;
        case kTypeInt:
            // Every other type is exported whatever earlier tags returned.
            ok = ExportInt(tag, output);
            break;
        case kTypeBool:
            ok = ExportBool(tag, output);
            break;
        case kTypeVector2:
            ok = ExportVector(tag, output, 2);
            break;
        case kTypeVector3:
            ok = ExportVector(tag, output, 3);
            break;
        case kTypeVector4:
            ok = ExportVector(tag, output, 4);
            break;
        case kTypeVector5:
            ok = ExportVector(tag, output, 5);
            break;
        case kTypeVector6:
            ok = ExportVector(tag, output, 6);
            break;
        case kTypeFloatList:
            ok = ExportFloatList(tag, output);
            break;
        case kTypeComboBox:
            ok = ExportComboBox(tag, output);
            break;
        case kTypeIntComboBox:
            ok = ExportIntComboBox(tag, output);
            break;
        case kTypeListBox:
            ok = ExportListBox(tag, output);
            break;
        case kTypeDoubleString:
            ok = ExportDoubleString(tag, output);
            break;
        case kTypeKUID:
            ok = ExportKUID(tag, output);
            break;
        case kTypeFilePath:
        case kTypeFilePathEdit:
            ok = ExportFilePath(tag, output);
            break;
        case kTypeStringKUID:
            ok = ExportStringKUID(tag, output);
            break;
        case kTypeKUIDBrowser:
            ok = ExportKUIDBrowser(tag, output);
            break;
        case kTypeStringKUIDBrowser:
            ok = ExportStringKUIDBrowser(tag, output);
            break;
        case kTypeUntyped:
            ok = ExportUntyped(tag, output);
            break;
        default:
            break;
        }
        // A failure does not stop the loop, so later tags still report their own problems.
        if (!ok)
            result = false;
    }
    ErrorHandler& errors = DataManager::Instance().Errors();
    for (const auto& child : children) {
        const std::string progress =
            std::string("now exporting the container ") + child->name.c_str();
        errors.LogProgress(progress.c_str(), nullptr);
        // A child's savingName, when set, is used in place of its name.
        const Nimb::PString under = child->savingName.IsEmpty() ? child->name : child->savingName;
        // Clears any earlier tag under that name before the new nested soup is set.
        output.RemoveNamedTag(under);
        Soup nested;
        nested.EnsureContainer();
        output.SetNamedSoup(under, nested);
        const bool exported = child->Export(nested);
        // Container rules run even when the child's export failed, and either failure fails the
        // whole export.
        const bool rules = child->RunContainerRules();
        if (!exported || !rules)
            result = false;
    }
    return result;
}

}  // namespace VETLib
