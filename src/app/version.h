// The product version, from the project version in the top CMakeLists.txt. It is defined in
// a unit of its own generated beside each executable (version.cpp.in), so the upgrade test's
// newer program links the same objects with only that unit and the resources built again.
#pragma once

namespace app {

extern const char* const kVersion;

}  // namespace app
