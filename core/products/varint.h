// Varints of the catalogue's packed texts and postings (internal to the module): seven bits a
// byte, low bits first, the top bit set on every byte but the last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace products {

inline size_t VarintSize(uint64_t v) {
  size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

template <typename Byte>
void PutVarint(Byte*& p, uint64_t v) {
  for (; v >= 0x80; v >>= 7) *p++ = static_cast<Byte>(v | 0x80);
  *p++ = static_cast<Byte>(v);
}

inline void PutVarint(std::string& out, uint64_t v) {
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(v | 0x80));
  out.push_back(static_cast<char>(v));
}

template <typename Byte>
uint64_t GetVarint(const Byte*& p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const auto b = static_cast<uint8_t>(*p++);
    v |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (b < 0x80) return v;
  }
}

}  // namespace products
