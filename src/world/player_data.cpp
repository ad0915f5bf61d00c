/*
 * Collects a world's players into records and gives them names. readPlayers takes level.dat first,
 * then up to three player folders, and sends each file it opens through readPlayerFile, which
 * inflates it, walks its tags with a PlayerReader and fills the caller's record only on success.
 * The set of UUIDs already listed is shared by these sources, so their order decides which copy of
 * a player is kept. Names from the user caches are joined by UUID at the very end, which works
 * because both sides use the same lower-case text form.
 */
#include "world/player_data.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/stat.h>

#include "base/paths.h"
#include "base/platform.h"
#include "world/nbt.h"
#include "world/text.h"

namespace {

// A player file is kilobytes (megabytes with a full inventory of written books); level.dat
// has its own, larger, bound. usercache.json holds a server's last thousand names or so.
constexpr std::size_t kMaxPlayerFileBytes = std::size_t(16) << 20;
constexpr std::size_t kMaxLevelFileBytes = std::size_t(64) << 20;
constexpr std::size_t kMaxUserCacheBytes = std::size_t(16) << 20;
// Counted in bytes, not characters: 64 passes, 65 makes cleanName return an empty name.
constexpr std::size_t kMaxNameBytes = 64;

// The cast matters: isxdigit is undefined for a negative char, which a byte of 0x80 or more can
// be.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// "069a79f4-44e9-4726-a5be-fca90e38aaf5" in lower case, or empty when `text` is no UUID.
std::string normalUuid(std::string_view text) {
  if (text.size() != 36) return {};
  std::string out;
  for (std::size_t i = 0; i < 36; ++i) {
    // Dashes must stand exactly between the groups of 8, 4, 4, 4 and 12 digits; a hex digit there,
    // or a dash elsewhere, rejects the text.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isHex(text[i])) return {};
    // Lower case matches the output of uuidOfWords, so UUIDs from file names, caches and NBT
    // compare equal.
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  }
  return out;
}

// Joins the two 64-bit halves into the form normalUuid accepts. For example, most
// 0x069a79f444e94726 gives "069a79f4-44e9-4726" and least 0xa5befca90e38aaf5 gives
// "-a5be-fca90e38aaf5". The buffer holds 36 characters and the terminating zero.
std::string uuidOfWords(uint64_t most, uint64_t least) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", unsigned(most >> 32), unsigned((most >> 16) & 0xFFFF),
                unsigned(most & 0xFFFF), unsigned(least >> 48), static_cast<unsigned long long>(least & 0xFFFFFFFFFFFFULL));
  return text;
}

// A name as something safe to show: plain text, bounded.
std::string cleanName(const std::string& stored) {
  std::string name = plainWorldText(stored);
  if (name.size() > kMaxNameBytes) name.clear();  // no real name is that long
  return name;
}

// Rejects NaN, the infinities and magnitudes of 1e9 or more, so a damaged coordinate does not
// reach PlayerRecord::position.
bool finite(double v) { return std::isfinite(v) && std::fabs(v) < 1e9; }

// The tags of one player compound: at `playerDepth` (1 in a player file; 3 in level.dat,
// under Data and Player).
class PlayerReader : public NBT::Visitor {
public:
  PlayerReader(PlayerRecord& target, uint32_t playerDepth) : target(target), playerDepth(playerDepth) {}

