// The outputs of a render, as region sinks: one PNG per region (r.x.z.png), one per chunk
// (r.X.Z/chunk.x.z.png, in folders of 16 x 16 chunks), and the whole-dimension image, whose
// rows are written as soon as a row of regions is finished, so that it never waits in
// memory as a whole. Each reports the chunks it has placed to the progress listeners.
#pragma once

#include <atomic>
#include <memory>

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
