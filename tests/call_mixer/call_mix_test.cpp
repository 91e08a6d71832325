// The call mix frame with callers fed through their capture rings, the N-1 returns, the ring hand-over
// between the command side and the render side, and the caller rate converter.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

#include "audio/call_mix_rt.h"
#include "call_mixer/caller_rate_converter_rt.h"
#include "support/signal.h"

namespace vz {
namespace {

constexpr double kPi = std::numbers::pi;

float tone(double f, size_t n, float a = 0.2f) { return a * static_cast<float>(std::sin(2 * kPi * f * n / 44100.0)); }

struct Mix {
  std::shared_ptr<CallMixShared> shared = std::make_shared<CallMixShared>();
  std::array<CaptureRingPtr, 2> caps{std::make_shared<CaptureRing>(true), std::make_shared<CaptureRing>(true)};
  std::array<CaptureRingPtr, 2> rets{std::make_shared<CaptureRing>(true), std::make_shared<CaptureRing>(true)};
  std::unique_ptr<CallMixRender> render;
  Mix() {
    render = std::make_unique<CallMixRender>(shared);
    for (int i = 0; i < 2; ++i) {
      shared->slots[i].capture.replace(caps[i]);
      shared->slots[i].ret.replace(rets[i]);
      shared->slots[i].on_air.store(true);
    }
  }
};

TEST(CallMix, ProgrammeHoldsMusicAndBothCallersEachReturnLacksItsOwnCaller) {
  Mix m;
  std::vector<float> programme, ret0, ret1, monitor;
  for (size_t n = 0; n < 44100; ++n) {
    m.caps[0]->push(tone(600, n), tone(600, n));
    m.caps[1]->push(tone(1500, n), tone(1500, n));
    const CallMixOutput o = m.render->frame(tone(440, n), tone(440, n), 0.0f, 1.0f);
    programme.push_back(o.left);
    monitor.push_back(o.monitor_left);
    float l, r;
    while (m.rets[0]->pop(l, r)) ret0.push_back(l);
    while (m.rets[1]->pop(l, r)) ret1.push_back(l);
  }
  auto power = [](const std::vector<float>& x, double f) {
    return test::tone_power(std::vector<float>(x.begin() + 4410, x.end()), 44100, f);
  };
  const double full = 0.2 * 0.2 / 4;
  EXPECT_NEAR(power(programme, 440), full, full * 0.05);
  EXPECT_NEAR(power(programme, 600), full, full * 0.05);
  EXPECT_NEAR(power(programme, 1500), full, full * 0.05);
  EXPECT_NEAR(power(ret0, 440), full, full * 0.05);
  EXPECT_NEAR(power(ret0, 1500), full, full * 0.05);
  EXPECT_LT(power(ret0, 600), full * 1e-6);
  EXPECT_NEAR(power(ret1, 600), full, full * 0.05);
  EXPECT_LT(power(ret1, 1500), full * 1e-6);
  // Callers are on the monitor only with localMonitor.
  EXPECT_LT(power(monitor, 600), full * 1e-6);
  EXPECT_GT(m.shared->slots[0].mixed_frames.load(), 40000u);
  EXPECT_EQ(m.shared->slots[2].mixed_frames.load(), 0u);
}

TEST(CallMix, ACallerWaitsForItsPreRollAndRisesOnAirOver882Frames) {
  Mix m;
  std::vector<float> out;
  for (size_t n = 0; n < 881; ++n) m.caps[0]->push(0.5f, 0.5f);
  EXPECT_EQ(m.render->frame(0, 0, 0, 1).left, 0.0f);  // 881 pending: still silent
  m.caps[0]->push(0.5f, 0.5f);
  for (size_t n = 0; n < 882; ++n) {
    m.caps[0]->push(0.5f, 0.5f);
    out.push_back(m.render->frame(0, 0, 0, 1).left);
  }
  // The on-air gain slews from the first frame; the audio starts once 882 frames are in.
  EXPECT_NEAR(out[0], 0.5f * 2 / 882, 1e-6);
  EXPECT_NEAR(out[440], 0.5f * 442 / 882, 1e-4);
  EXPECT_FLOAT_EQ(out[880], 0.5f);
}

TEST(CallMix, ABacklogIsCutTo3675FramesAndCountedDropped) {
  Mix m;
  for (size_t n = 0; n < 5000; ++n) m.caps[0]->push(0.1f, 0.1f);
  m.render->frame(0, 0, 0, 1);
  EXPECT_EQ(m.caps[0]->dropped(), 5000u - 3675u);
  EXPECT_EQ(m.caps[0]->pending(), 3674u);
}

TEST(CallMix, AFullReturnRingCountsOneDropPerFrame) {
  Mix m;
  for (size_t n = 0; n < 8192 + 10; ++n) m.render->frame(0.1f, 0.1f, 0, 1);
  EXPECT_EQ(m.rets[0]->pending(), 8192u);
  EXPECT_EQ(m.rets[0]->dropped(), 10u);
}

TEST(CallMix, RingReplacementWhileTheFlagIsHeldKeepsTheOldRingUntilALaterFrame) {
  auto shared = std::make_shared<CallMixShared>();
  CallMixRender render(shared);
  SlotRing& field = shared->slots[0].capture;
  auto first = std::make_shared<CaptureRing>(true);
  field.replace(first);
  for (int i = 0; i < 900; ++i) first->push(0.3f, 0.3f);
  shared->slots[0].on_air.store(true);
  for (int i = 0; i < 900; ++i) render.frame(0, 0, 0, 1);
  EXPECT_GT(shared->slots[0].mixed_frames.load(), 0u);
  // The replaced ring goes inactive at once; the writer's later frames go nowhere.
  auto second = std::make_shared<CaptureRing>(true);
  field.replace(second);
  EXPECT_FALSE(first->active());
  EXPECT_EQ(field.retired_count(), 1u);  // the first ring, still held by the render side's cursor
  first.reset();
  render.frame(0, 0, 0, 1);
  field.purge_retired();
  EXPECT_EQ(field.retired_count(), 0u);  // the render side dropped its reference; nothing freed on its side
}

TEST(CallMix, LocalMonitorAddsTheCallerBeforeItsOnAirGain) {
  Mix m;
  m.shared->slots[0].on_air.store(false);
  m.shared->slots[0].local_monitor.store(true);
  CallMixOutput o;
  for (size_t n = 0; n < 2000; ++n) {
    m.caps[0]->push(0.25f, 0.25f);
    o = m.render->frame(0.1f, 0.1f, 0.3f, 1);
  }
  EXPECT_FLOAT_EQ(o.monitor_left, 0.35f);  // music + caller, never the host
  EXPECT_FLOAT_EQ(o.left, 0.4f);           // music + host, the caller is off the air
}

// Sixteen callers of every kind (processed and plain, on the air and off, on the local monitor, one with
// a backlog past the cap, one starting late, one starved, one whose return is never read) give, a block
// at a time, bit for bit what they give a frame at a time: programme, monitor, returns, meters, counts.
TEST(CallMix, ABlockGivesExactlyWhatItsFramesGiveOneByOne) {
  struct Studio {
    std::shared_ptr<CallMixShared> shared = std::make_shared<CallMixShared>();
    std::array<CaptureRingPtr, kCallerCount> caps, rets;
    std::unique_ptr<CallMixRender> render;
    Studio() {
      ChannelSettings busy;
      busy.compressor = busy.limiter = busy.gate = busy.eqEnabled = busy.autoLevel = true;
      busy.eqBassDb = 6;
      busy.eqTrebleDb = -4;
      busy.compressorThresholdDb = -30;
      busy.gain = 0.7f;
      render = std::make_unique<CallMixRender>(shared);
      for (size_t i = 0; i < kCallerCount; ++i) {
        caps[i] = std::make_shared<CaptureRing>(true);
        rets[i] = std::make_shared<CaptureRing>(true);
        CallerSlot& slot = shared->slots[i];
        slot.capture.replace(caps[i]);
        slot.ret.replace(rets[i]);
        slot.on_air.store(i % 5 != 2);
        slot.local_monitor.store(i % 3 == 0);
        if (i % 2 == 0) slot.params.publish(busy);
      }
      shared->master.publish(busy);
      shared->music_action.set(0.5f, 300);
    }
    // Frames [from, to) of every caller's capture, as its thread would deliver them.
    void deliver(size_t from, size_t to) {
      for (size_t i = 0; i < kCallerCount; ++i)
        for (size_t n = from; n < to; ++n) {
          if (i == 6 && n % 3 == 0) continue;  // starved: fewer frames than the mix takes
          if (i == 10 && n < 3000) continue;   // starts late
          const size_t k = i == 4 ? 3 : 1;     // a backlog that keeps growing past the cap
          for (size_t j = 0; j < k; ++j)
            caps[i]->push(tone(300 + 97.0 * static_cast<double>(i), n, 0.3f),
                          tone(200 + 61.0 * static_cast<double>(i), n));
        }
    }
    std::vector<float> drain(size_t i) {
      std::vector<float> out;
      float l, r;
      while (rets[i]->pop(l, r)) {
        out.push_back(l);
        out.push_back(r);
      }
      return out;
    }
  };
  Studio by_frame, by_block;
  const size_t lengths[] = {32, 1, 7, 100, 33, 3, 512, 64, 5};
  std::vector<float> music, voice;
  std::array<std::vector<float>, kCallerCount> returns_frame, returns_block;
  size_t n = 0;
  for (size_t b = 0; n < 20000; ++b) {
    const size_t len = lengths[b % std::size(lengths)];
    music.resize(2 * len);
    voice.resize(len);
    for (size_t k = 0; k < len; ++k) {
      music[2 * k] = tone(440, n + k);
      music[2 * k + 1] = tone(550, n + k);
      voice[k] = tone(700, n + k, 0.1f);
    }
    by_frame.deliver(n, n + len);
    by_block.deliver(n, n + len);
    std::vector<CallMixOutput> want(len), got(len);
    for (size_t k = 0; k < len; ++k) want[k] = by_frame.render->frame(music[2 * k], music[2 * k + 1], voice[k], 0.9f);
    by_block.render->block(music.data(), voice.data(), len, 0.9f, got.data());
    for (size_t k = 0; k < len; ++k) {
      const float w[4] = {want[k].left, want[k].right, want[k].monitor_left, want[k].monitor_right};
      const float g[4] = {got[k].left, got[k].right, got[k].monitor_left, got[k].monitor_right};
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(std::bit_cast<uint32_t>(g[c]), std::bit_cast<uint32_t>(w[c]))
            << "frame " << n + k << " value " << c << " in a block of " << len;
    }
    for (size_t i = 0; i < kCallerCount; ++i) {
      if (i == 9) continue;  // never read: it fills and then drops
      for (float x : by_frame.drain(i)) returns_frame[i].push_back(x);
      for (float x : by_block.drain(i)) returns_block[i].push_back(x);
    }
    n += len;
  }
  for (size_t i = 0; i < kCallerCount; ++i) {
    SCOPED_TRACE(i);
    const CallerSlot &a = by_frame.shared->slots[i], &b = by_block.shared->slots[i];
    EXPECT_EQ(a.mixed_frames.load(), b.mixed_frames.load());
    EXPECT_EQ(a.peak_left.load(), b.peak_left.load());
    EXPECT_EQ(a.peak_right.load(), b.peak_right.load());
    EXPECT_EQ(by_frame.caps[i]->dropped(), by_block.caps[i]->dropped());
    EXPECT_EQ(by_frame.rets[i]->dropped(), by_block.rets[i]->dropped());
    EXPECT_EQ(by_frame.rets[i]->pending(), by_block.rets[i]->pending());
    ASSERT_EQ(returns_frame[i].size(), returns_block[i].size());
    for (size_t k = 0; k < returns_frame[i].size(); ++k)
      ASSERT_EQ(std::bit_cast<uint32_t>(returns_frame[i][k]), std::bit_cast<uint32_t>(returns_block[i][k]))
          << "return " << i << " sample " << k;
  }
  EXPECT_GT(by_block.rets[9]->dropped(), 0u);
  EXPECT_GT(by_block.caps[4]->dropped(), 0u);
  EXPECT_EQ(by_frame.shared->master_peak_left.load(), by_block.shared->master_peak_left.load());
  EXPECT_EQ(by_frame.shared->music_peak_right.load(), by_block.shared->music_peak_right.load());
  EXPECT_EQ(by_frame.shared->host_peak_left.load(), by_block.shared->host_peak_left.load());
}

TEST(CallerRateConverter, At48kHzEvery48000InputFramesGive44100) {
  auto ring = std::make_shared<CaptureRing>(true);
  CallerRateConverter conv(ring);
  std::vector<float> block(480 * 2);
  uint64_t total = 0;
  for (int b = 0; b < 100; ++b) {
    for (size_t i = 0; i < 480; ++i) block[2 * i] = block[2 * i + 1] = tone(1000, b * 480 + i, 0.5f);
    conv.write(block.data(), block.size(), 48000, 2);
    float l, r;
    while (ring->pop(l, r)) ++total;
  }
  EXPECT_EQ(total, 44100u);
}

TEST(CallerRateConverter, TakesWholeFramesMonoToBothSidesAndCleansSamples) {
  auto ring = std::make_shared<CaptureRing>(true);
  CallerRateConverter conv(ring);
  std::vector<float> block(1000, 0.1f);
  conv.write(block.data(), block.size(), 44100, 3);
  EXPECT_EQ(ring->written(), 333u);
  // Unit gain at 0 Hz: each phase's taps sum to 1.
  for (size_t p = 0; p < 128; p += 37) {
    float sum = 0;
    for (size_t k = 0; k < 48; ++k) sum += conv.tap(p, k);
    EXPECT_NEAR(sum, 1.0f, 1e-6);
  }
  auto mono_ring = std::make_shared<CaptureRing>(true);
  CallerRateConverter mono(mono_ring);
  std::vector<float> m(200, 0.4f);
  m[10] = NAN;
  m[11] = 100.0f;  // clamped to 16 before filtering
  mono.write(m.data(), m.size(), 44100, 1);
  float l = 0, r = 0;
  for (int i = 0; i < 5; ++i) mono_ring->pop(l, r);
  EXPECT_EQ(l, r);
  float peak = 0;
  while (mono_ring->pop(l, r)) {
    ASSERT_TRUE(std::isfinite(l));
    peak = std::max(peak, std::fabs(l));
  }
  EXPECT_LT(peak, 16.0f);
  EXPECT_GT(peak, 2.0f);
}

TEST(CallerRateConverter, AFullRingDropsFurtherFramesAndKeepsTheOldOnes) {
  auto ring = std::make_shared<CaptureRing>(true);
  CallerRateConverter conv(ring);
  std::vector<float> block(9000 * 2, 0.1f);
  conv.write(block.data(), block.size(), 44100, 2);
  EXPECT_EQ(ring->pending(), 8192u);
  EXPECT_EQ(ring->dropped(), 9000u - 8192u);
  ring->set_active(false);
  conv.write(block.data(), 100, 44100, 2);
  EXPECT_EQ(ring->dropped(), 9000u - 8192u);  // an inactive ring takes and counts nothing
}

}  // namespace
}  // namespace vz
