// The request codes that the client sends to the asset-database daemon, in
// one table. "T" marks a transaction (a reply is awaited), "1" a one-way send.
#pragma once

#include <cstdint>

enum VADRequestCode : int32_t {
    kVADHeartbeat = 0,                  // T
    kVADGoodbye = 1,                    // 1  (bare code): the client closes the link
    kVADFindAssets = 2,                 // T  filter element -> n KUIDs
    kVADRepairDatabase = 3,             // T  mode (log kept registered)
    kVADGetRepairProgress = 4,          // T  -> running, fraction, message
    kVADQueryNoBuiltins = 5,            // T  -> int32
    kVADGetAssetConfig = 20,            // T  KUID -> soup
    kVADGetAssetInfo = 21,              // T  KUID, mask -> asset-info record
    kVADGetAssetLocation = 23,          // T  KUID, bool -> database, folder
    kVADResolveAsset = 26,              // T  KUID -> KUID
    kVADResolveAssetVersion = 27,       // T  KUID -> KUID
    kVADGetAssetDescription = 28,       // T  KUID -> text
    kVADGetAssetThumbnail = 29,         // T  KUID, size -> database, image path, text, int32
    kVADOpenAsset = 30,                 // T  KUID, for edit -> handle, database, folder
    kVADCloseAssetHandle = 31,          // T  handle
    kVADGetAssetHandlePath = 32,        // T  handle -> database, folder
    kVADRevertAsset = 33,               // T  handle, int32 -> bool
    kVADCommitAsset = 34,               // T  handle, int32 -> bool, bool
    kVADCreateAsset = 35,               // T  KUID, name, int32 -> handle, KUID, database, folder
    kVADDeleteAsset = 36,               // T  KUID, bool -> bool
    kVADInstallFromPath = 39,           // T  folder, flags, bool -> KUID (prompts when asked)
    kVADInstallArchive = 40,            // T  path, flags, bool -> results (prompts when asked)
    kVADGetDependencyLists = 42,        // T  n KUIDs -> m KUIDs
    kVADGetObsoletedAssets = 43,        // T  KUID -> n KUIDs
    kVADGetAssetArchive = 48,           // T  KUID, mode -> archive entry
    kVADSetAssetFavorite = 50,          // 1  KUID, bool
    kVADSetAssetKeywords = 54,          // 1  KUID, text
    kVADGenerateKUID = 58,              // T  -> KUID
    kVADExportPackage = 61,             // T  path, n names, n KUIDs -> results
    kVADReportMissingConfig = 62,       // 1  KUID
    kVADCheckAssetFolder = 64,          // T  database, folder -> results
    kVADGetAssetInfoBatch = 70,         // T  mask, n, n KUIDs -> n asset-info records
    kVADSelectDownloads = 74,           // T  n, n download entries -> selection
    kVADGetAuthor = 90,                 // T  user id -> second id, name
    kVADIsUserIdValid = 94,             // T  user id, true -> bool
    kVADLoadSettings = 100,             // T  soup name -> soup
    kVADSaveSettings = 101,             // 1  soup name, soup
    kVADGetSettingString = 102,         // T  soup name, key -> value
    kVADSetSettingInt = 105,            // 1  soup name, key, int32
    kVADGetLocalData = 121,             // T  owner KUID, lower-case key -> soup
    kVADSetLocalData = 122,             // 1  owner KUID, lower-case key, soup
    kVADRegisterCommandHost = 140,      // 1  (empty): this client serves type-1 notifications
    kVADCommandHostAnswer = 141,        // 1  the command host's answer
    kVADTransactionStatus = 150,        // 1  transaction id, status
    kVADHttpStart = 230,                // T  false, URL, mode, limit, empty soup -> id, status
    kVADHttpClose = 231,                // 1  id, bool
    kVADHttpQuery = 232,                // T  id -> status
    kVADRequestReady = 235,             // T
    kVADIsReady = 236,                  // T  -> bool
    kVADReadOnlineAccount = 240,        // T  -> 4 strings, int32, string, int32
    kVADAccountLoginAttempt = 241,      // T  (reply not read)
    kVADGetLocalUserId = 243,           // T  -> int32
    kVADReportRejectedToken = 245,      // 1  token
    kVADGetInstalledBuildList = 253,    // T  -> text
    kVADNotifyPatcherRepairDone = 256,  // 1
    kVADShutdownDaemon = 270,           // T  for uninstall (bool)
    kVADGetVisitorId = 310,             // T  -> visitor id
};
