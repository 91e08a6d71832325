// The microphone engine on the null backend's input devices: every sample format and the refusals,
// device choice, the rate and channel limits, volume, level decay, and a device that goes away.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "microphone/microphone_engine.h"
#include "platform/audio_io/sample_formats_rt.h"
#include "platform/audio_io/null_backend.h"

namespace vz {
namespace {

namespace aio = audio_io;
using aio::SampleFormat;

// Drives a capture engine by hand, with no sound hardware and no waiting. A test registers a
// scripted device, opens the engine on a ring, pushes raw blocks into the device, and then looks
// at the ring, the returned status or a status snapshot. The fixture's tests share no engine or
// ring, but the backend switch and the device list lie outside the fixture, so both are set up
// before a test and put back after it. A device has to be registered before the engine opens,
// because that is when it is looked up.
class MicrophoneEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    aio::use_null_backend(true);
    aio::clear_null_devices();
  }
  // The engine goes first, so that a capture still open at the end of a test is closed while its
  // device and the null backend are in place.
  void TearDown() override {
    engine.reset();
    aio::clear_null_devices();
    aio::use_null_backend(false);
  }
  std::shared_ptr<VoiceRing> ring = std::make_shared<VoiceRing>();
  std::unique_ptr<MicrophoneEngine> engine = std::make_unique<MicrophoneEngine>();
};

// One sample of value v in a format's storage (the full-scale rule of the device layer).
std::vector<uint8_t> encode(SampleFormat f, const std::vector<float>& v) {
  // The size is in bytes and v counts single samples, not frames: 960 floats in I16 need 1,920
  // bytes.
  std::vector<uint8_t> out(v.size() * aio::bytes_per_sample(f));
  aio::float_to_format(v.data(), v.size(), f, out.data());
  return out;
}

// The name serves as the test's suffix, as part of the device's name and as the label of a failed
// check.
struct FormatCase {
  SampleFormat format;
  const char* name;
};
// ctest shows the case's name.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class EveryFormat : public MicrophoneEngineTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(EveryFormat, CapturesLevelsAndFeedsTheRing) {
  const auto [format, name] = GetParam();
  // The last argument marks the device as the default, which is what an open without a name looks
  // for.
  auto mic = aio::NullInputDevice::add("Mic " + std::string(name), {48000, 2, format}, true);
  auto started = engine->open(std::nullopt, ring);
  ASSERT_TRUE(started.ok()) << started.error_text();
  EXPECT_TRUE(started.value().active);
  EXPECT_EQ(started.value().sampleRateHz, 48000u);
  EXPECT_EQ(started.value().channels, 2u);
  EXPECT_EQ(started.value().inputDevice, "Mic " + std::string(name));
  // Left 0.5, right −0.25: levels 0.5 and 0.25; the ring gets their mean, 0.125.
  std::vector<float> frames;
  // 480 stereo frames are 960 interleaved samples, 10 ms at 48 kHz. Both values are whole steps of
  // 1/128 (192 and 96 in U8), so even the 8-bit formats hold them without rounding.
  for (int i = 0; i < 480; ++i) frames.insert(frames.end(), {0.5f, -0.25f});
  auto raw = encode(format, frames);
  VoiceRingReader reader(ring);
  // Ten blocks make 4,800 frames, well above the 1,500 reads below, so the reader does not run
  // dry.
  for (int b = 0; b < 10; ++b) ASSERT_TRUE(mic->push(raw.data(), frames.size()));
  float v = 0;
  // Only the last value is kept: the signal is constant, and by then the start of the feed no
  // longer shows in it.
  for (int i = 0; i < 1500; ++i) v = reader.read();
  EXPECT_NEAR(v, 0.125f, 2e-3) << name;
  auto s = engine->status_snapshot();
  // Levels are peaks of the absolute value, so the right channel's −0.25 reads as 0.25.
  EXPECT_NEAR(s.leftLevel, 0.5f, 1e-2) << name;
  EXPECT_NEAR(s.rightLevel, 0.25f, 1e-2) << name;
}

