// The folder below which content preparation writes its packages, thumbnails
// and SQL files.
#pragma once

#include <string>

// VELMAR_ASSET_PARSE_ROOT when set and not empty, else "Velmar Asset Parse"
// in the user's home folder. Always ends with "/"; read once per process.
const std::string& AssetParseRoot();
