// VADAssetInfo: reading the record from a reply and its status letters.
#include "assetdb/asset_info.h"

#include "foundation/data/tstream.h"

namespace {

// `count` bools, bit 0 first; a missing byte keeps the bit as it was.
void ReadFlagBits(TStream& stream, uint8_t& bits, int count) {
    for (int i = 0; i < count; ++i) {
        // Example: with count 5, bits 5 to 7 are never touched, and a missing byte at bool 2 keeps
        // bit 2 as it was.
        const uint8_t mask = static_cast<uint8_t>(1u << i);
        bool set;
        stream.ReadBool(set, (bits & mask) != 0);
        bits = set ? (bits | mask) : (bits & ~mask);
    }
}

// The current value is the default, so a short read leaves the field unchanged.
void ReadInt64(TStream& stream, int64_t& value) { stream.ReadInt64(value, value); }

}  // namespace

bool VADAssetInfo::ReadFromBuffer(TStream& stream) {
    // A short read inside the KUID record yields the NULL KUID anyway.
    kuid = KUID::ReadFromStream(stream);
    stream.ReadString(name);
    stream.ReadString(region);
    stream.ReadString(keywords);
    ReadFlagBits(stream, flagsA, 8);
    ReadFlagBits(stream, flagsB, 8);
    ReadFlagBits(stream, flagsC, 5);
    stream.ReadInt32(authorId, authorId);
    stream.ReadPString(textA);
    stream.ReadString(era);
    stream.ReadInt32(integerB, integerB);
    stream.ReadPString(textB);
    stream.ReadPString(textC);
    ReadFlagBits(stream, flagsD, 3);
    uint8_t byte;
    // The byte is read raw: on a short read smallInteger keeps its value and the stream is marked
    // short.
    if (stream.ReadBytes(&byte, 1) == 1)
        smallInteger = byte;
    else
        stream.SetError(TStream::kErrorShortRead);
    stream.ReadFloat(floatValue, floatValue);
    ReadInt64(stream, valueA);
    ReadInt64(stream, valueB);
    ReadInt64(stream, valueC);
    secondKUID = KUID::ReadFromStream(stream);
    stream.ReadBool(valid, valid);
    // Returns true even after short reads; only the stream's error records them.
    return true;
}

Nimb::String VADAssetInfo::StatusLetters() const {
    struct Letter {
        char upper;
        const uint8_t VADAssetInfo::*flags;
        uint8_t mask;
    };
    // One letter per flag in this fixed order, upper case when set and lower case when clear: with
    // only kLocal and kFaulty set the result is "eIadlmF".
    static constexpr Letter kLetters[] = {
        {'E', &VADAssetInfo::flagsB, kShownAsE},
        {'I', &VADAssetInfo::flagsA, kLocal},
        {'A', &VADAssetInfo::flagsB, kShownAsA},
        {'D', &VADAssetInfo::flagsA, kShownAsD},
        {'L', &VADAssetInfo::flagsA, kLocallyModified},
        {'M', &VADAssetInfo::flagsB, kMissingDependencies},
        {'F', &VADAssetInfo::flagsB, kFaulty},
    };
    // Seven letters plus the terminator.
    char text[sizeof kLetters / sizeof kLetters[0] + 1];
    size_t n = 0;
    for (const Letter& l : kLetters)
        text[n++] = (this->*l.flags & l.mask) ? l.upper : static_cast<char>(l.upper + ('a' - 'A'));
    text[n] = '\0';
    return Nimb::String(text, n);
}
