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
    if (i < path.size() && !isSeparator(path[i])) continue;
    if (isSeparator(path[i - 1])) continue;  // doubled or trailing separators
    const std::string prefix = path.substr(0, i);
#if defined(_WIN32)
    if (prefix.size() == 2 && prefix[1] == ':') continue;  // a drive such as "C:"
#endif
    if (createOne(prefix)) continue;
    const int code = errno;
    if (code == EEXIST && isDirectory(prefix)) continue;
    if (code == EEXIST) return fail(prefix, ENOTDIR);
    if (isDirectory(prefix)) continue;  // e.g. EACCES on an existing folder we may not write into
    return fail(prefix, code);
  }
  return true;
}
