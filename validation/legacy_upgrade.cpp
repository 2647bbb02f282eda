// Legacy asset-config upgrade.
#include "validation/legacy_upgrade.h"

#include <cstdio>
#include <string>
#include <vector>

#include "assetdb/category_codes.h"
#include "engine/kernel/ansi_string.h"
#include "platform/ascii.h"
#include "tags/tag_names.h"
#include "validation/data_manager.h"
#include "validation/legacy_mesh_conversion.h"

namespace {

using namespace AssetTags;

const KUID kNullKUID;

std::string Format(const char* format, int n) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, n);
    return buffer;
}

using platform::EqualsIgnoreCaseASCII;

bool IsEmptyText(const Soup& config, const TagName& name) {
    return config.GetNamedText(name).empty();
}

Soup NewContainer() {
    Soup s;
    s.EnsureContainer();
    return s;
}

// Joins the values of a numbered list ("category-region-%d"), removing its
// tags; numbering may start at 0 or 1.
bool CollectNumberedList(Soup& config, const char* format, bool upper, bool plural,
                         std::string& out) {
    bool taken = false;
    for (int n = 0;; ++n) {
        TagName name = TagName::Intern(Format(format, n));
        std::string value = config.GetNamedText(name);
        if (value.empty()) {
            if (n == 0)
                continue;
            break;
        }
        if (upper)
            for (char& c : value)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
        if (plural && value.back() != 's')
            value += 's';
        if (!out.empty())
            out += ';';
        out += value;
        config.RemoveNamedTag(name);
        taken = true;
    }
    return taken;
}

void MoveIconToThumbnails(Soup& config) {
    if (!config.HasNamedTag(IconTexture) || config.HasNamedTag(Thumbnails))
        return;
    Soup entry = NewContainer();
    entry.SetNamedText(Image, config.GetNamedText(IconTexture));
    entry.SetNamedInt(Width, 64);
    entry.SetNamedInt(Height, 64);
    Soup thumbnails = NewContainer();
    thumbnails.SetNamedSoup(Zero, entry);
    config.SetNamedSoup(Thumbnails, thumbnails);
    config.RemoveNamedTag(IconTexture);
}

bool NeedsMeshTable(const Soup& config, const std::string& af) {
    return !af.empty() && !config.HasNamedTag(MeshTable);
}

void ConvertBogeyKind(Soup& config, const std::string& af) {
    if (NeedsMeshTable(config, af))
        ConvertBogeyMeshTable(config, af);
    config.RemoveNamedTag(Light);
}

void ConvertBehaviorKind(Soup& config, const std::string&) { MoveIconToThumbnails(config); }

// A texture asset names its texture file after the old asset file name.
void ConvertTextureKind(Soup& config, const std::string& af) {
    config.RemoveNamedTag(Rgb);
    if (!af.empty() && !config.HasNamedTag(Texture))
        config.SetNamedText(Texture, af + ".texture");
    config.RemoveNamedTag(Light);
}

void ConvertMeshKind(Soup& config, const std::string&) { config.RemoveNamedTag(Light); }

void ConvertJunctionKind(Soup& config, const std::string& af) {
    if (NeedsMeshTable(config, af))
        ConvertJunctionMeshTable(config);
}

// "track" and "road" go from every crossing, converted or not.
void ConvertCrossingKind(Soup& config, const std::string& af) {
    if (NeedsMeshTable(config, af))
        ConvertCrossingMeshTable(config);
    config.RemoveNamedTag(Track);
    config.RemoveNamedTag(Road);
}

void ConvertTurntableKind(Soup& config, const std::string& af) {
    if (NeedsMeshTable(config, af))
        ConvertTurntableMeshTable(config);
}

void ConvertTraincarKind(Soup& config, const std::string& af) {
    if (NeedsMeshTable(config, af))
        ConvertTraincarMeshTable(config, af);
    if (!config.HasNamedTag(Bogeys))
        ConvertBogeys(config);
    if (config.GetNamedTagType(RunningNumbers) == TagContainer)
        config.RemoveNamedTag(RunningNumbers);
}

