// Placeholder bodies; the SQL export replaces them.
#include "util/sql_export.h"

int32_t AssetTypeIdOf(const VADAssetInfo&) { return 21; }
const char* AssetTypeFolderName(int32_t) { return "UNKNOWN"; }
int32_t AssetCategoryIdOf(std::string_view) { return 0; }
Soup BuildAssetRecord(const KUID&, const VADAssetInfo&, int32_t) { return Soup(); }
std::string EscapeSQLText(std::string_view text) { return std::string(text); }
void WriteSQLBatch(const Soup&, uint32_t) {}
