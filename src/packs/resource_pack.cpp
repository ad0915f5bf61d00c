/*
 * Gives a folder and a zip archive the same face: an index of block asset names, reading by name
 * with a size limit, and a fingerprint of the content. The constructor does all the indexing and
 * admits only names that isBlockAssetName() accepts, so the later calls can rely on their shape.
 * read() is the one step that opens an entry's data. expandPackPaths() comes before all this and
 * turns a folder of archives into single pack paths.
 */
#include "packs/resource_pack.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "base/error.h"

namespace fs = std::filesystem;

// Closes the archive with zip_discard, which drops the handle without writing anything back.
struct ResourcePack::Zip {
  zip_t* handle = nullptr;
  ~Zip() {
    if (handle) zip_discard(handle);
  }
};

namespace {

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Takes unsigned char because tolower is undefined for negative values, which bytes above 127 can
// be as plain char.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// Each byte is mixed in before the multiplication, so the order of the bytes matters as well as
// their values.
void mix(uint64_t& hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
}

// The newline marks where one text ends, so that "ab", "c" and "a", "bc" hash differently. Indexed
// names cannot contain one, as control characters are refused.
void mixText(uint64_t& hash, const std::string& text) {
  mix(hash, text.data(), text.size());
  mix(hash, "\n", 1);
}

// Sixteen digits with leading zeros, plus the terminator.
std::string hexOf(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string mib(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

}  // namespace

// Accepts assets/NS/KIND/... with at least one part after KIND.
// assets/minecraft/textures/block/stone.png ends at part 4 and passes; assets/minecraft/models
// ends at part 2 and fails.
bool isBlockAssetName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos || name.back() == '/') return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == ' ') return false;
  // Every part a plain name: nothing that climbs out or names the same folder twice.
  std::size_t start = 0;
  int part = 0;
  std::string kind;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    // On the last part slash is npos, and the huge count that results is cut by substr to the end
    // of the name.
    const std::string piece = name.substr(start, slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (part == 0 && piece != "assets") return false;
    // A colon separates namespace from path in names such as ns:path, so a namespace that contains
    // one could not be told apart.
    if (part == 1 && piece.find(':') != std::string::npos) return false;
    if (part == 2) kind = piece;
    if (slash == std::string::npos) break;
    start = slash + 1;
    ++part;
  }
  return part >= 3 && (kind == "blockstates" || kind == "models" || kind == "textures");
}

