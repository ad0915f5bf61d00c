// A dimension's region folder: finds the r.<x>.<z>.mca files, orders them by (x, z) and
// walks them, opening each region when the walk reaches it and closing it when the walk
// moves on.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "world/region.h"

class RegionList {
public:
  using Map = std::map<std::pair<int32_t, int32_t>, std::shared_ptr<AnvilRegion>>;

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

// Parses a region file name (r.<x>.<z>.mca, numbers read like std::stoi). False when the
// name does not fit.
bool parseRegionFileName(const std::string& name, int32_t& x, int32_t& z);
