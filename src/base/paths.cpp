/*
 * Creates output folders and tells what occupies a path, with the differences between Windows and
 * POSIX kept in small helpers. makeDirectories and makeRealDirectory both try to create first and
 * look at what is there only after a failure, so a folder that another process makes in the
 * meantime counts as success. Both save errno directly after the failed call, since the lookup
 * that follows may overwrite it.
 */
#include "base/paths.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#if defined(_WIN32)
#include <direct.h>
#else
#include <sys/stat.h>
#include <sys/types.h>
#endif

namespace {
#if defined(_WIN32)
constexpr char kSeparator = '\\';
#else
constexpr char kSeparator = '/';
#endif

bool createOne(const std::string& path) {
#if defined(_WIN32)
  return _mkdir(path.c_str()) == 0;
#else
  // 0777 is only the upper bound: the process's umask takes bits away, so 022 gives 0755.
  return mkdir(path.c_str(), 0777) == 0;
#endif
}

bool isDirectory(const std::string& path) {
#if defined(_WIN32)
  struct _stat info {};
  return _stat(path.c_str(), &info) == 0 && (info.st_mode & _S_IFDIR);
#else
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

bool isSeparator(char c) {
#if defined(_WIN32)
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}
}  // namespace

namespace detail {
void appendPathPart(std::string& result, std::string_view part) {
  // The test is on the result so far, not on the part: "" then "a" gives "a", while "a" then ""
  // gives "a" plus a separator.
  if (!result.empty()) result += kSeparator;
  result.append(part);
}
}  // namespace detail

void makeDirectory(const std::string& path) {
  if (!path.empty()) createOne(path);
}

bool makeDirectories(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& at, int code) {
    if (error) *error = "Cannot create folder \"" + at + "\": " + std::generic_category().message(code);
    return false;
  };
  if (path.empty()) return fail(path, ENOENT);
  // Create each prefix that ends before a separator, then the path itself; a prefix that
  // exists already (as a folder) is fine, anything else is reported with its reason.
  for (std::size_t i = 1; i <= path.size(); ++i) {
    // For "a//b/" the prefixes tried are "a" and "a//b". For "/a" the loop starts at 1, so the
    // root itself is never passed to createOne.
    if (i < path.size() && !isSeparator(path[i])) continue;
    if (isSeparator(path[i - 1])) continue;  // doubled or trailing separators
    const std::string prefix = path.substr(0, i);
#if defined(_WIN32)
    if (prefix.size() == 2 && prefix[1] == ':') continue;  // a drive such as "C:"
#endif
    if (createOne(prefix)) continue;
    const int code = errno;
    if (code == EEXIST && isDirectory(prefix)) continue;
    // The name is taken by something that is no folder, so ENOTDIR explains the failure better
    // than "file exists" would.
    if (code == EEXIST) return fail(prefix, ENOTDIR);
    if (isDirectory(prefix)) continue;  // e.g. EACCES on an existing folder we may not write into
    return fail(prefix, code);
  }
  return true;
}

std::optional<std::string> nonRegularFileAt(const std::string& path) {
#if defined(_WIN32)
  struct _stat info {};
  if (_stat(path.c_str(), &info) != 0) return std::nullopt;
  if (info.st_mode & _S_IFDIR) return std::string("a folder");
  if (!(info.st_mode & _S_IFREG)) return std::string("not a regular file");
  return std::nullopt;
#else
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return std::nullopt;
  if (S_ISLNK(info.st_mode)) return std::string("a symbolic link");
  if (S_ISDIR(info.st_mode)) return std::string("a folder");
  if (S_ISFIFO(info.st_mode)) return std::string("a named pipe");
  if (S_ISCHR(info.st_mode)) return std::string("a character device");
  if (S_ISBLK(info.st_mode)) return std::string("a block device");
  if (S_ISSOCK(info.st_mode)) return std::string("a socket");
  return std::string("not a regular file");
#endif
}

bool makeRealDirectory(const std::string& path, std::string* error) {
  if (createOne(path)) return true;
  const int code = errno;
  const std::optional<std::string> there = nonRegularFileAt(path);
  // This compares with the exact words nonRegularFileAt returns, so the two texts must change
  // together.
  if (there && *there == "a folder") return true;
  // EEXIST with nothing reported by nonRegularFileAt means a regular file holds the name.
  if (error) *error = code != EEXIST ? std::generic_category().message(code) : there ? "it is " + *there : "it is a file";
  return false;
}
