// VETLib::Container: the checker's model of one container of an asset
// configuration (the whole config for the root, a nested container for a
// child). A container is driven by a definition (a private deep copy of one
// of the data manager's merged definitions) and builds from the config a list
// of VETLib::Tag records and a list of child containers; the typed checks and
// the export judge every value of the finished model.
//
// Definition tags read here: "inherit" (templates by name), "subpossibilities"
// (one child per allowed tag or nested container), "tagarray",
// "array-element", "obsolete-tag", "container-type<i>", "top-level",
// "validation" (container rules) and "savingname".
//
// Every check operation takes the container it fills as "target" and is
// called on the root, so the root's obsolete-name list serves the whole check.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/kernel/pstring.h"
#include "tags/soup.h"
#include "validation/checker_tag.h"
#include "validation/error_handler.h"
#include "validation/validation_rules.h"

class ResultsLog;

namespace VETLib {

// Tag type codes (3 and 22 are never assigned).
enum TagTypeCode : int32_t {
    kTypeFloat = 0,
    kTypeString = 1,
    kTypeStringToken = 2,
    kTypeInt = 4,
    kTypeBool = 5,
    kTypeVector2 = 6,
    kTypeVector3 = 7,
    kTypeVector4 = 8,
    kTypeVector5 = 9,
    kTypeVector6 = 10,
    kTypeFloatList = 11,
    kTypeComboBox = 12,
    kTypeIntComboBox = 13,
    kTypeListBox = 14,
    kTypeDoubleString = 15,
    kTypeKUID = 16,
    kTypeFilePath = 17,
    kTypeFilePathEdit = 18,
    kTypeStringKUID = 19,
    kTypeKUIDBrowser = 20,
    kTypeStringKUIDBrowser = 21,
    kTypeUntyped = 23,
};

// The code of a definition's "type" text; kTypeUntyped for any other text.
int32_t TagTypeCodeOf(const std::string& type);

// Definition files and configs come from outside: "inherit" chains are
// followed this deep (and a name already on the chain is not followed again),
// at most this many inherited definitions are read for one definition, and
// nested config containers are checked this deep.
constexpr int kMaxInheritDepth = 64;
constexpr int kMaxInheritedDefinitions = 4096;
constexpr int kMaxContainerDepth = 64;

// An asset build as the checker compares it: int(build x 100 + 0.1),
// clamped to the int range.
int32_t BuildHundredths(float build);

class Container {
public:
    Container();
    virtual ~Container();
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // The root entry: records the asset's build, reports an obsolete build,
    // upgrades a legacy layout in place, selects the kind and checks the
    // config against its definition. False when no kind or no kind
    // definition was found, or a nested container could not be checked.
    virtual bool Validate(Soup& config);
    // Reads the container's definition (with its templates): element types,
    // optional value tags, the tag array.
    virtual void ReadDefinition(const Soup& definition);
    // Judges every tag and writes the checked values into output; children
    // go under their saving names and run their container rules.
    virtual bool Export(Soup& output);
    // Kuid and username tags wait in the priority list (see MergePriorityTags).
    virtual void AddTag(std::unique_ptr<Tag> tag);
    // A private deep copy of the named merged definition, or null.
    virtual Soup GetDefinition(const Nimb::PString& name);
    virtual bool CheckTags(const Soup& config, const Soup& definition, Container& target);
    virtual void RemoveOptionalTag(const Nimb::PString& name);

    // Typed check-and-export operations: false when the tag fails.
    virtual bool ExportFloat(Tag& tag, Soup& output);
    virtual bool ExportString(Tag& tag, Soup& output);
    virtual bool ExportStringToken(Tag& tag, Soup& output);
    virtual bool ExportInt(Tag& tag, Soup& output);
    virtual bool ExportBool(Tag& tag, Soup& output);
    virtual bool ExportVector(Tag& tag, Soup& output, int count);
    virtual bool ExportFloatList(Tag& tag, Soup& output);
    virtual bool ExportComboBox(Tag& tag, Soup& output);
    virtual bool ExportIntComboBox(Tag& tag, Soup& output);
    virtual bool ExportListBox(Tag& tag, Soup& output);
    virtual bool ExportKUID(Tag& tag, Soup& output);
    virtual bool ExportStringKUID(Tag& tag, Soup& output);
    virtual bool ExportDoubleString(Tag& tag, Soup& output);
    virtual bool ExportFilePath(Tag& tag, Soup& output);
    virtual bool ExportKUIDBrowser(Tag& tag, Soup& output);
    virtual bool ExportStringKUIDBrowser(Tag& tag, Soup& output);
    virtual bool ExportUntyped(Tag& tag, Soup& output);

    // List tests against the list named by the definition's "source".
    virtual bool IsComboBoxValue(const Nimb::PString& value, const Soup& definition);
    virtual bool IsIntComboBoxValue(const Nimb::PString& value, const Soup& definition);
    virtual bool IsListBoxValue(const Nimb::PString& value, const Soup& definition);
    // Types a new tag from its definition (null when it has none); config is
    // null for a tag made from the definition alone. False for the free-named
    // types.
    virtual bool SetTagType(Tag& tag, const Soup* definition, const Soup* config,
                            Container& target);

