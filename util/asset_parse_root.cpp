/*
 * Works out the asset parse root once per process. It takes the environment setting when that is
 * non-empty, otherwise a folder under HOME or under ".", and always ends it with a slash.
 */
#include "util/asset_parse_root.h"

#include "platform/environment.h"

namespace {

std::string ReadRoot() {
    std::string root;
    if (auto set = platform::GetEnvironment("VELMAR_ASSET_PARSE_ROOT"); set && !set->empty())
        root = *set;
    else
        root = platform::GetEnvironment("HOME").value_or(".") + "/Velmar Asset Parse";
    if (root.back() != '/')
        root += '/';
    return root;
}

}  // namespace

const std::string& AssetParseRoot() {
    static const std::string root = ReadRoot();
    return root;
}
