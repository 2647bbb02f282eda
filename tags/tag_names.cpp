// The interned tag-name constants. The command group comes first: it is
// among the first static objects the program builds.
#include "tags/tag_names.h"

#include <cstdlib>
#include <string>

#define VELMAR_DEFINE_TAG(id, text) const Nimb::PString id(text);

namespace CommandTags {
VELMAR_COMMAND_TAGS(VELMAR_DEFINE_TAG)

Nimb::String ExportFolder() {
    if (const char* set = std::getenv("VELMAR_ASSET_PARSE_FOLDER"); set && *set) {
        std::string folder = set;
        if (folder.back() != '/')
            folder += '/';
        return Nimb::String(folder.c_str());
    }
    const char* home = std::getenv("HOME");
    std::string folder = home && *home ? home : ".";
    if (folder.back() != '/')
        folder += '/';
    folder += "Velmar Asset Parse/";
    return Nimb::String(folder.c_str());
}
}  // namespace CommandTags

namespace AssetTags {
VELMAR_ASSET_TAGS(VELMAR_DEFINE_TAG)
}
namespace TableTags {
VELMAR_TABLE_TAGS(VELMAR_DEFINE_TAG)
}
namespace SpecTags {
VELMAR_SPEC_TAGS(VELMAR_DEFINE_TAG)
}

const Nimb::PString kFallbackLanguage("english");
