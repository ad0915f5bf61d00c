// Markers in JSON, as `terralyn markers --json`, `render --markers` and the web map write
// them (docs/markers.md describes the members).
#pragma once

#include <string>
#include <vector>

#include "core/markers.h"

// One marker as a JSON object on one line: "kind", "dimension", "x", "y", "z", "text"; for
// players and deaths "name" (when known) and "uuid" (when known); "hanging": true for a
// hanging sign. `extra` (members such as "\"pixel\": {...}") is added at the end as given.
std::string markerJson(const Marker& marker, const std::string& extra = {});

// A JSON string literal of UTF-8 text (invalid bytes replaced), quotes included.
std::string jsonText(const std::string& text);

// Writes `text` to `path` whole or not at all (a temporary file renamed when complete).
// Throws Error (WriteFailed) when it cannot.
void writeTextFile(const std::string& path, const std::string& text);
