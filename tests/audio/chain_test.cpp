// The master chain pulled without a device: limiter curve, meter period and clip flag, the taps'
// chunk rules and counters, and the short path of a silent programme against the full one.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "audio/channel_dsp_rt.h"
#include "audio/master_chain.h"
#include "audio/pcm_tap.h"
#include "support/signal.h"

namespace vz {
namespace {

TEST(Limiter, StaticCurve) {
  struct Case {
    float level_db;
    float bias_db;
  };
  const Case cases[] = {
      {-40.0f, 0.0f},  // far below the knee
      {-2.01f, 0.0f},  // just below the knee's lower end (d < -2)
      {-2.0f, 0.0f},   // knee start: (2 - 2)^2 / 16
      {-1.0f, 0.25f},  // at the threshold: (2 + 0)^2 / 16
      {0.0f, 1.0f},    // knee end equals the overshoot
      {3.0f, 4.0f},    // above the knee: the overshoot itself
  };
  for (const auto& c : cases) EXPECT_NEAR(limiter_bias_db(c.level_db), c.bias_db, 1e-5) << c.level_db;
}

TEST(Limiter, QuietSignalPassesUntouched) {
  Limiter lim;
  for (int i = 0; i < 44100; ++i) {
    float x = (i % 2 ? -0.3f : 0.3f);
    ASSERT_EQ(lim.process(x), x);
  }
}

TEST(Limiter, LoudSignalSettlesOneDecibelBelowFullScale) {
  Limiter lim;
  float out = 0;
  for (int i = 0; i < 2 * 44100 * 2; ++i) out = lim.process(2.0f);
  EXPECT_NEAR(20.0f * std::log10(out), -1.0f, 0.01f);
}

TEST(Limiter, StereoLinkedReductionFollowsTheLouderChannel) {
  Limiter lim;
  float left = 0, right = 0;
  for (int i = 0; i < 44100; ++i) {
    left = lim.process(2.0f);
    right = lim.process(0.1f);
  }
  // Both channels get the same gain, set by the left.
  EXPECT_NEAR(right / 0.1f, left / 2.0f, 1e-4);
  EXPECT_LT(right, 0.1f);
}

TEST(Limiter, AttackTakesMillisecondsNotASample) {
  Limiter lim;
  for (int i = 0; i < 2000; ++i) lim.process(0.1f);
  float first = lim.process(4.0f);
  EXPECT_GT(first, 3.9f);  // one sample of overshoot barely moves the gain
}

TEST(MasterMeter, PublishesEveryPeriodWithCappedPeaks) {
  auto levels = std::make_shared<MasterLevels>();
  auto pair = std::make_shared<MasterMeterPair>();
  MasterMeterSource meter(levels, pair);
  // Left 0.5 then 3.0 on one left sample; right 0.25.
  for (uint32_t i = 0; i < kMeterPeriodSamples - 1; ++i) {
    bool left = i % 2 == 0;
    float x = left ? (i == 10 ? 3.0f : 0.5f) : -0.25f;
    EXPECT_EQ(meter.process(x), x);
  }
  EXPECT_EQ(levels->left.load(), 0.0f) << "published before the period ended";
  meter.process(-0.25f);  // sample 4,410 (a right sample)
  EXPECT_EQ(levels->left.load(), 1.5f);
  EXPECT_EQ(levels->right.load(), 0.25f);
  EXPECT_TRUE(levels->take_clipped());
  EXPECT_FALSE(levels->take_clipped()) << "a clip is reported once";
  // Next period starts from zero peaks.
  for (uint32_t i = 0; i < kMeterPeriodSamples; ++i) meter.process(0.1f);
  EXPECT_FLOAT_EQ(levels->left.load(), 0.1f);
  EXPECT_FALSE(levels->take_clipped());
}

TEST(MasterMeter, MixerMasterMeterDecaysAndCapsAtTwo) {
  auto levels = std::make_shared<MasterLevels>();
  auto pair = std::make_shared<MasterMeterPair>();
  MasterMeterSource meter(levels, pair);
  meter.process(3.0f);
  meter.process(0.5f);
  EXPECT_FLOAT_EQ(pair->left.load(), 2.0f);
  EXPECT_FLOAT_EQ(pair->right.load(), 0.5f);
  meter.process(0.0f);
  meter.process(0.0f);
  EXPECT_FLOAT_EQ(pair->left.load(), 2.0f * 0.9998f);
  EXPECT_FLOAT_EQ(pair->right.load(), 0.5f * 0.9998f);
}

TEST(MasterMeter, ClipThresholdIsFullScale) {
  struct Case {
    float x;
    bool clipped;
  };
  for (auto c : {Case{0.9999f, false}, Case{1.0f, true}, Case{-1.0f, true}, Case{-0.5f, false}}) {
    auto levels = std::make_shared<MasterLevels>();
    MasterMeterSource meter(levels, nullptr);
    meter.process(c.x);
    EXPECT_EQ(levels->take_clipped(), c.clipped) << c.x;
  }
}

TEST(PcmTap, SampleConversion) {
  struct Case {
    float x;
    int16_t v;
  };
  const Case cases[] = {{0.0f, 0},     {1.0f, 32767},   {-1.0f, -32767},      {1.5f, 32767}, {-1.5f, -32767},
                        {0.5f, 16384}, {-0.5f, -16384}, {1.0f / 32767.0f, 1}, {NAN, 0}};
  for (const auto& c : cases) EXPECT_EQ(pcm_sample_from_float(c.x), c.v) << c.x;
}

// Drives MasterRecordingSource with frames numbered so that chunk borders can be checked:
// frame k has left sample k/32767 and right sample -k/32767.
struct TapRig {
  std::shared_ptr<PcmTap> rec = std::make_shared<PcmTap>();
  std::shared_ptr<PcmTap> live = std::make_shared<PcmTap>();
  MasterRecordingSource src{rec, live};
  int next_frame = 1;
  bool next_left = true;
  void samples(int n) {
    for (int i = 0; i < n; ++i) {
      float v = static_cast<float>(next_frame) / 32767.0f;
      src.process(next_left ? v : -v);
      if (!next_left) ++next_frame;
      next_left = !next_left;
    }
  }
  static std::vector<PcmChunk> drain(PcmReceiver& r) {
    std::vector<PcmChunk> out;
    PcmChunk c;
    while (r.try_recv(c) == PcmRecv::Chunk) out.push_back(c);
    return out;
  }
};

TEST(PcmTap, InstalledMidFrameStartsOnTheNextLeftSample) {
  TapRig rig;
  rig.samples(5);  // frames 1, 2 and the left of 3
  auto [tx, rx] = make_pcm_channel(8);
  rig.rec->install(std::move(tx));
  rig.samples(1 + 2048);  // right of 3, then frames 4..1027
  auto chunks = TapRig::drain(rx);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].size(), kPcmChunkSamples);
  EXPECT_EQ(chunks[0].samples[0], 4);
  EXPECT_EQ(chunks[0].samples[1], -4);
  EXPECT_EQ(chunks[0].samples[2046], 1027);
  EXPECT_EQ(chunks[0].samples[2047], -1027);
}

