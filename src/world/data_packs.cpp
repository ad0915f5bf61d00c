#include "world/data_packs.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "base/paths.h"
#include "base/platform.h"
#include "world/nbt.h"

namespace {

// A pack zip is read through its central directory only; one far beyond any real pack is
// refused before libzip allocates an entry table for it.
constexpr off_t kMaxPackZipBytes = off_t(1) << 30;

void report(std::vector<std::string>& problems, std::string line) {
  if (std::find(problems.begin(), problems.end(), line) == problems.end()) problems.push_back(std::move(line));
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A pack's name from level.dat becomes a path: it must name one entry of datapacks/.
bool plainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

struct ZipCloser {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

enum class Found { Yes, No, Broken };

// What Terralyn reads of a pack zip: its dimension type files (data/<namespace>/
// dimension_type/<path>.json), read in one pass over the archive. Opening a zip costs in
// proportion to its entries (libzip looks at the file once per entry), so a pack is
// opened once and its index kept while the file is unchanged, however many dimensions
// look it up and however often the pack is enabled.
struct ZipIndex {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified = 0;  // nanoseconds
  std::string broken;    // why the pack cannot be used; empty when it can
  // By entry name: the file's text, or why it cannot be read.
  std::map<std::string, std::pair<std::string, std::string>> files;
};

// A pack of thousands of dimension types is no real pack; what is kept stays small.
constexpr std::size_t kMaxIndexedFiles = 1024;

bool isDimensionTypeFile(const char* name) {
  // data/<namespace>/dimension_type/<path>.json
  const std::string_view text(name);
  if (!text.starts_with("data/") || !text.ends_with(".json")) return false;
  const std::size_t space = text.find('/', 5);
  return space != std::string_view::npos && text.substr(space).starts_with("/dimension_type/");
}

int64_t modifiedNanos(const struct stat& info) {
  return int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + int64_t(info.st_mtim.tv_nsec);
}

std::atomic<int64_t> zipsOpened{0};

void indexZip(const std::string& zipPath, ZipIndex& index) {
  ++zipsOpened;
  // Through the one door for input files: what was a zip when it was looked at may be a
  // named pipe by now, and opening that must not wait for a writer.
  std::string why;
  const int fd = platform::openRegularFile(zipPath, nullptr, &why);
  if (fd < 0) {
    index.broken = "cannot be opened: " + why;
    return;
  }
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> zip(zip_fdopen(fd, 0, &code));  // owns fd once open
  if (!zip) ::close(fd);
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    index.broken = std::string("not a readable zip file (") + zip_error_strerror(&error) + ")";
    zip_error_fini(&error);
    return;
  }
  const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < entries; ++i) {
    const char* name = zip_get_name(zip.get(), zip_uint64_t(i), 0);
    if (!name || !isDimensionTypeFile(name) || index.files.count(name)) continue;
    if (index.files.size() == kMaxIndexedFiles) {
      index.broken = "holds more than " + std::to_string(kMaxIndexedFiles) + " dimension types";
      return;
    }
    std::string text, why;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip.get(), zip_uint64_t(i), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
      why = std::string(name) + " cannot be read";
    } else if (stat.size > kMaxDataPackFileBytes) {
      why = std::string(name) + " is larger than 64 KiB";
    } else if (std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip.get(), zip_uint64_t(i), 0)); !file) {
      why = std::string(name) + " cannot be opened (" + zip_strerror(zip.get()) + ")";
    } else {
      // The stated size is the archive's claim: read at most one byte more than allowed,
      // so a lying header cannot make the read unbounded.
      text.assign(kMaxDataPackFileBytes + 1, '\0');
      const zip_int64_t got = zip_fread(file.get(), text.data(), text.size());
      if (got < 0) why = std::string(name) + " cannot be decompressed (" + zip_file_strerror(file.get()) + ")";
      else if (zip_uint64_t(got) > kMaxDataPackFileBytes) why = std::string(name) + " is larger than 64 KiB";
      else text.resize(size_t(got));
    }
    index.files.emplace(name, std::pair{why.empty() ? std::move(text) : std::string(), std::move(why)});
  }
}

