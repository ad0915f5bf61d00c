/*
 * Turns numeric block ids into "minecraft:" names and readable labels. A compile-time table
 * indexed by id holds the bare names; legacyBlockName adds the namespace and answers with an empty
 * string for an id that has no name. legacyBlockLabel unpacks a 16-bit key into id and data, asks
 * legacyBlockName, and relies on that empty string to fall back to the bare numbers.
 */
#include "world/legacy_block_names.h"

#include <array>

namespace {
// Ids 0 to 255 in order; empty where the game assigned none.
constexpr std::array<const char*, 256> kNames = {
    "air", "stone", "grass", "dirt", "cobblestone", "planks", "sapling", "bedrock", "flowing_water", "water",
    "flowing_lava", "lava", "sand", "gravel", "gold_ore", "iron_ore", "coal_ore", "log", "leaves", "sponge",
    "glass", "lapis_ore", "lapis_block", "dispenser", "sandstone", "noteblock", "bed", "golden_rail",
    "detector_rail", "sticky_piston", "web", "tallgrass", "deadbush", "piston", "piston_head", "wool",
    "piston_extension", "yellow_flower", "red_flower", "brown_mushroom", "red_mushroom", "gold_block",
    "iron_block", "double_stone_slab", "stone_slab", "brick_block", "tnt", "bookshelf", "mossy_cobblestone",
    "obsidian", "torch", "fire", "mob_spawner", "oak_stairs", "chest", "redstone_wire", "diamond_ore",
    "diamond_block", "crafting_table", "wheat", "farmland", "furnace", "lit_furnace", "standing_sign",
    "wooden_door", "ladder", "rail", "stone_stairs", "wall_sign", "lever", "stone_pressure_plate", "iron_door",
    "wooden_pressure_plate", "redstone_ore", "lit_redstone_ore", "unlit_redstone_torch", "redstone_torch",
    "stone_button", "snow_layer", "ice", "snow", "cactus", "clay", "reeds", "jukebox", "fence", "pumpkin",
    "netherrack", "soul_sand", "glowstone", "portal", "lit_pumpkin", "cake", "unpowered_repeater",
    "powered_repeater", "stained_glass", "trapdoor", "monster_egg", "stonebrick", "brown_mushroom_block",
    "red_mushroom_block", "iron_bars", "glass_pane", "melon_block", "pumpkin_stem", "melon_stem", "vine",
    "fence_gate", "brick_stairs", "stone_brick_stairs", "mycelium", "waterlily", "nether_brick",
    "nether_brick_fence", "nether_brick_stairs", "nether_wart", "enchanting_table", "brewing_stand", "cauldron",
    "end_portal", "end_portal_frame", "end_stone", "dragon_egg", "redstone_lamp", "lit_redstone_lamp",
    "double_wooden_slab", "wooden_slab", "cocoa", "sandstone_stairs", "emerald_ore", "ender_chest",
    "tripwire_hook", "tripwire", "emerald_block", "spruce_stairs", "birch_stairs", "jungle_stairs",
    "command_block", "beacon", "cobblestone_wall", "flower_pot", "carrots", "potatoes", "wooden_button", "skull",
    "anvil", "trapped_chest", "light_weighted_pressure_plate", "heavy_weighted_pressure_plate",
    "unpowered_comparator", "powered_comparator", "daylight_detector", "redstone_block", "quartz_ore", "hopper",
    "quartz_block", "quartz_stairs", "activator_rail", "dropper", "stained_hardened_clay", "stained_glass_pane",
    "leaves2", "log2", "acacia_stairs", "dark_oak_stairs", "slime", "barrier", "iron_trapdoor", "prismarine",
    "sea_lantern", "hay_block", "carpet", "hardened_clay", "coal_block", "packed_ice", "double_plant",
    "standing_banner", "wall_banner", "daylight_detector_inverted", "red_sandstone", "red_sandstone_stairs",
    "double_stone_slab2", "stone_slab2", "spruce_fence_gate", "birch_fence_gate", "jungle_fence_gate",
    "dark_oak_fence_gate", "acacia_fence_gate", "spruce_fence", "birch_fence", "jungle_fence", "dark_oak_fence",
    "acacia_fence", "spruce_door", "birch_door", "jungle_door", "acacia_door", "dark_oak_door", "end_rod",
    "chorus_plant", "chorus_flower", "purpur_block", "purpur_pillar", "purpur_stairs", "purpur_double_slab",
    "purpur_slab", "end_bricks", "beetroots", "grass_path", "end_gateway", "repeating_command_block",
    "chain_command_block", "frosted_ice", "magma", "nether_wart_block", "red_nether_brick", "bone_block",
    "structure_void", "observer", "white_shulker_box", "orange_shulker_box", "magenta_shulker_box",
    "light_blue_shulker_box", "yellow_shulker_box", "lime_shulker_box", "pink_shulker_box", "gray_shulker_box",
    "silver_shulker_box", "cyan_shulker_box", "purple_shulker_box", "blue_shulker_box", "brown_shulker_box",
    "green_shulker_box", "red_shulker_box", "black_shulker_box", "white_glazed_terracotta",
    "orange_glazed_terracotta", "magenta_glazed_terracotta", "light_blue_glazed_terracotta",
    "yellow_glazed_terracotta", "lime_glazed_terracotta", "pink_glazed_terracotta", "gray_glazed_terracotta",
    "silver_glazed_terracotta", "cyan_glazed_terracotta", "purple_glazed_terracotta", "blue_glazed_terracotta",
    "brown_glazed_terracotta", "green_glazed_terracotta", "red_glazed_terracotta", "black_glazed_terracotta",
    "concrete", "concrete_powder", "", "", "structure_block",
};
// An entry's position is its id, so one name too few or too many shifts all that follow. Three
// samples are checked at compile time: 35 is wool, 159 stained_hardened_clay and 255
// structure_block. With a name missing, the last element would be a null pointer, and reading
// through it also stops the build. Two names swapped elsewhere would not be noticed.
static_assert(kNames[35][0] == 'w' && kNames[159][0] == 's' && kNames[255][1] == 't', "ids out of step");
}  // namespace

std::string legacyBlockName(uint16_t id) {
  // The range test must come first, since it guards the table lookup: callers can pass ids up to
  // 65535, and legacyBlockLabel passes up to 4095. Ids 253 and 254 are inside the table but
  // unassigned, so they give an empty string as well.
  if (id >= kNames.size() || kNames[id][0] == '\0') return {};
  return std::string("minecraft:") + kNames[id];
}

std::string legacyBlockLabel(uint16_t key) {
  // The low 12 bits of the key are the id, its low byte in bits 0 to 7 and its upper four bits in
  // bits 8 to 11; bits 12 to 15 are the data value. Key 0xE023 gives id 0x023, which is 35, and
  // data 14.
  const uint16_t id = uint16_t((key & 0xFF) | (((key >> 8) & 0xF) << 8));
  const std::string numbers = std::to_string(id) + ":" + std::to_string(key >> 12);
  const std::string name = legacyBlockName(id);
  // The name depends on the id alone, so the numbers are added to keep variants apart: 0xE023
  // becomes "minecraft:wool (35:14)". Key 0x1123 has id 291, beyond the table, and becomes "block
  // 291:1".
  return name.empty() ? "block " + numbers : name + " (" + numbers + ")";
}
