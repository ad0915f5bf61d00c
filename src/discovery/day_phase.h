// The day count and phase name shown for a world's day time (ticks; a day is 24000).
#pragma once

#include <cstdint>

// Whole days, truncating toward zero (so -1 is day 0).
inline int64_t dayCount(int64_t dayTime) { return dayTime / 24000; }

// "Sunrise", "Day", "Sunset" or "Night" for the time within the day; the remainder of a
// negative day time is negative and counts as sunrise.
inline const char* dayPhase(int64_t dayTime) {
  const int64_t r = dayTime % 24000;
  if (r < 1000) return "Sunrise";
  if (r <= 10999) return "Day";
  if (r <= 12999) return "Sunset";
  if (r < 23000) return "Night";
  return "Sunrise";
}
