// Bytecode verification: instruction boundaries, targets and operand ranges.
#include "script/runtime/verifier.h"

#include <vector>

#include "script/runtime/opcodes.h"

namespace GSRuntime {

namespace {

bool IsStart(const std::vector<bool>& starts, std::int32_t target) {
    return target >= 0 && static_cast<std::size_t>(target) < starts.size() && starts[target];
}

}  // namespace

bool VerifyCode(const std::uint8_t* code, std::size_t size, const GSCodeLimits& limits,
                std::int32_t* highestVariable) {
    std::int32_t highest = -1;
    // First pass: instruction starts and the operands that need no other
    // instruction; targets can point forwards, so they wait for the second.
    std::vector<bool> starts(size, false);
    for (std::size_t at = 0; at < size;) {
        const std::size_t length = InstructionLength(code + at, size - at);
        if (length == 0)
            return false;
        starts[at] = true;
        const std::uint8_t* p = code + at;
        switch (GetOpcodeInfo(p[0]).operand) {
        case GSOperand::Variable: {
            const std::int32_t v = LoadCodeUInt16(p + 1);
            if (v >= limits.variables)
                return false;
            if (v > highest)
                highest = v;
            break;
        }
        case GSOperand::String:
            if (LoadCodeUInt16(p + 1) >= limits.strings)
                return false;
            break;
        case GSOperand::ClassRef:
            if (LoadCodeUInt16(p + 1) >= limits.classRefs)
                return false;
            break;
        case GSOperand::WaitTable: {
            const std::int16_t n = LoadCodeInt16(p + 1);
            if (n < 0)
                return false;
            for (int i = 0; i < 2 * n; ++i)
                if (LoadCodeUInt16(p + 3 + 2 * i) >= limits.strings)
                    return false;
            break;
        }
        default:
            break;
        }
        at += length;
    }
    for (std::size_t at = 0; at < size; at += InstructionLength(code + at, size - at)) {
        const std::uint8_t* p = code + at;
        switch (GetOpcodeInfo(p[0]).operand) {
        case GSOperand::Target:
            if (!IsStart(starts, LoadCodeInt32(p + 1)))
                return false;
            break;
        case GSOperand::WaitTable: {
            const int n = LoadCodeInt16(p + 1);
            for (int i = 0; i < n; ++i)
                if (!IsStart(starts, LoadCodeInt32(p + 3 + 4 * n + 4 * i)))
                    return false;
            break;
        }
        case GSOperand::SwitchTable: {
            const int n = LoadCodeUInt16(p + 1);
            // n case values, n targets, then the default target.
            for (int i = 0; i <= n; ++i)
                if (!IsStart(starts, LoadCodeInt32(p + 3 + 4 * n + 4 * i)))
                    return false;
            break;
        }
        default:
            break;
        }
    }
    *highestVariable = highest;
    return true;
}

}  // namespace GSRuntime
