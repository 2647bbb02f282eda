// Content preparation for the download service: the package description dump
// (crpparse), the ingestion of a tree of asset folders into one-asset
// packages, thumbnails and SQL batches (crpparsefolder), and the clearing of
// the local assets between runs (crpdeleteall).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/ansi_string.h"
#include "foundation/data/kuid.h"
#include "tags/soup.h"

class OCSRawData;
class ResultsLog;
struct CommandArgs;

// The third word of crpparse that lets assets below the lowest upload build
// pass the validation.
constexpr int32_t kBuildCheckOverrideCode = 826094;
// A batch is written once it holds more records than this.
constexpr uint32_t kSQLBatchLimit = 1000;
// Asset folders are looked for this many folders deep at most.
constexpr int kIngestFolderDepthLimit = 64;

// CR, LF and CR LF / LF CR pairs become the two characters "\n", a backslash
// becomes two; null gives the empty text.
Nimb::String EscapeDescriptionText(const char* text);
// "<kuid:u:c>" / "<kuid2:u:c:v>" / "<NULL>" of each KUID, joined by ", ".
Nimb::String JoinKUIDTags(const std::vector<KUID>& kuids);
// A one-asset package of the installed asset at path; false, with
// "Unable to write asset to CDP: ..." in the log, when it cannot be written.
bool WriteAssetPackage(const KUID& kuid, const std::string& path, ResultsLog& log);
// The bytes, stored as they are, through the package file extractor.
bool WriteThumbnailData(const OCSRawData& bytes, const std::string& path);
// Installs from the download service the dependencies of an installed asset
// that are not local, pass after pass while a pass installs any.
void FetchMissingDependencies(const KUID& kuid);

// Installs, describes, validates and saves every asset of the package;
// overrideValue equal to kBuildCheckOverrideCode skips the lowest-build test.
bool CommandCrpParse(const std::string& packagePath, int32_t overrideValue, ResultsLog& log);

void CommandCrpParseFolder(const std::string& folder, ResultsLog& log);
bool CommandCrpDeleteAll(ResultsLog& log);
// Walks the tree for asset folders (holding config.chump or config.txt);
// writes the batch whenever it has grown past kSQLBatchLimit records.
void WalkIngestFolder(const std::string& folder, Soup& batch, uint32_t& count, uint32_t& batchIndex,
                      ResultsLog& log, int depth = 0);
// Installs, classifies, records, saves and deletes one asset folder.
bool IngestAssetFolder(const std::string& configPath, Soup& batch, uint32_t& count,
                       ResultsLog& log);

// The batch writer the ingestion calls (WriteSQLBatch unless a test
// replaced it); null restores WriteSQLBatch.
using SQLBatchWriter = void (*)(const Soup& batch, uint32_t batchIndex);
void SetSQLBatchWriterForTest(SQLBatchWriter writer);

// Handlers of the command table.
int CommandCrpParseArgs(CommandArgs& args);
int CommandCrpParseFolderArgs(CommandArgs& args);
int CommandCrpDeleteAllArgs(CommandArgs& args);
