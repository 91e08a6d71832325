// Real-time code: float to device format conversion, called from render callbacks. Pure arithmetic.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/audio_io/audio_io.h"

namespace vz::audio_io {
namespace {

template <class T>
void to_signed(const float* in, size_t n, void* out, int bits) {
  const double scale = std::ldexp(1.0, bits - 1);
  T* o = static_cast<T*>(out);
  for (size_t i = 0; i < n; ++i) {
    const double v = static_cast<double>(in[i]) * scale;
    if (std::isnan(v))
      o[i] = 0;
    else if (v >= scale)
      o[i] = std::numeric_limits<T>::max();
    else if (v <= -scale)
      o[i] = std::numeric_limits<T>::min();
    else
      o[i] = static_cast<T>(std::trunc(v));
  }
}

template <class T>
void to_unsigned(const float* in, size_t n, void* out, int bits) {
  const double scale = std::ldexp(1.0, bits - 1);
  T* o = static_cast<T*>(out);
  for (size_t i = 0; i < n; ++i) {
    const double v = static_cast<double>(in[i]) * scale;
    if (std::isnan(v))
      o[i] = static_cast<T>(T(1) << (bits - 1));
    else if (v >= scale)
      o[i] = std::numeric_limits<T>::max();
    else if (v <= -scale)
      o[i] = 0;
    // Offset after truncation so that zero maps to the midpoint exactly.
    else
      o[i] = static_cast<T>(static_cast<long double>(std::trunc(v)) + static_cast<long double>(scale));
  }
}

// Every sample is +0 (a −0 is not: the float formats keep its sign).
bool all_plus_zero(const float* in, size_t n) {
  uint32_t any = 0;
  for (size_t i = 0; i < n; ++i) any |= std::bit_cast<uint32_t>(in[i]);
  return any == 0;
}

}  // namespace

void float_to_format(const float* in, size_t samples, SampleFormat format, void* out) {
  // Silence is all zero bytes in the signed and float formats, which is what the conversion gives each
  // +0 sample; an open output with nothing playing hands over little else.
  const bool zero_is_zero_bytes = format != SampleFormat::U8 && format != SampleFormat::U16 &&
                                  format != SampleFormat::U32 && format != SampleFormat::U64;
  if (zero_is_zero_bytes && all_plus_zero(in, samples)) {
    std::memset(out, 0, samples * bytes_per_sample(format));
    return;
  }
  switch (format) {
    case SampleFormat::I8:
      to_signed<int8_t>(in, samples, out, 8);
      break;
    case SampleFormat::I16:
      to_signed<int16_t>(in, samples, out, 16);
      break;
    case SampleFormat::I32:
      to_signed<int32_t>(in, samples, out, 32);
      break;
    case SampleFormat::I64:
      to_signed<int64_t>(in, samples, out, 64);
      break;
    case SampleFormat::U8:
      to_unsigned<uint8_t>(in, samples, out, 8);
      break;
    case SampleFormat::U16:
      to_unsigned<uint16_t>(in, samples, out, 16);
      break;
    case SampleFormat::U32:
      to_unsigned<uint32_t>(in, samples, out, 32);
      break;
    case SampleFormat::U64:
      to_unsigned<uint64_t>(in, samples, out, 64);
      break;
    case SampleFormat::F32:
      std::memcpy(out, in, samples * sizeof(float));
      break;
    case SampleFormat::F64: {
      double* o = static_cast<double*>(out);
      for (size_t i = 0; i < samples; ++i) o[i] = in[i];
      break;
    }
    case SampleFormat::I24: {
      // Packed little-endian, three bytes a sample.
      uint8_t* o = static_cast<uint8_t*>(out);
      for (size_t i = 0; i < samples; ++i) {
        double v = static_cast<double>(in[i]) * 8388608.0;
        if (std::isnan(v)) v = 0.0;
        if (v < -8388608.0) v = -8388608.0;
        if (v > 8388607.0) v = 8388607.0;
        int32_t x = static_cast<int32_t>(std::trunc(v));
        o[3 * i] = static_cast<uint8_t>(x & 0xff);
        o[3 * i + 1] = static_cast<uint8_t>((x >> 8) & 0xff);
        o[3 * i + 2] = static_cast<uint8_t>((x >> 16) & 0xff);
      }
      break;
    }
  }
}

}  // namespace vz::audio_io
