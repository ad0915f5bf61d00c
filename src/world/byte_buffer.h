// A byte vector whose growth leaves the new bytes uninitialised, for buffers that are
// written right after they grow (an inflate's output): resizing a std::vector<char> clears
// every new byte first, 64 KiB and more per chunk that the decompressor overwrites anyway.
// Otherwise it is a std::vector<char>, and it takes and compares with one.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>
#include <vector>

template <class T> struct UninitialisedAllocator : std::allocator<T> {
  template <class U> struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  // Value-initialisation (what resize() asks for) becomes default-initialisation.
  template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
  template <class U, class... Args> void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

class ByteBuffer : public std::vector<char, UninitialisedAllocator<char>> {
public:
  using Base = std::vector<char, UninitialisedAllocator<char>>;
  using Base::Base;
  ByteBuffer() = default;
  ByteBuffer(const std::vector<char>& bytes) : Base(bytes.begin(), bytes.end()) {}
  ByteBuffer& operator=(const std::vector<char>& bytes) {
    assign(bytes.begin(), bytes.end());
    return *this;
  }
  ByteBuffer& operator=(std::initializer_list<char> bytes) {
    assign(bytes);
    return *this;
  }
  std::vector<char> toVector() const { return std::vector<char>(begin(), end()); }

  friend bool operator==(const ByteBuffer& a, const ByteBuffer& b) { return std::ranges::equal(a, b); }
  friend bool operator==(const ByteBuffer& a, const std::vector<char>& b) { return std::ranges::equal(a, b); }
};
