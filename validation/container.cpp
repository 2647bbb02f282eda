// The checker's container model: the root entry, reading definitions with
// their templates, the tag-by-tag check that builds the model, and the
// configuration entry.
#include "validation/container.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "foundation/data/results_log.h"
#include "foundation/diagnostics/log.h"
#include "tags/tag_names.h"
#include "validation/container_support.h"
#include "validation/data_manager.h"
#include "validation/legacy_mesh_conversion.h"
#include "validation/legacy_upgrade.h"

namespace VETLib {

namespace {

// Number of Container objects alive: the constructor raises it, the destructor lowers it, and
// LiveCount reads it.
std::atomic<int32_t> gLiveContainers{0};

// Compares only the prefix's length, so an empty prefix matches any text.
bool HasPrefix(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The name of the sequence entry a numbered tag falls back to ("track12" ->
// "track0", "ab5" -> "ab0"), or empty when the name is not numbered.
std::string SequenceName(const std::string& n) {
    // Two trailing digits are dropped only when the name is longer than three characters:
    // "track123" gives "track10", while "a12" keeps its first digit and gives "a10".
    if (n.size() > 3 && IsDigit(n[n.size() - 1]) && IsDigit(n[n.size() - 2]))
        return n.substr(0, n.size() - 2) + "0";
    if (n.size() >= 3 && IsDigit(n.back()))
        return n.substr(0, n.size() - 1) + "0";
    return std::string();
}

// Compulsory tags that are not reported missing when the container already holds a tag named
// "file"; see the end of CheckTags.
const char* const kTrailingSmokeTags[] = {"lifetime", "maxsize", "minsize", "rate", "velocity"};

}  // namespace

// Hundredths of a build, used for every build comparison here. The added 0.1 lifts a float stored
// just under its hundredth, as 2.9f is at about 289.99999 after scaling, before ClampToInt
// converts it.
int32_t BuildHundredths(float build) { return ClampToInt(double(build) * 100.0 + 0.1); }

// ---- life cycle

Container::Container() { ++gLiveContainers; }

// Order matters: findings records and the mesh go before the tag lists, and the children are moved
// out of the list before being destroyed, so each child's own search of this list below finds
// nothing and leaves their deletion to the moved vector. A container still listed in its parent
// releases its slot before erasing it, so the parent's unique_ptr does not delete it a second
// time. Only a root clears the manager's caches and the three named registries.
Container::~Container() {
    extensions.reset();
    if (ErrorHandler* errors = CurrentErrorHandler())
        errors->RemoveContainerRecord(this);
    DataManager* manager = DataManager::Current();
    if (manager)
        manager->ReleaseContainerMesh(this);
    --gLiveContainers;
    tags.clear();
    priorityTags.clear();
    optionalTags.clear();
    if (manager)
        manager->UnregisterChildContainer(this);
    // Taken out of the list first, so a child's search of it finds nothing.
    std::vector<std::unique_ptr<Container>> owned = std::move(children);
    children.clear();
    owned.clear();
    if (parent) {
        auto& siblings = parent->children;
        auto it = std::find_if(siblings.begin(), siblings.end(),
                               [this](const auto& child) { return child.get() == this; });
        if (it != siblings.end()) {
            (void)it->release();  // being destroyed already
            siblings.erase(it);
        }
    } else if (manager) {
        manager->ReleaseCaches();
        for (const char* registry : {"mesh-table", "attached-track", "queues"})
            manager->ClearSecondRegistry(Nimb::PString(registry));
    }
}

int32_t Container::LiveCount() { return gLiveContainers.load(); }

// Follows parent pointers to the container that has none; a container without a parent is its own
// root.
Container* Container::Root() {
    Container* root = this;
    while (root->parent)
        root = root->parent;
    return root;
}

// Number of ancestors: 0 for the root, 1 for its direct child. CheckTags compares a child's depth,
// Depth()+1, with kMaxContainerDepth.
int Container::Depth() const {
    int depth = 0;
    for (const Container* c = parent; c; c = c->parent)
        ++depth;
    return depth;
}

// Attaches the finding to the tag when one is given, else to the owner container, else to no
// object; every severity other than kSeverityError is logged as a warning.
void Container::Report(int32_t severity, const char* key,
                       const std::vector<std::pair<std::string, std::string>>& fields,
                       const Tag* tag, const Container* owner) {
    ErrorHandler& errors = DataManager::Instance().Errors();
    const Nimb::PString text = FillInterfaceText(key, fields);
    if (severity == kSeverityError) {
        if (tag)
            errors.AddError(text, tag);
        else if (owner)
            errors.AddError(text, owner);
        else
            errors.AddError(text);
    } else if (tag) {
        errors.AddWarning(text, tag);
    } else if (owner) {
        errors.AddWarning(text, owner);
    } else {
        errors.AddWarning(text);
    }
}

// ---- the root entry

bool Container::Validate(Soup& config) {
    DataManager& manager = DataManager::Instance();
    manager.LoadDefinitions();
    // A missing build tag reads as 1.3, and 0.001 is added to every build: with no tag,
    // BuildHundredths(1.301f) is 130, under 290, so the obsolete-asset warning is logged.
    const float build = config.GetNamedFloat(AssetTags::VelmarBuild, 1.3f) + 0.001f;
    manager.SetAssetBuild(build);
    if (BuildHundredths(build) < 290)
        Report(kSeverityWarning, "$vet_obsolete_asset", {{"LOWEST_VELMARBUILD", "2.9"}});
    // The config is upgraded before any of the tags below are read from it.
    UpgradeLegacyAssetConfig(config);

    const std::string kind = config.GetNamedText("kind");
    if (kind.empty()) {
        Report(kSeverityError, "$vet_container_nokindtag", {});
        return false;
    }
    // A bridge whose height exceeds 0.001 is checked as "tunnel", one within 0.001 of zero as
    // "double-track", and a lower one stays "bridge"; a missing height reads as 0 and so gives
    // "double-track".
    std::string selected = kind;
    if (kind == "bridge") {
        const float height = config.GetNamedFloat("height", 0.0f);
        if (height > 0.001f)
            selected = "tunnel";
        else if (height >= -0.001f)
            selected = "double-track";
    } else if (kind == "track" && ClampToInt(double(build) * 100.0) < 290) {
        // Tracks under build 2.9 pick a definition by mesh tag, chunky_mesh tested first; with
        // neither tag they become "obsolete-track".
        if (config.HasNamedTag("chunky_mesh"))
            selected = "chunky-track";
        else if (config.HasNamedTag("unit_mesh"))
            selected = "mesh-reducing-track";
        else
            selected = "obsolete-track";
    } else if (kind == "scenery" && config.HasNamedTag("trackside")) {
        selected = "scenery-trackside";
    }

    // The lookup lowercases the chosen name and accepts only a definition marked "top-level".
    Soup definition = LookupKindDefinition(selected);
    if (!IsValidContainer(definition)) {
        Report(kSeverityError, "$vet_container_nokindspecification", {});
        return false;
    }
    // The root's fields are set only once the definition is found, so an early false return leaves
    // them unchanged.
    tagData = config;
    definitions = manager.GetDefinitions();
    parent = nullptr;
    index = 0;
    name = Nimb::PString(selected.c_str());
    typeName = name;
    isRoot = true;
    // The model lists and container rules come from the definition before CheckTags walks the
    // config against it.
    ReadDefinition(definition);
    AddContainerRules(definition, *this);
    // The manager's alias flag is set and a warning logged, but the check carries on.
    if (config.HasNamedTag("alias")) {
        manager.aliasFlag = true;
        Report(kSeverityWarning, "$vet_container_alias", {});
    }
    return CheckTags(config, definition, *this);
}

// Hands back a Copy of the entry from the manager's definitions, not the entry itself; an unknown
// name gives an empty Soup.
Soup Container::GetDefinition(const Nimb::PString& definitionName) {
    DataManager& manager = DataManager::Instance();
    manager.LoadDefinitions();
    Soup found = manager.GetDefinitions().GetNamedSoup(definitionName);
    if (found.IsNull())
        return Soup();
    Soup copy;
    copy.Copy(found);
    return copy;
}

Soup Container::LookupKindDefinition(const std::string& kind) {
    Nimb::PString lower(kind.c_str());
    lower.ToLower();
    // Two tries: a name not found, or found without a nonzero "top-level", triggers
    // LoadDefinitions before the second try, and a failed second try gives an empty Soup.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Soup definition = GetDefinition(lower);
        if (IsValidContainer(definition) && definition.GetNamedInt("top-level", 0) != 0)
            return definition;
        DataManager::Instance().LoadDefinitions();  // once per run
    }
    return Soup();
}

// ---- definitions and their templates

Soup Container::EnterInherited(InheritWalk& walk, const Nimb::PString& templateName,
                               const char* routine) {
    // Each problem is logged once a check, keyed by its kind and name.
    std::set<std::string>& reported = Root()->reportedInherit_;
    // Three guards, each giving an empty Soup: a template already on the current chain (a cycle
    // such as A inherits B inherits A), a chain already kMaxInheritDepth long, and more than
    // kMaxInheritedDefinitions templates read in this walk. The count key carries no name, so its
    // message is logged once whatever template trips it.
    const std::string named = templateName.c_str();
    if (std::find(walk.chain.begin(), walk.chain.end(), templateName) != walk.chain.end()) {
        if (reported.insert("repeat:" + named).second)
            VelmarLogError(
                "VETLib::Container::%s> definition \"%s\" inherits itself; not "
                "followed again",
                routine, named.c_str());
        return Soup();
    }
    if (walk.chain.size() >= size_t(kMaxInheritDepth)) {
        if (reported.insert("depth:" + named).second)
            VelmarLogError(
                "VETLib::Container::%s> inheriting \"%s\" goes deeper than %d "
                "definitions; not followed",
                routine, named.c_str(), kMaxInheritDepth);
        return Soup();
    }
    if (++walk.read > kMaxInheritedDefinitions) {
        if (reported.insert("count:").second)
            VelmarLogError(
                "VETLib::Container::%s> more than %d inherited definitions at \"%s\"; "
                "the rest are not followed",
                routine, kMaxInheritedDefinitions, named.c_str());
        return Soup();
    }
    Soup definition = GetDefinition(templateName);
    // Only a valid definition is pushed, matching the callers, which pop only after their own
    // IsValidContainer test passes; this keeps push and pop paired.
    if (IsValidContainer(definition))
        walk.chain.push_back(templateName);
    return definition;
}

void Container::ResolveInheritance(Soup& subs, Soup& arrays, Soup& elements, const Soup& inherit,
                                   InheritWalk& walk) {
    // Depth first: a template's own ancestors are merged into subs, arrays and elements before the
    // template itself. Every name goes into inheritedNames, including ones a guard refused or that
    // name no definition.
    for (uint32_t i = 0, n = inherit.CountTags(); i < n; ++i) {
        const Nimb::PString templateName = inherit.GetIndexedTagName(i);
        Soup d = EnterInherited(walk, templateName, "ResolveInheritance");
        inheritedNames.push_back(templateName);
        if (!IsValidContainer(d))
            continue;
        Soup deeper = d.GetNamedSoup("inherit");
        if (IsValidContainer(deeper))
            ResolveInheritance(subs, arrays, elements, deeper, walk);
        SetChildrenInto(subs, d.GetNamedSoup("subpossibilities"));
        SetChildrenInto(arrays, d.GetNamedSoup("tagarray"));
        Soup arrayElement = d.GetNamedSoup("array-element");
        if (IsValidContainer(arrayElement))
            SetTextsInto(elements, arrayElement);
        walk.chain.pop_back();
    }
}

void Container::ReadDefinition(const Soup& definition) {
    Soup subs, arrays, elements;
    subs.EnsureContainer();
    arrays.EnsureContainer();
    elements.EnsureContainer();
    // Inherited entries are merged first, and the definition's own entries after them.
    Soup inherit = definition.GetNamedSoup("inherit");
    if (IsValidContainer(inherit)) {
        InheritWalk walk;
        ResolveInheritance(subs, arrays, elements, inherit, walk);
    }
    SetChildrenInto(subs, definition.GetNamedSoup("subpossibilities"));
    SetChildrenInto(arrays, definition.GetNamedSoup("tagarray"));
    SetTextsInto(elements, definition.GetNamedSoup("array-element"));

    // Turns the merged subpossibilities into the model. An "element" entry registers its element
    // type once under its name, and when compulsory also as an expected container definition. A
    // non-compulsory "value" entry becomes an optional tag with its default and rules. Entries
    // that are not containers or have empty names are skipped.
    for (uint32_t i = 0, n = subs.CountTags(); i < n; ++i) {
        const Nimb::PString entryName = subs.GetIndexedTagName(i);
        Soup entry = subs.GetIndexedSoup(i);
        if (!IsValidContainer(entry) || entryName.IsEmpty())
            continue;
        const std::string kind = entry.GetNamedText("kind");
        if (kind == "element") {
            const Nimb::PString elementType = entry.GetNamedString("element-type");
            if (entry.GetNamedInt("compulsory", 0) != 0)
                AddContainerDefinition(elementType);
            AddTagDefinitionOnce(entryName, elementType);
        } else if (kind == "value" && entry.GetNamedInt("compulsory", 0) == 0) {
            // No config is passed, so the value comes from the entry's default alone, and no
            // optional tag is removed.
            if (std::unique_ptr<Tag> tag = AddTagDefinition(*this, entryName, entry, nullptr)) {
                tag->ReadValidationRules(entry);
                optionalTags.push_back(std::move(tag));
            }
        }
    }
    // tagArray keeps its earlier value when neither the definition nor its templates give a
    // tagarray.
    if (arrays.CountTags() > 0)
        tagArray = arrays;
    // Array elements go in under an empty name, which AddTagDefinitionOnce never deduplicates, so
    // each type here is added.
    for (uint32_t i = 0, n = elements.CountTags(); i < n; ++i)
        AddTagDefinitionOnce(Nimb::PString(),
                             elements.GetNamedString(elements.GetIndexedTagName(i)));
}

void Container::CollectInheritedRules(Soup& rules, const Soup& definition, InheritWalk& walk) {
    Soup inherit = definition.GetNamedSoup("inherit");
    // The same guards and chain as ResolveInheritance, in a walk of its own; a template's
    // ancestors add their "validation" children before the template does.
    for (uint32_t i = 0, n = inherit.CountTags(); i < n; ++i) {
        Soup d = EnterInherited(walk, inherit.GetIndexedTagName(i), "CollectInheritedRules");
        if (!IsValidContainer(d))
            continue;
        if (d.HasNamedTag("inherit"))
            CollectInheritedRules(rules, d, walk);
        SetChildrenInto(rules, d.GetNamedSoup("validation"));
        walk.chain.pop_back();
    }
}

void Container::AddContainerRules(const Soup& definition, Container& target) {
    // The list starts from the definition's own "validation" block, or from an empty container
    // when there is none, and inherited blocks are merged in after.
    Soup rules = definition.GetNamedSoup("validation");
    if (rules.IsNull())
        rules.EnsureContainer();
    InheritWalk walk;
    CollectInheritedRules(rules, definition, walk);
    const std::vector<ContainerRule>& table = ContainerRuleTable();
    for (uint32_t i = 0, n = rules.CountTags(); i < n; ++i) {
        const Nimb::PString ruleName = rules.GetIndexedTagName(i);
        // Only names found in ContainerRuleTable become rules, matched to the first equal entry;
        // other names are dropped without a finding.
        for (const ContainerRule& rule : table)
            if (rule.name == ruleName) {
                target.AddContainerRule(rule.check, rules.GetIndexedSoup(i));
                break;
            }
    }
}

void Container::AddContainerRule(ContainerRuleFunction rule, const Soup& arguments) {
    ruleFunctions.push_back(rule);
    ruleArguments.push_back(arguments);
}

bool Container::RunContainerRules() {
    bool ok = true;
    // Every rule runs even after one fails, so all findings are logged. The result is false when
    // any rule returned false, and true when there are no rules.
    for (size_t i = 0; i < ruleFunctions.size(); ++i)
        if (!ruleFunctions[i](*this, ruleArguments[i]))
            ok = false;
    return ok;
}

void Container::AddTagDefinitionOnce(const Nimb::PString& entryName, const Nimb::PString& type) {
    // An empty name is never deduplicated. typeNames and typeDefinitions grow together, so an
    // index into one is an index into the other, with an empty Soup for an unknown type.
    if (!entryName.IsEmpty() &&
        std::find(typeNames.begin(), typeNames.end(), entryName) != typeNames.end())
        return;
    typeNames.push_back(entryName);
    typeDefinitions.push_back(GetDefinition(type));
}

void Container::AddContainerDefinition(const Nimb::PString& type) {
    elementDefinitions.push_back(GetDefinition(type));
}

bool Container::IsAssetBuildAtLeast(float version) const {
    // Both sides in hundredths: an asset at build 2.9 stores 2.901, which gives 290, so
    // IsAssetBuildAtLeast(2.9f) is true.
    return BuildHundredths(DataManager::Instance().GetAssetBuild()) >= BuildHundredths(version);
}

// ---- the model's lists

void Container::AddTag(std::unique_ptr<Tag> tag) {
    // "kuid" and "username", in any case, are held apart and put at the front of tags by
    // MergePriorityTags at the end of CheckTags. Until then HasTagNamed, which scans tags only,
    // does not see them.
    if (tag->name.EqualsIgnoreCase("kuid") || tag->name.EqualsIgnoreCase("username"))
        priorityTags.push_back(std::move(tag));
    else
        tags.push_back(std::move(tag));
}

void Container::MergePriorityTags() {
    // Inserting at the front shifts every position, so the name index, which records how many
    // leading tags it has seen, is rebuilt from scratch on the next HasTagNamed.
    tags.insert(tags.begin(), std::make_move_iterator(priorityTags.begin()),
                std::make_move_iterator(priorityTags.end()));
    priorityTags.clear();
    tagNames_.clear();
    indexedTags_ = 0;
}

bool Container::HasTagNamed(const Nimb::PString& tagName) {
    // The set caches the names of the first indexedTags_ tags. Each call adds only tags appended
    // since the last one, and starts over if the list shrank below that count. Names are compared
    // by Node(), not by text.
    if (indexedTags_ > tags.size()) {
        tagNames_.clear();
        indexedTags_ = 0;
    }
    for (; indexedTags_ < tags.size(); ++indexedTags_)
        tagNames_.insert(tags[indexedTags_]->name.Node());
    return tagNames_.count(tagName.Node()) != 0;
}

void Container::RemoveOptionalTag(const Nimb::PString& tagName) {
    // Removes only the first optional tag with that exact name.
    auto it = std::find_if(optionalTags.begin(), optionalTags.end(),
                           [&](const auto& tag) { return tag->name == tagName; });
    if (it != optionalTags.end())
        optionalTags.erase(it);
}

void Container::AddChild(std::unique_ptr<Container> child) { children.push_back(std::move(child)); }

std::unique_ptr<Container> Container::CreateChildContainer(const Nimb::PString& childName,
                                                           Container* owner,
                                                           const Nimb::PString& type,
                                                           int32_t childIndex, const Soup& config) {
    // The child is returned unowned: the caller must AddChild it, or it is destroyed with the
    // returned pointer. Its tagData is the config passed in, which in CheckTags is the enclosing
    // container's config. An unknown type reports against owner and gives nullptr.
    Soup definition = GetDefinition(type);
    if (!IsValidContainer(definition)) {
        Report(kSeverityError, "$vet_container_nocontainerdefinition",
               {{"CONT_NAME", childName.c_str()}}, nullptr, owner);
        return nullptr;
    }
    auto child = std::make_unique<Container>();
    child->name = childName;
    child->parent = owner;
    child->typeName = type;
    child->index = childIndex;
    child->definitions = DataManager::Instance().GetDefinitions();
    child->tagData = config;
    child->savingName = definition.GetNamedString("savingname");
    return child;
}

void Container::SetExtensions(const Soup& source) {
    // Keeps its own copy of source, replacing any earlier one.
    auto copy = std::make_unique<Soup>();
    copy->Copy(source);
    extensions = std::move(copy);
}

// ---- the tag-by-tag check

Soup Container::FindSubPossibility(const Soup& definition, const Nimb::PString& entryName) {
    // Tried in order: the named subpossibility; the definition's "array-element" for any name;
    // and, for numeric names only, the first subpossibility with a nonzero "numarray". "3" and
    // "3x" parse to 3 and qualify, and "0" qualifies by the exact test, while "abc" and "00" parse
    // to 0 and give an empty Soup.
    Soup subs = definition.GetNamedSoup("subpossibilities");
    Soup entry = subs.GetNamedSoup(entryName);
    if (IsValidContainer(entry))
        return entry;
    if (definition.HasNamedTag("array-element"))
        return definition.GetNamedSoup("array-element");
    const char* text = entryName.c_str();
    if (entryName.IsEmpty() || (std::strcmp(text, "0") != 0 && std::strtol(text, nullptr, 10) == 0))
        return Soup();
    for (uint32_t i = 0, n = subs.CountTags(); i < n; ++i) {
        Soup candidate = subs.GetIndexedSoup(i);
        if (IsValidContainer(candidate) && candidate.GetNamedInt("numarray", 0) != 0)
            return candidate;
    }
    return Soup();
}

bool Container::FindTagDefinition(const Soup& definition, const Nimb::PString& entryName,
                                  Container& target, Soup& out) {
    // Falls back by name prefix: "string-table-" plus anything uses the "string-table"
    // subpossibility, and any name starting with "smoke" uses the global "smoke" definition,
    // reporting against target when that is missing.
    out = FindSubPossibility(definition, entryName);
    if (IsValidContainer(out))
        return true;
    if (HasPrefix(entryName.c_str(), "string-table-")) {
        out = FindSubPossibility(definition, Nimb::PString("string-table"));
        return IsValidContainer(out);
    }
    if (HasPrefix(entryName.c_str(), "smoke")) {
        out = GetDefinition(Nimb::PString("smoke"));
        if (IsValidContainer(out))
            return true;
        Report(kSeverityError, "$vet_container_nosmoke", {}, nullptr, &target);
        return false;
    }
    return false;
}

Soup Container::FindValueDefinition(const Nimb::PString& entryName, const Soup& definition,
                                    const std::vector<Soup>& templates) {
    // Each name once: every conversion to a tag name takes a pool reference.
    const TagName wanted(entryName);
    const TagName subpossibilities(AssetTags::Subpossibilities);
    const TagName tagarray(AssetTags::Tagarray);
    Soup own = definition.GetNamedSoup(subpossibilities).GetNamedSoup(wanted);
    if (IsValidContainer(own))
        return own;
    // Each template is tried in order, and a template with a "tagarray" returns it at once, so it
    // wins over a named entry in a later template. With no match, the definition's own tagarray is
    // returned, which may be empty.
    for (const Soup& tmpl : templates) {
        Soup entry = tmpl.GetNamedSoup(subpossibilities).GetNamedSoup(wanted);
        if (IsValidContainer(entry))
            return entry;
        Soup array = tmpl.GetNamedSoup(tagarray);
        if (IsValidContainer(array))
            return array;
    }
    return definition.GetNamedSoup(tagarray);
}

std::string Container::SelectContainerType(const Soup& definition, const std::string& kind) {
    // Scans container-type0 up to container-type(N-1), N being the definition's tag count, for the
    // first type whose text contains kind; kind "engine" picks "steam-engine". An empty kind
    // matches the first non-empty type, and with no match container-type0 is used.
    for (uint32_t i = 0, n = definition.CountTags(); i < n; ++i) {
        const std::string key = "container-type" + std::to_string(i);
        const std::string type = definition.GetNamedText(key.c_str());
        if (!type.empty() && type.find(kind) != std::string::npos)
            return type;
    }
    return definition.GetNamedText("container-type0");
}

namespace {
void CollectCompulsory(const Soup& definition, std::map<Nimb::PString, float>& compulsory,
                       bool elements) {
    // Records each subpossibility whose "compulsory" version is above 0: those with an
    // "element-type" when elements is true, and those without it when false. A later call
    // overwrites the version for the same name, so in CheckTags a direct template's version
    // replaces the definition's.
    Soup subs = definition.GetNamedSoup("subpossibilities");
    for (uint32_t i = 0, n = subs.CountTags(); i < n; ++i) {
        Soup entry = subs.GetIndexedSoup(i);
        if (!IsValidContainer(entry))
            continue;
        const float version = entry.GetNamedFloat("compulsory", 0.0f);
        if (!(version > 0.0f) || entry.GetNamedText("element-type").empty() == elements)
            continue;
        compulsory[subs.GetIndexedTagName(i)] = version;
    }
}
}  // namespace

void Container::CollectCompulsoryTags(const Soup& definition,
                                      std::map<Nimb::PString, float>& compulsory) {
    CollectCompulsory(definition, compulsory, false);
}

void Container::CollectCompulsoryElements(const Soup& definition,
                                          std::map<Nimb::PString, float>& compulsory) {
    CollectCompulsory(definition, compulsory, true);
}

void Container::ReadObsoleteTags(Soup& definition) {
    const int32_t build = BuildHundredths(DataManager::Instance().GetAssetBuild());
    Soup obsolete = definition.GetNamedSoup("obsolete-tag");
    // An obsolete tag still counts as a subpossibility while the asset's build is below its
    // "obsolete-version" (2.6 when absent): at build 2.5, 250 < 260, so it is copied in. From that
    // version on its name is only listed on the root, where CheckTags can turn its
    // missing-definition error into a warning.
    for (uint32_t i = 0, n = obsolete.CountTags(); i < n; ++i) {
        const Nimb::PString entryName = obsolete.GetIndexedTagName(i);
        Soup entry = obsolete.GetIndexedSoup(i);
        const float version = entry.GetNamedFloat("obsolete-version", 2.6f);
        if (build < BuildHundredths(version)) {
            Soup subs = definition.GetNamedSoup("subpossibilities");
            if (subs.IsNull()) {
                subs.EnsureContainer();
                definition.SetNamedSoup("subpossibilities", subs);
            }
            SetChild(subs, entryName, obsolete, i);
        } else {
            Root()->obsoleteNames.push_back(entryName);
        }
    }
}

std::unique_ptr<Tag> Container::CreateTag(int32_t tagIndex, Container* owner,
                                          const Nimb::PString& tagName) {
    auto tag = std::make_unique<Tag>();
    tag->index = tagIndex;
    tag->owner = owner;
    tag->name = tagName;
    return tag;
}

std::unique_ptr<Tag> Container::AddTagDefinition(Container& target, const Nimb::PString& tagName,
                                                 const Soup& definition, const Soup* config) {
    // Returns nullptr when target already holds a tag of that name in tags. The new tag's index is
    // the current tags count.
    if (target.HasTagNamed(tagName))
        return nullptr;
    std::unique_ptr<Tag> tag = CreateTag(int32_t(target.tags.size()), &target, tagName);
    Nimb::PString value = config ? Nimb::PString(config->GetNamedString(tagName)) : Nimb::PString();
    // An empty config value falls back to the definition's "default", where "parent" means the
    // container's name: a missing tag with default "parent" in a container named "bogey" gets
    // "bogey".
    if (value.IsEmpty() && definition.HasNamedTag(AssetTags::Default)) {
        value = definition.GetNamedString(AssetTags::Default);
        if (std::strcmp(value.c_str(), "parent") == 0)
            value = target.name;
    }
    tag->value = value;
    // A config tag whose definition is not compulsory replaces the optional tag ReadDefinition
    // made under the same name. This holds for an empty definition too, since its missing
    // "compulsory" reads as 0.
    if (config && definition.GetNamedInt(AssetTags::Compulsory, 0) == 0)
        target.RemoveOptionalTag(tagName);
    const bool hasDefinition = IsValidContainer(definition);
    // SetTagType gets nullptr rather than an invalid definition.
    SetTagType(*tag, hasDefinition ? &definition : nullptr, config, target);
    return tag;
}

bool Container::CheckTags(const Soup& config, const Soup& definitionIn, Container& target) {
    Soup definition = definitionIn;  // a private copy: obsolete entries move into it
    ErrorHandler& errors = DataManager::Instance().Errors();
    // Only the direct templates named under "inherit" are used here, not their ancestors.
    std::vector<Soup> templates;
    if (definition.HasNamedTag("inherit")) {
        Soup inherit = definition.GetNamedSoup("inherit");
        for (uint32_t i = 0, n = inherit.CountTags(); i < n; ++i)
            templates.push_back(GetDefinition(inherit.GetIndexedTagName(i)));
    }
    // Names of compulsory values and elements. Each is erased when the config supplies it, and
    // whatever is left at the end is reported missing.
    std::map<Nimb::PString, float> values, elements;
    CollectCompulsoryTags(definition, values);
    CollectCompulsoryElements(definition, elements);
    for (const Soup& tmpl : templates) {
        CollectCompulsoryTags(tmpl, values);
        CollectCompulsoryElements(tmpl, elements);
    }
    // Runs before the walk so that the obsolete names are on the root when an unknown container is
    // judged below; the template copies are changed in place too.
    ReadObsoleteTags(definition);
    for (Soup& tmpl : templates)
        ReadObsoleteTags(tmpl);

    int32_t childCounter = 0;
    Container* root = Root();
    for (uint32_t i = 0, n = config.CountTags(); i < n; ++i) {
        TagName childName;
        Ref<OCSChunk> chunk;
        // Entries that cannot be read are skipped without a finding.
        if (!config.Chunk()->GetTagAt(i, childName, chunk) || !chunk)
            continue;
        const Nimb::PString& entryName = childName;
        std::string progress = std::string("we're now doing the tag: ") + entryName.c_str();
        errors.LogProgress(progress.c_str(), nullptr);

        // A plain value: "description-" and "username-" names use the base tag's definition, and
        // an undefined numbered name falls back to its sequence entry ("rail7" to "rail0"), but
        // only when that entry sets "sequence". With no definition found, the tag is still added,
        // with an empty definition.
        if (chunk->GetType() != TagContainer) {
            values.erase(entryName);
            Nimb::PString lookup = entryName;
            if (HasPrefix(entryName.c_str(), "description-"))
                lookup = AssetTags::Description;
            else if (HasPrefix(entryName.c_str(), "username-"))
                lookup = AssetTags::Username;
            Soup d = FindValueDefinition(lookup, definition, templates);
            if (!IsValidContainer(d)) {
                const std::string sequence = SequenceName(entryName.c_str());
                d = Soup();
                if (!sequence.empty()) {
                    Soup candidate =
                        FindValueDefinition(Nimb::PString(sequence.c_str()), definition, templates);
                    if (IsValidContainer(candidate) && candidate.GetNamedInt("sequence", 0) != 0)
                        d = candidate;
                }
            }
            if (std::unique_ptr<Tag> tag = AddTagDefinition(target, entryName, d, &config)) {
                tag->ReadValidationRules(d);
                target.AddTag(std::move(tag));
            }
            continue;
        }

        // A nested container.
        Soup t;
        bool found = FindTagDefinition(definition, entryName, target, t);
        for (size_t k = 0; !found && k < templates.size(); ++k)
            found = FindTagDefinition(templates[k], entryName, target, t);
        // An unknown container gets only a warning when the check has templates and its name is on
        // the root's obsolete list; otherwise it is an error against target. Either way the loop
        // moves on to the next entry.
        if (!found) {
            const std::vector<std::pair<std::string, std::string>> fields = {
                {"TAG_NAME", entryName.c_str()}, {"CONT_NAME", target.name.c_str()}};
            const auto& obsolete = root->obsoleteNames;
            if (!templates.empty() &&
                std::find(obsolete.begin(), obsolete.end(), entryName) != obsolete.end())
                Report(kSeverityWarning, "$vet_container_obsoletetag", fields);
            else
                Report(kSeverityError, "$vet_container_nodefinition", fields, nullptr, &target);
            if (std::strcmp(entryName.c_str(), ".cache") == 0)
                Report(kSeverityError, "$vet_container_oldcontainer", {});
            continue;
        }
        // Depth()+1 is the child's depth. A child that is too deep is skipped with one log line
        // per check, and its siblings are still checked.
        if (target.Depth() + 1 > kMaxContainerDepth) {
            if (!root->depthReported_) {
                root->depthReported_ = true;
                VelmarLogError(
                    "VETLib::Container::CheckTags> containers nested deeper than %d "
                    "are not checked (first: \"%s\" in \"%s\")",
                    kMaxContainerDepth, entryName.c_str(), target.name.c_str());
            }
            continue;
        }
        Soup childConfig(chunk);
        const std::string kind = t.GetNamedText("kind");
        Soup childDefinition;
        std::unique_ptr<Container> child;
        // The found entry picks the branch: a "container-type" list, an "element" kind, a smoke
        // icon, or else an error. Only the first branch registers the child with the data manager.
        // A failed CreateChildContainer returns false at once, leaving later entries, the
        // missing-tag reports and this container's priority merge undone.
        if (t.HasNamedTag("container-type0")) {
            const std::string type = SelectContainerType(t, childConfig.GetNamedText("kind"));
            progress = "we're now up to " + type;
            errors.LogProgress(progress.c_str(), nullptr);
            // childCounter gives each child created in this container its index; it rises even for
            // a child whose creation fails.
            child = CreateChildContainer(entryName, &target, Nimb::PString(type.c_str()),
                                         childCounter++, config);
            if (!child)
                return false;
            DataManager::Instance().RegisterChildContainer(target.name, child.get());
            childDefinition = GetDefinition(Nimb::PString(type.c_str()));
            child->ReadDefinition(childDefinition);
            AddContainerRules(childDefinition, *child);
        } else if (kind == "element") {
            elements.erase(entryName);
            const Nimb::PString type = t.GetNamedString("element-type");
            child = CreateChildContainer(entryName, &target, type, childCounter++, config);
            if (!child)
                return false;
            childDefinition = GetDefinition(type);
            if (!IsValidContainer(childDefinition)) {
                Container* kept = child.get();
                target.AddChild(std::move(child));  // keeps the finding's owner alive
                Report(kSeverityError, "$vet_container_nocontainerdefinition",
                       {{"CONT_NAME", entryName.c_str()}}, nullptr, kept);
                return false;
            }
            // Each container-typeK of the child's "array-element", K below that block's tag count,
            // is added as an unnamed tag type.
            Soup arrayElement = childDefinition.GetNamedSoup("array-element");
            if (childDefinition.HasNamedTag("array-element"))
                for (uint32_t k = 0, count = arrayElement.CountTags(); k < count; ++k) {
                    const std::string key = "container-type" + std::to_string(k);
                    const Nimb::PString type2 = arrayElement.GetNamedString(key.c_str());
                    if (!type2.IsEmpty())
                        child->AddTagDefinitionOnce(Nimb::PString(), type2);
                }
            if (childDefinition.HasNamedTag("tagarray"))
                child->tagArray = childDefinition.GetNamedSoup("tagarray");
            if (childDefinition.HasNamedTag("subpossibilities"))
                child->ReadDefinition(childDefinition);
            AddContainerRules(childDefinition, *child);
        } else if (t.GetNamedText("icon") == "smoke") {
            child = CreateChildContainer(entryName, &target, Nimb::PString("smoke"), childCounter++,
                                         config);
            if (!child)
                return false;
            // The smoke child's definition is the found entry itself, not a looked-up type.
            childDefinition = t;
            child->ReadDefinition(t);
            AddContainerRules(t, *child);
        } else if (kind == "value" && t.HasNamedTag("type")) {
            Report(kSeverityError, "$vet_container_notacontainer",
                   {{"TAG_NAME", entryName.c_str()}, {"TYPE", t.GetNamedText("type")}}, nullptr,
                   &target);
            continue;
        } else {
            Report(kSeverityError, "$vet_container_errorintemplate", {{"KIND", kind}}, nullptr,
                   &target);
            continue;
        }
        // Owned by target before the recursion so it outlives this iteration; a false from the
        // child's check stops this level too.
        Container* added = child.get();
        target.AddChild(std::move(child));
        if (!CheckTags(childConfig, childDefinition, *added))
            return false;
    }

    // Compulsory values never seen. Entries from kTrailingSmokeTags are skipped when a "file" tag
    // exists. When the asset's build reaches the tag's version, a tag is made with its default,
    // logged as an error against it and added, so later checks see it. An older asset gets only a
    // warning: version 3.5 against build 2.901 compares 350 with 290.
    for (const auto& [tagName, version] : values) {
        Soup d = FindValueDefinition(tagName, definition, templates);
        bool skip = false;
        for (const char* smokeTag : kTrailingSmokeTags)
            if (std::strcmp(tagName.c_str(), smokeTag) == 0)
                skip = std::any_of(target.tags.begin(), target.tags.end(), [](const auto& tag) {
                    return std::strcmp(tag->name.c_str(), "file") == 0;
                });
        if (skip)
            continue;
        if (IsAssetBuildAtLeast(version)) {
            if (std::unique_ptr<Tag> tag = AddTagDefinition(target, tagName, d, &config)) {
                tag->ReadValidationRules(d);
                Report(kSeverityError, "$vet_container_missingtag", {{"TAG_NAME", tagName.c_str()}},
                       tag.get());
                target.AddTag(std::move(tag));
            }
        } else {
            Report(kSeverityWarning, "$vet_container_missingtag", {{"TAG_NAME", tagName.c_str()}});
        }
    }
    // Compulsory elements never seen are reported the same way, as an error or a warning by
    // version, but no container is created for them.
    for (const auto& [elementName, version] : elements)
        Report(IsAssetBuildAtLeast(version) ? kSeverityError : kSeverityWarning,
               "$vet_container_missingcontainer", {{"CONT_NAME", elementName.c_str()}});
    // Each container's own priority tags: merging only the root's would leave
    // a nested container's "kuid" out of its tag list and so out of the export.
    target.MergePriorityTags();
    return true;
}

}  // namespace VETLib
