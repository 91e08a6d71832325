// The component's C interface against its published rules, called directly on the built library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "audio_probe.h"
#include "vlvc_mp3_encoder.h"

namespace {

// Bad parameters, output buffer too small, and a call after the final flush.
constexpr int32_t kBadParams = -1, kSmall = -2, kFinished = -5;

// Owns one handle for a scope. It must not be copied, since both copies would destroy the same
// handle. EXPECT is used because ASSERT cannot return from a constructor.
struct Encoder {
  vlvc_mp3_encoder* h = nullptr;
  explicit Encoder(int kbps = 128) { EXPECT_EQ(vlvc_mp3_create(kbps, 44100, 2, &h), 0); }
  ~Encoder() { vlvc_mp3_destroy(h); }
};

// Buffers with room on both sides so that misaligned and overlapping pointers stay inside our memory.
struct Buffers {
  // 1,024 stereo frames are 2,048 interleaved samples, which is why the calls below pass a count
  // of 2048.
  std::vector<int16_t> samples = probe::tone(1024, 440, 0.5);
  std::vector<uint8_t> out = std::vector<uint8_t>(64 * 1024);
  // Starts non-zero so that a call that clears it can be told from one that leaves it alone.
  alignas(8) size_t written = 12345;
};

TEST(Mp3ComponentAbi, InterfaceVersionIsOne) { EXPECT_EQ(vlvc_mp3_abi_version(), 1); }

TEST(Mp3ComponentAbi, CreateAcceptsExactlyTheThirteenBitratesAtCdStereo) {
  struct Case {
    int32_t kbps, rate, channels, code;
  };
  // The refused rows change one value from a good setup at a time, so each shows its own check. 56
  // is refused here although MPEG-1 Layer III has that bitrate.
  const Case cases[] = {{32, 44100, 2, 0},   {40, 44100, 2, 0},   {48, 44100, 2, 0},   {64, 44100, 2, 0},
                        {80, 44100, 2, 0},   {96, 44100, 2, 0},   {112, 44100, 2, 0},  {128, 44100, 2, 0},
                        {160, 44100, 2, 0},  {192, 44100, 2, 0},  {224, 44100, 2, 0},  {256, 44100, 2, 0},
                        {320, 44100, 2, 0},  {56, 44100, 2, -1},  {0, 44100, 2, -1},   {-128, 44100, 2, -1},
                        {330, 44100, 2, -1}, {127, 44100, 2, -1}, {128, 48000, 2, -1}, {128, 44100, 1, -1},
                        {128, 0, 2, -1},     {128, 44100, 6, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.kbps) + " kbit/s " + std::to_string(c.rate) + " Hz " + std::to_string(c.channels));
    vlvc_mp3_encoder* h = reinterpret_cast<vlvc_mp3_encoder*>(0x1000);  // must be cleared on failure
    EXPECT_EQ(vlvc_mp3_create(c.kbps, c.rate, c.channels, &h), c.code);
    if (c.code == 0) {
      EXPECT_NE(h, nullptr);
      EXPECT_EQ(vlvc_mp3_destroy(h), 0);
    } else {
      EXPECT_EQ(h, nullptr);
    }
  }
}

TEST(Mp3ComponentAbi, CreateRefusesBadHandleOutPointers) {
  EXPECT_EQ(vlvc_mp3_create(128, 44100, 2, nullptr), kBadParams);
  alignas(8) unsigned char storage[16] = {};
  // Four bytes past an 8-byte boundary is no valid place for a 64-bit pointer.
  auto* misaligned = reinterpret_cast<vlvc_mp3_encoder**>(storage + 4);
  EXPECT_EQ(vlvc_mp3_create(128, 44100, 2, misaligned), kBadParams);
}

