// The voice ring and its reader: pre-roll, fade-in, latency cap, full ring, underrun decay, restart.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "audio/voice_ring_rt.h"

namespace vz {
namespace {

// The returned ring is already running, so a reader made from it afterwards takes its first read
// as ordinary audio and loses no read to a generation change.
std::shared_ptr<VoiceRing> live_ring(float gain = 1.0f) {
  auto ring = std::make_shared<VoiceRing>();
  ring->set_gain(gain);
  ring->reset_dropped();
  ring->next_generation();
  ring->set_active(true);
  return ring;
}

void fill(VoiceRing& ring, size_t n, float value) {
  for (size_t i = 0; i < n; ++i) ring.push(value);
}

TEST(VoiceRing, ReaderWaitsForPreRollThenFadesInOver441Samples) {
  auto ring = std::make_shared<VoiceRing>();
  VoiceRingReader reader(ring);  // made before the start, as the call mix is
  ring->set_gain(0.5f);
  ring->next_generation();
  ring->set_active(true);
  EXPECT_EQ(reader.read(), 0.0f);  // sees the new generation
  // 881 samples are one short of the pre-roll, so ten reads give silence and consume nothing. The
  // next push makes 882 and playback starts.
  fill(*ring, 881, 1.0f);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(reader.read(), 0.0f);
  EXPECT_EQ(ring->pending(), 881u) << "nothing is consumed before the pre-roll";
  ring->push(1.0f);
  float first = reader.read();
  EXPECT_NEAR(first, 1.0f / 441.0f, 1e-6);
  float v = first;
  int steps = 1;
  while (v < 0.5f && steps < 1000) {
    v = reader.read();
    ++steps;
  }
  // The ring's gain of 0.5 caps the ramp: 220/441 is about 0.4989, still below it, and step 221
  // would pass it, so the value stops at exactly 0.5.
  EXPECT_EQ(steps, 221) << "0 → 0.5 at 1/441 a sample";
  EXPECT_FLOAT_EQ(v, 0.5f);
}

TEST(VoiceRing, FullRingDropsTheNewestSample) {
  auto ring = live_ring();
  fill(*ring, VoiceRing::kCapacity, 0.25f);
  EXPECT_EQ(ring->dropped(), 0u);
  ring->push(0.75f);
  EXPECT_EQ(ring->dropped(), 1u);
  EXPECT_EQ(ring->pending(), VoiceRing::kCapacity);
}

TEST(VoiceRing, ReaderFarBehindSkipsToTheNewest3675) {
  auto ring = live_ring();
  VoiceRingReader reader(ring);
  for (int i = 0; i < 5000; ++i) ring->push(static_cast<float>(i) / 5000.0f);
  // Clearing the count here leaves only what the reader itself skips: 5000 - 3675 = 1325. The same
  // read then consumes one sample, leaving 3674.
  ring->reset_dropped();
  reader.read();
  EXPECT_EQ(ring->dropped(), 1325u);
  EXPECT_EQ(ring->pending(), 3674u);
}

TEST(VoiceRing, UnderrunDecaysTheLastSampleNeverCuts) {
  auto ring = live_ring();
  VoiceRingReader reader(ring);
  fill(*ring, 1000, 0.5f);
  float v = 0;
  for (int i = 0; i < 1000; ++i) v = reader.read();  // drains; gain reached 1 long ago
  EXPECT_FLOAT_EQ(v, 0.5f);
  // With the ring empty, each read returns the previous output times 0.98: 0.5, 0.49, 0.4802.
  EXPECT_FLOAT_EQ(reader.read(), 0.5f * 0.98f);
  EXPECT_FLOAT_EQ(reader.read(), 0.5f * 0.98f * 0.98f);
}

TEST(VoiceRing, RestartDropsBacklogAndWaitsForPreRollAgain) {
  auto ring = live_ring();
  VoiceRingReader reader(ring);
  fill(*ring, 2000, 0.5f);
  for (int i = 0; i < 500; ++i) reader.read();
  ring->set_active(false);
  ring->next_generation();
  ring->set_active(true);
  // These 100 samples join the 1500 left from the old run. The first read notices the new
  // generation and discards all 1600, the new ones included.
  fill(*ring, 100, 0.9f);
  EXPECT_EQ(reader.read(), 0.0f);
  EXPECT_EQ(ring->pending(), 0u) << "the backlog of the old run is gone";
  EXPECT_EQ(reader.gain(), 0.0f);
}

TEST(VoiceRing, InactiveRingRampsDownWhileDraining) {
  auto ring = live_ring();
  VoiceRingReader reader(ring);
  fill(*ring, 2000, 1.0f);
  for (int i = 0; i < 600; ++i) reader.read();
  ASSERT_FLOAT_EQ(reader.gain(), 1.0f);
  ring->set_active(false);
  float v = reader.read();
  EXPECT_NEAR(v, 1.0f - 1.0f / 441.0f, 1e-6);
  // One read has already stepped the gain down, so 440 more complete the 441 steps to zero. The
  // 1400 samples still queued outlast the ramp, so this is the gain falling and not the underrun
  // decay.
  for (int i = 0; i < 440; ++i) v = reader.read();
  EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace vz
