// Real-time code: four 32-bit floats (or two 64-bit floats) side by side, one SSE2 register on x86-64 and
// plain scalar code where the target has no vector unit, with the few operations the call mix needs on
// them. Nothing here locks, allocates or calls the system.
#pragma once
#include <cstdint>
#include <cstring>

namespace vz::lanes {

using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));
using D2 = double __attribute__((vector_size(16)));

inline F4 load4(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store4(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }
inline F4 splat(float x) { return F4{x, x, x, x}; }
inline F4 sel(I4 m, F4 a, F4 b) { return (F4)(((I4)a & m) | ((I4)b & ~m)); }
inline F4 abs4(F4 x) { return (F4)((I4)x & 0x7fffffff); }
// std::clamp(x, lo, hi) for an x that is not NaN and bounds that are not 0: lo below, hi above, else x
// (at a bound, x and the bound are the same value, so which one comes out makes no difference).
inline F4 clamp4(F4 x, F4 lo, F4 hi) {
#if defined(__SSE__)
  return __builtin_ia32_maxps(__builtin_ia32_minps(x, hi), lo);
#else
  return sel(x < lo, lo, sel(hi < x, hi, x));
#endif
}
// max(x, y) and min(x, y) as the comparisons x > y ? x : y and x < y ? x : y.
inline F4 max4(F4 x, F4 y) {
#if defined(__SSE__)
  return __builtin_ia32_maxps(x, y);
#else
  return sel(x > y, x, y);
#endif
}
inline F4 min4(F4 x, F4 y) {
#if defined(__SSE__)
  return __builtin_ia32_minps(x, y);
#else
  return sel(x < y, x, y);
#endif
}
inline uint32_t bits4(I4 m) {
#if defined(__SSE__)
  return static_cast<uint32_t>(__builtin_ia32_movmskps((F4)m));
#else
  return (m[0] != 0 ? 1u : 0u) | (m[1] != 0 ? 2u : 0u) | (m[2] != 0 ? 4u : 0u) | (m[3] != 0 ? 8u : 0u);
#endif
}
constexpr I4 lane_mask(uint32_t bits) {
  return I4{(bits & 1u) ? -1 : 0, (bits & 2u) ? -1 : 0, (bits & 4u) ? -1 : 0, (bits & 8u) ? -1 : 0};
}
inline constexpr I4 kLaneMasks[16] = {lane_mask(0),  lane_mask(1),  lane_mask(2),  lane_mask(3),
                                      lane_mask(4),  lane_mask(5),  lane_mask(6),  lane_mask(7),
                                      lane_mask(8),  lane_mask(9),  lane_mask(10), lane_mask(11),
                                      lane_mask(12), lane_mask(13), lane_mask(14), lane_mask(15)};
inline I4 lanes4(uint32_t bits) { return kLaneMasks[bits & 15u]; }
// Rows a, b, c, d become columns: lane k of the answer's vector j is lane j of row k.
inline void transpose4(F4& a, F4& b, F4& c, F4& d) {
  const F4 ab_lo = __builtin_shufflevector(a, b, 0, 4, 1, 5), ab_hi = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const F4 cd_lo = __builtin_shufflevector(c, d, 0, 4, 1, 5), cd_hi = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(ab_lo, cd_lo, 0, 1, 4, 5);
  b = __builtin_shufflevector(ab_lo, cd_lo, 2, 3, 6, 7);
  c = __builtin_shufflevector(ab_hi, cd_hi, 0, 1, 4, 5);
  d = __builtin_shufflevector(ab_hi, cd_hi, 2, 3, 6, 7);
}

}  // namespace vz::lanes
