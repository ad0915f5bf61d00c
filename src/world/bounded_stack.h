// A stack held in a fixed array, for the walks of a document whose nesting is bounded (the
// NBT parser's open containers, a reader's frames): pushing never allocates.
#pragma once

#include <cstddef>

template <class T, std::size_t N> class BoundedStack {
public:
  bool empty() const { return count == 0; }
  std::size_t size() const { return count; }
  T& back() { return items[count - 1]; }
  // Past N entries a push is dropped: callers bound their depth below N first.
  void push_back(const T& item) {
    if (count < N) items[count++] = item;
  }
  void pop_back() { --count; }
  void clear() { count = 0; }

private:
  T items[N];
  std::size_t count = 0;
};