TEST(Mp3ComponentAbi, EncodePointerRulesComeFirstAndLeaveWrittenAlone) {
  Encoder e;
  Buffers b;
  auto* s = b.samples.data();
  auto* o = b.out.data();
  // Well above the 8480 bytes that 1,024 frames need, so the size check cannot be what refuses a
  // row.
  const size_t cap = 16384;
  alignas(8) unsigned char spare[32] = {};
  struct Case {
    const char* name;
    vlvc_mp3_encoder* handle;
    const int16_t* samples;
    size_t count;
    uint8_t* out;
    size_t capacity;
    size_t* written;
  };
  // Some rows break a value rule as well, such as the huge capacity, and the untouched written
  // shows that the pointer check ran first. In the overflow row the count is 2^63, which times 2
  // bytes wraps to 0; it is even, so parity is not the cause. The misaligned row passes 2046
  // samples because 1 + 4092 bytes still fit in the 4096-byte buffer.
  const Case cases[] = {
      {"null handle", nullptr, s, 2048, o, cap, &b.written},
      {"misaligned handle", reinterpret_cast<vlvc_mp3_encoder*>(reinterpret_cast<uintptr_t>(e.h) + 4), s, 2048, o, cap,
       &b.written},
      {"null output even with capacity 0", e.h, s, 2048, nullptr, 0, &b.written},
      {"output end wraps", e.h, s, 2048, o, std::numeric_limits<size_t>::max(), &b.written},
      {"null samples with a count", e.h, nullptr, 2048, o, cap, &b.written},
      {"misaligned samples", e.h, reinterpret_cast<const int16_t*>(reinterpret_cast<const uint8_t*>(s) + 1), 2046, o,
       cap, &b.written},
      {"sample size overflows", e.h, s, std::numeric_limits<size_t>::max() / 2 + 1, o, cap, &b.written},
      {"samples overlap output", e.h, s, 2048, reinterpret_cast<uint8_t*>(b.samples.data()) + 100, cap, &b.written},
      {"written inside output", e.h, s, 2048, o, cap, reinterpret_cast<size_t*>(o + 64)},
      {"written inside samples", e.h, s, 2048, o, cap, reinterpret_cast<size_t*>(b.samples.data() + 64)},
      {"output covers the encoder object", e.h, s, 2048, reinterpret_cast<uint8_t*>(e.h), cap, &b.written},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    b.written = 777;
    std::memset(spare, 0, sizeof spare);
    // Two rows place written inside a buffer, so the marker has to be planted there as well as in
    // b.written.
    if (c.written != &b.written) *c.written = 777;
    EXPECT_EQ(vlvc_mp3_encode_i16(c.handle, c.samples, c.count, c.out, c.capacity, c.written), kBadParams);
    EXPECT_EQ(*c.written, 777u) << "pointer failures happen before written is touched";
  }
  // A null or misaligned written cannot be read back through the pointer, so these two calls stay
  // outside the loop.
  EXPECT_EQ(vlvc_mp3_encode_i16(e.h, s, 2048, o, cap, nullptr), kBadParams);
  EXPECT_EQ(vlvc_mp3_encode_i16(e.h, s, 2048, o, cap, reinterpret_cast<size_t*>(spare + 4)), kBadParams);
}

