// The outside compression tools of the "pvrtc"/"ios" family: where they are
// looked for, the command lines they are given and the reading back of the
// file they write.
//
// Output file read back: with a PVRTC tool a 52-byte header, dropped; then
// the levels' raw data, largest first. A PVRTC level w x h takes
// max(w * h / 2, 32) bytes and the levels halve down to 1 x 1 when the tool
// makes mips; an ATC file holds exactly one level of ceil(w / 4) x
// ceil(h / 4) blocks of 16 bytes (8 for ATC RGB), at least 8 bytes. Every
// byte must be used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/bitmap.h"

namespace texture_tools {

// Where the Windows installs keep the tools; tried first.
inline constexpr const char* kPvrTexToolWindowsPaths[] = {
    "C:/Program Files (x86)/Imagination Technologies/POWERVR SDK/PVRTexTool_2.08.28.0634/"
    "PVRTexToolCL/Windows_x86_32/PVRTexTool.exe",
    "C:/Program Files/Imagination Technologies/POWERVR SDK/PVRTexTool_2.08.28.0634/"
    "PVRTexToolCL/Windows_x86_32/PVRTexTool.exe",
};
inline constexpr const char* kCompressonatorWindowsPath =
    "C:/Program Files/AMD/The Compressonator 1.50/TheCompressonator.exe";

inline constexpr const char* kPvrTexToolName = "PVRTexTool.exe";
inline constexpr const char* kCompressonatorName = "TheCompressonator.exe";
// Settings naming the tools' paths on this platform; unset: the install's
// "bin" folder.
inline constexpr const char* kPvrTexToolSetting = "VELMAR_PVRTEXTOOL";
inline constexpr const char* kCompressonatorSetting = "VELMAR_COMPRESSONATOR";

// Bytes of the PVRTC tool's file header, skipped when reading back.
constexpr uint32_t kPvrHeaderBytes = 52;
// Output files larger than this are not read.
constexpr uint64_t kMaxOutputBytes = uint64_t(256) << 20;

// The Linux path of a tool: the setting's value, else <install>/bin/<name>;
// empty when neither is known.
std::string ToolPath(const char* setting, const char* name);

// "-f PVRTC4 [-m ]-o "<out>" -i "<in>"".
std::string PvrTexToolCommandLine(bool mips, const std::string& in, const std::string& out);
// "-convert -overwrite "<in>" "<out>" +fourCC "<code>"" with "ATCI" for
// format 27, "ATCE" for 26 and "ATC " otherwise.
std::string CompressonatorCommandLine(int format, const std::string& in, const std::string& out);

// Bytes of one level as read back.
uint32_t PvrtcLevelBytes(uint32_t width, uint32_t height);
uint32_t AtcLevelBytes(uint32_t width, uint32_t height, int format);

// Splits the tool's file (header included) into raw (pixel format 5) level
// bitmaps of the given top-level size, appended to levels: one ATC level, or
// the PVRTC chain down to 1 x 1. False when the file is short, a level is
// missing or bytes are left over; the levels read so far stay appended.
[[nodiscard]] bool ReadToolOutput(const uint8_t* data, size_t size, bool atc, int format,
                                  uint32_t width, uint32_t height,
                                  std::vector<std::unique_ptr<Nimb::Bitmap>>& levels);

}  // namespace texture_tools