// I24 is left out because opening it fails; it has a test of its own.
INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         ::testing::Values(FormatCase{SampleFormat::I8, "I8"}, FormatCase{SampleFormat::I16, "I16"},
                                           FormatCase{SampleFormat::I32, "I32"}, FormatCase{SampleFormat::I64, "I64"},
                                           FormatCase{SampleFormat::U8, "U8"}, FormatCase{SampleFormat::U16, "U16"},
                                           FormatCase{SampleFormat::U32, "U32"}, FormatCase{SampleFormat::U64, "U64"},
                                           FormatCase{SampleFormat::F32, "F32"}, FormatCase{SampleFormat::F64, "F64"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Signed formats divide by half their range; unsigned ones first subtract the midpoint. U8 255
// gives (255 − 128) / 128 = 0.9921875, so positive full scale stays just under 1 while the
// negative end is exactly −1. The expected values are exact floats, hence no tolerance.
TEST(CaptureFormats, Conversions) {
  EXPECT_EQ(CaptureFormat<SampleFormat::U8>::to_float(0), -1.0f);
  EXPECT_EQ(CaptureFormat<SampleFormat::U8>::to_float(128), 0.0f);
  EXPECT_EQ(CaptureFormat<SampleFormat::U8>::to_float(255), 0.9921875f);
  EXPECT_EQ(CaptureFormat<SampleFormat::I16>::to_float(-32768), -1.0f);
  EXPECT_EQ(CaptureFormat<SampleFormat::I8>::to_float(-128), -1.0f);
  EXPECT_EQ(CaptureFormat<SampleFormat::I32>::to_float(std::numeric_limits<int32_t>::min()), -1.0f);
  EXPECT_EQ(CaptureFormat<SampleFormat::I64>::to_float(std::numeric_limits<int64_t>::min()), -1.0f);
  EXPECT_EQ(CaptureFormat<SampleFormat::U16>::to_float(32768), 0.0f);
  EXPECT_EQ(CaptureFormat<SampleFormat::U32>::to_float(0), -1.0f);
  EXPECT_EQ(CaptureFormat<SampleFormat::U64>::to_float(uint64_t{1} << 63), 0.0f);
  EXPECT_EQ(CaptureFormat<SampleFormat::F64>::to_float(0.25), 0.25f);
}

TEST_F(MicrophoneEngineTest, TwentyFourBitIsRefusedByName) {
  aio::NullInputDevice::add("Mic", {48000, 2, SampleFormat::I24}, true);
  auto r = engine->open(std::nullopt, ring);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "Формат микрофона I24 пока не поддерживается");
  EXPECT_FALSE(ring->active());
  EXPECT_FALSE(engine->status_snapshot().active);
}

// Both ends are inclusive: 8,000 Hz and 192,000 Hz with 32 channels pass, while 7,999 Hz and zero
// channels do not. Either limit gives the same text.
TEST_F(MicrophoneEngineTest, RateAndChannelLimits) {
  struct Case {
    uint32_t rate;
    uint16_t channels;
    bool accepted;
  };
  for (Case c : {Case{384000, 2, false}, Case{48000, 48, false}, Case{7999, 1, false}, Case{8000, 1, true},
                 Case{192000, 32, true}, Case{44100, 0, false}}) {
    // Without this the devices of earlier cases would stay registered, and the default might not
    // be the one under test.
    aio::clear_null_devices();
    aio::NullInputDevice::add("Mic", {c.rate, c.channels, SampleFormat::F32}, true);
    auto r = engine->open(std::nullopt, ring);
    EXPECT_EQ(r.ok(), c.accepted) << c.rate << " Hz × " << c.channels;
    if (!c.accepted) {
      EXPECT_EQ(r.error_text(), "Выберите микрофон с частотой 8–192 кГц и числом каналов до 32");
    }
  }
}

TEST_F(MicrophoneEngineTest, DeviceChoiceByNameOrDefault) {
  auto a = aio::NullInputDevice::add("Mic A", {44100, 1, SampleFormat::I16}, false);
  auto b = aio::NullInputDevice::add("Mic B", {44100, 1, SampleFormat::I16}, true);
  auto r = engine->open(std::string("Mic A"), ring);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().inputDevice, "Mic A");
  EXPECT_TRUE(a->has_stream());
  r = engine->open(std::string(""), ring);  // empty: the default
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().inputDevice, "Mic B");
  EXPECT_FALSE(a->has_stream());
  // A name that matches nothing stops the running capture as well; the last name stays.
  r = engine->open(std::string("mic b"), ring);
  // Names are compared with case, so "mic b" does not find "Mic B".
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "Выбранный микрофон не найден");
  EXPECT_FALSE(b->has_stream());
  EXPECT_FALSE(ring->active());
  auto s = engine->status_snapshot();
  EXPECT_FALSE(s.active);
  EXPECT_EQ(s.inputDevice, "Mic B");
  // With both gone, the only device left is not marked as default, and the engine must not fall
  // back to it.
  b->remove();
  a->remove();
  aio::NullInputDevice::add("Not default", {44100, 1, SampleFormat::I16}, false);
  r = engine->open(std::nullopt, ring);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "Не найден микрофон по умолчанию");
}

TEST_F(MicrophoneEngineTest, AStreamThatCannotBeOpenedAnswersItsCause) {
  aio::NullInputDevice::add("Mic", {44100, 1, SampleFormat::I16}, true);
  // The local variable keeps this stream open to the end of the test, so the engine finds its only
  // device taken.
  auto other = aio::InputStream::open(std::nullopt, std::nullopt, [](const aio::InputBlock&) {});
  auto r = engine->open(std::nullopt, ring);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(),
            "Не удалось открыть микрофон: the device is busy or gone. Проверьте разрешение доступа к микрофону в "
            "настройках системы.");
  EXPECT_FALSE(ring->active());
}

