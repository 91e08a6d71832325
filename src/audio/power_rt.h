// Real-time code: q^e four lanes at a time in 32-bit arithmetic, for the compressor's gain. No locks, no
// allocation, no system calls, no branches on the lanes' values.
#pragma once
#include <cstddef>
#include <cstdint>

#include "audio/lanes_rt.h"

namespace vz {

// q^e lane by lane for q in (0, 1] (subnormal q included) and e in [0, 1), within 2 units in the last
// place of the correctly rounded result; q = 1 and e = 0 give exactly 1.
//
// q = m · 2^k with m in [√½, √2); log2 m = s · P(s²) with s = (m − 1)/(m + 1) and P of degree 3 (the atanh
// series, minimax). e · k is split exactly in two (e's upper 12 bits times k, and the rest times k), so
// that the rest r = e · log2 q − n, n an integer, keeps full precision even where e · log2 q is near
// −149. n comes from a cheap estimate of log2 m beside the division, which leaves r in [−0.54, 0.54]. 2^r is
// a minimax polynomial of degree 6, and the result is 2^n + 2^n · (2^r − 1): 2^n is the product of two
// normal powers of two, so that it may be subnormal. The chain: a division, then Estrin evaluations of
// depth 2 and 3, each sum ordered so that its largest term is added last, in one rounding.
// power4 of n vectors at once, out[j] = q[j]^e[j]: each step runs over all the vectors before the next, so
// that their chains overlap in the processor instead of waiting on one another (the processor's window
// holds little more than one power). Every lane gets the same arithmetic as alone.
template <size_t N>
__attribute__((always_inline)) inline void power4x(const lanes::F4 (&q)[N], const lanes::F4 (&e)[N],
                                                   lanes::F4 (&out)[N]) {
  using F4 = lanes::F4;
  using I4 = lanes::I4;
  F4 f[N], d[N], s[N];
  I4 k[N];
  for (size_t j = 0; j < N; ++j) {
    const I4 bits = (I4)q[j];
    // A subnormal q's bits, as an integer, are q · 2^149: a normal float when converted.
    const I4 sub = bits < 0x00800000;
    const I4 b = (bits & ~sub) | ((I4) __builtin_convertvector(bits, F4) & sub);
    const I4 t = b - 0x3f3504f3;
    k[j] = (t >> 23) - (sub & 149);
    const F4 m = (F4)(b - (t & -0x00800000));
    f[j] = m - 1.0f;
    d[j] = m + 1.0f;
  }
  for (size_t j = 0; j < N; ++j) s[j] = f[j] / d[j];
  // Beside the divisions: e · k = eh · k + el · k, both exact, and n from log2 m ≈ f · (1 − f/2) / ln 2
  // (off by at most 0.035 after the factor e).
  F4 x[N], scale[N];
  for (size_t j = 0; j < N; ++j) {
    const F4 kf = __builtin_convertvector(k[j], F4);
    const F4 eh = (F4)((I4)e[j] & -0x1000);
    const F4 a = eh * kf;
    const F4 bk = (e[j] - eh) * kf;
    const F4 y0 = (a + bk) + (e[j] * f[j]) * (1.442695f - 0.7213475f * f[j]);
    const float magic = 12582912.0f;  // 1.5 · 2^23: adding it rounds to an integer
    const F4 tn = y0 + magic;
    x[j] = ((a - (tn - magic)) + bk);  // a − n is exact
    // 2^n as the product of two normal powers of two.
    const I4 n = (I4)tn - 0x4b400000;
    const I4 n1 = n >> 1;
    scale[j] = (F4)((n1 + 127) << 23) * (F4)((n - n1 + 127) << 23);
  }
  F4 r[N];
  for (size_t j = 0; j < N; ++j) {
    const F4 w = s[j] * s[j];
    const F4 es = e[j] * s[j];
    const F4 esw = es * w;
    r[j] = x[j] + (es * 2.885390043258667f +
                   (esw * 0.9618218541145325f + (esw * w) * (0.5745982527732849f + 0.48009905219078064f * w)));
  }
  for (size_t j = 0; j < N; ++j) {
    const F4 r2 = r[j] * r[j];
    const F4 r4 = r2 * r2;
    const F4 low =
        (0.2402265965938568f + 0.055502623319625854f * r[j]) * (r2 * scale[j]) +
        ((0.009616873227059841f + 0.0013422202318906784f * r[j]) + 0.00015789885947015136f * r2) * (r4 * scale[j]);
    out[j] = scale[j] + ((r[j] * scale[j]) * 0.6931472420692444f + low);
  }
}

inline lanes::F4 power4(lanes::F4 q, lanes::F4 e) {
  const lanes::F4 qs[1] = {q}, es[1] = {e};
  lanes::F4 out[1];
  power4x<1>(qs, es, out);
  return out[0];
}

}  // namespace vz
