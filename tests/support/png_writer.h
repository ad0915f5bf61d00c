// Writes PNG bytes for test fixtures (resource pack textures) with libspng's encoder, so
// that textures are built in code like every other fixture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/vec4.hpp>

// An 8-bit RGBA PNG of width x height pixels (row-major); throws std::runtime_error on failure.
std::string pngBytes(uint32_t width, uint32_t height, const std::vector<glm::vec<4, unsigned char>>& pixels);
// Every pixel the same colour.
std::string solidPng(uint32_t width, uint32_t height, glm::vec<4, unsigned char> color);
