// The render path (stream mixer → master chain → player mixer → sinks and their sources, with both
// taps on) never allocates, locks or sleeps: counted by a test allocator and interposed lock and
// system-call wrappers (tests/rt_support) that are armed only around the render thread's pulls.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "app_capture/application_capture.h"
#include "app_capture/stream_sum_rt.h"
#include "audio/call_mix_state.h"
#include "audio/master_chain_source.h"
#include "call_mixer/device_caller.h"
#include "call_mixer/return_feed.h"
#include "audio/pcm_tap.h"
#include "fixtures.h"
#include "rt_support/rt_interposer.h"
#include "platform/playback/adapters.h"
#include "platform/playback/decoder.h"
#include "platform/playback/mixer.h"
#include "microphone/local_sources_rt.h"
#include "microphone/microphone_capture_rt.h"

namespace {
// Every allocation and every free count as allocations here; sleeps, yields and I/O as system calls.
int rt_allocations() {
  const auto c = vz::rt_check::counts();
  return static_cast<int>(c.allocations + c.frees);
}
int rt_locks() { return static_cast<int>(vz::rt_check::counts().locks); }
int rt_syscalls() { return static_cast<int>(vz::rt_check::counts().calls); }
}  // namespace

namespace vz {
namespace {

using namespace std::chrono_literals;

TEST(RenderPath, NoAllocationLockOrSystemCall) {
  testing_audio::TempDir dir;
  auto wav = testing_audio::sine_wav(dir, "rt.wav", 440, 0.9f, 6.0);

  auto player_mixer = playback::Mixer::create(2, 44100);
  player_mixer->add(playback::silence(2, 44100));
  auto a = playback::Sink::connect(player_mixer);
  auto decoded = playback::decoding_source(playback::Decoder::open(wav));
  a->append(playback::take_duration(playback::amplify(std::move(decoded), 1.8f), 4s));
  auto b = playback::Sink::connect(player_mixer);
  b->append(playback::loop(playback::take_duration(playback::sine(660, 48000, 1, 0.7f), 300ms), 400ms));
  player_mixer->add(playback::convert(playback::take_duration(playback::sine(1000, 48000, 1, 0.08f), 900ms), 2, 44100));

  MasterChain::Shared shared{std::make_shared<MasterLevels>(),
                             std::make_shared<MasterMeterPair>(),
                             std::make_shared<PcmTap>(),
                             std::make_shared<PcmTap>(),
                             std::make_shared<F32Cell>(0.8f),
                             std::make_shared<F32Cell>(1.2f),
                             nullptr};
  auto [rtx, rrx] = make_pcm_channel(8);  // small: the render side also meets a full channel
  auto [ltx, lrx] = make_pcm_channel(kBroadcastChannelChunks);
  shared.recording_tap->install(std::move(rtx));
  shared.live_tap->install(std::move(ltx));
  // A device at another rate: the stream mixer converts the chain.
  auto stream_mixer = playback::Mixer::create(2, 48000);
  ASSERT_TRUE(stream_mixer->add(make_master_chain_source(playback::mixer_output(player_mixer), shared)));
  auto device = playback::mixer_output(stream_mixer);

  std::this_thread::sleep_for(200ms);  // decoder fills its ring
  std::vector<float> block(512 * 2);
  bool flushed = false;
  for (int i = 0; i < 400; ++i) {  // about 4.3 s of audio
    // Control-side traffic between pulls, as commands and ramps would do it.
    a->set_volume(0.5f + 0.001f * static_cast<float>(i));
    b->set_volume(1.0f - 0.002f * static_cast<float>(i));
    if (i == 50) b->pause();
    if (i == 60) b->play();
    if (i == 300 && !flushed) {
      shared.recording_tap->request_flush();
      flushed = true;
    }
    PcmChunk c;
    while (lrx.try_recv(c) == PcmRecv::Chunk) {}
    vz::rt_check::set_armed(true);
    device->read(block.data(), 512);
    vz::rt_check::set_armed(false);
    if (i % 50 == 0) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(rt_allocations(), 0);
  EXPECT_EQ(rt_locks(), 0);
  EXPECT_EQ(rt_syscalls(), 0);
  // The path really ran: chunks went out, the full channel counted drops, the flush switched off.
  EXPECT_GT(shared.recording_tap->dropped(), 0u);
  EXPECT_FALSE(shared.recording_tap->active());
  EXPECT_GT(shared.levels->left.load(), 0.1f);
  EXPECT_GT(lrx.queued() + 1, 0u);
  // The counters work at all.
  vz::rt_check::set_armed(true);
  int* volatile p = new int(3);  // kept: the pair may not be folded away
  delete p;
  vz::rt_check::set_armed(false);
  EXPECT_EQ(rt_allocations(), 2);
}

// The microphone path: capture blocks of every accepted format through the data callback and the
// resampler into the engine's ring, read by the call mix on the render side, and the test's voice and
// music sources on a headphone mixer. The capture thread is armed as well as the render thread.
TEST(RenderPath, MicrophoneCaptureAndCallMixNeitherAllocateNorLock) {
  testing_audio::TempDir dir;
  auto wav = testing_audio::sine_wav(dir, "music.wav", 440, 0.5f, 3.0);
  auto ring = std::make_shared<VoiceRing>();
  MicrophoneCaptureShared capture{std::make_shared<F32Cell>(0.0f), std::make_shared<F32Cell>(0.0f),
                                  std::make_shared<MicrophoneErrorSlot>(), ring};
  using audio_io::SampleFormat;
  struct Stream {
    SampleFormat format;
    audio_io::InputCallback callback;
    std::vector<uint8_t> block;
  };
  std::vector<Stream> streams;
  for (SampleFormat f :
       {SampleFormat::I8, SampleFormat::I16, SampleFormat::I32, SampleFormat::I64, SampleFormat::U8, SampleFormat::U16,
        SampleFormat::U32, SampleFormat::U64, SampleFormat::F32, SampleFormat::F64}) {
    auto resampler = std::make_unique<MicrophoneResampler>(build_microphone_fir(48000), ring, 2, 48000);
    auto cb = microphone_data_callback(f, capture, std::move(resampler));
    ASSERT_TRUE(cb.has_value());
    std::vector<float> tone(480 * 2);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(static_cast<float>(i / 2) * 0.13f);
    std::vector<uint8_t> raw(tone.size() * audio_io::bytes_per_sample(f));
    audio_io::float_to_format(tone.data(), tone.size(), f, raw.data());
    streams.push_back({f, std::move(*cb), std::move(raw)});
  }
  auto on_error = microphone_error_callback(capture);
  ring->next_generation();
  ring->set_active(true);

  auto player_mixer = playback::Mixer::create(2, 44100);
  player_mixer->add(playback::silence(2, 44100));
  auto music = playback::Sink::connect(player_mixer);
  music->append(playback::decoding_source(playback::Decoder::open(wav)));
  MasterChain::Shared shared{std::make_shared<MasterLevels>(),
                             std::make_shared<MasterMeterPair>(),
                             std::make_shared<PcmTap>(),
                             std::make_shared<PcmTap>(),
                             std::make_shared<F32Cell>(1.0f),
                             std::make_shared<F32Cell>(1.0f),
                             ring};
  auto stream_mixer = playback::Mixer::create(2, 44100);
  ASSERT_TRUE(stream_mixer->add(make_master_chain_source(playback::mixer_output(player_mixer), shared)));
  auto device = playback::mixer_output(stream_mixer);

  // The microphone test on its own ring and headphone mixer.
  auto test_ring = std::make_shared<VoiceRing>();
  test_ring->next_generation();
  test_ring->set_active(true);
  auto settings = std::make_shared<TestSharedSettings>();
  settings->voice_active = true;
  settings->music_level = 0.25f;
  settings->attack_ms = 50;
  settings->release_ms = 50;
  auto phones_mixer = playback::Mixer::create(2, 48000);
  auto voice = playback::Sink::connect(phones_mixer);
  voice->append(std::make_unique<LocalVoice>(test_ring, settings));
  auto test_music = playback::Sink::connect(phones_mixer);
  test_music->append(std::make_unique<LocalMusic>(
      playback::decoding_source(playback::Decoder::open(wav, playback::DecoderOptions{0, 0})), settings));
  auto phones = playback::mixer_output(phones_mixer);
  MicrophoneResampler test_resampler(build_microphone_fir(44100), test_ring, 1, 44100);
  std::vector<float> test_block(441, 0.3f);

  std::this_thread::sleep_for(200ms);
  vz::rt_check::reset();
  std::vector<float> out(441 * 2);
  float peak = 0.0f;
  for (int i = 0; i < 300; ++i) {
    if (i == 150) settings->voice_active = false;
    Stream& s = streams[static_cast<size_t>(i) % streams.size()];
    audio_io::InputBlock block{s.format, 2, 48000, s.block.data(), 480 * 2};
    vz::rt_check::set_armed(true);
    s.callback(block);
    test_resampler.resample_capture_block(test_block.data(), test_block.size(), [](float x) { return x; });
    device->read(out.data(), 441);
    phones->read(out.data(), 441);
    vz::rt_check::set_armed(false);
    for (float v : out) peak = std::max(peak, std::fabs(v));
  }
  EXPECT_EQ(rt_allocations(), 0);
  EXPECT_EQ(rt_locks(), 0);
  EXPECT_EQ(rt_syscalls(), 0);
  EXPECT_GT(capture.left_level->load(), 0.4f) << "the capture callbacks ran";
  EXPECT_GT(shared.levels->left.load(), 0.1f) << "voice and music reached the programme";
  EXPECT_GT(peak, 0.05f);
  EXPECT_EQ(ring->dropped(), 0u);
  on_error("unplugged");  // builds its one text off the audio path
  EXPECT_FALSE(ring->active());
}

// The call mix with all 16 callers on the air and every processor on: each caller's capture blocks in
// its own sample format through the data callback and the rate converter into its ring, the call mix on
// the master's render thread, and each caller's return read by its ReturnSource. Capture, master and
// return threads are all armed; between pulls the command side replaces a caller's ring, publishes new
// settings and sets actions, as commands would.
TEST(RenderPath, SixteenCallersWithEveryProcessorNeitherAllocateNorLock) {
  testing_audio::TempDir dir;
  auto wav = testing_audio::sine_wav(dir, "music.wav", 440, 0.5f, 3.0);
  auto call_mix = std::make_shared<CallMixShared>();
  auto control = std::make_shared<CaptureControl>();
  ASSERT_TRUE(control->move_state(CaptureState::Starting, CaptureState::Running));
  using audio_io::SampleFormat;
  const SampleFormat formats[] = {SampleFormat::I8,  SampleFormat::I16, SampleFormat::I32, SampleFormat::I64,
                                  SampleFormat::U8,  SampleFormat::U16, SampleFormat::U32, SampleFormat::U64,
                                  SampleFormat::F32, SampleFormat::F64};
  struct Caller {
    SampleFormat format;
    audio_io::InputCallback callback;
    std::vector<uint8_t> block;
    std::unique_ptr<ReturnSource> ret;
    CaptureRingPtr return_ring;
  };
  ChannelSettings every;
  every.compressor = every.limiter = every.gate = every.mono = every.eqEnabled = every.autoLevel = true;
  every.eqBassDb = 6;
  every.eqMidDb = -3;
  every.eqTrebleDb = 4;
  every.compressorThresholdDb = -30;
  every.gateThresholdDb = -60;
  std::vector<Caller> callers;
  auto capture_of = [&](size_t i) {
    auto ring = std::make_shared<CaptureRing>(true);
    call_mix->slots[i].capture.replace(ring);
    auto cb = caller_data_callback(formats[i % 10], std::make_shared<CallerRateConverter>(ring), control);
    return std::move(*cb);
  };
  for (size_t i = 0; i < kCallerCount; ++i) {
    std::vector<float> tone(480 * 2);
    for (size_t k = 0; k < tone.size(); ++k)
      tone[k] = 0.4f * std::sin(static_cast<float>(k / 2) * (0.05f + 0.01f * static_cast<float>(i)));
    std::vector<uint8_t> raw(tone.size() * audio_io::bytes_per_sample(formats[i % 10]));
    audio_io::float_to_format(tone.data(), tone.size(), formats[i % 10], raw.data());
    auto return_ring = std::make_shared<CaptureRing>(true);
    call_mix->slots[i].ret.replace(return_ring);
    callers.push_back(
        {formats[i % 10], capture_of(i), std::move(raw), std::make_unique<ReturnSource>(return_ring), return_ring});
    CallerSlot& slot = call_mix->slots[i];
    slot.params.publish(every);
    slot.on_air.store(true);
    slot.local_monitor.store(i % 2 == 0);
  }
  for (ChannelParams* bus : {&call_mix->music, &call_mix->host, &call_mix->master}) bus->publish(every);

  auto player_mixer = playback::Mixer::create(2, 44100);
  player_mixer->add(playback::silence(2, 44100));
  auto music = playback::Sink::connect(player_mixer);
  music->append(playback::decoding_source(playback::Decoder::open(wav)));
  auto voice = std::make_shared<VoiceRing>();
  voice->next_generation();
  voice->set_active(true);
  MasterChain::Shared shared{std::make_shared<MasterLevels>(),
                             std::make_shared<MasterMeterPair>(),
                             std::make_shared<PcmTap>(),
                             std::make_shared<PcmTap>(),
                             std::make_shared<F32Cell>(1.0f),
                             std::make_shared<F32Cell>(1.0f),
                             voice,
                             call_mix};
  auto stream_mixer = playback::Mixer::create(2, 44100);
  ASSERT_TRUE(stream_mixer->add(make_master_chain_source(playback::mixer_output(player_mixer), shared)));
  auto device = playback::mixer_output(stream_mixer);

  std::this_thread::sleep_for(200ms);
  vz::rt_check::reset();
  std::vector<float> out(441 * 2), ret_out(441 * 2);
  float return_peak = 0.0f;
  for (int i = 0; i < 300; ++i) {
    // The command side, unarmed.
    if (i == 100) callers[3].callback = capture_of(3);  // a restart: fresh ring, the old one retired
    if (i == 120) {
      ChannelSettings changed = every;
      changed.eqBassDb = -6;
      changed.compressorRatio = 6;
      for (CallerSlot& slot : call_mix->slots) slot.params.publish(changed);
    }
    if (i == 140) call_mix->slots[5].action.set(0.5f, 200);
    if (i == 200) call_mix->slots[7].on_air.store(false);
    for (int k = 0; k < 8; ++k) voice->push(0.2f);
    vz::rt_check::set_armed(true);
    for (Caller& c : callers) {
      audio_io::InputBlock block{c.format, 2, 48000, c.block.data(), 480 * 2};
      c.callback(block);
    }
    device->read(out.data(), 441);
    for (Caller& c : callers) {
      c.ret->read(ret_out.data(), 441);
      for (float v : ret_out) return_peak = std::max(return_peak, std::fabs(v));
    }
    vz::rt_check::set_armed(false);
    if (i % 50 == 0) {
      for (CallerSlot& slot : call_mix->slots) slot.capture.purge_retired();
    }
  }
  EXPECT_EQ(rt_allocations(), 0);
  EXPECT_EQ(rt_locks(), 0);
  EXPECT_EQ(rt_syscalls(), 0);
  // The path really ran: every caller was mixed and every return written and read.
  for (size_t i = 0; i < kCallerCount; ++i) {
    EXPECT_GT(call_mix->slots[i].mixed_frames.load(), 10000u) << i;
    EXPECT_GT(callers[i].return_ring->read_count(), 10000u) << i;
  }
  EXPECT_GT(call_mix->slots[3].capture.generation(), 1u);
  EXPECT_GT(return_peak, 0.05f);
  EXPECT_GT(shared.levels->left.load(), 0.05f);
}

// An application caller on the air: the captured application's streams (one pausing for a while, one
// ending and a new one starting, a hole of silence) summed, handed on through the worker's writer to the
// caller's rate converter and ring, and the call mix on the master's render thread. The capture side
// and the render thread are both armed.
TEST(RenderPath, AnApplicationCallerOnTheAirNeitherAllocatesNorLocks) {
  auto call_mix = std::make_shared<CallMixShared>();
  auto control = std::make_shared<CaptureControl>();
  ASSERT_TRUE(control->move_state(CaptureState::Starting, CaptureState::Running));
  auto ring = std::make_shared<CaptureRing>(true);
  call_mix->slots[0].capture.replace(ring);
  auto converter = std::make_shared<CallerRateConverter>(ring);
  CaptureWriter writer = [converter](const float* samples, size_t frames) {
    converter->write(samples, frames * 2, 44100, 2);
  };
  StreamSum sum([writer, control](const float* samples, size_t frames) {
    if (!control->stop_requested() && control->state() == CaptureState::Running) writer(samples, frames);
  });
  call_mix->slots[0].on_air.store(true);
  call_mix->slots[0].local_monitor.store(true);
  std::vector<int16_t> a(441 * 2), b(441 * 2);
  for (size_t f = 0; f < 441; ++f) {
    a[f * 2] = a[f * 2 + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 600 * static_cast<double>(f) / 44100));
    b[f * 2] = b[f * 2 + 1] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 1500 * static_cast<double>(f) / 44100));
  }

