// Block colours: the table that maps block names (palette worlds) and 16-bit numeric keys
// (pre-1.13 worlds) to RGBA colours, filled from a plain-text block colour file.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec4.hpp>

using Color = glm::vec<4, unsigned char>;  // red, green, blue, alpha (0 transparent)

class BlockColorTable {
public:
  // Appends the file's entries. Red, green and blue carry over from the previous line when
  // a line does not set them (0 before the first line). Throws Error: NotFound when the
  // file does not exist; Unreadable when it is a folder or another non-regular file (a
  // named pipe is never opened) or cannot be opened or read; BadData naming the line when a
  // line is invalid or longer than kMaxLineBytes (reading stops there, the lines before
  // stay in the table), when the file is larger than kMaxFileBytes, and when it holds no
  // colour line at all.
  void load(const std::string& path);
  // The shipped file is 55 KB with lines up to 1 KB.
  static constexpr std::size_t kMaxFileBytes = std::size_t(16) << 20, kMaxLineBytes = 64 << 10;

  Color colorAt(uint32_t index) const;               // (0,0,0,0) past the end
  int32_t indexOfName(const std::string& name) const;  // 0 when absent
  int32_t indexOfKey(uint16_t key) const;            // falls back to key & 0xFF; else 0
  bool hasName(const std::string& name) const { return names.count(name) != 0; }
  bool hasKey(uint16_t key) const { return numeric.count(key) != 0; }  // exactly this key

  // Adds one colour for the given names and keys (used by tests and tools).
  int32_t add(const std::vector<std::string>& names, const std::vector<uint16_t>& keys, Color color);
  std::size_t size() const { return colors.size(); }

private:
  std::unordered_map<uint16_t, int32_t> numeric;
  std::unordered_map<std::string, int32_t> names;
  std::vector<Color> colors;
};

// The colour file installed with the program (data/blockcolors.conf next to the executable's
// share folder, or the source tree's); empty when none is found.
std::string defaultColorFile();
