// Legacy asset-config upgrade.
#include "validation/legacy_upgrade.h"

#include <cstdio>
#include <string>
#include <vector>

#include "assetdb/category_codes.h"
#include "engine/kernel/ansi_string.h"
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

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsEmptyText(const Soup& config, const TagName& name) { return config.GetNamedText(name).empty(); }

Soup NewContainer() {
  Soup s;
  s.EnsureContainer();
  return s;
}

// Joins the values of a numbered list ("category-region-%d"), removing its
// tags; numbering may start at 0 or 1.
bool CollectNumberedList(Soup& config, const char* format, bool upper, bool plural, std::string& out) {
  bool taken = false;
  for (int n = 0;; ++n) {
    TagName name = TagName::Intern(Format(format, n));
    std::string value = config.GetNamedText(name);
    if (value.empty()) {
      if (n == 0) continue;
      break;
    }
    if (upper)
      for (char& c : value)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (plural && value.back() != 's') value += 's';
    if (!out.empty()) out += ';';
    out += value;
    config.RemoveNamedTag(name);
    taken = true;
  }
  return taken;
}

void MoveIconToThumbnails(Soup& config) {
  if (!config.HasNamedTag(IconTexture) || config.HasNamedTag(Thumbnails)) return;
  Soup entry = NewContainer();
  entry.SetNamedText(Image, config.GetNamedText(IconTexture));
  entry.SetNamedInt(Width, 64);
  entry.SetNamedInt(Height, 64);
  Soup thumbnails = NewContainer();
  thumbnails.SetNamedSoup(Zero, entry);
  config.SetNamedSoup(Thumbnails, thumbnails);
  config.RemoveNamedTag(IconTexture);
}

void ConvertKinds(Soup& config) {
  std::string af = config.GetNamedText(AssetFilename);
  config.RemoveNamedTag(AssetFilename);
  std::string k = config.GetNamedText(Kind);
  auto is = [&](const char* kind) { return EqualsNoCase(k, kind); };
  bool needsTable = !af.empty() && !config.HasNamedTag(MeshTable);

  if (is("bogey")) {
    if (needsTable) ConvertBogeyMeshTable(config, af);
    config.RemoveNamedTag(Light);
  }
  if (is("behavior")) MoveIconToThumbnails(config);
  if (is("groundtexture") || is("texture")) {
    config.RemoveNamedTag(Rgb);
    if (!af.empty() && !config.HasNamedTag(Texture)) config.SetNamedText(Texture, af + ".texture");
    config.RemoveNamedTag(Light);
  }
  if (is("mesh")) config.RemoveNamedTag(Light);
  if (is("mojunction") && !af.empty() && !config.HasNamedTag(MeshTable)) ConvertJunctionMeshTable(config);
  if (is("mocrossing")) {
    if (!af.empty() && !config.HasNamedTag(MeshTable)) ConvertCrossingMeshTable(config);
    config.RemoveNamedTag(Track);
    config.RemoveNamedTag(Road);
  }
  if (is("turntable") && !af.empty() && !config.HasNamedTag(MeshTable)) ConvertTurntableMeshTable(config);
  if (is("traincar")) {
    if (!af.empty() && !config.HasNamedTag(MeshTable)) ConvertTraincarMeshTable(config, af);
    if (!config.HasNamedTag(Bogeys)) ConvertBogeys(config);
    if (config.GetNamedTagType(RunningNumbers) == TagContainer) config.RemoveNamedTag(RunningNumbers);
  }
  if (!af.empty()) {
    if (is("track")) config.RemoveNamedTag(Height);
    if (is("track") || is("bridge")) config.RemoveNamedTag(Mini);
  }
  if (is("scenery")) {
    if (!af.empty() && !config.HasNamedTag(MeshTable)) ConvertSceneryMeshTable(config, af);
    config.RemoveNamedTag(TagName("bendy"));
  }
  if (is("buildable") && !af.empty() && !config.HasNamedTag(MeshTable)) ConvertSceneryMeshTable(config, af);
  if (is("interior")) {
    if (!af.empty() && !config.HasNamedTag(MeshTable)) ConvertInteriorMeshTable(config);
    if (config.HasNamedTag(Camera)) {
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
        list.SetNamedFloatArray(TagName::Intern(Format("camera%d", static_cast<int>(list.CountTags()))), values);
      config.RemoveNamedTag(Camera);
    }
    if (!config.HasNamedTag(Cameradefault)) config.SetNamedInt(Cameradefault, 0);
  }
}