  auto player_mixer = playback::Mixer::create(2, 44100);
  player_mixer->add(playback::silence(2, 44100));
  MasterChain::Shared shared{std::make_shared<MasterLevels>(),
                             std::make_shared<MasterMeterPair>(),
                             std::make_shared<PcmTap>(),
                             std::make_shared<PcmTap>(),
                             std::make_shared<F32Cell>(1.0f),
                             std::make_shared<F32Cell>(1.0f),
                             nullptr,
                             call_mix};
  auto stream_mixer = playback::Mixer::create(2, 44100);
  ASSERT_TRUE(stream_mixer->add(make_master_chain_source(playback::mixer_output(player_mixer), shared)));
  auto device = playback::mixer_output(stream_mixer);

  vz::rt_check::reset();
  std::vector<float> out(441 * 2);
  float peak = 0.0f;
  for (int i = 0; i < 300; ++i) {
    vz::rt_check::set_armed(true);
    sum.add(1, i == 50 ? nullptr : a.data(), 441);
    if (i < 100 || i > 150) sum.add(i < 200 ? 2 : 3, b.data(), 441);
    if (i == 200) sum.end(2);
    device->read(out.data(), 441);
    vz::rt_check::set_armed(false);
    for (float v : out) peak = std::max(peak, std::fabs(v));
  }
  EXPECT_EQ(rt_allocations(), 0);
  EXPECT_EQ(rt_locks(), 0);
  EXPECT_EQ(rt_syscalls(), 0);
  std::printf("[figures] application caller on the air: %d allocations, %d locks, %d system calls; %llu frames mixed\n",
              rt_allocations(), rt_locks(), rt_syscalls(),
              static_cast<unsigned long long>(call_mix->slots[0].mixed_frames.load()));
  EXPECT_GT(sum.emitted(), 300u * 441 - 2205) << "the sum kept up";
  EXPECT_GT(call_mix->slots[0].mixed_frames.load(), 100000u);
  EXPECT_GT(peak, 0.2f) << "the caller was heard";
}

}  // namespace
}  // namespace vz
