#include "image/png_strip.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include <libdeflate.h>
#include <zlib.h>

namespace {

// Speed over the last bytes: level 2 is one of zlib's fast levels and, with the "Up" filter,
// costs a fraction of libpng's defaults (every filter tried on every row, level 6), for files
// about a third larger; the pixels are the same.
constexpr int kLevel = 2;
constexpr unsigned char kFilterNone = 0, kFilterUp = 2;
// zlib hands its output over in pieces of at most this size.
constexpr std::size_t kOutputStep = 64 * 1024;

}  // namespace

struct PngStripEncoder::Zlib {
  z_stream stream{};
};

PngStripEncoder::PngStripEncoder(uint32_t width)
    : width(width),
      zlib(std::make_unique<Zlib>()),
      previous(width),
      filtered(std::size_t(width) * 4 + 1),
      output(kOutputStep) {
  // Raw deflate: the zlib header and the checksum of the whole stream are the writer's.
  if (deflateInit2(&zlib->stream, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::bad_alloc();
}

PngStripEncoder::~PngStripEncoder() { deflateEnd(&zlib->stream); }

void PngStripEncoder::begin(const Pixel* above) {
  deflateReset(&zlib->stream);
  strip = PngStrip{};
  // Without the row above, the first row is stored unfiltered: a reader's "Up" would take
  // the differences from the row above in the image, which this strip does not know.
  firstUnfiltered = above == nullptr;
  if (above)
    std::copy_n(above, width, previous.begin());
  else
    std::fill(previous.begin(), previous.end(), Pixel(0, 0, 0, 0));
}

void PngStripEncoder::deflateSome(const unsigned char* data, std::size_t size, int flush) {
  z_stream& z = zlib->stream;
  // avail_in is 32 bits: a very wide row goes in pieces.
  constexpr std::size_t kMaxIn = std::size_t(1) << 30;
  do {
    const std::size_t piece = std::min(size, kMaxIn);
    z.next_in = const_cast<unsigned char*>(data);
    z.avail_in = uInt(piece);
    data += piece;
    size -= piece;
    const int pieceFlush = size == 0 ? flush : Z_NO_FLUSH;
    for (;;) {
      z.next_out = output.data();
      z.avail_out = uInt(output.size());
      const int result = deflate(&z, pieceFlush);
      if (result == Z_STREAM_ERROR) throw std::logic_error("deflate refused its state");
      strip.deflated.insert(strip.deflated.end(), output.data(), z.next_out);
      // Done once the input is taken and zlib did not fill all the room it was given.
      if (z.avail_in == 0 && z.avail_out != 0) break;
    }
  } while (size > 0);
}

void PngStripEncoder::addRow(const Pixel* row) {
  const unsigned char* now = reinterpret_cast<const unsigned char*>(row);
  const unsigned char* above = reinterpret_cast<const unsigned char*>(previous.data());
  const std::size_t bytes = std::size_t(width) * 4;
  filtered[0] = firstUnfiltered ? kFilterNone : kFilterUp;  // with `previous` zero, the same bytes
  firstUnfiltered = false;
  unsigned char* out = filtered.data() + 1;
  // Eight byte-wise differences (mod 256) at a time: each byte's subtraction borrows from
  // its top bit, which is set in the minuend and restored afterwards.
  constexpr uint64_t kHigh = 0x8080808080808080u;
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, now + i, 8);
    std::memcpy(&b, above + i, 8);
    const uint64_t difference = ((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh);
    std::memcpy(out + i, &difference, 8);
  }
  for (; i < bytes; ++i) out[i] = static_cast<unsigned char>(now[i] - above[i]);
  std::memcpy(previous.data(), row, bytes);
  // libdeflate's adler32 is several times zlib's; both give the same sum.
  strip.adler = libdeflate_adler32(strip.adler, filtered.data(), filtered.size());
  strip.filteredBytes += filtered.size();
  ++strip.rows;
  deflateSome(filtered.data(), filtered.size(), Z_NO_FLUSH);
}

void PngStripEncoder::drain(std::vector<unsigned char>& out) {
  out.insert(out.end(), strip.deflated.begin(), strip.deflated.end());
  strip.deflated.clear();
}

PngStrip PngStripEncoder::end() {
  // A sync flush ends the strip on a byte boundary with no final block, so that the next
  // strip's blocks may follow; the writer ends the stream with an empty final block.
  deflateSome(nullptr, 0, Z_SYNC_FLUSH);
  PngStrip done = std::move(strip);
  strip = PngStrip{};
  return done;
}