TEST(PcmTap, FlushSendsWholeFramesOnly) {
  struct Case {
    int before_flush;
    size_t expect_len;
    int after;
  };
  // Flush on an empty buffer sends nothing; mid-frame it waits for the right sample.
  const Case cases[] = {{0, 0, 1}, {4, 4, 1}, {5, 6, 2}, {2047, 2048, 2}};
  for (const auto& c : cases) {
    TapRig rig;
    auto [tx, rx] = make_pcm_channel(8);
    rig.rec->install(std::move(tx));
    rig.samples(c.before_flush);
    rig.rec->request_flush();
    rig.samples(c.after);
    EXPECT_FALSE(rig.rec->active()) << c.before_flush;
    auto chunks = TapRig::drain(rx);
    if (c.expect_len == 0) {
      EXPECT_TRUE(chunks.empty());
    } else {
      ASSERT_EQ(chunks.size(), 1u) << c.before_flush;
      EXPECT_EQ(chunks[0].size(), c.expect_len);
      EXPECT_EQ(chunks[0].size() % 2, 0u);
    }
    rig.samples(4096);
    EXPECT_TRUE(TapRig::drain(rx).empty()) << "nothing after the flush";
  }
}

TEST(PcmTap, FullChannelCountsEveryDroppedChunkAndReinstallResets) {
  TapRig rig;
  auto [tx, rx] = make_pcm_channel(2);
  rig.rec->install(std::move(tx));
  rig.samples(12 * 2048);
  EXPECT_EQ(rig.rec->dropped(), 10u);
  EXPECT_EQ(TapRig::drain(rx).size(), 2u);
  auto [tx2, rx2] = make_pcm_channel(2);
  rig.rec->install(std::move(tx2));
  EXPECT_EQ(rig.rec->dropped(), 0u);
}