// Only a track or bridge that had an asset file loses "height" and "mini".
void ConvertTrackKind(Soup& config, const std::string& af) {
    if (af.empty())
        return;
    config.RemoveNamedTag(Height);
    config.RemoveNamedTag(Mini);
}

void ConvertBridgeKind(Soup& config, const std::string& af) {
    if (!af.empty())
        config.RemoveNamedTag(Mini);
}

void ConvertSceneryKind(Soup& config, const std::string& af) {
    if (NeedsMeshTable(config, af))
        ConvertSceneryMeshTable(config, af);
    config.RemoveNamedTag(TagName("bendy"));
}

void ConvertBuildableKind(Soup& config, const std::string& af) {
    if (NeedsMeshTable(config, af))
        ConvertSceneryMeshTable(config, af);
}

// The single old "camera" becomes the next entry of "cameralist", padded
// with two zeros.
void MoveCameraToCameraList(Soup& config) {
    if (!config.HasNamedTag(Cameralist)) {
        Soup empty = NewContainer();
        config.SetNamedSoup(Cameralist, empty);
    }
    Soup list = config.GetNamedSoup(Cameralist);
    std::vector<float> values;
    config.GetNamedFloatArray(Camera, values);
    values.push_back(0.0f);
    values.push_back(0.0f);
    if (!list.IsNull())
        list.SetNamedFloatArray(
            TagName::Intern(Format("camera%d", static_cast<int>(list.CountTags()))), values);
    config.RemoveNamedTag(Camera);
}

void ConvertInteriorKind(Soup& config, const std::string& af) {
    if (NeedsMeshTable(config, af))
        ConvertInteriorMeshTable(config);
    if (config.HasNamedTag(Camera))
        MoveCameraToCameraList(config);
    if (!config.HasNamedTag(Cameradefault))
        config.SetNamedInt(Cameradefault, 0);
}

// The conversion of each kind that needs one; kinds compare ignoring case.
// af is the text of the former "asset-filename".
const struct KindRule {
    const char* kind;
    void (*convert)(Soup& config, const std::string& af);
} kKindRules[] = {
    {"bogey", ConvertBogeyKind},
    {"behavior", ConvertBehaviorKind},
    {"groundtexture", ConvertTextureKind},
    {"texture", ConvertTextureKind},
    {"mesh", ConvertMeshKind},
    {"mojunction", ConvertJunctionKind},
    {"mocrossing", ConvertCrossingKind},
    {"turntable", ConvertTurntableKind},
    {"traincar", ConvertTraincarKind},
    {"track", ConvertTrackKind},
    {"bridge", ConvertBridgeKind},
    {"scenery", ConvertSceneryKind},
    {"buildable", ConvertBuildableKind},
    {"interior", ConvertInteriorKind},
};

// "asset-filename" is consumed here: the kind conversions are its last use.
void ConvertKinds(Soup& config) {
    std::string af = config.GetNamedText(AssetFilename);
    config.RemoveNamedTag(AssetFilename);
    std::string kind = config.GetNamedText(Kind);
    for (const KindRule& rule : kKindRules)
        if (EqualsIgnoreCaseASCII(kind, rule.kind))
            rule.convert(config, af);
}

void NameEffectsAfterThemselves(Soup& config) {
    Soup table = config.GetNamedSoup(MeshTable);
    for (uint32_t i = 0, n = table.CountTags(); i < n; ++i) {
        Soup entry = table.GetIndexedSoup(i);
        if (entry.IsNull() || !entry.HasNamedTag(Effects))
            continue;
        Soup effects = entry.GetNamedSoup(Effects);
        for (uint32_t j = 0, m = effects.CountTags(); j < m; ++j) {
            Soup effect = effects.GetIndexedSoup(j);
            if (effect.IsNull())
                continue;
            if (effect.GetNamedText(Kind) == "name" && IsEmptyText(effect, Name))
                effect.SetNamedString(Name, effects.GetIndexedTagName(j));
        }
    }
}

