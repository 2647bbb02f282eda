// VETLib::Container: the checker's object for one asset configuration under
// validation, and the entries that check a configuration and its textures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/pstring.h"
#include "tags/soup.h"
#include "validation/checker_tag.h"
#include "validation/error_handler.h"

class ResultsLog;

namespace VETLib {

class Container {
public:
    Container() = default;
    // Takes its findings' oldest record and its mesh data with it.
    virtual ~Container();
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;

    // Records the asset's build, reports an obsolete build and upgrades a
    // legacy layout in place (the caller's tree is not saved).
    virtual bool Validate(Soup& config);
    // Makes the checker tag of one configuration tag: its value from the
    // config, or the definition's "default", and the rules the definition names.
    Tag* CreateTag(int32_t index, const Nimb::PString& name, const Soup& config,
                   const Soup& definition);

    // Walks folder (recursively) for texture descriptions, compiled textures
    // and left-over conversions and reports what is wrong with them; paths in
    // messages are relative to assetRoot. True when nothing but a left-over
    // conversion was reported.
    bool CheckTextures(const std::string& assetRoot, const std::string& folder);

    // The owner identity of this container's findings.
    const uint64_t ownerId = NextCheckerOwnerId();
    Nimb::PString name;
    int32_t typeCode = 25;
    Soup config;
    std::vector<std::unique_ptr<Tag>> tags;
};

}  // namespace VETLib

// Checks the configuration of the data manager's current asset; true when it could be checked.
bool ValidateAssetConfig(ResultsLog& log, VETLib::Container& container,
                         const std::string& assetPath);
// Checks the textures the configuration names.
void ValidateAssetTextures(ResultsLog& log, VETLib::Container& container);
