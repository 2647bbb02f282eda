// ASCII case folding under Mendwell's names (platform/ascii.h).
#pragma once

#include "platform/ascii.h"

namespace BorinUtil {

using platform::AsciiLower;
using platform::AsciiLowered;
using platform::AsciiUpper;
using platform::AsciiUppered;
using platform::EqualsIgnoreCaseASCII;
using platform::StartsWithIgnoreCaseASCII;

}  // namespace BorinUtil