// The index of the pack zip at `zipPath`, made once per file as it is now: a zip that
// changes (another size, time or inode) is indexed again.
std::shared_ptr<const ZipIndex> zipIndex(const std::string& zipPath, const struct stat& info) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const ZipIndex>> indexes;
  // A world names a handful of packs; a process that meets more keeps only the latest few.
  constexpr std::size_t kMaxKeptPacks = 64;
  std::lock_guard lock(mutex);
  auto& kept = indexes[zipPath];
  if (kept && kept->device == info.st_dev && kept->inode == info.st_ino && kept->size == info.st_size &&
      kept->modified == modifiedNanos(info))
    return kept;
  auto index = std::make_shared<ZipIndex>();
  index->device = info.st_dev;
  index->inode = info.st_ino;
  index->size = info.st_size;
  index->modified = modifiedNanos(info);
  indexZip(zipPath, *index);
  if (indexes.size() > kMaxKeptPacks) {
    for (auto it = indexes.begin(); it != indexes.end();) it = it->first == zipPath ? std::next(it) : indexes.erase(it);
  }
  kept = index;
  return index;
}

Found readFromZip(const std::string& zipPath, const std::string& relative, std::string& text, std::string& why) {
  struct stat info {};
  if (::stat(zipPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    why = "not found";
    return Found::Broken;
  }
  if (info.st_size > kMaxPackZipBytes) {
    why = "larger than 1 GiB";
    return Found::Broken;
  }
  const std::shared_ptr<const ZipIndex> index = zipIndex(zipPath, info);
  if (!index->broken.empty()) {
    why = index->broken;
    return Found::Broken;
  }
  const auto file = index->files.find(relative);
  if (file == index->files.end()) return Found::No;
  if (!file->second.second.empty()) {
    why = file->second.second;
    return Found::Broken;
  }
  text = file->second.first;
  return Found::Yes;
}

Found readFromFolder(const std::string& folder, const std::string& relative, std::string& text, std::string& why) {
  const std::string path = joinPath(folder, relative);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Found::No;
  if (!S_ISREG(info.st_mode)) {
    why = relative + " is not a file";
    return Found::Broken;
  }
  if (info.st_size > off_t(kMaxDataPackFileBytes)) {
    why = relative + " is larger than 64 KiB";
    return Found::Broken;
  }
  const std::vector<char> bytes = readFile(path, kMaxDataPackFileBytes);
  if (bytes.empty() && info.st_size > 0) {
    why = relative + " cannot be read";
    return Found::Broken;
  }
  text.assign(bytes.begin(), bytes.end());
  return Found::Yes;
}

}  // namespace

int64_t dataPackZipsOpened() { return zipsOpened.load(); }

std::optional<DataPackFile> findInDataPacks(const std::string& worldFolder, const std::vector<std::string>& enabled,
                                            const std::string& relative, std::vector<std::string>& problems) {
  const std::string packs = joinPath(worldFolder, "datapacks");
  // A pack enabled twice is looked at once: the later place wins, as in the game.
  std::set<std::string_view> seen;
  for (auto entry = enabled.rbegin(); entry != enabled.rend(); ++entry) {
    // Only "file/" packs live in the world; "vanilla" and the game's feature packs are built in.
    if (entry->rfind("file/", 0) != 0 || !seen.insert(*entry).second) continue;
    const std::string name = entry->substr(5);
    if (!plainFileName(name)) {
      report(problems, "data pack \"" + *entry + "\": not a plain file name, left out");
      continue;
    }
    std::string text, why;
    Found found = Found::No;
    const std::string path = joinPath(packs, name);
    if (isDirectory(path)) {
      found = readFromFolder(path, relative, text, why);
    } else {
      const bool zipName = name.size() > 4 && name.compare(name.size() - 4, 4, ".zip") == 0;
      found = readFromZip(zipName ? path : path + ".zip", relative, text, why);
    }
    if (found == Found::Yes) return DataPackFile{*entry, std::move(text)};
    if (found == Found::Broken) report(problems, "data pack \"" + *entry + "\": " + why + ", left out");
  }
  return std::nullopt;
}