ResourcePack::ResourcePack(const std::string& path) : path_(path), name_(fs::path(path).filename().string()) {
  // A path with a trailing slash has an empty filename: for packs/mine/ the parent path supplies
  // mine.
  if (name_.empty()) name_ = fs::path(path).parent_path().filename().string();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw Error(ErrorKind::NotFound, path, "no such resource pack");
  uint64_t hash = 14695981039346656037ull;
  if (S_ISDIR(info.st_mode)) {
    const fs::path root = fs::path(path) / "assets";
    std::error_code error;
    if (!fs::is_directory(root, error))
      throw Error(ErrorKind::BadData, path, "not a resource pack: no assets folder, and no .jar or .zip files in it");
    std::vector<std::string> found;
    fs::recursive_directory_iterator walk(root, fs::directory_options::skip_permission_denied, error), end;
    for (; !error && walk != end; walk.increment(error)) {
      // Entries below the limit are skipped and their folders not entered; the walk goes on with
      // the rest.
      if (walk.depth() > kMaxFolderDepth) {
        walk.disable_recursion_pending();
        continue;
      }
      // Links are not followed: a pack shows only what it holds.
      const fs::file_status status = walk->symlink_status(error);
      if (error || !fs::is_regular_file(status)) continue;
      const std::string relative = "assets/" + walk->path().lexically_relative(root).generic_string();
      if (error || !isBlockAssetName(relative)) continue;
      if (found.size() >= kMaxEntries)
        throw Error(ErrorKind::BadData, path, "more than " + std::to_string(kMaxEntries) + " files under assets");
      found.push_back(relative);
    }
    if (error) throw Error(ErrorKind::Unreadable, path, error.message());
    // Directory order is not fixed, so the names are sorted before hashing; otherwise the same
    // folder could give different fingerprints.
    std::sort(found.begin(), found.end());
    for (const std::string& relative : found) {
      struct stat file {};
      // A file that vanished since the walk is left out of both the index and the hash.
      if (::stat((path + "/" + relative).c_str(), &file) != 0) continue;
      entries[relative] = uint64_t(file.st_size);
      sizes[relative] = uint64_t(file.st_size);
      // The modification time is included down to the nanosecond, so an edit that keeps a file's
      // size still changes the fingerprint. The contents are not read.
      mixText(hash, relative + " " + std::to_string(file.st_size) + " " + std::to_string(file.st_mtim.tv_sec) + "." +
                        std::to_string(file.st_mtim.tv_nsec));
    }
    fingerprint_ = "folder " + hexOf(hash);
    return;
  }
  if (!S_ISREG(info.st_mode)) throw Error(ErrorKind::Unreadable, path, "not a file or folder");
  if (uint64_t(info.st_size) > kMaxArchiveBytes)
    throw Error(ErrorKind::BadData, path, "larger than " + std::to_string(kMaxArchiveBytes >> 30) + " GiB");
  // A non-null zip is also how read() tells an archive from a folder.
  zip = std::make_unique<Zip>();
  int code = 0;
  zip->handle = zip_open(path.c_str(), ZIP_RDONLY, &code);
  if (!zip->handle) {
    // A failed zip_open leaves no handle to ask, so the message is built from the code alone.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Error(ErrorKind::BadData, path, "not a readable zip file (" + why + ")");
  }
  const zip_int64_t count = zip_get_num_entries(zip->handle, 0);
  if (count < 0 || uint64_t(count) > kMaxEntries)
    throw Error(ErrorKind::BadData, path, "more than " + std::to_string(kMaxEntries) + " entries");
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip->handle, zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) continue;
    const std::string name = stat.name;
    if (!isBlockAssetName(name)) continue;
    // The first of two entries of one name is the one the game's zip reader finds too.
    if (!entries.emplace(name, uint64_t(i)).second) continue;
    sizes[name] = (stat.valid & ZIP_STAT_SIZE) ? uint64_t(stat.size) : 0;
    names.push_back(name);
    mixText(hash, name + " " + std::to_string(sizes[name]) + " " +
                      std::to_string((stat.valid & ZIP_STAT_CRC) ? stat.crc : 0));
  }
  // The archive's own size and time are part of it, so an archive that was only touched counts as
  // changed.
  fingerprint_ = "zip " + std::to_string(info.st_size) + " " + std::to_string(info.st_mtim.tv_sec) + " " + hexOf(hash);
}

ResourcePack::~ResourcePack() = default;

uint64_t ResourcePack::declaredSize(const std::string& entry) const {
  const auto found = sizes.find(entry);
  return found == sizes.end() ? 0 : found->second;
}

