// The microphone test's two sources: the 10 ms voice gate and the music ducking with its smoothstep
// ramps, a ramp restarted halfway from the gain reached.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "microphone/local_sources_rt.h"
#include "platform/playback/adapters.h"

namespace vz {
namespace {

float smoothstep_gain(float from, float to, double t) {
  return static_cast<float>(from + t * t * (to - from) * (3 - 2 * t));
}

TEST(SmoothRamp, FollowsTheSmoothstepAndRestartsFromTheGainReached) {
  SmoothRamp r(1.0f);
  EXPECT_FLOAT_EQ(r.step(1.0f, 100), 1.0f) << "no ramp yet: stays";
  float g = 0;
  for (int i = 1; i <= 50; ++i) g = r.step(0.25f, 100);
  EXPECT_NEAR(g, smoothstep_gain(1.0f, 0.25f, 0.5), 1e-6);
  // Back up halfway through: a new ramp from where it stands.
  float restart = r.step(1.0f, 10);
  EXPECT_NEAR(restart, smoothstep_gain(g, 1.0f, 0.1), 1e-6);
  for (int i = 0; i < 20; ++i) g = r.step(1.0f, 10);
  EXPECT_FLOAT_EQ(g, 1.0f);
  // A ramp of length 0 jumps.
  EXPECT_FLOAT_EQ(r.step(0.5f, 0), 0.5f);
}

TEST(LocalMusic, DucksToTheMusicLevelOverAttackAndComesBackOverRelease) {
  auto settings = std::make_shared<TestSharedSettings>();
  settings->music_level = 0.25f;
  settings->attack_ms = 100;
  settings->release_ms = 200;
  settings->voice_active = true;
  // A constant of 0.8 (and 1.5, clamped to 1) on two channels at 1,000 Hz: 100 ms = 100 frames.
  std::vector<float> frames;
  for (int i = 0; i < 1000; ++i) {
    frames.push_back(0.8f);
    frames.push_back(1.5f);
  }
  LocalMusic music(playback::from_samples(frames.data(), 1000, 2, 1000), settings);
  std::vector<float> out(2 * 400);
  ASSERT_EQ(music.read(out.data(), 400), 400u);
  EXPECT_NEAR(out[2 * 49], 0.8f * smoothstep_gain(1.0f, 0.25f, 0.5), 1e-5);
  EXPECT_NEAR(out[2 * 49 + 1], 1.0f * smoothstep_gain(1.0f, 0.25f, 0.5), 1e-5);
  EXPECT_NEAR(out[2 * 150], 0.8f * 0.25f, 1e-6);
  settings->voice_active = false;
  std::vector<float> back(2 * 300);
  music.read(back.data(), 300);
  EXPECT_NEAR(back[2 * 99], 0.8f * smoothstep_gain(0.25f, 1.0f, 0.5), 1e-5);
  EXPECT_NEAR(back[2 * 250], 0.8f, 1e-6);
}

TEST(LocalVoice, GateOpensAndClosesOver441Frames) {
  auto ring = std::make_shared<VoiceRing>();
  auto settings = std::make_shared<TestSharedSettings>();
  ring->next_generation();
  ring->set_active(true);
  LocalVoice voice(ring, settings);
  settings->voice_active = true;
  for (int i = 0; i < 4000; ++i) ring->push(0.5f);
  std::vector<float> out(2 * 1000);
  voice.read(out.data(), 1000);
  // The reader fades in over 441 as well; by frame 600 both are open.
  EXPECT_FLOAT_EQ(out[2 * 600], 0.5f);
  EXPECT_EQ(out[2 * 600], out[2 * 600 + 1]);
  settings->voice_active = false;
  voice.read(out.data(), 1000);
  EXPECT_NEAR(out[2 * 219], 0.5f * smoothstep_gain(1.0f, 0.0f, 220.0 / 441.0), 1e-5);
  EXPECT_EQ(out[2 * 441], 0.0f);
}

}  // namespace
}  // namespace vz
