// Inline part of NBT::Value: typed access, and arrays converted from the document's
// big-endian order on first read.
#pragma once
#include <bit>
#include <type_traits>

namespace NBT {

namespace detail {
template <class T> inline T fromBigEndian(const unsigned char* p) {
  using U = std::make_unsigned_t<T>;
  U u;
  std::memcpy(&u, p, sizeof u);
  if constexpr (std::endian::native == std::endian::little) {
    if constexpr (sizeof(U) == 2) u = __builtin_bswap16(u);
    else if constexpr (sizeof(U) == 4) u = __builtin_bswap32(u);
    else if constexpr (sizeof(U) == 8) u = __builtin_bswap64(u);
  }
  return static_cast<T>(u);
}

// `count` big-endian elements at `from` into `out`.
template <class E> inline void convertArray(const unsigned char* from, std::size_t count, E* out) {
  if constexpr (sizeof(E) == 1) {
    if (count) std::memcpy(out, from, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) out[i] = fromBigEndian<E>(from + i * sizeof(E));
  }
}

template <class T> inline constexpr bool isArray =
    std::is_same_v<T, std::vector<int8_t>> || std::is_same_v<T, std::vector<int32_t>> ||
    std::is_same_v<T, std::vector<int64_t>>;
}  // namespace detail

template <class T> T& Value::get() {
  T& v = std::get<T>(payload);
  if constexpr (detail::isArray<T>) {
    if (deferredBytes) {
      v.resize(deferredCount);
      detail::convertArray(deferredBytes, deferredCount, v.data());
      deferredBytes = nullptr;
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (deferredBytes) {
      v.assign(reinterpret_cast<const char*>(deferredBytes), deferredCount);
      deferredBytes = nullptr;
    }
  }
  return v;
}

inline std::string_view Value::text() const {
  if (type != String) return {};
  if (deferredBytes) return {reinterpret_cast<const char*>(deferredBytes), deferredCount};
  const auto* stored = std::get_if<std::string>(&payload);
  return stored ? std::string_view(*stored) : std::string_view();
}

template <class E> void Value::copyArray(std::vector<E>& out) const {
  const std::vector<E>& stored = std::get<std::vector<E>>(payload);
  if (!deferredBytes) {
    out.assign(stored.begin(), stored.end());
    return;
  }
  out.resize(deferredCount);
  detail::convertArray(deferredBytes, deferredCount, out.data());
}

template <class E> void DeferredArray::copyTo(std::vector<E>& out) const {
  out.resize(count);
  if (bytes) detail::convertArray(bytes, count, out.data());
}

inline std::size_t Value::arraySize() const {
  if (type != ByteArray && type != IntArray && type != LongArray) return 0;
  if (deferredBytes) return deferredCount;
  return std::visit(
      [](const auto& v) -> std::size_t {
        if constexpr (detail::isArray<std::decay_t<decltype(v)>>) return v.size();
        else return 0;
      },
      payload);
}

inline void Value::loadDeferredInto(Payload& into) const {
  if (!deferredBytes) return;
  std::visit(
      [this](auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (detail::isArray<V>) {
          v.resize(deferredCount);
          detail::convertArray(deferredBytes, deferredCount, v.data());
        } else if constexpr (std::is_same_v<V, std::string>) {
          v.assign(reinterpret_cast<const char*>(deferredBytes), deferredCount);
        }
      },
      into);
}

}  // namespace NBT
