// Shared pieces of the fuzz targets: a private scratch folder per fuzzing process, for the
// readers that start from a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// A folder of this process under the temporary folder, created on first use and removed
// at exit. Aborts when it cannot be created (the target would test nothing).
const std::string& scratchFolder();

// Writes the bytes to scratchFolder()/name, replacing the file; returns its path.
std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size);

}  // namespace fuzz
