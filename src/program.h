#pragma once

#include <exception>
#include <span>
#include <string>

// Program holds only static members and is never instantiated: in C++ a
// namespace. Each concern's header opens it for the members it defines
// (errors.h the error table and fatal exit, logger.h CurrentLogger and Log,
// config_stage.h LoadConfig, ...); this one holds the run itself.
namespace QuillopTool::Program {

// One run of the tool: the argument test, the Logger, the four stages in
// their order and "Done."; returns 0. A reported failure never returns here.
int Main(std::span<const std::string> args);

// A failure outside every guard: "Exception: " and its message, to the log
// and console when possible, and the exit status 1, which no error code
// shares.
int EndUnguarded(const std::exception& failure);

}  // namespace QuillopTool::Program
