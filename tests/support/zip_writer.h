// Writes zip files for tests (data packs), through libzip: each entry a name and its bytes.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Writes `path` holding the entries in order (deflated); throws std::runtime_error on failure.
void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries);