  // Sorts tags by depth relative to the player. It answers false for a compound whose contents are
  // wanted and true for one that can be passed over.
  bool visit(const NBT::Tag& tag) override {
    // A new tag ends the Pos list, so doubles that follow under another tag are not taken as
    // coordinates.
    inPos = false;
    const uint32_t depth = tag.depth;
    if (depth < playerDepth) {
      // The compounds leading to the player: level.dat's Data, then Player.
      if (depth == 0) return false;
      if (tag.type == NBT::End) return false;
      const bool onPath = (depth == 1 && tag.is("Data")) || (depth == 2 && tag.is("Player"));
      if (onPath && tag.type == NBT::Compound) {
        // In level.dat playerDepth is 3, so Player itself, at depth 2, marks the player as
        // present.
        if (depth + 1 == playerDepth) found = true;
        return false;
      }
      return true;
    }
    if (depth == playerDepth) {
      // A player file has no named compound to look for, so a tag directly under the root is
      // enough.
      if (playerDepth == 1) found = true;
      // Forgets the previous sibling; otherwise a "pos" inside a later compound could be read as
      // the place of death.
      inCompound = None;
      return playerTag(tag);
    }
    if (depth == playerDepth + 1) return innerTag(tag);
    return true;
  }

  bool visit(const NBT::Value& value) override {
    if (!inPos) return true;
    // Takes the first three doubles and ignores the rest. A list of another number type leaves
    // posCount at 0, and readPlayerFile then sets no position.
    if (value.type == NBT::Double && posCount < 3) pos[posCount++] = std::get<double>(value.payload);
    return true;
  }

  bool found = false;  // the player compound was there
  // The halves may arrive as separate tags in either order, so each is kept until readPlayerFile
  // can check that both are there.
  std::optional<uint64_t> uuidMost, uuidLeast;
  std::string deathDimension;
  std::optional<std::array<int32_t, 3>> deathPos;
  std::array<double, 3> pos{};
  int posCount = 0;

private:
  PlayerRecord& target;
  const uint32_t playerDepth;
  bool inPos = false;
  enum Compound { None, Death, Bukkit } inCompound = None;

  bool playerTag(const NBT::Tag& tag) {
    if (tag.is("Pos") && tag.type == NBT::List) {
      // A repeated Pos starts over instead of adding to the earlier one.
      posCount = 0;
      inPos = tag.listSize() > 0;
      return !inPos;
    }
    if (tag.is("Dimension")) {
      if (tag.type == NBT::String) target.dimension = plainWorldText(std::string(tag.text()));
      else if (const auto* id = std::get_if<int32_t>(&tag.payload)) target.dimension = dimensionOfNumber(*id);
      return false;
    }
    if (tag.is("UUID") && tag.type == NBT::IntArray) {
      std::vector<int32_t> words;
      tag.copyArray(words);
      if (words.size() == 4) {
        // Going through uint32_t prevents sign extension. Words 1 and -2 give 0x00000001FFFFFFFE;
        // widened directly, -2 would set the upper 32 bits and overwrite the first word.
        uuidMost = uint64_t(uint32_t(words[0])) << 32 | uint32_t(words[1]);
        uuidLeast = uint64_t(uint32_t(words[2])) << 32 | uint32_t(words[3]);
      }
      return false;
    }
    // The comma operator stores the half first and then returns false.
    if (tag.is("UUIDMost") && tag.type == NBT::Long) return uuidMost = uint64_t(std::get<int64_t>(tag.payload)), false;
    if (tag.is("UUIDLeast") && tag.type == NBT::Long) return uuidLeast = uint64_t(std::get<int64_t>(tag.payload)), false;
    if (tag.is("LastDeathLocation") && tag.type == NBT::Compound) return inCompound = Death, false;
    // Bukkit-family servers record the name the player last joined with.
    if (tag.is("bukkit") && tag.type == NBT::Compound) return inCompound = Bukkit, false;
    return true;
  }

  // Handles the direct children of the compound that playerTag just recorded in inCompound. Deeper
  // tags do not get here.
  bool innerTag(const NBT::Tag& tag) {
    if (inCompound == Death) {
      if (tag.is("dimension") && tag.type == NBT::String) deathDimension = plainWorldText(std::string(tag.text()));
      if (tag.is("pos") && tag.type == NBT::IntArray) {
        std::vector<int32_t> xyz;
        tag.copyArray(xyz);
        if (xyz.size() == 3) deathPos = std::array<int32_t, 3>{xyz[0], xyz[1], xyz[2]};
      }
    } else if (inCompound == Bukkit) {
      if (tag.is("lastKnownName") && tag.type == NBT::String && target.name.empty())
        target.name = cleanName(std::string(tag.text()));
    }
    return true;
  }
};

