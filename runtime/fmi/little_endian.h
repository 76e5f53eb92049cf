// Little-endian numbers of the state image, whatever the host's byte order.
#ifndef RUNTIME_FMI_LITTLE_ENDIAN_H
#define RUNTIME_FMI_LITTLE_ENDIAN_H

#include <cstdint>
#include <cstring>

namespace fmu {

namespace image {

// Shifts move each value between an integer and a byte buffer one byte at a time, so p needs no
// alignment; signed, double and pointer forms all go through the unsigned ones, and the caller
// must provide the full 8 or 4 bytes.
inline void PutU64(unsigned char* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline uint64_t GetU64(const unsigned char* p) {
  uint64_t v = 0;
  // Starts at the most significant byte: bytes 34 12 followed by zeros give 0x12, then 0x1234.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline uint32_t GetU32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Negative values keep their two's complement bits: -2 is stored as FE FF FF FF.
inline void PutI32(unsigned char* p, int32_t v) { PutU32(p, static_cast<uint32_t>(v)); }
inline int32_t GetI32(const unsigned char* p) { return static_cast<int32_t>(GetU32(p)); }
inline void PutI64(unsigned char* p, int64_t v) { PutU64(p, static_cast<uint64_t>(v)); }
inline int64_t GetI64(const unsigned char* p) { return static_cast<int64_t>(GetU64(p)); }
inline void PutDouble(unsigned char* p, double v) {
  uint64_t bits;
  // Copies the bit pattern without a numeric conversion, so -0.0 keeps its sign.
  std::memcpy(&bits, &v, sizeof bits);
  PutU64(p, bits);
}
inline double GetDouble(const unsigned char* p) {
  const uint64_t bits = GetU64(p);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
// Takes 8 bytes even where pointers are 32-bit; RestoreImage only tests a stored address against
// zero.
inline void PutPointer(unsigned char* p, const void* v) {
  PutU64(p, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(v)));
}

}  // namespace image

}  // namespace fmu

#endif
