// TMEPacket construction.
#include "online/tme_packet.h"

namespace online {

TMEPacket::TMEPacket() : TBuffer(new Nimb::DynamicBuffer(0, 512), true) {}

TMEPacket::TMEPacket(const uint8_t* bytes, size_t length) : TMEPacket() {
    if (length != 0) {
        const size_t written = Write(bytes, length);
        (void)written;  // a failed write latches the stream error the reader sees
        Seek(0, kFromStart);
    }
}

}  // namespace online
