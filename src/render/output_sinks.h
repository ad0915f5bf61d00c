// The outputs of a render, as region sinks: one PNG per region (r.x.z.png), one per chunk
// (r.X.Z/chunk.x.z.png, in folders of 16 x 16 chunks), and the whole-dimension image, whose
// rows are written as soon as a row of regions is finished, so that it never waits in
// memory as a whole (except cropped, whose size is known only once every chunk is drawn). Each reports the chunks it has placed to the progress listeners.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "render/chunk_render.h"
#include "render/region_sink.h"
#include "render/render_settings.h"

// Pixels along a region side for the image type: 512, 32 for TinyChunk, 1 for TinyRegion.
int canvasSide(ImageType type);

// The sink that writes the job's output (settings.imageType, settings.outputPath). Progress
// goes to `progress`; a whole image stops writing once *running is false. Everything
// pointed to must outlive the sink.
std::shared_ptr<RegionSink> makeOutputSink(const RenderSettings* settings, ProgressListeners* progress,
                                           const std::atomic<bool>* running);

// Where the whole-world image a sink of makeOutputSink wrote lies in the world, once it
// finished; none for other sinks or before. With settings.crop the image covers the chunks
// drawn (not TinyRegion) and carries this origin as the PNG text kOriginKeyword.
std::optional<ImageOrigin> imageOriginOf(const RegionSink& sink);
