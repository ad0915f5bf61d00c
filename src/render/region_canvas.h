// One region's chunk renders, gathered before the region is finished and handed to the
// outputs: the region's pixels and, per block column, the side data that finishing steps
// read across chunk and region borders: the height of the drawn surface (for relief), the
// biome and tint kind of the block that coloured the pixel (for biome blending). Each plane
// is allocated only when a step that reads it is on. Chunk renders write their own 16 x 16
// area, so many workers fill one canvas at once without locks.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "colors/biome_table.h"
#include "colors/block_color_table.h"

using CoordPair = std::pair<int32_t, int32_t>;  // (x, z) of a region or chunk

struct CoordHash {
  std::size_t operator()(const CoordPair& c) const {
    return std::hash<uint64_t>()((uint64_t(uint32_t(c.first)) << 32) | uint32_t(c.second));
  }
};

// Which side planes a canvas keeps besides its pixels.
struct CanvasPlanes {
  bool surface = false;     // drawn surface heights, for steps that look at slopes
  bool chunkNames = false;  // each chunk's own coordinates, for one image file per chunk
  bool biomes = false;      // each column's biome and tint kind, for steps that blend tints
};

// Buffers of the canvases a render has let go, lent to its next ones: a canvas is megabytes,
// and fresh pages for every region cost page faults that serialise the workers on the
// process's memory map. The buffers kept are never more than were in use at once. Any
// thread may take and give back.
class CanvasBuffers {
public:
  // kBlocks^2 entries: a buffer given back when there is one, as its last user left it,
  // else a new one set to `fill`.
  template <class T> std::vector<T> take(T fill);
  template <class T> void giveBack(std::vector<T>& buffer);  // leaves `buffer` empty

private:
  template <class T> std::vector<std::vector<T>>& spare();

  std::mutex mutex;
  std::vector<std::vector<Color>> sparePixels;
  std::vector<std::vector<int16_t>> spareSurfaces;
  std::vector<std::vector<uint16_t>> spareBiomes;
};

class RegionCanvas {
public:
  static constexpr int kBlocks = 512;       // block columns along a region side
  static constexpr int kChunks = 32;        // chunks along a region side
  static constexpr int16_t kNoSurface = INT16_MIN;

  // A transparent canvas of side x side pixels: 512 (a pixel per block column), 32 (a
  // pixel per chunk) or 1 (a pixel for the region). Side planes exist only at 512. With
  // `buffers`, a 512 canvas takes its pixels and planes from there and gives them back when
  // it goes; such a canvas is cleared lazily, as most of it is drawn over: until settle()
  // its pixels and planes hold whatever the buffers' last canvas left, and each chunk's
  // render must be preceded by prepareSlot() for its slot.
  RegionCanvas(int32_t x, int32_t z, int side, CanvasPlanes planes, std::shared_ptr<CanvasBuffers> buffers = nullptr);
  ~RegionCanvas();
  RegionCanvas(const RegionCanvas&) = delete;
  RegionCanvas& operator=(const RegionCanvas&) = delete;

  // A chunk's slot in its region: the low five bits are the floor remainder by 32 also
  // for negative coordinates.
  static std::size_t slotOf(int32_t chunkX, int32_t chunkZ) {
    return std::size_t(chunkZ & 31) * kChunks + std::size_t(chunkX & 31);
  }
  // Offset of the first pixel (and surface entry) of a slot's 16 x 16 area; rows are
  // kBlocks apart.
  static std::size_t blockOffset(std::size_t slot) { return (slot / kChunks) * 16 * kBlocks + (slot % kChunks) * 16; }

  // Before a chunk of a lazily cleared canvas is drawn: clears what a chunk render may leave
  // unwritten in its slot (the biome plane, written only where a tinted block is drawn).
  void prepareSlot(std::size_t slot);
  // Once every chunk is drawn or has failed, before anything reads the canvas: clears the
  // slots no chunk drew. Nothing to do for a canvas that started clear; idempotent.
  void settle();

  int drawnCount() const;
  // Lets the side planes go (surface and biomes; chunk names stay) once no finishing step
  // reads them any more, while outputs may still hold the pixels.
  void releasePlanes();

  // A column's biome plane entry: the biome index in the low 14 bits (kNoBiome for an index
  // the plane cannot hold: none known, or BiomeTable::kUnknownBiome), the tint kind in the
  // top two. Packed so that the plane costs two bytes a column, not three.
  static constexpr uint16_t kNoBiome = BiomeTable::kMaxBiomes;
  static constexpr uint16_t kNoBiomeTint = kNoBiome;  // no biome, TintKind::None: nothing drawn
  static uint16_t packBiome(BiomeIndex biome, TintKind kind) {
    return uint16_t((biome < kNoBiome ? biome : kNoBiome) | uint16_t(uint16_t(kind) << 14));
  }
  static BiomeIndex biomeOf(uint16_t packed) { return BiomeIndex(packed & kNoBiome); }
  static TintKind tintOf(uint16_t packed) { return TintKind(packed >> 14); }

  const int32_t x, z;  // region coordinates
  const int side;
  std::vector<Color> pixels;            // side * side, row z at z * side; (0, 0, 0, 0) where nothing is drawn
  std::vector<int16_t> surface;         // kBlocks^2 world Y of each column's drawn block, kNoSurface where
                                        // none; empty unless planes.surface
  std::vector<CoordPair> chunkNames;    // per slot, the chunk's own coordinates; empty unless planes.chunkNames
  // kBlocks^2 entries: the biome table index of the block that coloured each pixel and the
  // TintKind that leads the pixel's colour, packed into 16 bits (packBiome); empty unless
  // planes.biomes.
  std::vector<uint16_t> biomeTint;
  std::array<uint8_t, kChunks * kChunks> drawn{};  // per slot, 1 once its chunk produced pixels
  std::atomic<int32_t> chunksHandedOut{0};         // chunks given to renders, failed ones included

private:
  template <class T> void clearSlot(std::vector<T>& plane, std::size_t slot, T value);

  std::shared_ptr<CanvasBuffers> buffers;
  bool unsettled = false;  // taken from buffers, undrawn slots not cleared yet
};
