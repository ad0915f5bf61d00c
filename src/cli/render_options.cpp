/*
 * Turns command-line flags into the option map of a render job. Parsing fills a shared
 * RenderFlags, the state that the later steps read. After parsing, colourFile() settles the colour
 * file, loadPacks() stores the pack colours in the flags, and renderOptionMap() copies all of it
 * into the map. loadPacks() has to run before renderOptionMap(), or the map holds the pack paths
 * without their colours. checkSlice() needs a dimension's height range, so it waits until the
 * world is read.
 */
#include "cli/render_options.h"

#include "base/error.h"
#include "cli/report.h"
#include "colors/block_color_table.h"
#include "packs/pack_cache.h"

namespace {

// "MIN:MAX", two whole numbers of at most five digits with MIN below MAX.
bool parseShadeRange(const std::string& text, std::pair<int, int>& out) {
  // The search starts at index 1, so MIN has at least one character: "-64:320" splits at index 3,
  // while ":320" finds no colon and is refused.
  const size_t colon = text.find(':', 1);
  if (colon == std::string::npos) return false;
  auto number = [](const std::string& part, int& value) {
    // Six characters leave room for a sign, and a number that short cannot overflow an int. The
    // test for an empty part catches "64:", which has nothing after the colon.
    if (part.empty() || part.size() > 6) return false;
    size_t used = 0;
    try {
      value = std::stoi(part, &used);
    } catch (const std::exception&) {
      return false;
    }
    // std::stoi stops quietly at the first character that is no digit, so "12x" gives 12 with used
    // at 2; comparing with the length of 3 refuses it.
    return used == part.size();
  };
  return number(text.substr(0, colon), out.first) && number(text.substr(colon + 1), out.second) &&
         out.first < out.second;
}

}  // namespace

