// Paths of the real game worlds that tests and benchmarks read in place.
#pragma once
#include <string>

inline std::string worldsDir() { return TERRALYN_WORLDS_DIR; }
inline std::string worldPath(const std::string& relative) { return worldsDir() + "/" + relative; }
