// The program's version, as the build sets it (the project version in CMakeLists.txt).
#pragma once

const char* terralynVersion();  // "0.1.0"
