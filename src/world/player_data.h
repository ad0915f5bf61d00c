// Where a world's players are: playerdata/<uuid>.dat (1.7.6 on; players/data/ from 26.1),
// the single player kept in level.dat's Data.Player, and players/<name>.dat of older
// worlds; with names from usercache.json beside the world or in its parent (a server keeps
// it in its own folder). Read-only and bounded: a damaged or oversized file is a note.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct PlayerRecord {
  std::string uuid;  // "069a79f4-44e9-4726-a5be-fca90e38aaf5"; empty for players/<name>.dat
  // From usercache.json, a server's own record in the file (bukkit.lastKnownName), or the
  // old file's name; empty when none of them knows it.
  std::string name;
  // "minecraft:overworld", "minecraft:the_nether", "minecraft:the_end", another id as saved,
  // "DIM7" for a numeric dimension the game does not name (mods before 1.16).
  std::string dimension;
  std::optional<std::array<double, 3>> position;  // Pos
  struct Death {
    std::string dimension;
    int32_t x = 0, y = 0, z = 0;
  };
  std::optional<Death> lastDeath;  // LastDeathLocation (1.19 on)
  std::string file;                // the file read
};

struct PlayersRead {
  std::vector<PlayerRecord> players;  // level.dat's player first, then by file name
  std::vector<std::string> notes;     // files that could not be read, and why; limits reached
};

inline constexpr std::size_t kMaxPlayerFiles = 200000;

// Every player of the world. A player in both level.dat and playerdata/ is listed once,
// from level.dat (the single-player game loads that one).
PlayersRead readPlayers(const std::string& worldFolder, std::size_t maxPlayers = kMaxPlayerFiles);

// usercache.json's names by lower-case UUID; empty when the file is missing. A file that is
// there but unreadable or not the expected JSON adds a note.
std::map<std::string, std::string> readUserCache(const std::string& file, std::vector<std::string>& notes);

// The dimension a numeric id means (saved as an int before 1.16): 0, -1 and 1 the game's
// three, others "DIM<n>" as their folders are named.
std::string dimensionOfNumber(int32_t id);

// "069a79f4": how a player without a known name is shown.
std::string shortUuid(const std::string& uuid);
