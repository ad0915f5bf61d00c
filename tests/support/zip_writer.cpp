/*
 * Creates or replaces a zip archive, adding the entries one at a time and writing them out when
 * the archive is closed.
 */
#include "zip_writer.h"

#include <zip.h>

#include <stdexcept>

void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!zip) throw std::runtime_error("cannot create " + path);
  for (const auto& [name, bytes] : entries) {
    // libzip reads the buffer at zip_close, so the entries' strings must outlive it: they do.
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      // The archive takes over the source only when the add succeeds; until then it must be freed
      // here.
      if (source) zip_source_free(source);
      zip_discard(zip);
      throw std::runtime_error("cannot add " + name + " to " + path);
    }
  }
  if (zip_close(zip) != 0) {
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    zip_discard(zip);
    throw std::runtime_error("cannot write " + path);
  }
}
