#pragma once

#include <string>

namespace QuillopTool::testkit {

// A compiler error and a warning as dotnet publish prints them on the build
// server: the project's path in brackets at the end.
inline const std::string kError =
    "/srv/build/App/Program.cs(12,5): error CS1002: ; expected [/srv/build/App/App.csproj]";
inline const std::string kWarning =
    "/srv/build/App/Util.cs(8,13): warning CS0168: The variable 'e' is declared but never used "
    "[/srv/build/App/App.csproj]";

}  // namespace QuillopTool::testkit
