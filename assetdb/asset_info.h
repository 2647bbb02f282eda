// VADAssetInfo: the daemon's description of one asset, as it arrives in the
// replies of the asset-info requests.
//
// Wire order: KUID, name, region, keywords (strings), flag byte A (8 bools,
// bit 0 first), flag byte B (8 bools), flag byte C (5 bools), int32 author id,
// interned text A, era, int32 B, interned texts B and C, flag byte D (3 bools),
// one raw byte, float, three int64 values, a second KUID, bool valid.
#pragma once

#include <cstdint>

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/pstring.h"
#include "foundation/data/kuid.h"

class TStream;

struct VADAssetInfo {
    // Flag byte A.
    static constexpr uint8_t kLocallyModified = 1 << 2;
    static constexpr uint8_t kLocal = 1 << 3;
    static constexpr uint8_t kBuiltIn = 1 << 4;
    static constexpr uint8_t kShownAsD = 1 << 7;
    // Flag byte B.
    static constexpr uint8_t kShownAsA = 1 << 0;
    static constexpr uint8_t kShownAsE = 1 << 1;
    static constexpr uint8_t kFaulty = 1 << 2;
    static constexpr uint8_t kMissingDependencies = 1 << 4;

    KUID kuid = NULL_KUID;
    Nimb::String name;  // localised
    Nimb::String region;
    Nimb::String keywords;
    uint8_t flagsA = 1;
    uint8_t flagsB = 0;
    uint8_t flagsC = 0;  // bits 0..4
    int32_t authorId = 0;
    Nimb::PString textA;
    Nimb::String era;
    int32_t integerB = -1;
    Nimb::PString textB;
    Nimb::PString textC;  // printed by the status command before the name
    uint8_t flagsD = 0;   // bits 0..2
    uint8_t smallInteger = 255;
    float floatValue = 0.0f;
    int64_t valueA = 0;
    int64_t valueB = 0;
    int64_t valueC = 0;
    KUID secondKUID = NULL_KUID;
    bool valid = false;

    // Reads every field in wire order. Fields a short reply does not reach
    // keep their defaults; the stream latches the short read. Always true.
    bool ReadFromBuffer(TStream& stream);

    // The status letters E I A D L M F, each upper case when set.
    Nimb::String StatusLetters() const;
};
