// Placeholder until the error table lands.
#include <unistd.h>

#include <cstdlib>

#include "program.h"

namespace QuillopTool {

std::string_view Program::GetErrorMessage(int32_t) { return "Error: Unknown."; }

void Program::ShowError(ErrorCode code, const std::exception*) {
    Log(GetErrorMessage(static_cast<int32_t>(code)));
    std::_Exit(static_cast<int>(code));
}

void Program::ShowUsage(ErrorCode code) {
    (void)!::write(1, "Usage: Quillop <config_file>\n", 29);
    std::_Exit(static_cast<int>(code));
}

}  // namespace QuillopTool
