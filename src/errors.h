#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

#include "error_code.h"

namespace QuillopTool::Program {

// The code's fixed message, "Error: ..."; "Error: Unknown." for a number
// that is no code.
std::string_view GetErrorMessage(int32_t code);

// "Exception: " and the failure's message (when there is one), then the
// code's message, both red, to the console and the log; then the process
// ends with the code. Nothing else is cleaned up.
[[noreturn]] void ShowError(ErrorCode code, const std::exception* failure = nullptr);

// Before the Logger exists: the code's message and the usage line, to the
// console only; then the process ends with the code.
[[noreturn]] void ShowUsage(ErrorCode code);

}  // namespace QuillopTool::Program
