#include <exception>
#include <string>
#include <vector>

#include "program.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    try {
        return QuillopTool::Program::Main(args);
    } catch (const std::exception& failure) {
        // A step without an error code of its own failed: the run ends here.
        return QuillopTool::Program::EndUnguarded(failure);
    }
}