TEST(PcmTap, VanishedReaderSwitchesTheTapOffUncounted) {
  TapRig rig;
  {
    auto [tx, rx] = make_pcm_channel(4);
    rig.live->install(std::move(tx));
    rig.samples(2048);
    EXPECT_EQ(TapRig::drain(rx).size(), 1u);
  }  // receiver released
  EXPECT_TRUE(rig.live->active());
  rig.samples(2048);
  EXPECT_FALSE(rig.live->active());
  EXPECT_EQ(rig.live->dropped(), 0u);
}

TEST(PcmTap, DetachEndsTheChannelAfterQueuedChunks) {
  TapRig rig;
  auto [tx, rx] = make_pcm_channel(4);
  rig.rec->install(std::move(tx));
  rig.samples(2 * 2048 + 100);
  rig.rec->detach();
  PcmChunk c;
  EXPECT_EQ(rx.try_recv(c), PcmRecv::Chunk);
  EXPECT_EQ(rx.try_recv(c), PcmRecv::Chunk);
  EXPECT_EQ(rx.recv(c, std::chrono::milliseconds(5)), PcmRecv::Closed);
  rig.samples(10);  // off: buffers emptied, nothing sent
}

TEST(PcmTap, BothTapsSeeTheSameProgramme) {
  TapRig rig;
  auto [tx, rx] = make_pcm_channel(4);
  auto [ltx, lrx] = make_pcm_channel(4);
  rig.rec->install(std::move(tx));
  rig.live->install(std::move(ltx));
  rig.samples(2048);
  auto a = TapRig::drain(rx), b = TapRig::drain(lrx);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].samples, b[0].samples);
}

class ConstantInput : public ProgrammeInput {
 public:
  explicit ConstantInput(float v) : v_(v) {}
  void read(float* out, size_t n) override { std::fill(out, out + n, v_); }
  float v_;
};

struct ChainRig {
  std::shared_ptr<ConstantInput> input = std::make_shared<ConstantInput>(0.25f);
  MasterChain::Shared shared{std::make_shared<MasterLevels>(),
                             std::make_shared<MasterMeterPair>(),
                             std::make_shared<PcmTap>(),
                             std::make_shared<PcmTap>(),
                             std::make_shared<F32Cell>(1.0f),
                             std::make_shared<F32Cell>(1.0f),
                             nullptr};
  MasterChain chain{input, shared};
};

TEST(MasterChain, VolumesActWhereTheyBelong) {
  struct Case {
    float master;
    float monitor;
    float tap_value;
    float out_value;
  };
  // Master volume scales programme and monitor; monitor volume only the device output.
  const Case cases[] = {{1.0f, 1.0f, 0.25f, 0.25f}, {0.5f, 1.0f, 0.125f, 0.125f}, {1.0f, 0.5f, 0.25f, 0.125f},
                        {0.0f, 1.0f, 0.0f, 0.0f},   {NAN, 1.0f, 0.0f, 0.0f},      {9.0f, 1.0f, 0.375f, 0.375f}};
  for (const auto& c : cases) {
    ChainRig rig;
    rig.shared.master_volume->store(c.master);
    rig.shared.monitor_volume->store(c.monitor);
    auto [tx, rx] = make_pcm_channel(4);
    rig.shared.recording_tap->install(std::move(tx));
    std::vector<float> out(2048);
    rig.chain.render(out.data(), out.size());
    EXPECT_FLOAT_EQ(out[100], c.out_value) << c.master << " " << c.monitor;
    PcmChunk chunk;
    ASSERT_EQ(rx.try_recv(chunk), PcmRecv::Chunk);
    EXPECT_EQ(chunk.samples[100], pcm_sample_from_float(c.tap_value));
  }
}

