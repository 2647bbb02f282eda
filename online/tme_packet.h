// TMEPacket: one message of the TME protocol, its payload in an in-memory
// stream and its transport fields beside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/data/tbuffer.h"

namespace online {

class TMEPacket : public TBuffer {
public:
    // An empty payload, ready to be written.
    TMEPacket();
    // A copy of the bytes as payload, read position at the start.
    TMEPacket(const uint8_t* bytes, size_t length);

    uint8_t* Data() { return GetDynamicBuffer()->GetData(); }
    size_t Size() { return GetDynamicBuffer()->GetLength(); }

    uint8_t sequence = 0;       // 0: unsequenced control packet; 1..255: message number
    uint8_t acknowledge = 0;    // carried when last sent
    uint8_t transmissions = 0;  // times handed to the socket
    double lastTransmitTime = 0;
    int32_t deliveryTag = 0;  // reported through OnDelivered when acknowledged
};

}  // namespace online