// The options keep references into *flags, so the struct has to outlive the parse; among the
// options added here, only --shade-range holds the shared_ptr itself.
void addRenderFlags(CLI::App* command, const std::shared_ptr<RenderFlags>& flags, bool wholeImages) {
  command->add_option("-m,--mode", flags->mode, "Colour mode (biome: a map of the biomes, with a legend beside it)")
      ->capture_default_str()
      ->check(CLI::IsMember({"default", "gray", "color", "biome"}));
  command->add_option("--slice", flags->slice, "Cut the world at this world Y (any height of the dimension's range)");
  command
      ->add_option_function<std::string>(
          "--shade-range",
          [flags](const std::string& value) {
            // The check below has accepted the text before this runs, so the second parse's result
            // is not looked at. The parser writes into an existing pair, hence emplace() first.
            flags->shadeRange.emplace();
            parseShadeRange(value, *flags->shadeRange);
          },
          "World heights MIN:MAX spread over the gray, colour and gradient shading (default: the dimension's "
          "build range)")
      ->type_name("MIN:MAX")
      ->check([](const std::string& value) {
        std::pair<int, int> range;
        return parseShadeRange(value, range) ? std::string() : "not MIN:MAX with MIN below MAX: \"" + value + "\"";
      });
  command->add_flag("--roof", flags->roof,
                    "In a dimension with a ceiling (the nether), draw the roof instead of the cavern floors");
  command->add_option("--heightline", flags->heightline, "Draw a height line every K blocks (1-255)")
      ->check(CLI::Range(1, 255));
  command->add_flag("--opaque", flags->opaque, "Draw water and other translucent blocks opaque");
  command->add_flag("--cave", flags->cave, "Cave view");
  command->add_flag("--heightgradient", flags->heightgradient, "Shade by height (default mode)");
  command->add_flag("--night", flags->night, "Night light (default mode)");
  command
      ->add_option("--relief", flags->relief, "Relief shading: slopes lit from the north-west, strength 0-100 (0 is off)")
      ->capture_default_str()
      ->check(CLI::Range(0, 100));
  command->add_flag("--no-relief", flags->noRelief, "No relief shading (as --relief 0)");
  command->add_flag("--no-water-depth", flags->noWaterDepth,
                    "Water in one blended colour whatever its depth, instead of darker the deeper it is");
  command->add_flag("--no-biomes", flags->noBiomes,
                    "Grass, leaves and water in the colour file's colours everywhere, instead of tinted by biome");
  command
      ->add_option("--biome-blend", flags->biomeBlend,
                   "Blend biome tints over this many blocks around each column, as the game does (0-7; 0 is sharp)")
      ->capture_default_str()
      ->check(CLI::Range(0, 7));
  command->add_flag("--unfinished", flags->unfinished, "Also draw chunks the game has not finished generating");
  command->add_option("-j,--threads", flags->threads, "Worker threads (default: one per logical processor)")
      ->check(CLI::Range(1, 256));
  command
      ->add_option("--max-chunk-size", flags->maxChunkMiB,
                   "Largest chunk, in MiB once decompressed, that is read (default 256; ordinary chunks are "
                   "well under 1 MiB); larger chunks are left out and reported")
      ->type_name("MIB")
      ->check(CLI::Range(1, 65536));
  if (wholeImages)
    command
      ->add_option("--max-image-size", flags->maxImageMegapixels,
                   "Largest whole-world image, in megapixels (default 4096, 64k x 64k pixels); a larger one is "
                   "refused before rendering")
      ->type_name("MEGAPIXELS")
      ->check(CLI::Range(1, 1'000'000'000));
  command->add_option("--colors", flags->colors, "Block colour file (default: the installed one)")
      ->check(CLI::ExistingFile);
  // A vector option would otherwise go on taking the words after it. With one value per --pack,
  // the world folder in "--pack a.jar world" is still read as the positional argument.
  command
      ->add_option("--pack", flags->packs,
                   "A resource pack, mod jar, the game's client jar or a pack folder (or a mods folder of jars) whose "
                   "block textures colour the blocks it provides or changes; repeatable, later packs win")
      ->type_name("PATH")
      ->allow_extra_args(false);
  command->add_flag("-q,--quiet", flags->quiet, "No progress display");
}

std::string colourFile(const RenderFlags& flags) {
  if (!flags.colors.empty()) return flags.colors;
  std::string installed = defaultColorFile();
  if (installed.empty())
    throw Error(ErrorKind::NotFound, "blockcolors.conf", "no colour file installed; give one with --colors FILE");
  return installed;
}

void loadPacks(RenderFlags& flags) {
  if (flags.packs.empty()) return;
  PackColorRun run = loadPackColors({flags.packs, "", "", ""});
  if (!flags.quiet)
    for (const std::string& note : run.colors.notes) reportWarning("packs: " + note);
  // The notes have to be printed before this move empties run.colors. The pointer is to const, so
  // its holders can share the colours without copying them.
  flags.packColors = std::make_shared<const PackColors>(std::move(run.colors));
}

OptionMap renderOptionMap(const RenderFlags& flags, const std::string& colors) {
  // --no-relief wins over any --relief value by sending 0, and the two other --no- flags are
  // inverted, so a plain run sends waterdepth and biomes as true.
  OptionMap options{{"colors", colors},
                    {"mode", flags.mode},
                    {"heightline", flags.heightline},
                    {"opaque", flags.opaque},
                    {"cave", flags.cave},
                    {"heightgradient", flags.heightgradient},
                    {"night", flags.night},
                    {"unfinished", flags.unfinished},
                    {"relief", flags.noRelief ? 0 : flags.relief},
                    {"waterdepth", !flags.noWaterDepth},
                    {"biomes", !flags.noBiomes},
                    {"biomeBlend", flags.biomeBlend}};
  // 0 means the flag was not given: the key is left out and the job's own default applies. The two
  // size limits below work the same way; without wholeImages the image limit stays 0.
  if (flags.threads > 0) options["threads"] = flags.threads;
  if (flags.shadeRange) {
    options["shadeMin"] = flags.shadeRange->first;
    options["shadeMax"] = flags.shadeRange->second;
  }
  if (flags.roof) options["roof"] = true;
  if (!flags.packs.empty()) {
    options["packs"] = flags.packs;
    if (flags.packColors) options["packColors"] = flags.packColors;
  }
  if (flags.maxChunkMiB > 0) options["maxChunkSize"] = flags.maxChunkMiB;
  if (flags.maxImageMegapixels > 0) options["maxImageMegapixels"] = flags.maxImageMegapixels;
  // Every Y is a height in some world: the slice is sent only when asked for.
  if (flags.slice) options["slice"] = *flags.slice;
  return options;
}

void checkSlice(const RenderFlags& flags, const std::string& input, const std::string& dimension,
                const DimensionType& type) {
  // maxY() is one past the highest block. With minY -64 and maxY() 320, a slice at 319 passes, 320
  // throws, and the message gives the range as -64 to 319.
  if (flags.slice && (*flags.slice < type.minY || *flags.slice >= type.maxY()))
    throw Error(ErrorKind::BadData, input,
                "--slice " + std::to_string(*flags.slice) + " is outside the build range of " + dimension + ", Y " +
                    std::to_string(type.minY) + " to " + std::to_string(type.maxY() - 1));
}