// Once the pointers pass, written is set to 0 before the values are judged, so a refused call
// reports no bytes.
TEST(Mp3ComponentAbi, EncodeValueChecksClearWrittenFirst) {
  // One encoder serves all rows, so a refused call must leave it fit for the good calls that
  // follow.
  Encoder e;
  Buffers b;
  struct Case {
    const char* name;
    size_t count, capacity;
    int32_t code;
  };
  // The passing sizes fit 1.25 bytes per frame, rounded up, plus 7200: 1,024 frames give 1280 +
  // 7200 = 8480, and one frame gives 2 + 7200 = 7202. An empty call needs no room at all. The
  // count of 2^32 is even, so it fails for its size and not for parity.
  const Case cases[] = {
      {"capacity above 2^31-1", 2048, size_t{2147483648u}, kBadParams},
      {"odd count", 2047, 16384, kBadParams},
      {"count above 4294967294", size_t{4294967296u}, 16384, kBadParams},
      {"one byte short for 1024 frames", 2048, 8479, kSmall},
      {"exactly enough for 1024 frames", 2048, 8480, 0},
      {"empty", 0, 0, 0},
      {"one frame needs 7202", 2, 7201, kSmall},
      {"one frame with 7202", 2, 7202, 0},
  };
  // Large counts point at a buffer that would be too short; the checks refuse them before reading it.
  std::vector<uint8_t> big_out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    b.written = 999;
    // Null samples are allowed only together with a count of 0.
    const int16_t* samples = c.count == 0 ? nullptr : b.samples.data();
    uint8_t* out = b.out.data();
    // The largest count here, 2^32 samples, spans 2^33 bytes, so a range from 2^44 ends far below
    // 2^46. Neither address is mapped by the test, so these rows must be refused before any
    // access.
    if (c.capacity > b.out.size() || c.count > b.samples.size()) {
      // Only pointer arithmetic is done for these; keep the ranges apart so they do not overlap.
      samples = reinterpret_cast<const int16_t*>(uintptr_t{1} << 44);
      out = reinterpret_cast<uint8_t*>(uintptr_t{1} << 46);
    }
    EXPECT_EQ(vlvc_mp3_encode_i16(e.h, samples, c.count, out, c.capacity, &b.written), c.code);
    // A successful call may hold audio back inside the encoder, so its byte count is not checked.
    if (c.code != 0 || c.count == 0) {
      EXPECT_EQ(b.written, 0u);
    }
  }
}

TEST(Mp3ComponentAbi, FlushChecksAndFinishedState) {
  Buffers b;
  {
    Encoder e;
    b.written = 5;
    // A flush needs 7200 bytes whatever is pending. This refused final flush must not finish the
    // encoder, which the successful encodes further down confirm.
    EXPECT_EQ(vlvc_mp3_flush(e.h, 0, b.out.data(), 7199, &b.written), kSmall);
    EXPECT_EQ(b.written, 0u);
    // The second argument picks the kind of flush: 0 is final, 1 is no-gap, and other values are
    // refused.
    EXPECT_EQ(vlvc_mp3_flush(e.h, 2, b.out.data(), 7200, &b.written), kBadParams);
    EXPECT_EQ(vlvc_mp3_flush(e.h, 0, nullptr, 0, &b.written), kBadParams);
    EXPECT_EQ(vlvc_mp3_flush(nullptr, 0, b.out.data(), 7200, &b.written), kBadParams);
    EXPECT_EQ(vlvc_mp3_flush(e.h, 0, b.out.data(), size_t{2147483648u}, &b.written), kBadParams);
    EXPECT_EQ(vlvc_mp3_flush(e.h, 0, b.out.data(), 7200, reinterpret_cast<size_t*>(b.out.data() + 8)), kBadParams);

    // Encode, no-gap flush, encode again: the encoder goes on.
    for (int i = 0; i < 4; ++i) {
      // Four calls feed 4,096 frames, enough for the no-gap flush to have bytes left to write.
      ASSERT_EQ(vlvc_mp3_encode_i16(e.h, b.samples.data(), 2048, b.out.data(), 16384, &b.written), 0);
    }
    ASSERT_EQ(vlvc_mp3_flush(e.h, 1, b.out.data(), 7200, &b.written), 0);
    EXPECT_GT(b.written, 0u);
    ASSERT_EQ(vlvc_mp3_encode_i16(e.h, b.samples.data(), 2048, b.out.data(), 16384, &b.written), 0);

    // Final flush, then everything answers "finished" once its parameters pass.
    ASSERT_EQ(vlvc_mp3_flush(e.h, 0, b.out.data(), 7200, &b.written), 0);
    b.written = 3;
    EXPECT_EQ(vlvc_mp3_encode_i16(e.h, b.samples.data(), 2048, b.out.data(), 16384, &b.written), kFinished);
    EXPECT_EQ(b.written, 0u);
    // Even an empty call, which succeeds on a live encoder, is refused after the final flush.
    EXPECT_EQ(vlvc_mp3_encode_i16(e.h, nullptr, 0, b.out.data(), 0, &b.written), kFinished);
    EXPECT_EQ(vlvc_mp3_flush(e.h, 0, b.out.data(), 7200, &b.written), kFinished);
    EXPECT_EQ(vlvc_mp3_flush(e.h, 1, b.out.data(), 7200, &b.written), kFinished);
    // Parameter faults still come before the finished state.
    EXPECT_EQ(vlvc_mp3_encode_i16(e.h, b.samples.data(), 2047, b.out.data(), 16384, &b.written), kBadParams);
    EXPECT_EQ(vlvc_mp3_flush(e.h, 7, b.out.data(), 7200, &b.written), kBadParams);
    float f[2] = {0, 0};
    // The finished state belongs to the handle, so the float entry point answers the same as the
    // 16-bit one.
    EXPECT_EQ(vlvc_mp3_encode_f32(e.h, f, 2, b.out.data(), 16384, &b.written), kFinished);
  }
}

