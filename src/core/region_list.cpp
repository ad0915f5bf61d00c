/*
 * Fills the map on begin() and moves the open region along as the iterator steps.
 */
#include "core/region_list.h"

#include "world/region_folder.h"

RegionList::iterator RegionList::begin() {
  // An unlistable folder keeps what an earlier walk found.
  if (auto listed = listRegionFiles(folder)) {
    // Iterators from an earlier begin() are invalid from here on.
    regions.clear();
    for (const RegionCoord& coord : *listed)
      regions.try_emplace(coord, std::make_shared<AnvilRegion>(coord.first, coord.second));
  }
  auto first = regions.begin();
  if (first != regions.end()) first->second->open(folder);
  return iterator(this, first);
}

RegionList::iterator& RegionList::iterator::operator++() {
  // Closed before the step, while `position` still points at it.
  position->second->close();
  ++position;
  if (position != list->regions.end()) position->second->open(list->folder);
  return *this;
}
