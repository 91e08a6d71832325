// The compressor's 32-bit power function against the C library's pow in 64 bits, rounded once to 32.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/power_rt.h"

namespace vz {
namespace {

float reference(float q, float e) {
  return static_cast<float>(std::pow(static_cast<double>(q), static_cast<double>(e)));
}

// Distance in units in the last place between two floats of the same sign (the results are positive).
int64_t ulps(float a, float b) {
  return std::llabs(static_cast<int64_t>(std::bit_cast<int32_t>(a)) - static_cast<int64_t>(std::bit_cast<int32_t>(b)));
}

// q over every decade of (0, 1]: a stride through the bit patterns from the smallest subnormal up, the
// subnormals' top, the floats just below 1, and 1 itself.
std::vector<float> sweep_q() {
  std::vector<float> qs;
  for (uint32_t b = 1; b < 0x3f800000u; b += 4099) qs.push_back(std::bit_cast<float>(b));
  for (uint32_t b = 1; b < 4096; ++b) qs.push_back(std::bit_cast<float>(b));                    // tiny subnormals
  for (uint32_t b = 0x007ff000u; b < 0x00801000u; ++b) qs.push_back(std::bit_cast<float>(b));   // around FLT_MIN
  for (uint32_t b = 0x3f7f0000u; b <= 0x3f800000u; ++b) qs.push_back(std::bit_cast<float>(b));  // just below 1, and 1
  for (uint32_t b = 0x3f3504f0u; b < 0x3f350500u; ++b) qs.push_back(std::bit_cast<float>(b));  // near √½, where m turns
  return qs;
}

// e = 1 − 1/ratio for the ratios 1 to 12 in steps of 0.5, the largest e, and e small and odd.
std::vector<float> sweep_e() {
  std::vector<float> es;
  for (float ratio = 1.0f; ratio <= 12.0f; ratio += 0.5f) es.push_back(1.0f - 1.0f / ratio);
  for (const float e : {0.92f, 0.9999999f, 1e-30f, 1e-7f, 0.001f, 0.0123457f, 0.3141593f, 0.5000001f}) es.push_back(e);
  return es;
}

TEST(Power4, WithinTwoUlpOfTheCorrectlyRoundedPowerOverTheWholeDomain) {
  const std::vector<float> qs = sweep_q(), es = sweep_e();
  int64_t worst = 0;
  float worst_q = 0.0f, worst_e = 0.0f;
  size_t checked = 0;
  // Each lane gets its own q and e, so that a mix-up between lanes shows as well.
  for (size_t i = 0; i < es.size(); ++i) {
    for (size_t j = 0; j + 3 < qs.size(); j += 4) {
      lanes::F4 q, e;
      for (int k = 0; k < 4; ++k) {
        q[k] = qs[j + k];
        e[k] = es[(i + k) % es.size()];
      }
      const lanes::F4 y = power4(q, e);
      for (int k = 0; k < 4; ++k) {
        const int64_t u = ulps(y[k], reference(q[k], e[k]));
        ++checked;
        if (u > worst) {
          worst = u;
          worst_q = q[k];
          worst_e = e[k];
        }
      }
    }
  }
  EXPECT_GT(checked, 5000000u);
  EXPECT_LE(worst, 2) << "q " << worst_q << " e " << worst_e << " gives "
                      << power4(lanes::F4{} + worst_q, lanes::F4{} + worst_e)[0] << ", want "
                      << reference(worst_q, worst_e);
}

TEST(Power4, OneAndExponentZeroGiveExactlyOne) {
  const std::vector<float> qs = sweep_q(), es = sweep_e();
  for (const float e : es) {
    const lanes::F4 y = power4(lanes::F4{1.0f, 1.0f, 1.0f, 1.0f}, lanes::F4{e, e, e, e});
    for (int k = 0; k < 4; ++k) ASSERT_EQ(y[k], 1.0f) << "e " << e;
  }
  for (size_t j = 0; j + 3 < qs.size(); j += 4) {
    const lanes::F4 y = power4(lanes::F4{qs[j], qs[j + 1], qs[j + 2], qs[j + 3]}, lanes::F4{});
    for (int k = 0; k < 4; ++k) ASSERT_EQ(y[k], 1.0f) << "q " << qs[j + k];
  }
}

}  // namespace
}  // namespace vz
