// `terralyn markers`, `render --markers` and the web map's markers, run as the real program
// on a world built in code: a spawn, players in two dimensions (one named by usercache.json), a damaged player
// file, and signs of 1.12 in the overworld and the nether.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "../core/world_fixture.h"
#include "test_files.h"

namespace {

using nbt::Compound;
using json = nlohmann::json;

// Only this id is listed in the usercache.json that makeWorld writes. The other player has no
// known name and is shown by the first eight characters of the id, ec561538.
constexpr const char* kSteve = "069a79f4-44e9-4726-a5be-fca90e38aaf5";
constexpr const char* kAlex = "ec561538-f3fd-461d-aff5-086b22154bce";

// The status is the program's exit code, 127 if it could not be started, or 128 plus the signal
// number if a signal ended it.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Starts the program directly with fork and execv, with no shell between, so arguments need no
// quoting. Both output streams go to files in the scratch folder, outside the world, and are read
// once the program has ended. The files are truncated at each run, so a test can call this several
// times and each Outcome holds only its own output.
Outcome terralyn(const ScratchFolder& scratch, std::vector<std::string> argv) {
  // The list is passed by value, so adding the program's path at the front does not touch the
  // caller's arguments.
  argv.insert(argv.begin(), TERRALYN_BINARY);
  const std::string out = scratch.path + "/stdout", err = scratch.path + "/stderr";
  pid_t pid = fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Descriptors 1 and 2 stay open across execv, so the new program writes to the files without
    // knowing it.
    dup2(o, 1);
    dup2(e, 2);
    // The pointers refer to the strings in argv, which must stay unchanged until execv has read
    // them. execv finds the end of the list by the null pointer.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied from
    // the test process, which exit would run and flush a second time.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // The braces evaluate from left to right after waitpid, so both files are complete when they are
  // read.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out), slurp(err)};
}

// A 1.12 stone chunk with a sign at local (x, z).
std::vector<char> signChunk(int32_t chunkX, int32_t chunkZ, int localX, int localZ, const std::string& line1,
                            const std::string& line2) {
  // A section is 16 * 16 * 16 = 4096 blocks, stored with x running fastest, then z, then y. The
  // first 256 entries are therefore the whole layer y 0, which is set to stone (id 1); the rest
  // stays air.
  std::vector<int8_t> blocks(4096, 0);
  for (int i = 0; i < 256; ++i) blocks[size_t(i)] = 1;
  // Sign positions are world coordinates, not local ones: local x 3 in chunk 1 would be 1 * 16 + 3
  // = 19. The sign is at y 1, on top of the stone, where the block array holds air, so it can be
  // found only through TileEntities.
  const Compound sign{{"id", nbt::String("minecraft:sign")}, {"x", nbt::Int(chunkX * 16 + localX)},
                      {"y", nbt::Int(1)}, {"z", nbt::Int(chunkZ * 16 + localZ)},
                      {"Text1", nbt::String(line1)}, {"Text2", nbt::String(line2)}};
  // Data packs two blocks into a byte, hence 2048 bytes for 4096 blocks.
  const Compound section{{"Y", nbt::Byte(0)}, {"Blocks", nbt::ByteArray(blocks)}, {"Data", nbt::ByteArray(std::vector<int8_t>(2048, 0))}};
  // The height of 1 in all 256 columns is the first level above the stone, in keeping with the
  // blocks.
  const Compound level{{"xPos", nbt::Int(chunkX)}, {"zPos", nbt::Int(chunkZ)},
                       {"Sections", nbt::List(NBT::Compound, {section})},
                       {"HeightMap", nbt::IntArray(std::vector<int32_t>(256, 1))},
                       {"TileEntities", nbt::List(NBT::Compound, {sign})}};
  // Chunks are compressed with zlib here, while level.dat and the player files are gzipped.
  return nbt::zlib(nbt::document(Compound{{"DataVersion", nbt::Int(1343)}, {"Level", level}}));
}

nbt::Node pos(double x, double y, double z) {
  return nbt::List(NBT::Double, {nbt::Double(x), nbt::Double(y), nbt::Double(z)});
}

// Makes the world that most tests below share; their numbers depend on it. It holds six markers:
// in the overworld the spawn, Steve and a sign; in the nether the other player, Steve's last death
// and a sign. Adding or moving one changes the expected lists, counts and pixels.
std::string makeWorld(const ScratchFolder& scratch) {
  const std::string world = scratch.folder("world");
  RegionWriter overworld;
  // The first line is a JSON text object, the second a plain JSON string, so both forms of sign
  // text are read. The tags in the second must come out as text and not as markup on the web page.
  overworld.add(0, 0, signChunk(0, 0, 3, 4, "{\"text\":\"Home\"}", "\"<b>sweet</b>\""));
  // A second chunk to the east makes the drawn area 32 x 16 blocks, so the spawn at x 20 and Steve
  // at x 30 fall inside the picture.
  overworld.add(1, 0, fixture::stoneChunk(1, 0));
  overworld.write(joinPath(scratch.folder("world/region"), "r.0.0.mca"));
  RegionWriter nether;
  // The second line is an empty JSON string. It must add nothing, so the sign's text is Portal
  // without a line break.
  nether.add(0, 0, signChunk(0, 0, 1, 1, "\"Portal\"", "\"\""));
  nether.add(0, 1, fixture::stoneChunk(0, 1));
  nether.write(joinPath(scratch.folder("world/DIM-1/region"), "r.0.0.mca"));
  scratch.file("world/level.dat",
               nbt::gzip(nbt::document(Compound{{"Data", Compound{{"LevelName", nbt::String("Marked")},
                                                                  {"SpawnX", nbt::Int(20)}, {"SpawnY", nbt::Int(64)},
                                                                  {"SpawnZ", nbt::Int(10)}}}})));
  // The position has fractions so that the tests can see them dropped: 30.5 and 7.5 become 30 and
  // 7. The death is in another dimension than the player, so one file gives markers to two
  // dimensions.
  scratch.file(std::string("world/playerdata/") + kSteve + ".dat",
               nbt::gzip(nbt::document(Compound{{"Dimension", nbt::String("minecraft:overworld")}, {"Pos", pos(30.5, 64, 7.5)},
                                                {"LastDeathLocation", Compound{{"dimension", nbt::String("minecraft:the_nether")},
                                                                               {"pos", nbt::IntArray({5, 40, 6})}}}})));
  // The dimension is given here as the number -1, not as a name, and both forms must lead to the
  // same nether.
  scratch.file(std::string("world/playerdata/") + kAlex + ".dat",
               nbt::gzip(nbt::document(Compound{{"Dimension", nbt::Int(-1)}, {"Pos", pos(-3, 50, 2)}})));
  // The file name is a well-formed player id but the content is no gzip data, so reading fails
  // after the file has been taken for a player's.
  scratch.file("world/playerdata/aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa.dat", {'d', 'a', 'm', 'a', 'g', 'e', 'd'});
  const std::string cache = std::string("[{\"name\":\"Steve\",\"uuid\":\"") + kSteve + "\"}]";
  scratch.file("usercache.json", std::vector<char>(cache.begin(), cache.end()));  // the world's parent: a server
  return world;
}

// Turns each marker into one line of kind, dimension and text. The order is kept, so comparing the
// lists checks the order as well.
std::vector<std::string> kindsAndTexts(const json& markers) {
  std::vector<std::string> out;
  for (const auto& marker : markers)
    out.push_back(marker["kind"].get<std::string>() + " " + marker["dimension"].get<std::string>() + " " +
                  marker["text"].get<std::string>());
  return out;
}

TEST(MarkersCommand, ListsEveryMarkerOfTheWorld) {
  ScratchFolder scratch;
  const std::string world = makeWorld(scratch);
  const Outcome run = terralyn(scratch, {"markers", world, "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json result = json::parse(run.out);
  EXPECT_EQ(result["world"], "Marked");
  // Overworld markers come before those of the nether, and within a dimension signs come last. The
  // index lookups below rely on this order: 1 is Steve, 2 is the sign.
  EXPECT_EQ(kindsAndTexts(result["markers"]),
            (std::vector<std::string>{"spawn minecraft:overworld Spawn", "player minecraft:overworld Steve",
                                      "sign minecraft:overworld Home\n<b>sweet</b>", "player minecraft:the_nether ec561538",
                                      "death minecraft:the_nether Steve", "sign minecraft:the_nether Portal"}));
  const json& sign = result["markers"][2];
  EXPECT_EQ((std::vector<int>{sign["x"], sign["y"], sign["z"]}), (std::vector<int>{3, 1, 4}));
  EXPECT_EQ(result["markers"][1]["uuid"], kSteve);
  // The player stands at 30.5 and 7.5, the marker names the block, 30 and 7.
  EXPECT_EQ((std::vector<int>{result["markers"][1]["x"], result["markers"][1]["z"]}), (std::vector<int>{30, 7}));
  // The damaged player file is a note; the command still succeeds.
  ASSERT_EQ(result["notes"].size(), 1u);
  EXPECT_NE(result["notes"][0].get<std::string>().find("aaaaaaaa-aaaa"), std::string::npos);

  const Outcome text = terralyn(scratch, {"markers", world, "--dimension", "nether"});
  ASSERT_EQ(text.status, 0) << text.err;
  // The text form adds the full id in brackets, while the short id or the name stands before it.
  // The last line counts only the kinds listed, so the spawn, which is in the overworld, is not
  // mentioned.
  EXPECT_EQ(text.out,
            "player minecraft:the_nether  -3 50 2  ec561538 (ec561538-f3fd-461d-aff5-086b22154bce)\n"
            "death  minecraft:the_nether  5 40 6  Steve (069a79f4-44e9-4726-a5be-fca90e38aaf5)\n"
            "sign   minecraft:the_nether  1 1 1  Portal\n"
            "3 markers (1 player, 1 death, 1 sign)\n");
  // The note about the damaged file goes to stderr, even with the list limited to one dimension,
  // and so does not disturb the list on stdout.
  EXPECT_NE(text.err.find("aaaaaaaa-aaaa"), std::string::npos) << text.err;
}

TEST(MarkersCommand, NoPlayersLeavesEveryTraceOfThemOut) {
  ScratchFolder scratch;
  const std::string world = makeWorld(scratch);
  const Outcome run = terralyn(scratch, {"markers", world, "--json", "--no-players"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The traces cover the name, both full ids, the short id and the damaged file's name. The search
  // includes stderr, so even the note about that file must be left out.
  for (const std::string& trace : {std::string("Steve"), std::string(kSteve), std::string(kAlex), std::string("ec561538"),
                                   std::string("aaaaaaaa")})
    EXPECT_EQ((run.out + run.err).find(trace), std::string::npos) << trace;
  EXPECT_EQ(json::parse(run.out)["markers"].size(), 3u);  // spawn and two signs
}

TEST(MarkersCommand, RenderWritesMarkersWithPixelPositions) {
  ScratchFolder scratch;
  const std::string world = makeWorld(scratch);
  const std::string colors = fixture::writeColors(scratch);
  // The test does not make the folder out, so the program has to create it for both files.
  const std::string image = joinPath(scratch.path, "out", "map.png");
  const std::string markers = joinPath(scratch.path, "out", "map.json");
  const Outcome run = terralyn(scratch, {"render", world, "-o", image, "--colors", colors, "--quiet", "--crop",
                                         "--markers", markers});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const json file = json::parse(slurp(markers));
  ASSERT_EQ(file["images"].size(), 1u);
  const json& entry = file["images"][0];
  // The picture's entry names the dimension by its folder name, DIM0, unlike the
  // minecraft:overworld of the markers command.
  EXPECT_EQ(entry["dimension"], "DIM0");
  EXPECT_EQ(entry["output"], image);
  // Cropped to the two chunks drawn: 32 x 16 pixels from block (0, 0).
  EXPECT_EQ(entry["width"], 32);
  EXPECT_EQ(entry["height"], 16);
  // A map keeps one marker for each kind, enough here as no kind occurs twice in the overworld.
  // The count is checked on the list itself, where a duplicate would still show.
  std::map<std::string, json> byKind;
  for (const auto& marker : entry["markers"]) byKind[marker["kind"]] = marker;
  ASSERT_EQ(entry["markers"].size(), 3u);  // the overworld's: spawn, Steve, the sign
  // A pixel is the block's x and z less the image's corner. The corner is (0, 0), so the sign at x
  // 3, z 4 is at pixel (3, 4); its height plays no part. The braces make a JSON object because
  // each inner pair starts with a string.
  EXPECT_EQ(byKind["sign"]["pixel"], (json{{"x", 3}, {"y", 4}}));
  EXPECT_EQ(byKind["sign"]["inImage"], true);
  EXPECT_EQ(byKind["spawn"]["pixel"], (json{{"x", 20}, {"y", 10}}));
  EXPECT_EQ(byKind["player"]["pixel"], (json{{"x", 30}, {"y", 7}}));
  EXPECT_EQ(byKind["player"]["inImage"], true);

  // Region images: each marker names its file and its pixel there.
  const std::string regions = joinPath(scratch.path, "regions");
  // Of the nether's three markers, --no-players removes the player and the death, which leaves the
  // sign as the only entry. The markers file is placed beside the image folder, not in it.
  const Outcome byRegion = terralyn(scratch, {"render", world, "-o", regions, "--type", "region", "--colors", colors,
                                              "--quiet", "--dimension", "nether", "--markers", regions + ".json",
                                              "--no-players"});
  ASSERT_EQ(byRegion.status, 0) << byRegion.err;
  const json regionFile = json::parse(slurp(regions + ".json"));
  const json& sign = regionFile["images"][0]["markers"][0];
  EXPECT_EQ(regionFile["images"][0]["markers"].size(), 1u);
  // The image takes its name from the region file r.0.0.mca, and the pixel is counted from that
  // image's own corner.
  EXPECT_EQ(sign["file"], "r.0.0.png");
  EXPECT_EQ(sign["pixel"], (json{{"x", 1}, {"y", 1}}));
  EXPECT_EQ(sign["inImage"], true);
}

TEST(MarkersCommand, RenderRefusesAMarkersFileInsideTheWorld) {
  ScratchFolder scratch;
  const std::string world = makeWorld(scratch);
  const Outcome run = terralyn(scratch, {"render", world, "-o", joinPath(scratch.path, "map.png"), "--colors",
                                         fixture::writeColors(scratch), "--markers", joinPath(world, "markers.json")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("inside the world"), std::string::npos) << run.err;
  // Neither the markers file nor the picture may exist afterwards: the path has to be refused
  // before any drawing is written, and nothing may be added to the world.
  EXPECT_FALSE(std::ifstream(joinPath(world, "markers.json")).good());
  EXPECT_FALSE(std::ifstream(joinPath(scratch.path, "map.png")).good());
}

// Runs a Node.js test program; GTEST_SKIP when it reports that it cannot run here (77)
// outside CI.
void runNode(const ScratchFolder& scratch, const std::vector<std::string>& args) {
  // execv does not search the PATH, so env is started by its full path and finds node.
  std::vector<std::string> argv = {"/usr/bin/env", "node"};
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string out = scratch.path + "/node-out";
  pid_t pid = fork();
  if (pid == 0) {
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Both streams go to one file, so a failure message shows the script's output and errors in
    // the order they were written.
    dup2(o, 1);
    dup2(o, 2);
    std::vector<char*> list;
    for (auto& a : argv) list.push_back(a.data());
    list.push_back(nullptr);
    execv(list[0], list.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // env exits with 127 when it finds no node. With CI set the skip is passed over and the code
  // fails the check below, so a missing node cannot go unnoticed there. A skip or failed assertion
  // returns from this function only; the calling test runs on with its remaining checks.
  if (code == 127 && !std::getenv("CI")) GTEST_SKIP() << "node is not installed";
  if (code == 77 && !std::getenv("CI")) GTEST_SKIP() << slurp(out);
  ASSERT_EQ(code, 0) << args[0] << "\n" << slurp(out);
}

// Every file below `folder`, as text.
std::vector<std::pair<std::string, std::string>> allFiles(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  // Folders are passed over, since only regular files have content to search.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.push_back({entry.path().string(), slurp(entry.path().string())});
  return files;
}

TEST(WebMarkers, ThePageShowsSignsAndPlayersAndReRunsReadOnlyChangedRegions) {
  ScratchFolder scratch;
  const std::string world = makeWorld(scratch);
  const std::string colors = fixture::writeColors(scratch);
  const std::string out = joinPath(scratch.path, "map");
  const Outcome first = terralyn(scratch, {"web", world, "-o", out, "--colors", colors, "-q"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  // The six are one spawn, two players, one death and two signs. Each dimension has one region
  // file, which makes two regions read.
  EXPECT_NE(first.out.find("6 markers (signs read from 2 regions)"), std::string::npos) << first.out;
  const std::string overworld = slurp(joinPath(out, "markers", "overworld.js"));
  // An entry is the kind, x, y, z and the text. The line break is written as an escape, while the
  // tags stand unchanged in the file, so it is up to the page to show them as text.
  EXPECT_NE(overworld.find("[\"sign\",3,1,4,\"Home\\n<b>sweet</b>\"]"), std::string::npos) << overworld;
  EXPECT_NE(overworld.find("[\"player\",30,64,7,\"Steve\"]"), std::string::npos) << overworld;
  // map.js names the kinds each file holds, and the page's switch lists those the map has.
  const std::string script = slurp(joinPath(out, "map.js"));
  // The count and kinds are those of the overworld alone, so death is missing here. The list
  // passed to the script below is for the whole map and does include Last deaths.
  EXPECT_NE(script.find("\"markers\":{\"file\":\"markers/overworld.js\",\"count\":3,\"kinds\":[\"player\",\"sign\",\"spawn\"]}"),
            std::string::npos) << script;
  runNode(scratch, {TERRALYN_SOURCE_DIR "/tests/web/markers_test.js", "--folder", out, "--sign", "<b>sweet</b>",
                    "--player", "Steve", "--view", "#overworld/16/6/3", "--kinds", "Spawn,Players,Last deaths,Signs"});

  // The nether's sign changes (the game stamps the chunk's time): only its region is read again.
  RegionWriter nether;
  nether.add(0, 0, signChunk(0, 0, 1, 1, "\"Gate\"", "\"\""), 2, 1700000000);
  // The whole region file is replaced, so the unchanged chunk has to be written again or it would
  // vanish from the world.
  nether.add(0, 1, fixture::stoneChunk(0, 1));
  nether.write(joinPath(world, "DIM-1", "region", "r.0.0.mca"));
  const Outcome second = terralyn(scratch, {"web", world, "-o", out, "--colors", colors, "-q"});
  ASSERT_EQ(second.status, 0) << second.err;
  // The total is still 6 although one region was read: the overworld's sign is carried over from
  // the first run, which used the same output folder.
  EXPECT_NE(second.out.find("6 markers (signs read from 1 regions)"), std::string::npos) << second.out;
  EXPECT_NE(slurp(joinPath(out, "markers", "nether.js")).find("\"Gate\""), std::string::npos);

  // A public map: nothing of any player in any file of the folder.
  const Outcome hidden = terralyn(scratch, {"web", world, "-o", out, "--colors", colors, "-q", "--no-players"});
  ASSERT_EQ(hidden.status, 0) << hidden.err;
  // The folder still holds the files of two runs with players, so this also proves that old
  // content is rewritten or removed, in data kept between runs as well as in the page's files. The
  // short form of Steve's id, 069a79f4, is searched for on its own, as it could appear without the
  // rest.
  for (const auto& [path, text] : allFiles(out))
    for (const std::string& trace : {std::string("Steve"), std::string(kSteve), std::string(kAlex),
                                     std::string("ec561538"), std::string("069a79f4")})
      EXPECT_EQ(text.find(trace), std::string::npos) << trace << " in " << path;
  // Signs must survive --no-players. The match stops after Home because the sign's second line
  // follows within the same string.
  EXPECT_NE(slurp(joinPath(out, "markers", "overworld.js")).find("\"Home"), std::string::npos);

  // No markers: the page gets none, and the files of earlier runs go.
  const Outcome none = terralyn(scratch, {"web", world, "-o", out, "--colors", colors, "-q", "--no-markers"});
  ASSERT_EQ(none.status, 0) << none.err;
  // Leaving the old files in place would keep publishing markers that the page no longer mentions,
  // so both the folder and the saved marker data must be gone.
  EXPECT_FALSE(std::filesystem::exists(joinPath(out, "markers")));
  EXPECT_FALSE(std::filesystem::exists(joinPath(out, "terralyn-markers.json")));
  EXPECT_NE(slurp(joinPath(out, "map.js")).find("\"markers\":null"), std::string::npos);
}

// 100,000 signs: 400 chunks of 250 signs each, in two regions.
TEST(WebMarkers, AHundredThousandSignsAreClustered) {
  ScratchFolder scratch;
  const std::string world = scratch.folder("world");
  RegionWriter region, east;
  for (int cz = 0; cz < 20; ++cz)
    for (int i = 0; i < 20; ++i) {
      // i from 10 to 19 gives chunks 32 to 41, the first ten columns of the next region, so there
      // is a wide gap between the two groups of signs.
      const int cx = i < 10 ? i : i + 22;  // chunks 0..9 of region 0, 32..41 of region 1
      std::vector<int8_t> blocks(4096, 0);
      for (int b = 0; b < 256; ++b) blocks[size_t(b)] = 1;
      std::vector<nbt::Node> signs;
      // n % 16 and n / 16 spread the signs over the chunk's floor. The last, n 249, is at x 9, z
      // 15, so all 250 fit into the 256 columns and no two share a block.
      for (int n = 0; n < 250; ++n)
        signs.push_back(Compound{{"id", nbt::String("minecraft:sign")}, {"x", nbt::Int(cx * 16 + n % 16)},
                                 {"y", nbt::Int(1)}, {"z", nbt::Int(cz * 16 + n / 16)},
                                 {"Text1", nbt::String("{\"text\":\"Sign " + std::to_string(n) + "\"}")}});
      const Compound section{{"Y", nbt::Byte(0)}, {"Blocks", nbt::ByteArray(blocks)},
                             {"Data", nbt::ByteArray(std::vector<int8_t>(2048, 0))}};
      // xPos holds the chunk's number in the world, such as 32, while the region writer below is
      // given its place within the region: 32 & 31 = 0, and 41 & 31 = 9.
      const Compound level{{"xPos", nbt::Int(cx)}, {"zPos", nbt::Int(cz)},
                           {"Sections", nbt::List(NBT::Compound, {section})},
                           {"HeightMap", nbt::IntArray(std::vector<int32_t>(256, 1))},
                           {"TileEntities", nbt::List(NBT::Compound, signs)}};
      (i < 10 ? region : east)
          .add(cx & 31, cz, nbt::zlib(nbt::document(Compound{{"DataVersion", nbt::Int(1343)}, {"Level", level}})));
    }
  region.write(joinPath(scratch.folder("world/region"), "r.0.0.mca"));
  // Chunk 32 is the first of region x 1, so these chunks belong in r.1.0.mca.
  east.write(joinPath(scratch.folder("world/region"), "r.1.0.mca"));
  const std::string out = joinPath(scratch.path, "map");
  const Outcome run = terralyn(scratch, {"web", world, "-o", out, "--colors", fixture::writeColors(scratch), "-q"});
  ASSERT_EQ(run.status, 0) << run.err;
  // 20 * 20 chunks with 250 signs each make 100000. The world has no level.dat and no players, so
  // signs are the only markers counted.
  EXPECT_NE(run.out.find("100000 markers"), std::string::npos) << run.out;
  runNode(scratch, {TERRALYN_SOURCE_DIR "/tests/web/markers_test.js", "--folder", out, "--many", "100000"});
}

}  // namespace
