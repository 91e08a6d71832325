// Background failure texts of the asynchronous commands of the command layer: the answer when a
// command's background work itself fails (ends abnormally or is cancelled), either the text followed
// directly by the runtime's description of the failure, or the text alone. An error text that the
// work returns is answered unchanged instead.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "ipc/async_runtime.h"
#include "ipc/command_frame.h"

namespace vz {

struct AsyncFailure {
  std::string_view command;
  std::string_view text;
  bool with_cause;  // false: the text alone
};

namespace async_failure {
inline constexpr AsyncFailure caller_capture_targets{"caller_capture_targets", "Не удалось получить список приложений",
                                                     false};
inline constexpr AsyncFailure missing_audio_paths{"missing_audio_paths", "Сбой проверки медиатеки: ", true};
inline constexpr AsyncFailure velvicast_check_pro_api{"velvicast_check_pro_api", "Сбой фоновой проверки PRO API",
                                                      false};
inline constexpr AsyncFailure analyze_audio{"analyze_audio", "Сбой фонового анализа: ", true};
inline constexpr AsyncFailure audio_waveform{"audio_waveform", "Сбой построения волны: ", true};
inline constexpr AsyncFailure audio_read_cover{"audio_read_cover", "Сбой чтения обложки: ", true};
inline constexpr AsyncFailure media_index_lookup{"media_index_lookup", "Сбой чтения индекса медиатеки: ", true};
inline constexpr AsyncFailure media_index_store{"media_index_store", "Сбой обновления индекса медиатеки: ", true};
inline constexpr AsyncFailure velvicast_network_diagnostics{"velvicast_network_diagnostics",
                                                            "Сбой фоновой диагностики LIVE-сервера", false};
inline constexpr AsyncFailure scan_audio_directory{"scan_audio_directory",
                                                   "Сбой сканирования музыкальной папки: ", true};
inline constexpr AsyncFailure list_audio_directory{"list_audio_directory", "Не удалось прочитать папку", false};
inline constexpr AsyncFailure expand_audio_paths{"expand_audio_paths", "Сбой обработки перетащенных файлов: ", true};
inline constexpr AsyncFailure read_m3u_file{"read_m3u_file", "Сбой чтения M3U: ", true};
inline constexpr AsyncFailure import_radio_playlist{"import_radio_playlist", "Сбой чтения плейлиста", false};
inline constexpr AsyncFailure read_project_file{"read_project_file", "Сбой чтения проекта: ", true};
inline constexpr AsyncFailure write_project_file{"write_project_file", "Сбой сохранения проекта: ", true};
inline constexpr AsyncFailure commons_cover_search{"commons_cover_search", "Не удалось выполнить поиск изображений.",
                                                   false};
inline constexpr AsyncFailure commons_cover_thumbnail{"commons_cover_thumbnail", "Не удалось загрузить изображение.",
                                                      false};
}  // namespace async_failure

// Every entry above, for lookups by command name.
inline constexpr AsyncFailure kAsyncFailures[] = {
    async_failure::caller_capture_targets,
    async_failure::missing_audio_paths,
    async_failure::velvicast_check_pro_api,
    async_failure::analyze_audio,
    async_failure::audio_waveform,
    async_failure::audio_read_cover,
    async_failure::media_index_lookup,
    async_failure::media_index_store,
    async_failure::velvicast_network_diagnostics,
    async_failure::scan_audio_directory,
    async_failure::list_audio_directory,
    async_failure::expand_audio_paths,
    async_failure::read_m3u_file,
    async_failure::import_radio_playlist,
    async_failure::read_project_file,
    async_failure::write_project_file,
    async_failure::commons_cover_search,
    async_failure::commons_cover_thumbnail,
};

// The entry of a command; null for a command without one.
constexpr const AsyncFailure* find_async_failure(std::string_view command) {
  for (const auto& f : kAsyncFailures)
    if (f.command == command) return &f;
  return nullptr;
}

// Runs the work on the blocking pool and waits: the work's own Reply (value or error text) is the
// answer; a work that ends abnormally answers the command's background failure text.
inline Reply run_background(const AsyncFailure& failure, std::function<Reply()> work) {
  return run_blocking(failure.text, std::move(work), failure.with_cause);
}

// The same for work that gives a value or an error text: the value is written as JSON in the task, after
// the work has returned; an error text is answered unchanged.
template <class T>
Reply run_background_result(const AsyncFailure& failure, std::function<Result<T>()> work) {
  auto outcome = std::make_shared<std::optional<Result<T>>>();
  Reply r = run_background(failure, [outcome, work = std::move(work)] {
    outcome->emplace(work());
    return reply_null();
  });
  if (!r.ok) return r;
  return to_reply(**outcome);
}

}  // namespace vz
