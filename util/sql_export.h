// SQL export of ingested assets: classification (type id, type folder,
// category ids), the asset record, and the batch writer that turns a batch of
// records into the download service's SQL files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tags/soup.h"

class KUID;
struct VADAssetInfo;

// The type id of the record's category class; 21 when no pattern matches.
int32_t AssetTypeIdOf(const VADAssetInfo& info);
// The folder name of a type id; "UNKNOWN" for ids without one.
const char* AssetTypeFolderName(int32_t typeId);
// The category id of one code, exact and with case; 0 for an unknown code.
int32_t AssetCategoryIdOf(std::string_view code);
// A new asset record for an installed asset; info is the record requested
// with the field mask 13.
Soup BuildAssetRecord(const KUID& kuid, const VADAssetInfo& info, int32_t typeId);
// Backslash before every backslash, single quote and double quote.
std::string EscapeSQLText(std::string_view text);
// Writes records "0", "1", ... of the batch to the batch's files below the
// output root; stops at the first missing name.
void WriteSQLBatch(const Soup& batch, uint32_t batchIndex);