// Both branches ask for one byte more than they expect. A buffer that does not fill shows that the
// end was reached, and a byte past the limit shows an excess without reading the rest.
std::string ResourcePack::read(const std::string& entry, std::size_t maxBytes) const {
  const auto found = entries.find(entry);
  if (found == entries.end()) throw Error(ErrorKind::NotFound, path_, entry + ": not in the pack");
  std::string bytes;
  if (!zip) {
    std::ifstream in(path_ + "/" + entry, std::ios::binary);
    if (!in) throw Error(ErrorKind::Unreadable, path_, entry + ": cannot be opened");
    // Room for the size the file had when indexed; a file that grew since is read on, in
    // steps, up to one byte past the limit.
    std::size_t got = 0;
    // A file of 100 bytes gets a buffer of 101; the read stops at 100 and the loop ends after one
    // pass.
    bytes.resize(std::size_t(std::min<uint64_t>(declaredSize(entry), maxBytes)) + 1);
    for (;;) {
      in.read(bytes.data() + got, std::streamsize(bytes.size() - got));
      got += std::size_t(in.gcount());
      // Reaching the end early sets the stream's fail state too, so only bad() is taken as a read
      // error.
      if (in.bad()) throw Error(ErrorKind::Unreadable, path_, entry + ": cannot be read");
      if (got < bytes.size() || got > maxBytes) break;
      // Doubles up to maxBytes + 1 and no further, which is just enough to detect a file over the
      // limit.
      bytes.resize(std::min(maxBytes + 1, bytes.size() * 2));
    }
    bytes.resize(got);
    if (got > maxBytes) throw Error(ErrorKind::BadData, path_, entry + ": larger than " + mib(maxBytes));
    return bytes;
  }
  const uint64_t declared = declaredSize(entry);
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip->handle, found->second, 0));
  if (!file)
    throw Error(ErrorKind::BadData, path_, entry + ": cannot be opened (" + zip_strerror(zip->handle) + ")");
  // The declared size is the archive's claim: read at most one byte past what is allowed,
  // so that an entry which inflates further (a zip bomb) costs no more than the limit.
  const std::size_t cap = std::size_t(std::min<uint64_t>(maxBytes, declared));
  bytes.resize(cap + 1);
  std::size_t got = 0;
  // zip_fread may return less than was asked for, so it is repeated until the entry ends or the
  // buffer is full.
  while (got < bytes.size()) {
    const zip_int64_t n = zip_fread(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0)
      throw Error(ErrorKind::BadData, path_, entry + ": cannot be decompressed (" + zip_file_strerror(file.get()) + ")");
    if (n == 0) break;
    got += std::size_t(n);
  }
  if (got > cap)
    throw Error(ErrorKind::BadData, path_,
                entry + ": inflates past " + (declared < maxBytes ? "its declared size" : mib(maxBytes)) +
                    " (a damaged entry or a zip bomb)");
  bytes.resize(got);
  return bytes;
}

std::vector<std::string> ResourcePack::blockStates() const {
  std::vector<std::string> blocks;
  for (const auto& [entry, index] : entries) {
    // assets/NS/blockstates/NAME.json, NAME without further folders
    const std::size_t ns = 7, nsEnd = entry.find('/', ns);
    if (entry.compare(nsEnd + 1, 12, "blockstates/") != 0 || !endsWith(entry, ".json")) continue;
    const std::string name = entry.substr(nsEnd + 13, entry.size() - nsEnd - 13 - 5);
    if (name.empty() || name.find('/') != std::string::npos) continue;
    blocks.push_back(entry.substr(ns, nsEnd - ns) + ":" + name);
  }
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

// Keeps the order of the given paths, since later packs win. A file, or a folder that has assets,
// stands for itself; another folder is replaced in place by the archives directly inside it.
std::vector<std::string> expandPackPaths(const std::vector<std::string>& paths) {
  std::vector<std::string> packs;
  for (const std::string& path : paths) {
    std::error_code error;
    if (!fs::exists(path, error)) throw Error(ErrorKind::NotFound, path, "no such resource pack");
    if (!fs::is_directory(path, error) || fs::is_directory(fs::path(path) / "assets", error)) {
      packs.push_back(path);
      continue;
    }
    std::vector<std::string> archives;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      const std::string name = lower(it->path().filename().string());
      if ((endsWith(name, ".jar") || endsWith(name, ".zip")) && it->is_regular_file(error))
        archives.push_back(it->path().string());
      if (archives.size() > 65536) break;
    }
    // A folder with neither is left as it is: opening it says what is wrong.
    if (archives.empty()) {
      packs.push_back(path);
      continue;
    }
    // Name order decides which archive of a folder wins: b.jar comes after a.jar and so overrides
    // it. The comparison is by bytes, which puts capitals before small letters.
    std::sort(archives.begin(), archives.end());
    packs.insert(packs.end(), archives.begin(), archives.end());
  }
  return packs;
}
