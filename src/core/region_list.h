// A dimension's region folder as a render walks it: finds the r.<x>.<z>.mca files
// (world/region_folder.h), orders them in rows (z, then x: the order a render draws them,
// so that it can finish a row of regions at a time) and walks them, opening each region
// when the walk reaches it and closing it when the walk moves on.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "world/region.h"
#include "world/region_folder.h"

class RegionList {
public:
  // Keyed by (x, z), ordered by z first.
  struct RowOrder {
    bool operator()(const std::pair<int32_t, int32_t>& a, const std::pair<int32_t, int32_t>& b) const {
      return a.second != b.second ? a.second < b.second : a.first < b.first;
    }
  };
  using Map = std::map<std::pair<int32_t, int32_t>, std::shared_ptr<AnvilRegion>, RowOrder>;

  class iterator {
  public:
    iterator(RegionList* list, Map::iterator position) : list(list), position(position) {}
    const std::shared_ptr<AnvilRegion>& operator*() const { return position->second; }
    iterator& operator++();  // closes the current region, opens the next
    bool operator==(const iterator& other) const { return position == other.position; }
    bool operator!=(const iterator& other) const { return position != other.position; }

  private:
    RegionList* list;
    Map::iterator position;
  };

  explicit RegionList(std::string folder) : folder(std::move(folder)) {}
  iterator begin();  // rescans the folder, opens the first region
  iterator end() { return iterator(this, regions.end()); }

  std::string folder;
  Map regions;
};