TEST(MasterChain, MetersTheProgramme) {
  ChainRig rig;
  std::vector<float> out(4410);
  rig.chain.render(out.data(), out.size());
  EXPECT_FLOAT_EQ(rig.shared.levels->left.load(), 0.25f);
  EXPECT_FLOAT_EQ(rig.shared.levels->right.load(), 0.25f);
}

// A loud tone (the limiters work), exact silence long enough for every envelope and meter to settle,
// then the tone again.
class ToneSilenceTone : public ProgrammeInput {
 public:
  static constexpr size_t kToneFrames = 44100, kSilenceFrames = 4 * 44100;
  void read(float* out, size_t n) override {
    for (size_t i = 0; i < n; ++i, ++at_) {
      const size_t frame = at_ / 2;
      const bool silent = frame >= kToneFrames && frame < kToneFrames + kSilenceFrames;
      out[i] = silent ? 0.0f : 1.2f * std::sin(2.0f * 3.14159265f * 1000.0f * static_cast<float>(frame) / 44100.0f);
    }
  }

 private:
  size_t at_ = 0;
};

struct QuietRig {
  explicit QuietRig(bool quiet_path) {
    chain.set_quiet_path(quiet_path);
    shared.call_mix->music_action.set(1.0f, 0);
  }
  MasterChain::Shared shared{std::make_shared<MasterLevels>(), std::make_shared<MasterMeterPair>(),
                             std::make_shared<PcmTap>(),       std::make_shared<PcmTap>(),
                             std::make_shared<F32Cell>(1.0f),  std::make_shared<F32Cell>(1.0f),
                             std::make_shared<VoiceRing>(),    std::make_shared<CallMixShared>()};
  MasterChain chain{std::make_shared<ToneSilenceTone>(), shared};
  std::vector<float> render(size_t frames) {
    std::vector<float> out(2 * frames);
    // Pulls of a device's size (20 ms) and odd ones, as a sound server asks.
    const size_t sizes[] = {882, 1, 441, 1024, 37};
    for (size_t done = 0, k = 0; done < frames; ++k) {
      const size_t n = std::min(sizes[k % 5], frames - done);
      chain.render(out.data() + 2 * done, 2 * n);
      done += n;
    }
    return out;
  }
  std::vector<uint32_t> cells() const {
    const CallMixShared& m = *shared.call_mix;
    std::vector<float> v = {shared.levels->left.load(),
                            shared.levels->right.load(),
                            shared.mixer_master_meter->left.load(),
                            shared.mixer_master_meter->right.load(),
                            m.music_peak_left.load(),
                            m.music_peak_right.load(),
                            m.host_peak_left.load(),
                            m.host_peak_right.load(),
                            m.master_peak_left.load(),
                            m.master_peak_right.load()};
    std::vector<uint32_t> bits;
    for (float x : v) bits.push_back(std::bit_cast<uint32_t>(x));
    return bits;
  }
};

