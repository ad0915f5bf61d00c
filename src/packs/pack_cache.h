// Pack colours, computed once per set of packs: loadPackColors() keys the result by the
// packs' content (each pack's fingerprint: sizes, CRC-32s or modification times of its
// block assets), the model table, the biome file and the program version, and keeps it in
// the user's cache folder, so that a render with the same packs reads no texture again.
// Cache files are written whole (temporary name, then rename); one that cannot be read
// back exactly is ignored and made again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "packs/pack_colors.h"

struct PackColorSetup {
  std::vector<std::string> packs;  // in the game's order: later packs win
  std::string modelTable;          // empty: the installed data/blockmodels.json
  std::string biomeFile;           // empty: the installed data/biomes.conf (none: no tints)
  std::string cacheFolder;         // empty: packCacheFolder(); "-": no cache
};

struct PackColorRun {
  PackColors colors;
  bool fromCache = false;
  std::string key;  // what the colours depend on, as a digest
};

// Throws Error as computePackColors() does, and when the model table cannot be loaded.
// A cache that cannot be written is passed over (the colours are still returned).
PackColorRun loadPackColors(const PackColorSetup& setup);

// The digest loadPackColors() keys its result by. Throws Error when a pack cannot be opened.
std::string packColorKey(const PackColorSetup& setup);

// $XDG_CACHE_HOME/terralyn/packs, else $HOME/.cache/terralyn/packs; empty when neither is set.
std::string packCacheFolder();

// The cache file's text for `key`, and the reverse; nullopt for any text that is not
// exactly what writePackCacheText would write for that key.
std::string packCacheText(const std::string& key, const PackColors& colors);
std::optional<PackColors> readPackCacheText(const std::string& key, const std::string& text);