void NameEffectsAfterThemselves(Soup& config) {
  Soup table = config.GetNamedSoup(MeshTable);
  for (uint32_t i = 0, n = table.CountTags(); i < n; ++i) {
    Soup entry = table.GetIndexedSoup(i);
    if (entry.IsNull() || !entry.HasNamedTag(Effects)) continue;
    Soup effects = entry.GetNamedSoup(Effects);
    for (uint32_t j = 0, m = effects.CountTags(); j < m; ++j) {
      Soup effect = effects.GetIndexedSoup(j);
      if (effect.IsNull()) continue;
      if (effect.GetNamedText(Kind) == "name" && IsEmptyText(effect, Name))
        effect.SetNamedString(Name, effects.GetIndexedTagName(j));
    }
  }
}

void ConvertSoundLists(Soup& config) {
  Soup soundscript = config.GetNamedSoup(Soundscript);
  for (uint32_t i = 0, n = soundscript.CountTags(); i < n; ++i) {
    Soup entry = soundscript.GetIndexedSoup(i);
    if (entry.IsNull() || !entry.HasNamedTag(Sound)) continue;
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

// Stray words of hand-edited multi-line texts, removed in this order.
const char* const kStrayWords[] = {"by", "you", "this", "the", "these", "-", "all", "copyright",
                                   "use", "have", "check", "only", "keep", "for", "in", "alternate",
                                   "feel", "no", "contact", "created", "//", ";", "*"};

const char* const kObsoleteTags[] = {
    ";", "\"", "rem", "licence", "disclaimer:", "licence:", "licence:-", "name-ru", "name-es",
    "name-fr", "name-pl", "name-de", "name-it", "name-cz", "name-cn", "name-nl", "name-hu", "origin",
    "objremarks", "origregion", "orgname", "origname", "ostik", "company", "velmar", "velmar_build",
    "velma-build", "version", "obsolete"};

bool IsJunkName(std::string_view name) {
  if (name.empty()) return true;
  if (name.find_first_of("\"'{}") != std::string_view::npos) return true;
  if (name.find_first_not_of('_') == std::string_view::npos) return true;
  return name.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool IsTopLevelTagName(const TagName& name) {
  const Soup& definitions = VETLib::DataManager::Instance().Definitions();
  for (uint32_t i = 0, n = definitions.CountTags(); i < n; ++i) {
    Soup definition = definitions.GetIndexedSoup(i);
    if (definition.IsNull() || definition.GetNamedInt(TopLevel, 0) == 0) continue;
    Soup allowed = definition.GetNamedSoup(Subpossibilities);
    for (uint32_t j = 0, m = allowed.CountTags(); j < m; ++j)
      if (allowed.GetIndexedTagName(j) == name) return true;
  }
  return false;
}

void RemoveDescriptionOverflowTags(Soup& config) {
  uint32_t count = config.CountTags();
  uint32_t i = 0;
  while (i < count && config.GetIndexedTagName(i).PString() != Description) ++i;
  if (i == count) return;
  std::vector<TagName> stray;
  for (++i; i < count; ++i) {
    TagName name = config.GetIndexedTagName(i);
    if (IsTopLevelTagName(name) || !config.GetIndexedSoup(i).IsNull()) break;
    stray.push_back(name);
  }
  for (const TagName& name : stray) config.RemoveNamedTag(name);
}

void RemoveLegacyAssetTags(Soup& config) {
  config.RemoveNamedTag(TagName("asset"));
  for (uint32_t i = config.CountTags(); i-- > 0;) {
    TagName name = config.GetIndexedTagName(i);
    if (IsTopLevelTagName(name)) continue;
    if (name.View().substr(0, 6) == "asset-") config.RemoveNamedTag(name);
  }
}

void ConvertLegacyAssetConfig(Soup& config) {
  // 1. User name.
  if (IsEmptyText(config, Username)) {
    if (!IsEmptyText(config, Name)) {
      config.SetNamedText(Username, config.GetNamedText(Name));
      config.RemoveNamedTag(Name);
    } else if (!IsEmptyText(config, AssetFilename)) {
      config.SetNamedText(Username, config.GetNamedText(AssetFilename));
    }
  }
  // 2. A map's region must be a KUID (kind compared exactly here).
  if (config.GetNamedText(Kind) == "map" && config.GetNamedKUID(Region, kNullKUID) == kNullKUID)
    config.RemoveNamedTag(Region);
  // 3.
  for (const Nimb::PString& name : {Thumbnail, DotCache, FilenameMarker, DirMarker}) config.RemoveNamedTag(name);
  // 4, 5. Numbered region and era lists.
  std::string regions;
  if (CollectNumberedList(config, "category-region-%d", true, false, regions))
    config.SetNamedText(CategoryRegion, regions);
  std::string eras;
  if (CollectNumberedList(config, "category-era-%d", false, true, eras)) config.SetNamedText(CategoryEra, eras);
  // 6.
  if (IsEmptyText(config, License)) config.RemoveNamedTag(License);
  // 7. A colour needs three parts.
  if (config.HasNamedTag(Rgb)) {
    Nimb::AnsiString rest(config.GetNamedText(Rgb).c_str());
    rest.Token(",");
    rest.Token(",");
    if (rest.IsEmpty()) config.RemoveNamedTag(Rgb);
  }
  // 8, 9.
  if (config.HasNamedTag(Scriptlibrary)) {
    config.SetNamedText(Script, config.GetNamedText(Scriptlibrary));
    config.RemoveNamedTag(Scriptlibrary);
  }
  if (config.HasNamedTag(Classlibrary)) {
    config.SetNamedText(Class, config.GetNamedText(Classlibrary));
    config.RemoveNamedTag(Classlibrary);
  }
  // 10. The script keeps its text as written: the checker's script rule
  // resolves a missing extension itself.
  // 11.
  ConvertKinds(config);
  std::string k = config.GetNamedText(Kind);
  // 12, 13.
  config.RemoveNamedTag(Fontsize);
  config.RemoveNamedTag(Fontcolor);
  if (config.HasNamedTag(MeshTable)) {
    config.RemoveNamedTag(Night);
    NameEffectsAfterThemselves(config);
  }
  // 14, 15.
  config.RemoveNamedTag(Type);
  if (!EqualsNoCase(k, "map")) config.RemoveNamedTag(Region);
  // 16.
  if (config.HasNamedTag(Soundscript)) ConvertSoundLists(config);
  // 17.
  if (EqualsNoCase(k, "mospeedboard"))
    config.RemoveNamedTag(TagName("function"));
  else if (config.HasNamedTag(Trackside) && !EqualsNoCase(k, "mosignal"))
    config.RemoveNamedTag(TagName("function"));
  // 18. Category defaults.
  if (IsEmptyText(config, CategoryEra)) config.SetNamedText(CategoryEra, "1800s");
  std::string codes = LookupCategoryCodes(k.c_str(), config.GetNamedText(CategoryClass).c_str()).Text();
  if (codes.empty()) config.SetNamedText(CategoryClass, "ZX");
  std::string region = config.GetNamedText(CategoryRegion);
  if (region.empty() || EqualsNoCase(region, "EU") || EqualsNoCase(region, "any region in the world") ||
      EqualsNoCase(region, "World Trees") || EqualsNoCase(region, "ALL"))
    config.SetNamedText(CategoryRegion, "00");
  // 19.
  MoveIconToThumbnails(config);
  // 20.
  for (const char* name : kObsoleteTags) config.RemoveNamedTag(TagName(name));
  // 21. Duplicates under other spellings.
  if (config.HasNamedTag(TagName("auteur"))) {
    config.SetNamedText(Author, config.GetNamedText(TagName("auteur")));
    config.RemoveNamedTag(TagName("auteur"));
  }
  const struct {
    const char* from;
    TagName to;
  } spellings[] = {{"organization", Organisation}, {"user-name", Username}, {"name", Username},
                   {"description:", Description}};
  for (const auto& s : spellings) {
    TagName from(s.from);
    if (!config.HasNamedTag(from)) continue;
    if (!config.HasNamedTag(s.to)) config.SetNamedText(s.to, config.GetNamedText(from));
    config.RemoveNamedTag(from);
  }
  // 22, 23, 24.
  RemoveDescriptionOverflowTags(config);
  RemoveLegacyAssetTags(config);
  for (const char* word : kStrayWords) config.RemoveNamedTag(TagName(word));
  // 25. Names no definition can hold.
  for (uint32_t i = config.CountTags(); i-- > 0;) {
    TagName name = config.GetIndexedTagName(i);
    if (IsJunkName(name.View())) config.RemoveNamedTag(name);
  }
}

void UpgradeLegacyAssetConfig(Soup& config) {
  float build = VETLib::DataManager::Instance().CurrentBuild();
  // The truncated gate compared unconverted (the build may lie outside an
  // int's range): trunc(x) < n exactly when x < n.
  const double gate = static_cast<double>(build) * 100.0;
  if (gate < 290.0) {
    ConvertLegacyAssetConfig(config);
    config.SetNamedFloat(VelmarBuild, 2.9f);
  }
  if (gate < 350.0) {
    for (const Nimb::PString& name : {CategoryRegion, CategoryEra})
      if (config.HasNamedTag(name) && IsEmptyText(config, name)) config.RemoveNamedTag(name);
  }
}
