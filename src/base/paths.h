// Path composition and output folder creation.
#pragma once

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