TEST(MasterChain, SilentProgrammeTakesTheShortPathWithTheSameSamples) {
  ChannelSettings gate, autolevel, quieter;
  gate.gate = true;
  autolevel.autoLevel = true;
  quieter.gain = 0.5f;
  struct Case {
    const char* name;
    std::function<void(CallMixShared&)> set;
    bool restarts_alike;  // the channel processing comes out of the silence as it went into the tone
  };
  const Case cases[] = {
      {"default settings", [](CallMixShared&) {}, true},
      {"gate on the master channel", [&](CallMixShared& m) { m.master.publish(gate); }, false},
      {"level control on the music", [&](CallMixShared& m) { m.music.publish(autolevel); }, false},
      {"host fader at half", [&](CallMixShared& m) { m.host.publish(quieter); }, true},
  };
  const size_t frames = 2 * ToneSilenceTone::kToneFrames + ToneSilenceTone::kSilenceFrames;
  for (const Case& c : cases) {
    QuietRig quick(true), full(false);
    c.set(*quick.shared.call_mix);
    c.set(*full.shared.call_mix);
    const std::vector<float> a = quick.render(frames), b = full.render(frames);
    ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << c.name;
    EXPECT_EQ(quick.cells(), full.cells()) << c.name;
    // Most of the silence went the short way, and none of the full chain's.
    EXPECT_GT(quick.chain.quiet_samples(), ToneSilenceTone::kSilenceFrames) << c.name;
    EXPECT_EQ(full.chain.quiet_samples(), 0u) << c.name;
    // The silence is +0 throughout, once the limiter has let go of the tone.
    const size_t settled = ToneSilenceTone::kToneFrames + 4410;
    for (size_t i = 2 * settled; i < 2 * (ToneSilenceTone::kToneFrames + ToneSilenceTone::kSilenceFrames); ++i)
      ASSERT_EQ(std::bit_cast<uint32_t>(a[i]), 0u) << c.name << " sample " << i;
    if (!c.restarts_alike) continue;
    // The tone after the silence comes back as it began: the same level in the first 100 ms.
    const size_t again = ToneSilenceTone::kToneFrames + ToneSilenceTone::kSilenceFrames;
    const double first = 20 * std::log10(test::tone_amplitude(a, 44100, 0, 4410, 1000));
    const double second = 20 * std::log10(test::tone_amplitude(a, 44100, again, again + 4410, 1000));
    EXPECT_NEAR(first, second, 0.01) << c.name;
  }
}

// The two ways pulled side by side, pull after pull: the meters fall through the silence exactly as the
// full chain lets them fall, and a change made during the silence (settings, an action, the volume)
// is taken up as the full chain takes it, so the tone that follows comes out the same.
TEST(MasterChain, ShortPathStaysInStepWithTheFullOneThroughTheSilence) {
  ChannelSettings half, muted, compressed;
  half.gain = 0.5f;
  muted.muted = true;
  compressed.compressor = true;
  compressed.compressorThresholdDb = -30.0f;
  struct Case {
    const char* name;
    std::function<void(QuietRig&)> change;  // made one second into the silence
  };
  const Case cases[] = {
      {"nothing changes", [](QuietRig&) {}},
      {"master fader to half", [&](QuietRig& r) { r.shared.call_mix->master.publish(half); }},
      {"music muted", [&](QuietRig& r) { r.shared.call_mix->music.publish(muted); }},
      {"compressor on the master", [&](QuietRig& r) { r.shared.call_mix->master.publish(compressed); }},
      {"music ducked to a quarter over 300 ms", [](QuietRig& r) { r.shared.call_mix->music_action.set(0.25f, 300); }},
      {"master volume to a third", [](QuietRig& r) { r.shared.master_volume->store(1.0f / 3.0f); }},
  };
  const size_t total = 2 * ToneSilenceTone::kToneFrames + ToneSilenceTone::kSilenceFrames;
  const size_t change_at = ToneSilenceTone::kToneFrames + 44100;
  const size_t sizes[] = {882, 1, 441, 1024, 37, 882, 882, 513};
  for (const Case& c : cases) {
    QuietRig quick(true), full(false);
    std::vector<float> a(2 * 1024), b(2 * 1024);
    bool changed = false;
    for (size_t done = 0, k = 0; done < total; ++k) {
      if (!changed && done >= change_at) {
        c.change(quick);
        c.change(full);
        changed = true;
      }
      const size_t n = std::min(sizes[k % 8], total - done);
      quick.chain.render(a.data(), 2 * n);
      full.chain.render(b.data(), 2 * n);
      ASSERT_EQ(std::memcmp(a.data(), b.data(), 2 * n * sizeof(float)), 0) << c.name << " at frame " << done;
      ASSERT_EQ(quick.cells(), full.cells()) << c.name << " at frame " << done;
      done += n;
    }
    EXPECT_GT(quick.chain.quiet_samples(), 0u) << c.name;  // the short path was taken, before the change at least
  }
  // The published level of the silence itself, once the tone's period has gone, is 0.
  QuietRig rig(true);
  std::vector<float> out(2 * (ToneSilenceTone::kToneFrames + 2 * 4410));
  rig.chain.render(out.data(), out.size());
  EXPECT_EQ(rig.shared.levels->left.load(), 0.0f);
  EXPECT_EQ(rig.shared.levels->right.load(), 0.0f);
  EXPECT_LT(rig.shared.mixer_master_meter->left.load(), 0.2f);  // falling, 0.9998 a frame
  EXPECT_GT(rig.shared.mixer_master_meter->left.load(), 0.0f);
}

