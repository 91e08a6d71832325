// The sum of an application's captured streams: exact sums where streams overlap, one stream straight
// through, a paused stream holding the others back by 50 ms at most, an ended stream's tail.
#include <gtest/gtest.h>

#include <vector>

#include "app_capture/stream_sum_rt.h"

namespace vz {
namespace {

struct Heard {
  std::vector<float> left;
  StreamSum::Writer writer() {
    return [this](const float* s, size_t frames) {
      for (size_t f = 0; f < frames; ++f) left.push_back(s[f * 2]);
    };
  }
};

std::vector<int16_t> constant(size_t frames, int16_t v) { return std::vector<int16_t>(frames * 2, v); }

TEST(StreamSum, OverlapsAddUpAndOneStreamPassesStraightThrough) {
  Heard heard;
  StreamSum sum(heard.writer());
  auto one = constant(100, 8192);  // 0.25
  sum.add(1, one.data(), 100);
  ASSERT_EQ(heard.left.size(), 100u) << "a single stream is not held back";
  EXPECT_FLOAT_EQ(heard.left[0], 0.25f);
  // A second stream: frames go out once both have covered them.
  auto two = constant(60, 4096);  // 0.125
  sum.add(2, two.data(), 60);
  EXPECT_EQ(heard.left.size(), 100u);
  sum.add(1, one.data(), 100);
  EXPECT_EQ(heard.left.size(), 160u);
  EXPECT_FLOAT_EQ(heard.left[100], 0.375f);
  EXPECT_FLOAT_EQ(heard.left[159], 0.375f);
  sum.add(2, nullptr, 40);  // a hole: silence from that stream
  EXPECT_EQ(heard.left.size(), 200u);
  EXPECT_FLOAT_EQ(heard.left[199], 0.25f);
  // The second stream ends: the first goes on alone.
  sum.end(2);
  sum.add(1, one.data(), 10);
  EXPECT_EQ(heard.left.size(), 210u);
}

TEST(StreamSum, APausedStreamHoldsTheOthersBackBy50MsAtMost) {
  Heard heard;
  StreamSum sum(heard.writer());
  auto quiet = constant(10, 0);
  sum.add(1, quiet.data(), 10);
  sum.add(2, quiet.data(), 10);
  const size_t start = heard.left.size();
  auto block = constant(441, 3277);
  for (int i = 0; i < 20; ++i) sum.add(1, block.data(), 441);  // stream 2 sends nothing (paused)
  EXPECT_EQ(sum.emitted() - start, 20u * 441 - StreamSum::kMaxLead);
  // It comes back: its new frames count from the present, not from where it stopped.
  sum.add(2, block.data(), 441);
  EXPECT_NEAR(heard.left.back(), 0.2f, 1e-3f);
  sum.end(1);
  sum.end(2);
  EXPECT_EQ(sum.emitted(), 10u + 20u * 441) << "with no stream left, everything covered goes out";
}

}  // namespace
}  // namespace vz
