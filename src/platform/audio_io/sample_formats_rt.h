// Real-time code: the float value of one captured sample, for every sample format the studio's own
// capture callbacks accept (24-bit integer is not among them). Pure arithmetic: signed integers are
// divided by 2^(bits−1), unsigned ones first offset by 2^(bits−1), 32-bit floats pass, 64-bit floats
// are narrowed.
#pragma once
#include <cstdint>

#include "platform/audio_io/audio_io.h"

namespace vz {

template <audio_io::SampleFormat F>
struct CaptureFormat;

template <>
struct CaptureFormat<audio_io::SampleFormat::I8> {
  using type = int8_t;
  static float to_float(int8_t x) { return static_cast<float>(x) / 128.0f; }
};
template <>
struct CaptureFormat<audio_io::SampleFormat::I16> {
  using type = int16_t;
  static float to_float(int16_t x) { return static_cast<float>(x) / 32768.0f; }
};
template <>
struct CaptureFormat<audio_io::SampleFormat::I32> {
  using type = int32_t;
  // In 32-bit float, as the capture side has always done it.
  static float to_float(int32_t x) { return static_cast<float>(x) * 4.656612873077392578125e-10f; }
};
template <>
struct CaptureFormat<audio_io::SampleFormat::I64> {
  using type = int64_t;
  static float to_float(int64_t x) { return static_cast<float>(static_cast<double>(x) * 0x1p-63); }
};
template <>
struct CaptureFormat<audio_io::SampleFormat::U8> {
  using type = uint8_t;
  static float to_float(uint8_t x) { return (static_cast<float>(x) - 128.0f) / 128.0f; }
};
template <>
struct CaptureFormat<audio_io::SampleFormat::U16> {
  using type = uint16_t;
  static float to_float(uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; }
};
template <>
struct CaptureFormat<audio_io::SampleFormat::U32> {
  using type = uint32_t;
  static float to_float(uint32_t x) { return static_cast<float>((static_cast<double>(x) - 0x1p31) * 0x1p-31); }
};
template <>
struct CaptureFormat<audio_io::SampleFormat::U64> {
  using type = uint64_t;
  static float to_float(uint64_t x) { return static_cast<float>((static_cast<double>(x) - 0x1p63) * 0x1p-63); }
};
template <>
struct CaptureFormat<audio_io::SampleFormat::F32> {
  using type = float;
  static float to_float(float x) { return x; }
};
template <>
struct CaptureFormat<audio_io::SampleFormat::F64> {
  using type = double;
  static float to_float(double x) { return static_cast<float>(x); }
};

}  // namespace vz