// What the short path must never hold back: a caller that joins, the microphone that goes live, or a
// recording tap installed during the silence. Each comes in one second into the silence and is fed from
// then on as its own thread would feed it (as many frames as each pull takes); the two ways, pulled side
// by side, give the same samples, meters, returns and tapped chunks pull after pull, and what came in is
// heard (or tapped) at once: within its pre-roll and the pull that follows it.
TEST(MasterChain, ShortPathLetsACallerTheMicrophoneAndATapInAtOnce) {
  struct Fed {
    CaptureRingPtr capture, ret;
    std::optional<PcmReceiver> tap;
    std::vector<float> returned;
    std::vector<int16_t> tapped;
    size_t fed = 0;  // frames fed since the change
  };
  struct Case {
    const char* name;
    std::function<void(QuietRig&, Fed&)> start;
    std::function<void(QuietRig&, Fed&, size_t frames)> feed;  // before each pull, from the change on
    std::function<bool(const QuietRig&, const Fed&, const std::vector<float>& pulled)> heard;
  };
  auto tone = [](size_t n) { return 0.25f * std::sin(2.0f * 3.14159265f * 750.0f * static_cast<float>(n) / 44100.0f); };
  const Case cases[] = {
      {"a caller joins on the air with local monitor",
       [](QuietRig& r, Fed& f) {
         f.capture = std::make_shared<CaptureRing>(true);
         f.ret = std::make_shared<CaptureRing>(true);
         CallerSlot& slot = r.shared.call_mix->slots[3];
         slot.on_air.store(true);
         slot.local_monitor.store(true);
         slot.capture.replace(f.capture);
         slot.ret.replace(f.ret);
       },
       [&](QuietRig&, Fed& f, size_t frames) {
         for (size_t i = 0; i < frames; ++i, ++f.fed) f.capture->push(tone(f.fed), tone(f.fed));
       },
       [](const QuietRig&, const Fed&, const std::vector<float>& pulled) {
         // The monitor (the device's samples) carries the caller.
         for (float x : pulled)
           if (std::fabs(x) > 1e-3f) return true;
         return false;
       }},
      {"the microphone goes live",
       [](QuietRig& r, Fed&) {
         r.shared.voice_ring->next_generation();
         r.shared.voice_ring->set_active(true);
       },
       [&](QuietRig& r, Fed& f, size_t frames) {
         for (size_t i = 0; i < frames; ++i, ++f.fed) r.shared.voice_ring->push(tone(f.fed));
       },
       [](const QuietRig& r, const Fed&, const std::vector<float>&) {
         // Never on the monitor, but on the programme: the host's meter moves.
         return r.shared.call_mix->host_peak_left.load() > 1e-3f;
       }},
      {"a recording tap is installed",
       [](QuietRig& r, Fed& f) {
         auto [tx, rx] = make_pcm_channel(512);
         r.shared.recording_tap->install(std::move(tx));
         f.tap.emplace(std::move(rx));
       },
       [](QuietRig&, Fed&, size_t) {},
       [](const QuietRig&, const Fed& f, const std::vector<float>&) { return !f.tapped.empty(); }},
  };
  const size_t total = 2 * ToneSilenceTone::kToneFrames + ToneSilenceTone::kSilenceFrames;
  const size_t change_at = ToneSilenceTone::kToneFrames + 44100;
  const size_t sizes[] = {882, 1, 441, 1024, 37, 882, 882, 513};
  for (const Case& c : cases) {
    QuietRig quick(true), full(false);
    Fed fq, ff;
    std::vector<float> a(2 * 1024), b(2 * 1024);
    bool changed = false;
    std::optional<size_t> heard_at;
    size_t quiet_before = 0;
    for (size_t done = 0, k = 0; done < total; ++k) {
      const size_t n = std::min(sizes[k % 8], total - done);
      if (!changed && done >= change_at) {
        quiet_before = quick.chain.quiet_samples();
        c.start(quick, fq);
        c.start(full, ff);
        changed = true;
      }
      if (changed) {
        c.feed(quick, fq, n);
        c.feed(full, ff, n);
      }
      quick.chain.render(a.data(), 2 * n);
      full.chain.render(b.data(), 2 * n);
      ASSERT_EQ(std::memcmp(a.data(), b.data(), 2 * n * sizeof(float)), 0) << c.name << " at frame " << done;
      ASSERT_EQ(quick.cells(), full.cells()) << c.name << " at frame " << done;
      for (Fed* f : {&fq, &ff}) {
        float l = 0, r = 0;
        while (f->ret && f->ret->pop(l, r)) f->returned.push_back(l);
        PcmChunk chunk;
        while (f->tap && f->tap->try_recv(chunk) == PcmRecv::Chunk)
          f->tapped.insert(f->tapped.end(), chunk.data(), chunk.data() + chunk.size());
      }
      ASSERT_EQ(fq.returned, ff.returned) << c.name << " at frame " << done;
      ASSERT_EQ(fq.tapped, ff.tapped) << c.name << " at frame " << done;
      done += n;
      if (changed && !heard_at && c.heard(quick, fq, std::vector<float>(a.begin(), a.begin() + 2 * n))) heard_at = done;
    }
    ASSERT_GT(quiet_before, 0u) << c.name;  // the short path was being taken when it came in
    ASSERT_TRUE(heard_at.has_value()) << c.name;
    // Pre-roll (882 frames) and the longest pull, with the tap's first chunk of 1,024 frames.
    EXPECT_LE(*heard_at - change_at, 882u + 1024u + 1024u) << c.name;
  }
}