void ConvertSoundLists(Soup& config) {
    Soup soundscript = config.GetNamedSoup(Soundscript);
    for (uint32_t i = 0, n = soundscript.CountTags(); i < n; ++i) {
        Soup entry = soundscript.GetIndexedSoup(i);
        if (entry.IsNull() || !entry.HasNamedTag(Sound))
            continue;
        Soup old = entry.GetNamedSoup(Sound);
        Soup fresh = NewContainer();
        for (uint32_t j = 0, m = old.CountTags(); j < m; ++j) {
            TagName name = old.GetIndexedTagName(j);
            std::string text = old.GetNamedText(name);
            if (!text.empty())
                fresh.SetNamedText(name, text);
            else
                fresh.SetNamedString(TagName::Intern(Format("%d", static_cast<int>(j))), name);
        }
        entry.RemoveNamedTag(Sound);
        entry.SetNamedSoup(Sound, fresh);
    }
}

}  // namespace

bool IsTopLevelTagName(const TagName& name) {
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    manager.LoadDefinitions();
    const Soup definitions = manager.GetDefinitions();
    for (uint32_t i = 0, n = definitions.CountTags(); i < n; ++i) {
        Soup definition = definitions.GetIndexedSoup(i);
        if (definition.IsNull() || definition.GetNamedInt(TopLevel, 0) == 0)
            continue;
        Soup allowed = definition.GetNamedSoup(Subpossibilities);
        for (uint32_t j = 0, m = allowed.CountTags(); j < m; ++j)
            if (allowed.GetIndexedTagName(j) == name)
                return true;
    }
    return false;
}

void RemoveDescriptionOverflowTags(Soup& config) {
    uint32_t count = config.CountTags();
    uint32_t i = 0;
    while (i < count && config.GetIndexedTagName(i).PString() != Description)
        ++i;
    if (i == count)
        return;
    std::vector<TagName> stray;
    for (++i; i < count; ++i) {
        TagName name = config.GetIndexedTagName(i);
        if (IsTopLevelTagName(name) || !config.GetIndexedSoup(i).IsNull())
            break;
        stray.push_back(name);
    }
    for (const TagName& name : stray)
        config.RemoveNamedTag(name);
}

void RemoveLegacyAssetTags(Soup& config) {
    config.RemoveNamedTag(TagName("asset"));
    for (uint32_t i = config.CountTags(); i-- > 0;) {
        TagName name = config.GetIndexedTagName(i);
        if (IsTopLevelTagName(name))
            continue;
        if (name.View().substr(0, 6) == "asset-")
            config.RemoveNamedTag(name);
    }
}