TEST_F(MicrophoneEngineTest, VolumeRangeAndTheRingGainFollowsAtOnce) {
  for (float ok : {0.0f, 2.0f, 0.5f}) {
    auto r = engine->set_volume(ok);
    ASSERT_TRUE(r.ok()) << ok;
    EXPECT_EQ(r.value().volume, ok);
  }
  // NaN compares false with both bounds, so a check that only looks for "below 0" or "above 2"
  // would let it through.
  for (float bad : {2.01f, -0.01f, std::nanf(""), INFINITY}) {
    auto r = engine->set_volume(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error_text(), "Громкость микрофона должна быть от 0 до 200%");
  }
  // 0.5 was the last accepted value; the four refusals after it left it alone.
  EXPECT_EQ(engine->status_snapshot().volume, 0.5f);
  EXPECT_FALSE(engine->status_snapshot().active) << "a volume before any start changes nothing else";
  aio::NullInputDevice::add("Mic", {44100, 1, SampleFormat::I16}, true);
  ASSERT_TRUE(engine->open(std::nullopt, ring).ok());
  // The volume set before the start is handed to the ring on opening; the later change reaches it
  // without a restart.
  EXPECT_EQ(ring->gain(), 0.5f);
  ASSERT_TRUE(engine->set_volume(1.5f).ok());
  EXPECT_EQ(ring->gain(), 1.5f);
}

TEST_F(MicrophoneEngineTest, LevelsDecayPollByPollAndNaNNeverWins) {
  auto mic = aio::NullInputDevice::add("Mic", {44100, 1, SampleFormat::F32}, true);
  ASSERT_TRUE(engine->open(std::nullopt, ring).ok());
  // NaN sits before the peak, so a maximum that took it over could miss the 0.6 that follows.
  std::vector<float> block = {0.1f, std::nanf(""), 0.6f, -0.2f};
  mic->push(block.data(), block.size());
  auto first = engine->status_snapshot();
  EXPECT_FLOAT_EQ(first.leftLevel, 0.6f);
  EXPECT_FLOAT_EQ(first.rightLevel, 0.6f) << "mono: the first channel twice";
  // A poll is what lowers the level: the second one, with no new block, reads 0.6 × 0.78 = 0.468.
  EXPECT_FLOAT_EQ(engine->status_snapshot().leftLevel, 0.6f * 0.78f);
  std::vector<float> loud = {1.5f};
  mic->push(loud.data(), 1);
  // A new peak above the decayed level replaces it at once, and 1.5 is capped at 1.
  EXPECT_FLOAT_EQ(engine->status_snapshot().leftLevel, 1.0f);
  EXPECT_EQ(engine->stop().leftLevel, 0.0f);
}

TEST_F(MicrophoneEngineTest, RemovedDeviceEndsTheFeedWithItsTextUntilTheNextStart) {
  auto mic = aio::NullInputDevice::add("Mic", {44100, 1, SampleFormat::I16}, true);
  ASSERT_TRUE(engine->open(std::nullopt, ring).ok());
  // The checks follow without a wait, so the feed has to be ended by the time this call returns.
  mic->remove();
  EXPECT_FALSE(ring->active());
  auto s = engine->status_snapshot();
  EXPECT_FALSE(s.active);
  EXPECT_FALSE(s.routedToMaster);
  EXPECT_EQ(s.error, "Ошибка микрофона: device removed");
  s = engine->stop();
  EXPECT_EQ(s.error, "Ошибка микрофона: device removed") << "a stop keeps the error";
  aio::NullInputDevice::add("Mic 2", {44100, 1, SampleFormat::I16}, true);
  auto r = engine->open(std::nullopt, ring);
  ASSERT_TRUE(r.ok());
  // A successful start clears the old error.
  EXPECT_EQ(r.value().error, std::nullopt);
  EXPECT_TRUE(r.value().active);
}

TEST_F(MicrophoneEngineTest, EveryStartResetsDroppedAndRaisesTheGeneration) {
  auto mic = aio::NullInputDevice::add("Mic", {44100, 1, SampleFormat::F32}, true);
  ASSERT_TRUE(engine->open(std::nullopt, ring).ok());
  std::vector<float> block(10000, 0.1f);
  mic->push(block.data(), block.size());
  // Nothing reads the ring, so it fills up and the rest of the 10,000 frames counts as dropped.
  EXPECT_EQ(engine->status_snapshot().droppedFrames, 10000u - VoiceRing::kCapacity);
  const uint32_t g = ring->generation();
  // The first capture is still running here: reopening over it raises the generation by exactly
  // one and starts the count from zero.
  ASSERT_TRUE(engine->open(std::nullopt, ring).ok());
  EXPECT_EQ(ring->generation(), g + 1);
  EXPECT_EQ(engine->status_snapshot().droppedFrames, 0u);
}

}  // namespace
}  // namespace vz
