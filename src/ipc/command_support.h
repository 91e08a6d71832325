// Pieces the command files share: the fixed answers of commands whose managed state is poisoned.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <optional>

#include "audio/engine.h"
#include "ipc/command_frame.h"

namespace vz {

inline constexpr const char* kAudioEngineUnavailable = "Аудиодвижок недоступен";
inline constexpr const char* kMixerUnavailable = "Микшер недоступен";
inline constexpr const char* kMicrophoneEngineUnavailable = "Микрофонный движок недоступен";
inline constexpr const char* kMicrophoneTestUnavailable = "Локальная проверка микрофона недоступна";
inline constexpr const char* kPrelistenUnavailable = "Предпрослушивание недоступно";
inline constexpr const char* kTransitionPreviewUnavailable = "Прослушивание перехода недоступно";
inline constexpr const char* kNetworkProbeUnavailable = "Диагностика недоступна";

// Time arguments beyond this (about 31 years) read as it, so that no later conversion to finer units
// (nanoseconds, frames) can overflow: 18446744073709551615 ms is a very long time, not -1.
inline constexpr uint64_t kLongestTimeMs = 1000000000000;
inline uint64_t clamp_ms(uint64_t ms) { return std::min(ms, kLongestTimeMs); }
inline int64_t clamp_ms(int64_t ms) {
  return std::clamp(ms, -static_cast<int64_t>(kLongestTimeMs), static_cast<int64_t>(kLongestTimeMs));
}
template <class T>
std::optional<T> clamp_ms(std::optional<T> ms) {
  if (ms) *ms = clamp_ms(*ms);
  return ms;
}

// A float argument. A number beyond the float range reads as infinity; here it becomes the largest
// float of its sign, so that every later limit treats it as "very large" (volume 1e308 is the loudest
// volume, as 2.0 is) rather than as a value that is not finite.
inline float clamp_float(float f) {
  if (std::isinf(f)) return f > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
  return f;
}
inline std::optional<float> clamp_float(std::optional<float> f) {
  if (f) *f = clamp_float(*f);
  return f;
}

}  // namespace vz