// Reads one player compound from a gzip NBT file. False, with `why`, when the file cannot
// be read or parsed, or holds no player.
bool readPlayerFile(const std::string& path, uint32_t playerDepth, std::size_t maxBytes, PlayerRecord& out,
                    std::string& why) {
  const std::vector<char> bytes = readFile(path, maxBytes);
  // An empty result stands for several failures at once, hence the list of causes in the message.
  if (bytes.empty()) {
    why = "cannot be read (missing, not a file, empty or larger than " + byteLimitText(maxBytes) + ")";
    return false;
  }
  NBT::Stream stream;
  if (!stream.inflateGzip(bytes, NBT::kMaxSmallDocumentBytes)) {
    why = stream.error.empty() ? "is not gzip-compressed NBT" : stream.error;
    return false;
  }
  // Filled locally and moved to `out` at the end, so a failure leaves the caller's record as it
  // was. The reader holds a reference to it.
  PlayerRecord record;
  record.file = path;
  PlayerReader reader(record, playerDepth);
  if (!stream.parse(reader)) {
    why = "damaged NBT: " + stream.error;
    return false;
  }
  if (!reader.found) {
    why = "holds no player";
    return false;
  }
  // A missing or unusable position does not reject the player; the record is just listed without
  // one.
  if (reader.posCount == 3 && finite(reader.pos[0]) && finite(reader.pos[1]) && finite(reader.pos[2]))
    record.position = reader.pos;
  if (reader.uuidMost && reader.uuidLeast) record.uuid = uuidOfWords(*reader.uuidMost, *reader.uuidLeast);
  if (reader.deathPos && !reader.deathDimension.empty())
    record.lastDeath = PlayerRecord::Death{reader.deathDimension, (*reader.deathPos)[0], (*reader.deathPos)[1],
                                           (*reader.deathPos)[2]};
  out = std::move(record);
  return true;
}

// The *.dat files of a folder, sorted by name; nullopt when it cannot be listed.
std::optional<std::vector<std::string>> datFiles(const std::string& folder) {
  const auto entries = platform::listDirectory(folder);
  if (!entries) return std::nullopt;
  std::vector<std::string> names;
  // The length test excludes a file called just ".dat", so the stem taken in readPlayers is not
  // empty. "x.dat_old" fails the suffix test.
  for (const auto& entry : *entries)
    if (!entry.isDirectory && entry.name.size() > 4 && entry.name.compare(entry.name.size() - 4, 4, ".dat") == 0)
      names.push_back(entry.name);
  // Sorting makes the order, and the cut at maxPlayers, independent of how the file system lists
  // the folder.
  std::sort(names.begin(), names.end());
  return names;
}

std::string parentFolder(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.find_last_of('/');
  if (slash == std::string::npos) return "..";
  // "/srv/world/" gives "/srv"; "/world" gives "/", since cutting at slash 0 would leave nothing.
  return slash == 0 ? "/" : trimmed.substr(0, slash);
}

}  // namespace

std::string dimensionOfNumber(int32_t id) {
  if (id == 0) return "minecraft:overworld";
  if (id == -1) return "minecraft:the_nether";
  if (id == 1) return "minecraft:the_end";
  return "DIM" + std::to_string(id);
}

std::string shortUuid(const std::string& uuid) { return uuid.substr(0, 8); }

