// Compression of a PNG's pixel rows in strips: runs of rows deflated on their own, so that
// several threads can compress strips of one image at once while PngStream writes the
// finished strips in order. Each strip ends in a sync flush (byte-aligned, no final block),
// so that the strips concatenated form one deflate stream, which the writer ends with an
// empty final block; it also combines their checksums. Every row is filtered with "Up", which suits
// maps (rows repeat the one above in long stretches) and costs the least.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec4.hpp>

using Pixel = glm::vec<4, unsigned char>;

struct PngStrip {
  std::vector<unsigned char> deflated;  // raw deflate data (no zlib header or checksum)
  uint32_t adler = 1;                   // adler32 of the filtered rows
  uint64_t filteredBytes = 0;           // their length
  uint32_t rows = 0;
};

// Deflates strips of rows of one width; one per thread, reused from strip to strip.
class PngStripEncoder {
public:
  // Throws std::bad_alloc when zlib cannot be set up.
  explicit PngStripEncoder(uint32_t width);
  ~PngStripEncoder();
  PngStripEncoder(const PngStripEncoder&) = delete;
  PngStripEncoder& operator=(const PngStripEncoder&) = delete;

  // Starts a strip; `above` is the image row just above its first row (width pixels, copied),
  // or null, and then the first row is stored unfiltered.
  void begin(const Pixel* above);
  // The strip's next row, width pixels.
  void addRow(const Pixel* row);
  // Moves the deflated bytes so far to the end of `out` (for a writer that streams one
  // long strip without holding it whole).
  void drain(std::vector<unsigned char>& out);
  std::size_t pendingBytes() const { return strip.deflated.size(); }
  // Ends the strip and hands it out, with the bytes not drained; the encoder is ready for
  // begin().
  PngStrip end();

  const uint32_t width;

private:
  void deflateSome(const unsigned char* data, std::size_t size, int flush);

  struct Zlib;
  std::unique_ptr<Zlib> zlib;
  std::vector<Pixel> previous;           // the row above the next one
  std::vector<unsigned char> filtered;   // a filtered row: filter byte, then the differences
  std::vector<unsigned char> output;     // zlib's output before it joins the strip
  bool firstUnfiltered = true;
  PngStrip strip;
};
