// Float to device format conversion: the full-scale rule, clamping, NaN, and unsigned offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/audio_io/audio_io.h"

namespace aio = vz::audio_io;

namespace {

// Converts the whole vector in one call and returns the output as elements of T. The buffer holds
// in.size() elements of T, so sizeof(T) has to equal the byte size of format f: a smaller T would
// let the converter write past the end. Packed I24 has no matching integer type, so its test works
// on raw bytes.
template <class T>
std::vector<T> conv(const std::vector<float>& in, aio::SampleFormat f) {
  std::vector<T> out(in.size());
  aio::float_to_format(in.data(), in.size(), f, out.data());
  return out;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(FloatToFormat, SignedIntegersTruncateAndClamp) {
  // The two near-limit values tell truncation from rounding. For I8, 0.99999 scales by 128 to
  // 127.998 and must give 127, and -0.00001 scales to -0.00128 and must give 0, where rounding
  // down would give -1. NaN has no integer value and must come out as 0.
  const std::vector<float> in{0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f, 0.99999f, -0.00001f, kNaN};
  EXPECT_EQ(conv<int8_t>(in, aio::SampleFormat::I8),
            (std::vector<int8_t>{0, 64, -64, 127, -128, 127, -128, 127, 0, 0}));
  EXPECT_EQ(conv<int16_t>(in, aio::SampleFormat::I16),
            (std::vector<int16_t>{0, 16384, -16384, 32767, -32768, 32767, -32768, 32767, 0, 0}));
  auto i32 = conv<int32_t>(in, aio::SampleFormat::I32);
  EXPECT_EQ(i32[1], 1 << 30);
  // 1.0 scales to 2^31, one more than int32_t can hold, so positive full scale depends on the
  // clamp, while -1.0 lands exactly on the minimum.
  EXPECT_EQ(i32[3], std::numeric_limits<int32_t>::max());
  EXPECT_EQ(i32[4], std::numeric_limits<int32_t>::min());
  auto i64 = conv<int64_t>(in, aio::SampleFormat::I64);
  EXPECT_EQ(i64[1], int64_t(1) << 62);
  // Neither float nor double can represent 2^63 - 1, and casting 2^63 to int64_t is undefined, so
  // the limit has to be handled before the cast.
  EXPECT_EQ(i64[3], std::numeric_limits<int64_t>::max());
  // Index 6 is -2.0, so this checks the lower clamp and not just an exact -1.0.
  EXPECT_EQ(i64[6], std::numeric_limits<int64_t>::min());
}

TEST(FloatToFormat, UnsignedIntegersAreOffsetByHalfScale) {
  const std::vector<float> in{0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 3.0f, kNaN};
  // The signed result is shifted up by half the range: 0.5 becomes 64 + 128 = 192 and -1.0 becomes
  // 0. NaN must land on the midpoint 128, which is silence here; a plain 0 would be full negative
  // scale.
  EXPECT_EQ(conv<uint8_t>(in, aio::SampleFormat::U8), (std::vector<uint8_t>{128, 192, 64, 255, 0, 255, 128}));
  EXPECT_EQ(conv<uint16_t>(in, aio::SampleFormat::U16),
            (std::vector<uint16_t>{32768, 49152, 16384, 65535, 0, 65535, 32768}));
  auto u32 = conv<uint32_t>(in, aio::SampleFormat::U32);
  EXPECT_EQ(u32[0], 1u << 31);
  EXPECT_EQ(u32[3], std::numeric_limits<uint32_t>::max());
  auto u64 = conv<uint64_t>(in, aio::SampleFormat::U64);
  EXPECT_EQ(u64[0], uint64_t(1) << 63);
  EXPECT_EQ(u64[4], 0u);
}

TEST(FloatToFormat, PackedI24IsLittleEndianThreeBytes) {
  const std::vector<float> in{0.5f, -1.0f, 1.0f};
  std::vector<uint8_t> out(9);
  aio::float_to_format(in.data(), in.size(), aio::SampleFormat::I24, out.data());
  // With a scale of 2^23, 0.5 is 0x400000, stored low byte first as 00 00 40. -1.0 is 0x800000,
  // and 1.0 clamps to 0x7fffff.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x00, 0x00, 0x40, 0x00, 0x00, 0x80, 0xff, 0xff, 0x7f}));
}

TEST(FloatToFormat, FloatsPassOrWiden) {
  // -1.5 lies outside the integer formats' range, so it shows that float formats are not clamped.
  // Both values are exact in binary, which allows comparison by equality.
  const std::vector<float> in{0.25f, -1.5f};
  EXPECT_EQ(conv<float>(in, aio::SampleFormat::F32), in);
  EXPECT_EQ(conv<double>(in, aio::SampleFormat::F64), (std::vector<double>{0.25, -1.5}));
}

// A silent block (an open output with nothing playing) comes out as the format's zero in every sample,
// the buffer's old bytes overwritten; a block that is silent but for its last sample, or holds a −0,
// is converted sample by sample.
TEST(FloatToFormat, SilenceIsTheZeroOfEveryFormat) {
  struct Case {
    aio::SampleFormat f;
    std::vector<uint8_t> zero;  // one sample of +0
    std::vector<uint8_t> half;  // one sample of 0.5
  };
  // The patterns are written low byte first, so the table assumes a little-endian host for the
  // multi-byte formats. In the float rows 0.5 is 0x3f000000 as F32 and 0x3fe0000000000000 as F64.
  const Case cases[] = {
      {aio::SampleFormat::I8, {0x00}, {0x40}},
      {aio::SampleFormat::I16, {0x00, 0x00}, {0x00, 0x40}},
      {aio::SampleFormat::I24, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x40}},
      {aio::SampleFormat::I32, {0, 0, 0, 0}, {0, 0, 0, 0x40}},
      {aio::SampleFormat::I64, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0x40}},
      {aio::SampleFormat::U8, {0x80}, {0xc0}},
      {aio::SampleFormat::U16, {0x00, 0x80}, {0x00, 0xc0}},
      {aio::SampleFormat::U32, {0, 0, 0, 0x80}, {0, 0, 0, 0xc0}},
      {aio::SampleFormat::U64, {0, 0, 0, 0, 0, 0, 0, 0x80}, {0, 0, 0, 0, 0, 0, 0, 0xc0}},
      {aio::SampleFormat::F32, {0, 0, 0, 0}, {0, 0, 0, 0x3f}},
      {aio::SampleFormat::F64, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0xe0, 0x3f}},
  };
  constexpr size_t kSamples = 1764;  // a 20 ms period of stereo
  for (const Case& c : cases) {
    const size_t size = aio::bytes_per_sample(c.f);
    // The comparison below runs over the pattern's length, so a pattern shorter than the sample
    // would leave bytes unchecked.
    ASSERT_EQ(c.zero.size(), size) << aio::format_name(c.f);
    for (const bool half_at_end : {false, true}) {
      std::vector<float> in(kSamples, 0.0f);
      // Only the last sample is non-zero, which catches a silence check that stops before the end
      // of the block.
      if (half_at_end) in.back() = 0.5f;
      // No expected pattern contains 0xab, so any byte the converter leaves unwritten fails the
      // comparison.
      std::vector<uint8_t> out(kSamples * size, 0xab);
      aio::float_to_format(in.data(), in.size(), c.f, out.data());
      for (size_t i = 0; i < kSamples; ++i) {
        const std::vector<uint8_t>& want = half_at_end && i + 1 == kSamples ? c.half : c.zero;
        ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin() + static_cast<ptrdiff_t>(i * size)))
            << aio::format_name(c.f) << " sample " << i << (half_at_end ? " (0.5 at the end)" : "");
      }
    }
  }
  // A float device keeps the sign of a −0 among +0s.
  std::vector<float> in(kSamples, 0.0f);
  // -0.0f compares equal to 0.0f, so a silence check by value would miss it and lose the sign. The
  // assertions use signbit for the same reason.
  in[7] = -0.0f;
  const std::vector<float> out = conv<float>(in, aio::SampleFormat::F32);
  EXPECT_TRUE(std::signbit(out[7]));
  EXPECT_FALSE(std::signbit(out[8]));
}

TEST(SampleFormats, SizesAndNames) {
  struct Case {
    aio::SampleFormat f;
    size_t bytes;
    const char* name;
  };
  for (auto c : {Case{aio::SampleFormat::I8, 1, "i8"}, Case{aio::SampleFormat::I24, 3, "i24"},
                 Case{aio::SampleFormat::U16, 2, "u16"}, Case{aio::SampleFormat::F64, 8, "f64"},
                 Case{aio::SampleFormat::F32, 4, "f32"}}) {
    EXPECT_EQ(aio::bytes_per_sample(c.f), c.bytes) << c.name;
    // Compares the characters; EXPECT_EQ on two C strings would compare pointers.
    EXPECT_STREQ(aio::format_name(c.f), c.name);
  }
}

}  // namespace