namespace {

// A "username" is taken from the old "name", or else from the asset file
// name, which stays until the kind conversions consume it.
void TakeUserName(Soup& config) {
    if (!IsEmptyText(config, Username))
        return;
    if (!IsEmptyText(config, Name)) {
        config.SetNamedText(Username, config.GetNamedText(Name));
        config.RemoveNamedTag(Name);
    } else if (!IsEmptyText(config, AssetFilename)) {
        config.SetNamedText(Username, config.GetNamedText(AssetFilename));
    }
}

// A map's region must be a KUID; the kind is compared exactly here, unlike
// everywhere else.
void RemoveMapRegionThatIsNoKUID(Soup& config) {
    if (config.GetNamedText(Kind) == "map" && config.GetNamedKUID(Region, kNullKUID) == kNullKUID)
        config.RemoveNamedTag(Region);
}

void RemoveCacheAndMarkerTags(Soup& config) {
    for (const Nimb::PString& name : {Thumbnail, DotCache, FilenameMarker, DirMarker})
        config.RemoveNamedTag(name);
}

void JoinRegionList(Soup& config) {
    std::string regions;
    if (CollectNumberedList(config, "category-region-%d", true, false, regions))
        config.SetNamedText(CategoryRegion, regions);
}

void JoinEraList(Soup& config) {
    std::string eras;
    if (CollectNumberedList(config, "category-era-%d", false, true, eras))
        config.SetNamedText(CategoryEra, eras);
}

void RemoveEmptyLicense(Soup& config) {
    if (IsEmptyText(config, License))
        config.RemoveNamedTag(License);
}

// A colour needs three comma-separated parts.
void RemoveShortColour(Soup& config) {
    if (!config.HasNamedTag(Rgb))
        return;
    Nimb::AnsiString rest(config.GetNamedText(Rgb).c_str());
    rest.Token(",");
    rest.Token(",");
    if (rest.IsEmpty())
        config.RemoveNamedTag(Rgb);
}

// The script keeps its text as written: the checker's script rule resolves a
// missing extension itself.
void RenameLibraryTags(Soup& config) {
    if (config.HasNamedTag(Scriptlibrary)) {
        config.SetNamedText(Script, config.GetNamedText(Scriptlibrary));
        config.RemoveNamedTag(Scriptlibrary);
    }
    if (config.HasNamedTag(Classlibrary)) {
        config.SetNamedText(Class, config.GetNamedText(Classlibrary));
        config.RemoveNamedTag(Classlibrary);
    }
}

// Font settings live in the name effects now (the scenery conversion has
// copied them there).
void RemoveFontTags(Soup& config) {
    config.RemoveNamedTag(Fontsize);
    config.RemoveNamedTag(Fontcolor);
}

// With a mesh table, the night mesh is one of its entries and every name
// effect needs a name.
void TidyMeshTable(Soup& config) {
    if (!config.HasNamedTag(MeshTable))
        return;
    config.RemoveNamedTag(Night);
    NameEffectsAfterThemselves(config);
}

// "region" belongs to maps only; "type" to nothing.
void RemoveTypeAndRegion(Soup& config) {
    config.RemoveNamedTag(Type);
    if (!EqualsIgnoreCaseASCII(config.GetNamedText(Kind), "map"))
        config.RemoveNamedTag(Region);
}

void ConvertSoundscript(Soup& config) {
    if (config.HasNamedTag(Soundscript))
        ConvertSoundLists(config);
}

// Only speed boards and signals have a "function"; trackside objects lose it.
void RemoveStrayFunction(Soup& config) {
    std::string kind = config.GetNamedText(Kind);
    if (EqualsIgnoreCaseASCII(kind, "mospeedboard"))
        config.RemoveNamedTag(TagName("function"));
    else if (config.HasNamedTag(Trackside) && !EqualsIgnoreCaseASCII(kind, "mosignal"))
        config.RemoveNamedTag(TagName("function"));
}

// Regions that meant "anywhere" become the world code "00".
const char* const kWorldRegions[] = {"EU", "any region in the world", "World Trees", "ALL"};

// An era, a class the category table knows for the kind, and a region.
void SetCategoryDefaults(Soup& config) {
    if (IsEmptyText(config, CategoryEra))
        config.SetNamedText(CategoryEra, "1800s");
    std::string kind = config.GetNamedText(Kind);
    std::string codes =
        LookupCategoryCodes(kind.c_str(), config.GetNamedText(CategoryClass).c_str()).Text();
    if (codes.empty())
        config.SetNamedText(CategoryClass, "ZX");
    std::string region = config.GetNamedText(CategoryRegion);
    bool world = region.empty();
    for (const char* name : kWorldRegions)
        world = world || EqualsIgnoreCaseASCII(region, name);
    if (world)
        config.SetNamedText(CategoryRegion, "00");
}

// Remarks, licences, foreign-language names and old version stamps, removed
// in this order.
const char* const kObsoleteTags[] = {
    ";",          "\"",           "rem",         "licence",  "disclaimer:", "licence:",
    "licence:-",  "name-ru",      "name-es",     "name-fr",  "name-pl",     "name-de",
    "name-it",    "name-cz",      "name-cn",     "name-nl",  "name-hu",     "origin",
    "objremarks", "origregion",   "orgname",     "origname", "ostik",       "company",
    "velmar",     "velmar_build", "velma-build", "version",  "obsolete"};

void RemoveObsoleteTags(Soup& config) {
    for (const char* name : kObsoleteTags)
        config.RemoveNamedTag(TagName(name));
}

// Tags written under another spelling, merged in this order. A replacing
// spelling wins over the tag it stands for; the others only fill a gap.
const struct Spelling {
    const char* from;
    const Nimb::PString& to;
    bool replaces;
} kSpellings[] = {
    {"auteur", Author, true},
    {"organization", Organisation, false},
    {"user-name", Username, false},
    {"name", Username, false},
    {"description:", Description, false},
};

void MergeOtherSpellings(Soup& config) {
    for (const Spelling& s : kSpellings) {
        TagName from(s.from);
        if (!config.HasNamedTag(from))
            continue;
        if (s.replaces || !config.HasNamedTag(s.to))
            config.SetNamedText(s.to, config.GetNamedText(from));
        config.RemoveNamedTag(from);
    }
}

// Stray words of hand-edited multi-line texts, removed in this order.
const char* const kStrayWords[] = {"by",      "you",       "this", "the",       "these", "-",
                                   "all",     "copyright", "use",  "have",      "check", "only",
                                   "keep",    "for",       "in",   "alternate", "feel",  "no",
                                   "contact", "created",   "//",   ";",         "*"};

void RemoveStrayWords(Soup& config) {
    for (const char* word : kStrayWords)
        config.RemoveNamedTag(TagName(word));
}

bool IsJunkName(std::string_view name) {
    if (name.empty())
        return true;
    if (name.find_first_of("\"'{}") != std::string_view::npos)
        return true;
    if (name.find_first_not_of('_') == std::string_view::npos)
        return true;
    return name.find_first_not_of("0123456789") == std::string_view::npos;
}

// Names no definition can hold: empty, quoted or braced, only underscores,
// only digits.
void RemoveJunkNames(Soup& config) {
    for (uint32_t i = config.CountTags(); i-- > 0;) {
        TagName name = config.GetIndexedTagName(i);
        if (IsJunkName(name.View()))
            config.RemoveNamedTag(name);
    }
}

// The conversion, rule after rule: each sees what the earlier ones left, so
// the order is part of the behaviour.
void (*const kConversionRules[])(Soup& config) = {
    TakeUserName,
    RemoveMapRegionThatIsNoKUID,
    RemoveCacheAndMarkerTags,
    JoinRegionList,
    JoinEraList,
    RemoveEmptyLicense,
    RemoveShortColour,
    RenameLibraryTags,
    ConvertKinds,
    RemoveFontTags,
    TidyMeshTable,
    RemoveTypeAndRegion,
    ConvertSoundscript,
    RemoveStrayFunction,
    SetCategoryDefaults,
    MoveIconToThumbnails,
    RemoveObsoleteTags,
    MergeOtherSpellings,
    RemoveDescriptionOverflowTags,
    RemoveLegacyAssetTags,
    RemoveStrayWords,
    RemoveJunkNames,
};

}  // namespace

void ConvertLegacyAssetConfig(Soup& config) {
    for (auto rule : kConversionRules)
        rule(config);
}

void UpgradeLegacyAssetConfig(Soup& config) {
    float build = VETLib::DataManager::Instance().GetAssetBuild();
    // The truncated gate compared unconverted (the build may lie outside an
    // int's range): trunc(x) < n exactly when x < n.
    const double gate = static_cast<double>(build) * 100.0;
    if (gate < 290.0) {
        ConvertLegacyAssetConfig(config);
        config.SetNamedFloat(VelmarBuild, 2.9f);
    }
    if (gate < 350.0) {
        for (const Nimb::PString& name : {CategoryRegion, CategoryEra})
            if (config.HasNamedTag(name) && IsEmptyText(config, name))
                config.RemoveNamedTag(name);
    }
}