// The limiter as its formula reads, a power for every sample.
class ReferenceLimiter {
 public:
  float process(float x) {
    const unsigned c = channel_;
    channel_ ^= 1u;
    const float bias = limiter_bias_db(20.0f * std::log10(std::fabs(x) + 1.1754944e-38f));
    integrator_[c] =
        std::max(bias, LimiterConstants::release * integrator_[c] + (1.0f - LimiterConstants::release) * bias);
    peak_[c] = LimiterConstants::attack * peak_[c] + (1.0f - LimiterConstants::attack) * integrator_[c];
    return x * std::pow(10.0f, -std::max(peak_[0], peak_[1]) / 20.0f);
  }

 private:
  float integrator_[2] = {}, peak_[2] = {};
  unsigned channel_ = 0;
};

// A loud tone, a quiet one while the limiter lets go, silence, and the loud tone again.
class LoudQuietSilentLoud : public ProgrammeInput {
 public:
  static float at(size_t sample) {
    const size_t frame = sample / 2;
    const float t = static_cast<float>(frame) / 44100.0f;
    const float tone = std::sin(2.0f * 3.14159265f * 700.0f * t + (sample % 2 ? 0.5f : 0.0f));
    if (frame < 22050) return 1.4f * tone;
    if (frame < 3 * 44100) return 0.3f * tone;
    if (frame < 5 * 44100) return 0.0f;
    return 1.4f * tone;
  }
  void read(float* out, size_t n) override {
    for (size_t i = 0; i < n; ++i) out[i] = at(at_++);
  }

 private:
  size_t at_ = 0;
};

