// The blocks of a chunk that a map shows as markers: signs and hanging signs with text, and
// banners with a custom name, read from the chunk's block entities in a walk of their own
// (the chunk decoders skip block entities, so a render without markers never pays for
// them). Every format family: "Level" -> "TileEntities" before 1.18, "block_entities"
// after; "Text1".."Text4" before 1.20 (plain text before 1.8, JSON text after), the
// "front_text"/"back_text" "messages" from 1.20 (JSON text, NBT text from 1.21.5).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "world/nbt.h"

struct BlockMarker {
  enum class Kind { Sign, HangingSign, Banner };
  Kind kind = Kind::Sign;
  int32_t x = 0, y = 0, z = 0;  // the block
  // Plain UTF-8 text, formatting dropped: a sign's non-empty front lines joined by "\n",
  // then, when its back has text, an empty line and the back's lines; a banner's name.
  std::string text;
};

// Bounds on what one chunk can hand out, whatever its document holds.
inline constexpr std::size_t kMaxMarkersPerChunk = 4096;
inline constexpr std::size_t kMaxMarkersPerRegion = 65536;  // for readers of whole regions
inline constexpr std::size_t kMaxMarkerLineBytes = 200;  // one sign line or a banner name

// Data version of 1.21.5's snapshots from which block entities keep text as NBT (a String
// tag is then literal text, not JSON).
inline constexpr int32_t kNbtTextDataVersion = 4290;

// Appends the markers of a decompressed chunk document to `out`. With `chunk` given (its
// slot's chunk coordinates), block entities claiming a block outside that chunk are left
// out. Signs with no text and banners without a name are skipped. Returns false when the
// document does not parse (stream.error says why); the markers read before the damage are
// still appended. Never throws for bad data.
bool readBlockMarkers(NBT::Stream& stream, std::vector<BlockMarker>& out,
                      std::optional<std::pair<int32_t, int32_t>> chunk = std::nullopt);

// The plain text of one stored text component: JSON text ("{\"text\":\"Hi\"}", "\"Hi\"",
// arrays, "extra", "translate" with its fallback) when `json` and it parses as JSON, else
// the string itself as literal text. Formatting codes and control characters are dropped,
// the result trimmed and cut to kMaxMarkerLineBytes on a character boundary.
std::string componentText(std::string_view stored, bool json);