TEST(Mp3ComponentAbi, FloatSamplesMustBeFiniteAndWithinFullScale) {
  Buffers b;
  struct Case {
    const char* name;
    float value;
    int32_t code;
  };
  // nextafter gives the closest float beyond full scale, so the limit is tested with no tolerance.
  const Case cases[] = {{"exactly 1.0", 1.0f, 0},
                        {"exactly -1.0", -1.0f, 0},
                        {"just above 1.0", std::nextafter(1.0f, 2.0f), kBadParams},
                        {"just below -1.0", std::nextafter(-1.0f, -2.0f), kBadParams},
                        {"infinity", std::numeric_limits<float>::infinity(), kBadParams},
                        {"NaN", std::numeric_limits<float>::quiet_NaN(), kBadParams}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Encoder e;
    std::vector<float> s(2048, 0.25f);
    // Index 1001 is the right sample of frame 500. A check that looked only at the first samples
    // or the left channel would miss it.
    s[1001] = c.value;
    b.written = 42;
    EXPECT_EQ(vlvc_mp3_encode_f32(e.h, s.data(), s.size(), b.out.data(), 8480, &b.written), c.code);
    if (c.code != 0) {
      EXPECT_EQ(b.written, 0u);
    }
  }
  Encoder e;
  std::vector<float> s(2048, 0.0f);
  EXPECT_EQ(vlvc_mp3_encode_f32(e.h, s.data(), s.size(), b.out.data(), 8479, &b.written), kSmall);
  // An offset of 2 bytes would suit 16-bit samples but not floats, which need 4-byte alignment.
  EXPECT_EQ(vlvc_mp3_encode_f32(e.h, reinterpret_cast<const float*>(reinterpret_cast<uint8_t*>(s.data()) + 2), 2,
                                b.out.data(), 8480, &b.written),
            kBadParams);
}

TEST(Mp3ComponentAbi, VersionTextNeedsRoomForItsTerminator) {
  alignas(8) size_t length = 9;
  char text[16];
  std::memset(text, 'x', sizeof text);
  // "3.100" has 5 characters and needs 6 bytes with its terminator, while the reported length
  // leaves the terminator out.
  EXPECT_EQ(vlvc_mp3_version(text, 5, &length), kSmall);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(text[0], 'x') << "nothing copied";
  ASSERT_EQ(vlvc_mp3_version(text, 6, &length), 0);
  EXPECT_EQ(length, 5u);
  EXPECT_STREQ(text, "3.100");
  EXPECT_EQ(vlvc_mp3_version(nullptr, 0, &length), kBadParams);
  EXPECT_EQ(vlvc_mp3_version(text, 16, nullptr), kBadParams);
  alignas(8) unsigned char raw[32];
  EXPECT_EQ(vlvc_mp3_version(text, 16, reinterpret_cast<size_t*>(raw + 2)), kBadParams);
  // The 32-byte text range starting at raw contains the length at raw + 8.
  EXPECT_EQ(vlvc_mp3_version(reinterpret_cast<char*>(raw), 32, reinterpret_cast<size_t*>(raw + 8)), kBadParams)
      << "text buffer overlapping the length";
  EXPECT_EQ(vlvc_mp3_version(text, size_t{2147483648u}, &length), kBadParams);
}

