// ASCII case folding under the engine's names (platform/ascii.h).
#pragma once

#include "platform/ascii.h"

namespace Nimb {

using platform::AsciiLower;
using platform::AsciiLowered;
using platform::AsciiUpper;
using platform::AsciiUppered;
using platform::EqualsIgnoreCaseASCII;
using platform::StartsWithIgnoreCaseASCII;

}  // namespace Nimb
