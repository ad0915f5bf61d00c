#include "world/data_packs.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

#include "base/paths.h"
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
  int code = 0;
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open(zipPath.c_str(), ZIP_RDONLY, &code));
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    why = std::string("not a readable zip file (") + zip_error_strerror(&error) + ")";
    zip_error_fini(&error);
    return Found::Broken;
  }
  const zip_int64_t index = zip_name_locate(zip.get(), relative.c_str(), 0);
  if (index < 0) return Found::No;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip.get(), zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
    why = relative + " cannot be read";
    return Found::Broken;
  }
  if (stat.size > kMaxDataPackFileBytes) {
    why = relative + " is larger than 64 KiB";
    return Found::Broken;
  }
  std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip.get(), zip_uint64_t(index), 0));
  if (!file) {
    why = relative + " cannot be opened (" + zip_strerror(zip.get()) + ")";
    return Found::Broken;
  }
  // The stated size is the archive's claim: read at most one byte more than allowed, so a
  // lying header cannot make the read unbounded.
  text.assign(kMaxDataPackFileBytes + 1, '\0');
  const zip_int64_t got = zip_fread(file.get(), text.data(), text.size());
  if (got < 0) {
    why = relative + " cannot be decompressed (" + zip_file_strerror(file.get()) + ")";
    return Found::Broken;
  }
  if (zip_uint64_t(got) > kMaxDataPackFileBytes) {
    why = relative + " is larger than 64 KiB";
    return Found::Broken;
  }
  text.resize(size_t(got));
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

std::optional<DataPackFile> findInDataPacks(const std::string& worldFolder, const std::vector<std::string>& enabled,
                                            const std::string& relative, std::vector<std::string>& problems) {
  const std::string packs = joinPath(worldFolder, "datapacks");
  for (auto entry = enabled.rbegin(); entry != enabled.rend(); ++entry) {
    // Only "file/" packs live in the world; "vanilla" and the game's feature packs are built in.
    if (entry->rfind("file/", 0) != 0) continue;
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