std::map<std::string, std::string> readUserCache(const std::string& file, std::vector<std::string>& notes) {
  std::map<std::string, std::string> names;
  const std::vector<char> bytes = readFile(file, kMaxUserCacheBytes);
  if (bytes.empty()) {
    struct stat info {};
    // A missing file or an empty regular one is normal and gets no note.
    if (::stat(file.c_str(), &info) == 0 && !(S_ISREG(info.st_mode) && info.st_size == 0))
      notes.push_back(file + ": cannot be read (not a file, no permission, or larger than " +
                      byteLimitText(kMaxUserCacheBytes) + "); players are shown by their UUID");
    return names;
  }
  // With exceptions turned off, malformed JSON comes back as a discarded value, tested next.
  const nlohmann::json cache = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (cache.is_discarded() || !cache.is_array()) {
    notes.push_back(file + ": not a list of names in JSON; players are shown by their UUID");
    return names;
  }
  for (const auto& entry : cache) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    auto uuid = entry.find("uuid");
    if (name == entry.end() || uuid == entry.end() || !name->is_string() || !uuid->is_string()) continue;
    const std::string key = normalUuid(uuid->get_ref<const std::string&>());
    const std::string shown = cleanName(name->get_ref<const std::string&>());
    // emplace keeps the first name when a UUID occurs twice.
    if (!key.empty() && !shown.empty()) names.emplace(key, shown);
  }
  return names;
}

PlayersRead readPlayers(const std::string& worldFolder, std::size_t maxPlayers) {
  PlayersRead result;
  std::set<std::string> seen;  // UUIDs listed
  // The first record with a given UUID wins. Records without one cannot be compared and are added
  // as they come.
  auto add = [&](PlayerRecord record) {
    if (!record.uuid.empty() && !seen.insert(record.uuid).second) return;
    result.players.push_back(std::move(record));
  };
  auto full = [&] { return result.players.size() >= maxPlayers; };

  // The single player, in level.dat (whose other failures discovery reports).
  {
    PlayerRecord record;
    std::string why;
    const std::string level = joinPath(worldFolder, "level.dat");
    if (readPlayerFile(level, 3, kMaxLevelFileBytes, record, why)) add(std::move(record));
  }

  // Shared by the folders, so the limit is noted once.
  bool limitNoted = false;
  auto readFolder = [&](const std::string& folder, bool namedByUuid) {
    const auto names = datFiles(folder);
    // A world need not have each of these folders, so one that cannot be listed is passed over
    // without a note.
    if (!names) return;
    for (const std::string& name : *names) {
      if (full()) {
        if (!limitNoted)
          result.notes.push_back(folder + ": more than " + std::to_string(maxPlayers) +
                                 " players; the rest are left out");
        limitNoted = true;
        return;
      }
      const std::string stem = name.substr(0, name.size() - 4);
      const std::string uuid = normalUuid(stem);
      if (namedByUuid && uuid.empty()) continue;  // not a player file (a backup, a tool's file)
      // Checked before opening, which saves reading a file whose record add would drop.
      if (namedByUuid && seen.count(uuid)) continue;
      PlayerRecord record;
      std::string why;
      const std::string path = joinPath(folder, name);
      if (!readPlayerFile(path, 1, kMaxPlayerFileBytes, record, why)) {
        result.notes.push_back(path + ": " + why);
        continue;
      }
      // Must be set before add, which looks for duplicates by this UUID.
      if (namedByUuid) record.uuid = uuid;  // the file's name is the game's key
      else if (record.name.empty()) record.name = cleanName(stem);
      add(std::move(record));
    }
  };
  readFolder(joinPath(worldFolder, "playerdata"), true);
  readFolder(joinPath(worldFolder, "players", "data"), true);
  readFolder(joinPath(worldFolder, "players"), false);

  // Names: the world's own cache first, then the server's beside it.
  std::map<std::string, std::string> names = readUserCache(joinPath(worldFolder, "usercache.json"), result.notes);
  // emplace leaves names from the world's own cache in place.
  for (auto& [uuid, name] : readUserCache(joinPath(parentFolder(worldFolder), "usercache.json"), result.notes))
    names.emplace(uuid, name);
  for (PlayerRecord& player : result.players) {
    if (player.uuid.empty()) continue;
    // A cached name replaces one found in the player's file; without a cache entry that one stays.
    if (auto it = names.find(player.uuid); it != names.end()) player.name = it->second;
  }
  return result;
}
