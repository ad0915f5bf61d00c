// Shared pieces of the fuzz targets: a private scratch folder per fuzzing process for the
// readers that start from a file, and the reaction to a broken promise.
#pragma once

#include <string>

namespace fuzz {

// A folder of this process under the temporary folder, created on first use and removed
// at exit. Aborts when it cannot be created (the target would test nothing).
const std::string& scratchFolder();

// Aborts with the message when it is not empty, so that libFuzzer keeps the input.
void check(const std::string& problem);

}  // namespace fuzz
