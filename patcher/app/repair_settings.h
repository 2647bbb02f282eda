// Where repair mode finds its server and keeps its summary: the repair host
// (a setting), the port, the cache file's name and the file left out of
// every repair.
#pragma once

#include <cstdint>
#include <string>

#include "patcher/app/repair_client.h"

constexpr uint16_t kRepairServerPort = 6000;
inline constexpr char16_t kRepairCacheName[] = u"repair.cks";
inline constexpr char16_t kUninstallerName[] = u"unins000.exe";

// VELMAR_REPAIR_HOST, else "repair.velmar.example".
std::string GetRepairServerHost();
// 6000; tests put another port in VELMAR_REPAIR_PORT.
uint16_t GetRepairServerPort();

// Sets a client up as repair mode runs it: the install folder, the cache
// "repair.cks" in it, the server, and the uninstaller excluded. The setters'
// results are not needed: a refused path shows as error 5 when it runs.
void ConfigureRepairClient(BorinAgentClient& client, const std::u16string& installPath,
                           uint32_t serverAddress);
