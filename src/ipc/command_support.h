// Pieces the command files share: the fixed answers of commands whose managed state is poisoned.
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

}  // namespace vz
