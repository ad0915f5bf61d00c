// Path composition and output folder creation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace detail {
void appendPathPart(std::string& result, std::string_view part);
}

// Joins the parts with the platform's separator: an empty first part adds no leading
// separator, an empty later part still adds one; nothing is normalised.
template <class... Parts> std::string joinPath(const Parts&... parts) {
  std::string result;
  (detail::appendPathPart(result, std::string_view(parts)), ...);
  return result;
}

// Creates exactly this one folder; an existing folder or any failure is ignored.
void makeDirectory(const std::string& path);
// Creates the folder and any missing parents; false (and a message in `error`) on failure.
bool makeDirectories(const std::string& path, std::string* error = nullptr);

// What stands at `path` when it is there and is not a regular file, in words ("a symbolic
// link", "a folder", "a named pipe", "a character device", "a block device", "a socket");
// links are not followed. nullopt when nothing is there or it is a regular file. Outputs
// are written only over regular files: renaming over a device node or a link would replace
// it, and writing through a link would write wherever it leads.
std::optional<std::string> nonRegularFileAt(const std::string& path);

// Creates the folder `path` (its parent must exist) unless a real folder is there already.
// False, with `error` saying what is there instead, when the name is taken by anything
// else, a link to a folder included: files written below an output folder never follow a
// link out of it.
bool makeRealDirectory(const std::string& path, std::string* error = nullptr);
