// Inline part of NBT::Value::get: typed access with lazy byte-order conversion of arrays.
#pragma once
#include <bit>

namespace NBT {

namespace detail {
template <class T> inline T byteSwap(T v) {
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(v), r = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) { r = static_cast<U>((r << 8) | (u & 0xFF)); u = static_cast<U>(u >> 8); }
  return static_cast<T>(r);
}
}  // namespace detail

template <class T> T& Value::get() {
  T& v = std::get<T>(payload);
  if constexpr (std::is_same_v<T, std::vector<int32_t>> || std::is_same_v<T, std::vector<int64_t>>) {
    if (!arrayConverted) {
      if constexpr (std::endian::native == std::endian::little)
        for (auto& e : v) e = detail::byteSwap(e);
      arrayConverted = true;
    }
  }
  return v;
}

}  // namespace NBT