TEST(Mp3ComponentAbi, DestroyNullAndMisaligned) {
  EXPECT_EQ(vlvc_mp3_destroy(nullptr), 0);
  alignas(8) unsigned char raw[32] = {};
  // The address alone must be enough to refuse this, as there is no encoder behind it.
  EXPECT_EQ(vlvc_mp3_destroy(reinterpret_cast<vlvc_mp3_encoder*>(raw + 1)), kBadParams);
  Encoder finished;
  alignas(8) size_t w = 0;
  std::vector<uint8_t> out(7200);
  // A final flush ends the stream but does not free the handle, so destroy is still due.
  ASSERT_EQ(vlvc_mp3_flush(finished.h, 0, out.data(), out.size(), &w), 0);
  // ~Encoder destroys the finished handle; sanitizers would flag a leak or a double free.
}

// ---- the stream itself, decoded back by FFmpeg ----

class Mp3ComponentStream : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("vz-mp3-stream-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// Encodes `frames` of the probe tone in 1,024-frame calls with a final flush.
std::vector<uint8_t> encode_tone(int kbps, std::size_t frames) {
  Encoder e(kbps);
  std::vector<uint8_t> mp3;
  std::vector<uint8_t> buf(16384);
  alignas(8) size_t w = 0;
  for (std::size_t at = 0; at < frames; at += 1024) {
    // The last call may be short: 132,300 frames make 129 full chunks and one of 204.
    std::size_t n = std::min<std::size_t>(1024, frames - at);
    // Passing the position as first frame continues the sine's phase across chunks. Starting each
    // one at 0 would put a jump at every join.
    auto chunk = probe::tone(n, 440, 0.4, at);
    EXPECT_EQ(vlvc_mp3_encode_i16(e.h, chunk.data(), chunk.size(), buf.data(), buf.size(), &w), 0);
    // Only the first w bytes are fresh, and w may be 0 while the encoder is still collecting
    // input.
    mp3.insert(mp3.end(), buf.begin(), buf.begin() + static_cast<long>(w));
  }
  // Writes out what the encoder still holds; without it the end of the tone would be missing.
  EXPECT_EQ(vlvc_mp3_flush(e.h, 0, buf.data(), 7200, &w), 0);
  mp3.insert(mp3.end(), buf.begin(), buf.begin() + static_cast<long>(w));
  return mp3;
}

TEST_F(Mp3ComponentStream, EveryBitrateGivesConstantFramesThatFfmpegDecodesToTheTone) {
  const int kRates[] = {32, 40, 48, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  const std::size_t kFrames = 3 * 44100;
  for (int kbps : kRates) {
    SCOPED_TRACE(std::to_string(kbps) + " kbit/s");
    auto mp3 = encode_tone(kbps, kFrames);
    auto headers = probe::frames(mp3);
    ASSERT_TRUE(headers) << "the stream is whole frames from its first byte (no tag, no Xing frame)";
    ASSERT_FALSE(headers->empty());
    // Taken from the stream instead of assumed, since only bitrates from 112 up are required to
    // keep 44,100 Hz.
    const int rate = headers->front().sample_rate;
    for (const auto& h : *headers) {
      ASSERT_EQ(h.kbps, kbps) << "constant bitrate";
      ASSERT_EQ(h.sample_rate, rate);
      ASSERT_NE(h.channel_mode, 3) << "stereo, not mono";
    }
    if (kbps >= 112) {
      EXPECT_EQ(rate, 44100);
    }
    // An MPEG-1 Layer III frame holds 1,152 samples per channel, the lower sampling rate versions
    // 576.
    const double samples_per_frame = headers->front().version == 1 ? 1152 : 576;
    const double coded_seconds = headers->size() * samples_per_frame / rate;
    // At 44,100 Hz, 132,300 / 1152 is 114.8, so at least 115 frames are needed to hold the input,
    // and the upper bound allows 120.
    EXPECT_GE(coded_seconds, 3.0);
    EXPECT_LT(coded_seconds, 3.0 + 0.15) << "encoder delay and padding only";

    auto path = dir_ / ("tone-" + std::to_string(kbps) + ".mp3");
    probe::write_bytes(path, mp3);
    auto info = probe::probe_info(path);
    EXPECT_EQ(info.codec, "mp3");
    EXPECT_EQ(info.channels, "2");
    EXPECT_EQ(info.sample_rate, std::to_string(rate));
    EXPECT_EQ(info.bit_rate, std::to_string(kbps * 1000));
    EXPECT_NEAR(info.duration, 3.0, 0.15);

    auto pcm = probe::decode(path);
    // Demands more than two seconds of stereo, so the measurements below have enough signal after
    // their skip.
    ASSERT_GT(pcm.size(), static_cast<std::size_t>(rate) * 2 * 2);
    // Skips the first tenth of a second, where the encoder delay and start-up lie. Testing 440 Hz
    // on the left and 660 Hz on the right also catches swapped or mixed channels.
    EXPECT_GT(probe::tone_share(pcm, 0, 440, rate, rate / 10), 0.9) << "left carries 440 Hz";
    EXPECT_GT(probe::tone_share(pcm, 1, 660, rate, rate / 10), 0.9) << "right carries 660 Hz";
    // A sine of amplitude 0.4 has an RMS of 0.4 / √2, about 0.283, so this catches a change in
    // level.
    EXPECT_NEAR(probe::rms(pcm, 0, rate / 10), 0.4 / std::sqrt(2.0), 0.03);
  }
}

TEST_F(Mp3ComponentStream, NoGapFlushKeepsOneContinuousStream) {
  Encoder e(192);
  std::vector<uint8_t> mp3, buf(16384);
  alignas(8) size_t w = 0;
  std::size_t chunks_per_part = 44;  // about one second each
  for (int part = 0; part < 3; ++part) {
    for (std::size_t c = 0; c < chunks_per_part; ++c) {
      // The frame offset counts on across the parts, so the input is one unbroken tone and a gap
      // in the output can only come from the flushes.
      auto chunk = probe::tone(1024, 440, 0.4, (part * chunks_per_part + c) * 1024);
      ASSERT_EQ(vlvc_mp3_encode_i16(e.h, chunk.data(), chunk.size(), buf.data(), buf.size(), &w), 0);
      mp3.insert(mp3.end(), buf.begin(), buf.begin() + static_cast<long>(w));
    }
    // Kind 1 is used after the last part too, so this encoder is destroyed without a final flush.
    ASSERT_EQ(vlvc_mp3_flush(e.h, 1, buf.data(), 7200, &w), 0);
    mp3.insert(mp3.end(), buf.begin(), buf.begin() + static_cast<long>(w));
  }
  auto headers = probe::frames(mp3);
  // Frames must also meet exactly where the parts join, or the walk gives nullopt.
  ASSERT_TRUE(headers);
  auto path = dir_ / "nogap.mp3";
  probe::write_bytes(path, mp3);
  auto pcm = probe::decode(path);
  // Three parts of 45,056 frames last about 3.07 s. The allowance of 0.15 s covers the whole
  // stream, not each part.
  EXPECT_NEAR(pcm.size() / 2 / 44100.0, 3 * 44 * 1024 / 44100.0, 0.15);
  EXPECT_GT(probe::tone_share(pcm, 0, 440), 0.9);
}

}  // namespace