// With the default channel settings the call mix passes the music: the device gets the outer limiter's
// output and the taps and meters the inner one's, each exactly as the formula gives it sample by sample.
TEST(MasterChain, FollowsTheLimiterFormulaSampleBySample) {
  MasterChain::Shared shared{std::make_shared<MasterLevels>(), std::make_shared<MasterMeterPair>(),
                             std::make_shared<PcmTap>(),       std::make_shared<PcmTap>(),
                             std::make_shared<F32Cell>(1.0f),  std::make_shared<F32Cell>(1.0f),
                             std::make_shared<VoiceRing>(),    std::make_shared<CallMixShared>()};
  MasterChain chain{std::make_shared<LoudQuietSilentLoud>(), shared};
  auto [tx, rx] = make_pcm_channel(512);
  shared.live_tap->install(std::move(tx));
  constexpr size_t kSamples = 2 * 6 * 44100;
  std::vector<float> out(kSamples);
  for (size_t done = 0; done < kSamples; done += 1764)
    chain.render(out.data() + done, std::min<size_t>(1764, kSamples - done));
  ReferenceLimiter inner, outer;
  std::vector<int16_t> tapped;
  PcmChunk chunk;
  while (rx.try_recv(chunk) == PcmRecv::Chunk) tapped.insert(tapped.end(), chunk.data(), chunk.data() + chunk.size());
  ASSERT_GT(tapped.size(), kSamples / 2);
  size_t mismatches = 0, tap_mismatches = 0;
  for (size_t i = 0; i < kSamples; ++i) {
    const float x = LoudQuietSilentLoud::at(i);
    const float programme = inner.process(x);
    const float device = outer.process(x);
    if (std::bit_cast<uint32_t>(out[i]) != std::bit_cast<uint32_t>(device)) ++mismatches;
    if (i < tapped.size() && tapped[i] != pcm_sample_from_float(programme)) ++tap_mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(tap_mismatches, 0u);
}

// Below the limiter's no-reduction bound the gain is exactly 1 in 32-bit floats, so no power is needed.
TEST(Limiter, NoReductionBoundGivesUnityGain) {
  for (float r = Limiter::kNoReduction; r > 1e-44f; r *= 0.9f) ASSERT_EQ(std::pow(10.0f, -r / 20.0f), 1.0f) << r;
  ASSERT_EQ(std::pow(10.0f, -1.4e-45f / 20.0f), 1.0f);
  EXPECT_LT(std::pow(10.0f, -1e-6f / 20.0f), 1.0f);  // the bound is not far below where the gain moves
}

// A bank at rest run over silence the short way ends with the power estimate the full way gives, and a
// bank that is not at rest (level control on) refuses the short way.
TEST(ChannelBank, QuietRunMovesThePowerEstimateAsTheFullRun) {
  ChannelParams params, level_control;
  ChannelSettings on;
  on.autoLevel = true;
  level_control.publish(on);
  ChannelAction action;
  ChannelBank<1> quick, full;
  quick.bind(0, &params, &action);
  full.bind(0, &params, &action);
  constexpr size_t kFrames = ChannelBank<1>::kBlockFrames;
  float tone[kFrames * 4] = {}, zeros[kFrames * 4] = {}, out_l[kFrames * 4], out_r[kFrames * 4];
  for (size_t f = 0; f < kFrames; ++f) tone[4 * f] = 0.5f * std::sin(0.1f * static_cast<float>(f));
  for (ChannelBank<1>* b : {&quick, &full}) b->process_block(tone, tone, out_l, out_r, kFrames, 0x1u);
  for (int block = 0; block < 100000; ++block) {
    full.process_block(zeros, zeros, out_l, out_r, kFrames, 0x1u);
    ASSERT_TRUE(quick.quiet(0x1u));
    quick.run_quiet(0x1u, kFrames);
  }
  EXPECT_EQ(std::bit_cast<uint32_t>(quick.power(0)), std::bit_cast<uint32_t>(full.power(0)));
  EXPECT_GT(full.power(0), 0.0f);  // still decaying somewhere below the normal floats, or settled there
  quick.bind(0, &level_control, &action);
  EXPECT_FALSE(quick.quiet(0x1u));
}

}  // namespace
}  // namespace vz
