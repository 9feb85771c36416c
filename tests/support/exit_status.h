#pragma once

#include <cstdint>

#include "error_code.h"

namespace QuillopTool::testkit {

// The status a parent sees when the tool ends with code: its low eight bits.
constexpr int ExitStatus(ErrorCode code) {
    return static_cast<uint8_t>(static_cast<int32_t>(code));
}

}  // namespace QuillopTool::testkit
