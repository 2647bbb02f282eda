// SQL export of ingested assets: classification (type id, type folder,
// category ids), the asset record, and the batch writer that turns a batch of
// records into the download service's SQL files.
//
// Asset record (tags in this order): "kuid" text; "asset" {"assettypeid"
// int, "title", "description", "downloadpath" texts, "filesize" int,
// "productversion" float, "kuid" text}; "deps" {"0", "1", ... KUID texts};
// "cats" {"0", "1", ... category ids}; "cat_els" {"0", "1", ... class codes}.
//
// Batch files below the output root: "kuids.txt" (appended, one KUID text and
// CR LF per record) and per batch index N "SQL_Asset_N.txt" (one UPDATE per
// record), "SQL_AssetChild_N.txt", "SQL_AssetDependencies_N.txt",
// "SQL_AssetCategories_N.txt" and "SQL_AssetCategoryElements_N.txt" (one
// INSERT each: its first line, then one row line per entry, every row ending
// "), " and CR LF). The files are MySQL text: a text value of bytes below
// 0x80 stands between single quotes, escaped by EscapeSQLText; one holding
// any other byte is a hex literal (X'...'), which no client character set can
// misread; every other value is a number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kernel/ansi_string.h"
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
// The record BuildAssetRecord makes from what the daemon answered: the
// configuration (null when unknown), the description and the dependencies.
Soup AssetRecordFrom(const KUID& kuid, const VADAssetInfo& info, int32_t typeId, const Soup& config,
                     const Nimb::String& description, const std::vector<KUID>& dependencies);
// Backslash before every backslash, single quote and double quote.
std::string EscapeSQLText(std::string_view text);
// Writes records "0", "1", ... of the batch to the batch's files below the
// output root; stops at the first missing name.
void WriteSQLBatch(const Soup& batch, uint32_t batchIndex);
// The same below another folder; root ends with "/".
void WriteSQLBatch(const Soup& batch, uint32_t batchIndex, const std::string& root);