    virtual bool FindTagDefinition(const Soup& definition, const Nimb::PString& name,
                                   Container& target, Soup& out);
    virtual std::string SelectContainerType(const Soup& definition, const std::string& kind);
    virtual void CollectCompulsoryTags(const Soup& definition,
                                       std::map<Nimb::PString, float>& compulsory);
    virtual void CollectCompulsoryElements(const Soup& definition,
                                           std::map<Nimb::PString, float>& compulsory);
    // Moves "obsolete-tag" entries still valid for this build into the
    // definition's sub-possibilities (the definition is a private copy);
    // names of the others go to the obsolete-name list.
    virtual void ReadObsoleteTags(Soup& definition);
    virtual void AddContainerRules(const Soup& definition, Container& target);
    virtual Soup FindSubPossibility(const Soup& definition, const Nimb::PString& name);
    virtual std::unique_ptr<Tag> CreateTag(int32_t index, Container* owner,
                                           const Nimb::PString& name);
    // A new typed tag for target, or null when target has a tag of that name.
    virtual std::unique_ptr<Tag> AddTagDefinition(Container& target, const Nimb::PString& name,
                                                  const Soup& definition, const Soup* config);
    // A new child of the type, or null (reported) when the type has no definition.
    virtual std::unique_ptr<Container> CreateChildContainer(const Nimb::PString& name,
                                                            Container* parent,
                                                            const Nimb::PString& typeName,
                                                            int32_t index, const Soup& config);
    virtual void SetExtensions(const Soup& extensions);

    // The definition of a whole asset kind (non-zero "top-level"), or null.
    Soup LookupKindDefinition(const std::string& kind);
    // The definition's "subpossibilities" entry, else the first template's
    // entry or tag array, else the definition's tag array.
    Soup FindValueDefinition(const Nimb::PString& name, const Soup& definition,
                             const std::vector<Soup>& templates);
    void MergePriorityTags();
    void AddChild(std::unique_ptr<Container> child);
    void AddContainerRule(ContainerRuleFunction rule, const Soup& arguments);
    bool RunContainerRules();
    bool IsAssetBuildAtLeast(float version) const;

    // The tag data (root: the asset config; child: its parent's config container).
    const Soup& GetTagContainer() const { return tagData; }
    void SetTagContainer(const Soup& data) { tagData = data; }
    // The merged definitions and the tag-array template the container reads.
    void SetDefinitions(const Soup& merged) { definitions = merged; }
    void SetTagArray(const Soup& array) { tagArray = array; }
    Container* Root();
    // Number of parents above this container.
    int Depth() const;

    // Walks folder (recursively) for texture descriptions, compiled textures
    // and left-over conversions and reports what is wrong with them; paths in
    // messages are relative to assetRoot. True when nothing but a left-over
    // conversion was reported.
    bool CheckTextures(const std::string& assetRoot, const std::string& folder);

    static int32_t LiveCount();

    // The owner identity of this container's findings.
    const uint64_t ownerId = NextCheckerOwnerId();
    int32_t typeCode = 25;
    int32_t typeCodeB = 25;
    int32_t index = -1;
    Nimb::PString name;
    Nimb::PString typeName;
    Nimb::PString savingName;
    std::vector<Soup> typeDefinitions;
    std::vector<Soup> elementDefinitions;
    std::vector<std::unique_ptr<Container>> children;
    std::vector<std::unique_ptr<Tag>> tags;
    std::vector<std::unique_ptr<Tag>> priorityTags;
    std::vector<std::unique_ptr<Tag>> optionalTags;
    std::vector<Nimb::PString> obsoleteNames;
    std::vector<Nimb::PString> typeNames;
    Soup tagArray;
    Container* parent = nullptr;
    Soup tagData;
    Soup definitions;
    bool isRoot = false;
    std::vector<ContainerRuleFunction> ruleFunctions;
    std::vector<Soup> ruleArguments;
    std::vector<Nimb::PString> inheritedNames;
    std::unique_ptr<Soup> extensions;

private:
    // One "inherit" walk: the names on the current chain and the number of
    // definitions read so far.
    struct InheritWalk {
        std::vector<Nimb::PString> chain;
        int read = 0;
    };
    // The named template for an inherit walk, or null when following it
    // would repeat a name on the chain, go too deep or read too many.
    Soup EnterInherited(InheritWalk& walk, const Nimb::PString& name, const char* routine);
    void ResolveInheritance(Soup& subs, Soup& arrays, Soup& elements, const Soup& inherit,
                            InheritWalk& walk);
    void CollectInheritedRules(Soup& rules, const Soup& definition, InheritWalk& walk);
    void AddTagDefinitionOnce(const Nimb::PString& name, const Nimb::PString& type);
    void AddContainerDefinition(const Nimb::PString& type);
    // Reports a finding with the key's text and fields.
    void Report(int32_t severity, const char* key,
                const std::vector<std::pair<std::string, std::string>>& fields,
                const Tag* tag = nullptr, const Container* owner = nullptr);

    // Whether tags holds a tag of the name. The names of tags[0, indexedTags_)
    // are kept by node, so that a config of many tags is read in linear time;
    // tags only grow at the end but for MergePriorityTags, which starts over.
    bool HasTagNamed(const Nimb::PString& tagName);

    // Root only: names reported as repeated or too deep, so each is logged once a check.
    std::set<std::string> reportedInherit_;
    bool depthReported_ = false;
    std::unordered_set<const void*> tagNames_;
    size_t indexedTags_ = 0;
};

}  // namespace VETLib
