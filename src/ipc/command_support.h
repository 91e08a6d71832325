// Pieces the command files share: the fixed answers of commands whose managed state is poisoned, and the
// audio engine's answers as command results.
#pragma once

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

// An engine answer (status or error text) as the command's result.
inline Result<AudioStatus> status_result(StatusAnswer a) {
  if (!a.ok()) return Result<AudioStatus>::error(std::move(a.error));
  return Result<AudioStatus>(std::move(*a.value));
}

}  // namespace vz
