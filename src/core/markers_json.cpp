/*
 * Assembles a marker's JSON by hand, with jsonText() quoting and escaping the free text, and
 * writes finished text out through an AtomicFile.
 */
#include "core/markers_json.h"

#include <nlohmann/json.hpp>

#include "image/atomic_file.h"

std::string jsonText(const std::string& text) {
  // With the default handler, dump() would throw on invalid UTF-8.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string markerJson(const Marker& marker, const std::string& extra) {
  std::string json = std::string("{\"kind\": \"") + markerKindName(marker.kind) +
                     "\", \"dimension\": " + jsonText(marker.dimension) + ", \"x\": " + std::to_string(marker.x) +
                     ", \"y\": " + std::to_string(marker.y) + ", \"z\": " + std::to_string(marker.z) +
                     ", \"text\": " + jsonText(marker.text);
  if (marker.kind == MarkerKind::Player || marker.kind == MarkerKind::Death) {
    if (!marker.name.empty()) json += ", \"name\": " + jsonText(marker.name);
    if (!marker.uuid.empty()) json += ", \"uuid\": " + jsonText(marker.uuid);
  }
  if (marker.hanging) json += ", \"hanging\": true";
  // The comma is added here, so `extra` must be complete JSON members without a leading one.
  if (!extra.empty()) json += ", " + extra;
  return json + "}";
}

void writeTextFile(const std::string& path, const std::string& text) {
  AtomicFile file(path);
  // Empty text passes, as 0 of 0 bytes were written, and still reaches commit().
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) file.fail("cannot write the file");
  file.commit();
}
